/*
 * Serves one client connection of the relay: it reads requests one after another, logs each
 * request line, then refuses the request, forwards it to an origin, or for CONNECT passes bytes
 * both ways. run repeats serveRequest until an outcome says close, and forward keeps the origin
 * connection for a next request to the same host and port. Each side is a Stream, with input
 * consumed from pos and output gathered in out; fill and fillRequestBody send both outputs before
 * they wait, so neither peer waits for bytes held here. While a request body is sent,
 * upstreamFailed_, earlyFinal_ and early_ tell forward why it stopped.
 */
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

namespace relay {
namespace {

constexpr const char* kVia = "Via: 1.1 lanternhall-protection\r\n";
constexpr const char* kProgram = "lh_kit_relay";
// A header block (start line, fields, or a chunked body's trailer) may hold this much.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxChunkLine = 4096;
// Output is sent once this much has gathered, and always before waiting for more input.
constexpr size_t kSendAt = 64 * 1024;
constexpr int kUpstreamTimeoutSeconds = 30;  // connecting, and each read or write
constexpr int kClientTimeoutSeconds = 120;   // an idle client connection, and each read or write
constexpr int kTunnelIdleSeconds = 30;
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

// Reads the hexadecimal size and ignores an extension after the semicolon: "1A;x=1" gives 1 * 16 +
// 10 = 26. At most 15 digits are taken, which is 60 bits, so the multiplication cannot overflow.
bool parseChunkSize(std::string_view line, uint64_t& size) {
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.size() > 15) return false;
    size = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        size = size * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

}  // namespace

// Takes over the client descriptor and closes it in the destructor; the log descriptor is only
// borrowed.
ClientConnection::ClientConnection(int client, int logFd) : logFd_(logFd) { client_.fd = client; }

ClientConnection::~ClientConnection() {
    closeUpstream();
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

ClientConnection::Outcome ClientConnection::serveRequest() {
    std::string block;
    switch (readHead(client_, block, true)) {
    case Read::ok:
        break;
    case Read::tooLarge:
        warn("a request header block over " + std::to_string(kMaxHead) + " bytes, answered 431");
        refuse(431, "Request Header Fields Too Large", nullptr, true);
        return Outcome::close;
    // The client closed, timed out or broke off within a header, so there is no complete request
    // to answer.
    default:
        return Outcome::close;
    }
    Head request;
    // The request line is parsed on its own first, so that a request with malformed fields is
    // still logged.
    std::string firstLine = block.substr(0, block.find('\n'));
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    if (!parseRequestLine(firstLine, request)) {
        warn("a malformed request line, answered 400");
        refuse(400, "Bad Request", nullptr, true);
        return Outcome::close;
    }
    log(request.startLine);
    // Needed before the refusals below and the answer, which choose their Connection field by it.
    clientHttp10_ = request.third == "HTTP/1.0";
    Head full;
    if (!parseRequest(block, full)) {
        warn("a malformed request header, answered 400");
        refuse(400, "Bad Request", &request, true);
        return Outcome::close;
    }
    request = std::move(full);
    Target target;
    // A tunnel uses up the connection, so CONNECT always ends in close, whether it succeeded or
    // not.
    if (equalsIgnoringCase(request.first, "CONNECT")) {
        if (!parseAuthority(request.second, target, true)) {
            refuse(400, "Bad Request", &request, true);
            return Outcome::close;
        }
        tunnel(target);
        return Outcome::close;
    }
    Framing framing = requestFraming(request);
    if (!parseAbsoluteHttp(request.second, target) || !framing.valid) {
        warn("a request that cannot be forwarded, answered 400");
        refuse(400, "Bad Request", &request, true);
        return Outcome::close;
    }
    // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it
    // asks for close. Proxy-Connection counts the same way, as some clients send it to a proxy
    // instead.
    bool keepAlive = clientHttp10_ ? request.lists("Connection", "keep-alive") || request.lists("Proxy-Connection", "keep-alive")
                                   : !request.lists("Connection", "close") && !request.lists("Proxy-Connection", "close");
    if (!isLoopbackAddress(target.host)) {
        // The body, if any, is not read: the connection ends after the answer.
        bool close = !keepAlive || framing.body != Body::none;
        // If the connection stayed open, the unread body would be parsed as the next request.
        refuse(403, "Forbidden", &request, close);
        return close ? Outcome::close : Outcome::keepAlive;
    }
    return forward(request, target, framing, keepAlive);
}

// Sends the request with its body, reads the final answer, then relays that answer. The outcome
// depends on whether both sides still stand exactly at a message boundary; where one does not, its
// connection is closed.
ClientConnection::Outcome ClientConnection::forward(const Head& request, const Target& target, const Framing& framing,
                                                    bool clientKeepsAlive) {
    const std::string key = target.host + ":" + std::to_string(target.port);
    // A kept connection serves only the same address and port, and only if the origin has neither
    // closed it nor sent anything unasked.
    if (upstream_.fd >= 0 && (key != upstreamKey_ || !upstreamStillOpen())) closeUpstream();
    // Host is rebuilt from the target, so the client's own is dropped. With a chunked body a
    // Content-Length would contradict the framing, so it goes too.
    std::vector<std::string_view> drop{"Host"};
    if (framing.body == Body::chunked) drop.push_back("Content-Length");
    std::string head = request.first + " " + target.path + " HTTP/1.1\r\nHost: " + target.authority + "\r\n" +
                       endToEndFields(request, drop) + kVia + "\r\n";
    bool requestComplete = true;
    Head response;
    // Runs a second time only for the retry below; every other path breaks out or returns.
    for (int attempt = 0;; ++attempt) {
        const bool reused = upstream_.fd >= 0;
        if (!reused && !connectUpstream(target)) {
            warn("could not connect to " + key + ", answered 502");
            bool close = !clientKeepsAlive || framing.body != Body::none;
            refuse(502, "Bad Gateway", &request, close);
            return close ? Outcome::close : Outcome::keepAlive;
        }
        upstreamKey_ = key;
        // Set after connecting, because connectUpstream replaces the whole Stream and would
        // discard output placed there earlier.
        upstream_.out = head;
        earlyFinal_ = upstreamFailed_ = false;
        bool sent = true;
        if (framing.body == Body::length) sent = relayLength(client_, upstream_, framing.length, true);
        else if (framing.body == Body::chunked) sent = relayChunked(client_, upstream_, false, true);
        // Either side may have failed. Only when it was the origin is a 502 sent; otherwise the
        // client itself broke off or sent a malformed body.
        if (!sent && !earlyFinal_) {
            if (upstreamFailed_) refuse(502, "Bad Gateway", &request, true);
            closeUpstream();
            return Outcome::close;
        }
        // The origin gave its final answer before the body was through. The rest of the body is
        // not sent, so neither connection can carry another request.
        if (earlyFinal_) {
            response = std::move(early_);
            requestComplete = false;
            break;
        }
        // Interim answers (1) are handled inside readUpstreamHead; the loop goes on to the final
        // one.
        int got = 1;
        while (got == 1) got = readUpstreamHead(response);
        if (got == 0) break;
        closeUpstream();
        // A kept-alive connection the origin had already closed: once more on a new one, when
        // the request can be sent again.
        if (got == -1 && reused && attempt == 0 && framing.body == Body::none) continue;
        warn(got == -1 ? "the origin closed the connection without an answer, answered 502"
                       : "a malformed answer from the origin, answered 502");
        refuse(502, "Bad Gateway", &request, true);
        return Outcome::close;
    }

    // The method matters because an answer to HEAD has no body, whatever its length fields say.
    Framing answer = responseFraming(response, request.first);
    if (!answer.valid) {
        warn("an answer with a malformed length from the origin, answered 502");
        closeUpstream();
        refuse(502, "Bad Gateway", &request, true);
        return Outcome::close;
    }
    // HTTP/1.0 has no chunked coding, so such a client gets the bare data and the close marks its
    // end.
    const bool dechunk = clientHttp10_ && answer.body == Body::chunked;
    // The origin connection can be kept only if the answer has an end of its own, the whole
    // request was sent, and the origin agrees: by default in HTTP/1.1, by an explicit keep-alive
    // before that.
    const bool upstreamReusable =
        answer.body != Body::untilClose && requestComplete && !response.lists("Connection", "close") &&
        (response.first == "HTTP/1.1" || response.lists("Connection", "keep-alive"));
    const bool closeClient = !clientKeepsAlive || answer.body == Body::untilClose || dechunk || !requestComplete;
    writeResponseHead(response, answer.body == Body::chunked, dechunk, closeClient);
    bool ok = true;
    if (answer.body == Body::length) ok = relayLength(upstream_, client_, answer.length, false);
    else if (answer.body == Body::chunked) ok = relayChunked(upstream_, client_, dechunk, false);
    else if (answer.body == Body::untilClose) ok = relayUntilClose(upstream_, client_);
    // flush stands first so that what was already gathered goes out even when the relaying failed.
    ok = flush(client_) && ok;
    // After a failure, unread parts of this answer could be taken for the next one.
    if (!ok || !upstreamReusable) closeUpstream();
    return ok && !closeClient ? Outcome::keepAlive : Outcome::close;
}

// Returns 0 for a final answer, 1 for an interim one, -1 when nothing arrived at all, and -2 for a
// broken or unusable answer or a client that cannot be written to. forward retries only on -1,
// since with -2 the origin may have begun to answer.
int ClientConnection::readUpstreamHead(Head& response) {
    std::string block;
    Read r = readHead(upstream_, block, false);
    if (r == Read::closed) return -1;
    response = Head();
    if (r != Read::ok || !parseResponse(block, response)) return -2;
    if (response.status >= 200) return 0;
    if (response.status == 101) return -2;  // no upgrades: their fields are not passed on
    // Interim answers do not exist in HTTP/1.0, so they are swallowed for such a client. Others
    // get them at once, as a client may hold its body back until it sees 100 Continue.
    if (!clientHttp10_) {
        writeResponseHead(response, false, false, false);
        if (!flush(client_)) return -2;
    }
    return 1;
}

void ClientConnection::writeResponseHead(const Head& response, bool chunked, bool dechunk, bool close) {
    std::vector<std::string_view> drop;
    if (chunked) drop.push_back("Content-Length");
    if (dechunk) drop.push_back("Transfer-Encoding");
    // The version is this relay's own; only the status and reason come from the origin.
    client_.out += "HTTP/1.1 " + response.second + " " + response.third + "\r\n";
    client_.out += endToEndFields(response, drop);
    client_.out += kVia;
    // Interim answers say nothing about the connection. An HTTP/1.0 client must be told that it
    // stays open, while for HTTP/1.1 that is the default.
    if (response.status >= 200) {
        if (close) client_.out += "Connection: close\r\n";
        else if (clientHttp10_) client_.out += "Connection: keep-alive\r\n";
    }
    client_.out += "\r\n";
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

void ClientConnection::refuse(int status, const char* reason, const Head* request, bool close) {
    std::string code = std::to_string(status);
    std::string body = code + " " + reason + "\n";
    // The length counts the code, the reason and the newline: "403 Forbidden" and its newline make
    // 14.
    client_.out += "HTTP/1.1 " + code + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + kVia;
    if (close) client_.out += "Connection: close\r\n";
    else if (clientHttp10_) client_.out += "Connection: keep-alive\r\n";
    client_.out += "\r\n";
    // Makes run read away what the client still sends before the socket is closed.
    lingering_ = close;
    // An answer to HEAD states the length but carries no body; extra bytes would be read as the
    // start of the next answer.
    if (!request || !equalsIgnoringCase(request->first, "HEAD")) client_.out += body;
    flush(client_);
}

bool ClientConnection::connectUpstream(const Target& target) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(target.port));
    // Accepts a numeric IPv4 address only; a name fails here and is never looked up.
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
    // Clears buffers and flags of an earlier connection. The caller must have closed that one
    // already.
    upstream_ = Stream();
    upstream_.fd = fd;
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

bool ClientConnection::fill(Stream& s) {
    if (!flushAll() || s.eof) return false;
    // Consumed bytes are dropped when all are used or at least 64 KiB have gathered, which avoids
    // shifting the buffer on each read. Indexes into s.in do not survive a call; offsets from pos
    // do.
    if (s.pos == s.in.size()) {
        s.in.clear();
        s.pos = 0;
    } else if (s.pos >= kSendAt) {
        s.in.erase(0, s.pos);
        s.pos = 0;
    }
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            s.in.append(buffer, static_cast<size_t>(n));
            return true;
        }
        // Remembered so that relayUntilClose can tell an orderly end from a timeout or an error.
        if (n == 0) s.eof = true;
        if (n < 0 && errno == EINTR) continue;
        if (&s == &upstream_) upstreamFailed_ = true;
        return false;
    }
}

