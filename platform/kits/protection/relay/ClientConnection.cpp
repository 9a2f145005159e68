#include "ClientConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace relay {
namespace {

constexpr const char* kProgram = "lh_kit_relay";
// A header block (start line and fields) may hold this much.
constexpr size_t kMaxHead = 64 * 1024;
// Output is sent once this much has gathered, and always before waiting for more input.
constexpr size_t kSendAt = 64 * 1024;
constexpr int kUpstreamTimeoutSeconds = 30;  // connecting, and each read or write
constexpr int kClientTimeoutSeconds = 120;   // an idle client connection, and each read or write
constexpr int kTunnelIdleSeconds = 30;
constexpr int kMaxHeadSeconds = 30;
// After a refusal that ends the connection, what the client still sends is read away up to this.
constexpr size_t kMaxLingerBytes = 1024 * 1024;
constexpr int kLingerMilliseconds = 1000;

// The limit holds for each blocking call, not for a whole transfer. A call that runs out fails
// with EAGAIN, which fill and sendAll treat as a failure.
void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Output is already gathered in the Streams, so holding back small packets would only delay the
// end of a message.
void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void warn(const std::string& what) {
    std::string line = std::string(kProgram) + ": " + what + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

// send may take only part of the data, so it goes on from where it stopped. MSG_NOSIGNAL turns a
// write to a closed peer into an error instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int headDeadlineSeconds() {
    static const int seconds = [] {
        const char* given = std::getenv("LH_KIT_RELAY_HEAD_SECONDS");
        int n = given ? std::atoi(given) : 0;
        return n >= 1 && n <= kMaxHeadSeconds ? n : kMaxHeadSeconds;
    }();
    return seconds;
}

ClientConnection::ClientConnection(int client, int logFd, Slots& slots, Slots::Entry* slot)
    : logFd_(logFd), slots_(slots), slot_(slot) {
    client_.fd = client;
    client_.readLimitMilliseconds = kClientTimeoutSeconds * 1000;
}

ClientConnection::~ClientConnection() {
    closeUpstream();
    slots_.leave(slot_);
    if (client_.fd >= 0) close(client_.fd);
}

void ClientConnection::run() {
    setNoDelay(client_.fd);
    setTimeouts(client_.fd, kClientTimeoutSeconds);
    while (serveRequest() == Outcome::keepAlive) {
    }
    if (lingering_) {
        // The client may still be sending what was refused: read it away for a moment, so the
        // answer is not lost to a reset.
        shutdown(client_.fd, SHUT_WR);
        char buffer[16 * 1024];
        size_t drained = 0;
        pollfd p{client_.fd, POLLIN, 0};
        // Ends when the client closes, when it stays silent for a second, or once 1 MiB has been
        // read. A read that finds nothing after all just polls again.
        while (drained < kMaxLingerBytes && poll(&p, 1, kLingerMilliseconds) > 0) {
            ssize_t n = recv(client_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
            if (n > 0) drained += static_cast<size_t>(n);
        }
    }
}

// Line and newline go out in one write, as LocalProxy::requestLines expects one request a line. A
// failed write is only warned about; the request is still served.
void ClientConnection::log(const std::string& requestLine) {
    std::string line = requestLine + "\n";
    if (write(logFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) warn("could not write the request log");
}

ClientConnection::Read ClientConnection::awaitRequest() {
    if (client_.available() > 0) return Read::ok;
    if (!flushAll()) return Read::failed;
    // Idle: the slot may be taken for a new client meanwhile (the socket is then shut down).
    if (!slots_.setIdle(slot_, true)) return Read::closed;
    Read r = fill(client_);
    if (!slots_.setIdle(slot_, false)) return Read::closed;
    return r;
}

ClientConnection::Outcome ClientConnection::serveRequest() {
    if (awaitRequest() != Read::ok) return Outcome::close;
    std::string block;
    const auto headDeadline = Clock::now() + std::chrono::seconds(headDeadlineSeconds());
    switch (readHead(client_, block, true, headDeadline)) {
    case Read::ok:
        break;
    case Read::tooLarge:
        warn("a request header block over " + std::to_string(kMaxHead) + " bytes, answered 431");
        refuse(431, "Request Header Fields Too Large", nullptr, true);
        return Outcome::close;
    case Read::timedOut:
        warn("a request head not whole within " + std::to_string(headDeadlineSeconds()) + " s, answered 408");
        refuse(408, "Request Timeout", nullptr, true);
        return Outcome::close;
    default:
        return Outcome::close;
    }
    RequestHead request;
    std::string firstLine = block.substr(0, block.find('\n'));
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    if (!parseRequestLine(firstLine, request)) {
        warn("a malformed request line, answered 400");
        refuse(400, "Bad Request", nullptr, true);
        return Outcome::close;
    }
    log(request.requestLine);
    clientHttp10_ = request.version == "HTTP/1.0";
    RequestHead full;
    if (!parseRequest(block, full)) {
        warn("a malformed request header, answered 400");
        refuse(400, "Bad Request", &request, true);
        return Outcome::close;
    }
    request = std::move(full);
    Target target;
    if (equalsIgnoringCase(request.method, "CONNECT")) {
        if (!parseAuthority(request.target, target, true)) {
            refuse(400, "Bad Request", &request, true);
            return Outcome::close;
        }
        tunnel(target);
        return Outcome::close;
    }
    Framing framing = requestFraming(request);
    if (!framing.valid()) {
        warn(std::string("a request with ") + framing.fault + ", answered 400");
        refuse(400, "Bad Request", &request, true);
        return Outcome::close;
    }
    if (!parseAbsoluteHttp(request.target, target)) {
        warn("a request whose target is not an http URL, answered 400");
        refuse(400, "Bad Request", &request, true);
        return Outcome::close;
    }
    bool keepAlive = clientHttp10_ ? request.lists("Connection", "keep-alive") || request.lists("Proxy-Connection", "keep-alive")
                                   : !request.lists("Connection", "close") && !request.lists("Proxy-Connection", "close");
    if (!isLoopbackAddress(target.host)) {
        // The body, if any, is not read: the connection ends after the answer.
        bool close = !keepAlive || framing.body != Body::none;
        refuse(403, "Forbidden", &request, close);
        return close ? Outcome::close : Outcome::keepAlive;
    }
    return forward(request, target, framing, keepAlive);
}

ClientConnection::Outcome ClientConnection::forward(const RequestHead& request, const Target& target,
                                                    const Framing& framing, bool clientKeepsAlive) {
    const std::string key = target.host + ":" + std::to_string(target.port);
    if (upstream_.fd >= 0 && (key != upstreamKey_ || !upstreamStillOpen())) closeUpstream();
    const std::string head = forwardedRequestHead(request, target, framing);
    bool requestComplete = true;
    ResponseHead response;
    for (int attempt = 0;; ++attempt) {
        const bool reused = upstream_.fd >= 0;
        if (!reused && !connectUpstream(target)) {
            warn("could not connect to " + key + ", answered 502");
            bool close = !clientKeepsAlive || framing.body != Body::none;
            refuse(502, "Bad Gateway", &request, close);
            return close ? Outcome::close : Outcome::keepAlive;
        }
        upstreamKey_ = key;
        upstream_.out = head;
        earlyFinal_ = upstreamFailed_ = false;
        Relayed sent = Relayed::whole;
        if (framing.body == Body::length) sent = relayLength(client_, upstream_, framing.length, true) ? Relayed::whole : Relayed::failed;
        else if (framing.body == Body::chunked) sent = relayChunked(client_, upstream_, false, true);
        if (sent == Relayed::malformed) {
            // The origin has part of the body: its connection goes with the request.
            warn("a malformed chunked request body, answered 400");
            closeUpstream();
            refuse(400, "Bad Request", &request, true);
            return Outcome::close;
        }
        if (sent == Relayed::failed && !earlyFinal_) {
            if (upstreamFailed_) refuse(502, "Bad Gateway", &request, true);
            closeUpstream();
            return Outcome::close;
        }
        if (earlyFinal_) {
            response = std::move(early_);
            requestComplete = false;
            break;
        }
        UpstreamHead got = UpstreamHead::interim;
        while (got == UpstreamHead::interim) got = readUpstreamHead(response);
        if (got == UpstreamHead::final) break;
        closeUpstream();
        // A kept-alive connection the origin had already closed: once more on a new one, when
        // the request can be sent again.
        if (got == UpstreamHead::closedBeforeAnswer && reused && attempt == 0 && framing.body == Body::none) continue;
        if (got == UpstreamHead::timedOut) {
            warn("no whole answer head from the origin within " + std::to_string(headDeadlineSeconds()) + " s, answered 504");
            refuse(504, "Gateway Timeout", &request, true);
            return Outcome::close;
        }
        warn(got == UpstreamHead::closedBeforeAnswer ? "the origin closed the connection without an answer, answered 502"
                                                     : "a malformed answer from the origin, answered 502");
        refuse(502, "Bad Gateway", &request, true);
        return Outcome::close;
    }

    Framing answer = responseFraming(response, request.method);
    if (!answer.valid()) {
        warn(std::string("an answer from the origin with ") + answer.fault + ", answered 502");
        closeUpstream();
        refuse(502, "Bad Gateway", &request, true);
        return Outcome::close;
    }
    const bool dechunk = clientHttp10_ && answer.body == Body::chunked;
    const bool upstreamReusable =
        answer.body != Body::untilClose && requestComplete && !response.lists("Connection", "close") &&
        (response.version == "HTTP/1.1" || response.lists("Connection", "keep-alive"));
    const bool closeClient = !clientKeepsAlive || answer.body == Body::untilClose || dechunk || !requestComplete;
    client_.out += forwardedResponseHead(response, answer.body == Body::chunked, dechunk,
                                         closeClient    ? ClientConnectionAfter::closed
                                         : clientHttp10_ ? ClientConnectionAfter::keptAliveHttp10
                                                         : ClientConnectionAfter::keptAlive);
    bool ok = true;
    if (answer.body == Body::length) {
        ok = relayLength(upstream_, client_, answer.length, false);
    } else if (answer.body == Body::chunked) {
        Relayed relayed = relayChunked(upstream_, client_, dechunk, false);
        if (relayed == Relayed::malformed) warn("a malformed chunked answer from the origin, cut short");
        ok = relayed == Relayed::whole;
    } else if (answer.body == Body::untilClose) {
        ok = relayUntilClose(upstream_, client_);
    }
    ok = flush(client_) && ok;
    if (!ok || !upstreamReusable) closeUpstream();
    return ok && !closeClient ? Outcome::keepAlive : Outcome::close;
}

ClientConnection::UpstreamHead ClientConnection::readUpstreamHead(ResponseHead& response) {
    std::string block;
    Read r = readHead(upstream_, block, false, Clock::now() + std::chrono::seconds(headDeadlineSeconds()));
    response = ResponseHead();
    switch (r) {
    case Read::ok:
        break;
    case Read::closed:
        return UpstreamHead::closedBeforeAnswer;
    case Read::timedOut:
        return UpstreamHead::timedOut;
    case Read::tooLarge:
        return UpstreamHead::malformed;
    default:
        return UpstreamHead::failed;
    }
    if (!parseResponse(block, response)) return UpstreamHead::malformed;
    if (response.status >= 200) return UpstreamHead::final;
    if (response.status == 101) return UpstreamHead::malformed;  // no upgrades: their fields are not passed on
    if (!clientHttp10_) {
        client_.out += forwardedResponseHead(response, false, false, ClientConnectionAfter::keptAlive);
        if (!flush(client_)) return UpstreamHead::failed;
    }
    return UpstreamHead::interim;
}

void ClientConnection::tunnel(const Target& target) {
    // serveRequest hands CONNECT over before its own address check, so the check is made here.
    if (!isLoopbackAddress(target.host)) {
        refuse(403, "Forbidden", nullptr, true);
        return;
    }
    // A tunnel needs a fresh connection, and connectUpstream would overwrite the old descriptor
    // without closing it.
    closeUpstream();
    if (!connectUpstream(target)) {
        refuse(502, "Bad Gateway", nullptr, true);
        return;
    }
    client_.out += "HTTP/1.1 200 Connection established\r\n\r\n";
    // The client may have sent its first tunnel bytes along with the CONNECT header. They are
    // already in the input buffer, where the loop below, which reads the socket, would miss them.
    upstream_.out.append(client_.in, client_.pos);
    client_.in.clear();
    client_.pos = 0;
    if (!flushAll()) return;
    int from[2] = {client_.fd, upstream_.fd};
    int to[2] = {upstream_.fd, client_.fd};
    bool open[2] = {true, true};
    char buffer[64 * 1024];
    while (open[0] || open[1]) {
        pollfd p[2];
        // poll ignores a negative descriptor, so a direction that has ended is no longer watched.
        for (int i = 0; i < 2; ++i) p[i] = {open[i] ? from[i] : -1, POLLIN, 0};
        int n = poll(p, 2, kTunnelIdleSeconds * 1000);
        if (n < 0 && errno == EINTR) continue;
        // Thirty seconds without data in either direction end the tunnel, as does a poll error.
        if (n <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            ssize_t got = recv(from[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                if (!sendAll(to[i], buffer, static_cast<size_t>(got))) return;
            } else if (got == 0) {
                // The end of one direction is passed on as a half-close, so the other side can
                // still finish sending.
                shutdown(to[i], SHUT_WR);
                open[i] = false;
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return;
            }
        }
    }
}

void ClientConnection::refuse(int status, const char* reason, const RequestHead* request, bool close) {
    std::string code = std::to_string(status);
    std::string body = code + " " + reason + "\n";
    client_.out += "HTTP/1.1 " + code + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + std::string(kVia);
    if (close) client_.out += "Connection: close\r\n";
    else if (clientHttp10_) client_.out += "Connection: keep-alive\r\n";
    client_.out += "\r\n";
    lingering_ = close;
    if (!request || !equalsIgnoringCase(request->method, "HEAD")) client_.out += body;
    flush(client_);
}

bool ClientConnection::connectUpstream(const Target& target) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(target.port));
    if (inet_pton(AF_INET, target.host.c_str(), &a.sin_addr) != 1) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    setNoDelay(fd);
    // The send timeout bounds the connect too.
    setTimeouts(fd, kUpstreamTimeoutSeconds);
    int r;
    do r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        close(fd);
        return false;
    }
    upstream_ = Stream();
    upstream_.fd = fd;
    upstream_.readLimitMilliseconds = kUpstreamTimeoutSeconds * 1000;
    return true;
}

void ClientConnection::closeUpstream() {
    if (upstream_.fd >= 0) close(upstream_.fd);
    upstream_ = Stream();
    upstreamKey_.clear();
}

bool ClientConnection::upstreamStillOpen() {
    // Nothing may be waiting on an idle connection: bytes there, or its end, rule it out.
    if (upstream_.available() > 0) return false;
    char c;
    // Peeking takes nothing from the socket. Only "would block" means open and quiet; 0 is the
    // origin's close, and a byte is data nobody asked for. The origin may still close just
    // afterwards, which the retry in forward covers.
    ssize_t n = recv(upstream_.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool ClientConnection::flush(Stream& s) {
    // True even without a descriptor, so flushAll works while no origin is connected.
    if (s.out.empty()) return true;
    bool ok = s.fd >= 0 && sendAll(s.fd, s.out.data(), s.out.size());
    // Cleared after a failure too: part of it may have been sent, so it must not go out again.
    s.out.clear();
    if (!ok && &s == &upstream_) upstreamFailed_ = true;
    return ok;
}

bool ClientConnection::flushAll() {
    // The client's result is kept aside so that the origin's output is sent even if the client's
    // failed.
    bool client = flush(client_);
    return flush(upstream_) && client;
}

ClientConnection::Read ClientConnection::fill(Stream& s, Clock::time_point deadline, bool readable) {
    if (!flushAll()) return Read::failed;
    if (s.eof) return Read::closed;
    if (s.pos == s.in.size()) {
        s.in.clear();
        s.pos = 0;
    } else if (s.pos >= kSendAt) {
        s.in.erase(0, s.pos);
        s.pos = 0;
    }
    const bool upstream = &s == &upstream_;
    char buffer[64 * 1024];
    for (;;) {
        if (!readable) {
            int wait = s.readLimitMilliseconds;
            if (deadline != Clock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return Read::timedOut;
                wait = static_cast<int>(std::min<long long>(wait, left));
            }
            pollfd p{s.fd, POLLIN, 0};
            int n = poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                if (upstream) upstreamFailed_ = true;
                return Read::timedOut;
            }
            if (n < 0) {
                if (upstream) upstreamFailed_ = true;
                return Read::failed;
            }
        }
        readable = false;
        ssize_t n = recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            s.in.append(buffer, static_cast<size_t>(n));
            return Read::ok;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (upstream) upstreamFailed_ = true;
        if (n == 0) {
            s.eof = true;
            return Read::closed;
        }
        return Read::failed;
    }
}

bool ClientConnection::more(Stream& s, bool requestSide) { return requestSide ? fillRequestBody() : fill(s) == Read::ok; }

bool ClientConnection::fillRequestBody() {
    if (!flushAll()) return false;
    for (;;) {
        pollfd p[2] = {{client_.fd, POLLIN, 0}, {upstream_.fd, POLLIN, 0}};
        int n = poll(p, 2, client_.readLimitMilliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (p[1].revents) {
            if (!takeUpstreamAnswer()) return false;
            continue;
        }
        return fill(client_, Clock::time_point::max(), true) == Read::ok;
    }
}

bool ClientConnection::takeUpstreamAnswer() {
    ResponseHead h;
    UpstreamHead got = readUpstreamHead(h);
    if (got == UpstreamHead::interim) return true;
    if (got == UpstreamHead::final) {
        early_ = std::move(h);
        earlyFinal_ = true;
    } else {
        upstreamFailed_ = true;
    }
    return false;
}

ClientConnection::Read ClientConnection::readHead(Stream& s, std::string& block, bool skipLeadingEmptyLines,
                                                  Clock::time_point deadline) {
    // How far past s.pos the search has gone (filling may move the bytes, never this offset).
    size_t searched = 0;
    for (;;) {
        if (skipLeadingEmptyLines && searched == 0) {
            while (s.available() > 0 && (s.in[s.pos] == '\r' || s.in[s.pos] == '\n')) ++s.pos;
        }
        HeadEnd end;
        if (findHeadEnd(s.unread(), searched, end)) {
            if (end.block > kMaxHead) return Read::tooLarge;
            block.assign(s.in, s.pos, end.block);
            s.pos += end.consumed;
            return Read::ok;
        }
        if (s.available() > kMaxHead) return Read::tooLarge;
        bool had = s.available() > 0;
        Read r = fill(s, deadline);
        if (r == Read::closed && had) return Read::failed;
        if (r != Read::ok) return r;
    }
}

// Moves exactly length bytes. The last of them may still be in to.out on return; the next wait or
// the caller's flush sends them.
bool ClientConnection::relayLength(Stream& from, Stream& to, uint64_t length, bool requestSide) {
    while (length > 0) {
        if (from.available() == 0) {
            if (!more(from, requestSide)) return false;
            continue;
        }
        // Never takes more than the body: with 10 bytes buffered and 4 left to relay, 6 stay for
        // whatever follows.
        size_t take = static_cast<size_t>(std::min<uint64_t>(from.available(), length));
        to.out.append(from.in, from.pos, take);
        from.pos += take;
        length -= take;
        if (to.out.size() >= kSendAt && !flush(to)) return false;
    }
    return true;
}

ClientConnection::Relayed ClientConnection::relayChunked(Stream& from, Stream& to, bool dechunk, bool requestSide) {
    ChunkedReader reader;
    for (;;) {
        uint64_t size = 0;
        switch (reader.next(from.in, from.pos, dechunk ? nullptr : &to.out, size)) {
        case ChunkedReader::Step::needMore:
            if (!more(from, requestSide)) return Relayed::failed;
            break;
        case ChunkedReader::Step::data:
            if (!relayLength(from, to, size, requestSide)) return Relayed::failed;
            break;
        case ChunkedReader::Step::end:
            if (reader.droppedTrailerFields() > 0)
                warn("left out " + std::to_string(reader.droppedTrailerFields()) +
                     " trailer fields that frame or route a message or belong to one hop");
            return Relayed::whole;
        default:
            return Relayed::malformed;
        }
    }
}

bool ClientConnection::relayUntilClose(Stream& from, Stream& to) {
    for (;;) {
        to.out.append(from.in, from.pos);
        from.in.clear();
        from.pos = 0;
        if (to.out.size() >= kSendAt && !flush(to)) return false;
        Read r = fill(from);
        if (r != Read::ok) return r == Read::closed;
    }
}

}  // namespace relay