bool ClientConnection::more(Stream& s, bool requestSide) { return requestSide ? fillRequestBody() : fill(s); }

// Watches the origin while waiting for the client's body, since the origin may send 100 Continue
// or refuse early. If only the client were read, one that waits for 100 Continue would never go
// on.
bool ClientConnection::fillRequestBody() {
    if (!flushAll()) return false;
    for (;;) {
        pollfd p[2] = {{client_.fd, POLLIN, 0}, {upstream_.fd, POLLIN, 0}};
        int n = poll(p, 2, kClientTimeoutSeconds * 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The origin is looked at first, so a final answer stops the body before more of it is
        // read.
        if (p[1].revents) {
            if (!takeUpstreamAnswer()) return false;
            continue;
        }
        return fill(client_);
    }
}

// True only after an interim answer, when the body may go on. On false, earlyFinal_ or
// upstreamFailed_ tells forward which case it was.
bool ClientConnection::takeUpstreamAnswer() {
    Head h;
    int got = readUpstreamHead(h);
    if (got == 1) return true;
    if (got == 0) {
        early_ = std::move(h);
        earlyFinal_ = true;
    } else {
        upstreamFailed_ = true;
    }
    return false;
}

// Cuts one header block out of the input, keeping the last field's line end but not the empty
// line, and leaves pos at the first byte after it. What follows stays buffered as body or next
// message.
ClientConnection::Read ClientConnection::readHead(Stream& s, std::string& block, bool skipLeadingEmptyLines) {
    // How far past s.pos the search has gone (filling may move the bytes, never this offset).
    size_t searched = 0;
    for (;;) {
        if (skipLeadingEmptyLines && searched == 0) {
            while (s.available() > 0 && (s.in[s.pos] == '\r' || s.in[s.pos] == '\n')) ++s.pos;
        }
        // The empty line: LF, then LF or CR LF.
        for (size_t lf = s.in.find('\n', s.pos + searched); lf != std::string::npos; lf = s.in.find('\n', lf + 1)) {
            size_t next = lf + 1;
            if (next < s.in.size() && s.in[next] == '\r') ++next;
            // What follows this LF has not arrived yet. searched stays before it, so it is looked
            // at again: with "A\r\n\r" the scan stops here, and once the last LF comes the block
            // is "A\r\n".
            if (next >= s.in.size()) break;
            if (s.in[next] == '\n') {
                if (lf + 1 - s.pos > kMaxHead) return Read::tooLarge;
                block.assign(s.in, s.pos, lf + 1 - s.pos);
                s.pos = next + 1;
                return Read::ok;
            }
            searched = lf + 1 - s.pos;
        }
        if (s.available() > kMaxHead) return Read::tooLarge;
        // Tells a connection that ended between messages (closed) from one cut off within a header
        // (failed); readUpstreamHead needs the difference.
        bool had = s.available() > 0;
        if (!fill(s)) return had ? Read::failed : Read::closed;
    }
}

// Takes one line without its LF or CR LF. max limits how much may gather while no LF has come.
ClientConnection::Read ClientConnection::readLine(Stream& s, std::string& line, size_t max, bool requestSide) {
    for (;;) {
        size_t lf = s.in.find('\n', s.pos);
        if (lf != std::string::npos) {
            line.assign(s.in, s.pos, lf - s.pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            s.pos = lf + 1;
            return Read::ok;
        }
        if (s.available() > max) return Read::tooLarge;
        if (!more(s, requestSide)) return Read::failed;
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

// Follows the chunk framing so as to know where the body ends, and passes it on or strips it: with
// dechunk, "4\r\nabcd\r\n0\r\n\r\n" comes out as "abcd". Lines go on with CR LF even if they came
// with a bare LF.
bool ClientConnection::relayChunked(Stream& from, Stream& to, bool dechunk, bool requestSide) {
    std::string line;
    for (;;) {
        uint64_t size = 0;
        if (readLine(from, line, kMaxChunkLine, requestSide) != Read::ok || !parseChunkSize(line, size)) return false;
        if (!dechunk) to.out += line + "\r\n";
        if (size == 0) break;
        if (!relayLength(from, to, size, requestSide)) return false;
        // The data must be followed directly by a line end; anything else means the size was wrong
        // and the framing is lost.
        if (readLine(from, line, kMaxChunkLine, requestSide) != Read::ok || !line.empty()) return false;
        if (!dechunk) to.out += "\r\n";
    }
    // The trailer, up to its empty line.
    size_t trailer = 0;
    for (;;) {
        if (readLine(from, line, kMaxHead, requestSide) != Read::ok) return false;
        // The limit is for the trailer as a whole, counting two bytes for each line end, so many
        // short lines cannot exceed it either.
        trailer += line.size() + 2;
        if (trailer > kMaxHead) return false;
        if (!dechunk) to.out += line + "\r\n";
        if (line.empty()) return true;
    }
}

bool ClientConnection::relayUntilClose(Stream& from, Stream& to) {
    for (;;) {
        to.out.append(from.in, from.pos);
        from.in.clear();
        from.pos = 0;
        if (to.out.size() >= kSendAt && !flush(to)) return false;
        // Only the sender's orderly close completes such a body. A timeout, an error or a client
        // that cannot be written to leaves eof unset and returns false.
        if (!fill(from)) return from.eof;
    }
}

}  // namespace relay
