/*
 * Runs the relay against real sockets: a raw client on one side, loopback origins on the other.
 * The fixture starts two full HTTP origins and one relay for each test, and on the way out
 * searches the relay's error output for signs of a crash. Tests send exact bytes through Client,
 * which reads an answer by its own framing and keeps any surplus for the next read, so an answer
 * that ends in the wrong place shows up in the one after it. CannedOrigin and RecordingOrigin
 * stand in where an origin must misbehave or where the bytes that arrive matter. The last tests
 * cover time limits, the number of connections served at once and stopping.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/Ascii.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/protection/LocalProxy.h"
#include "platform/kits/protection/StartedProxy.h"
#include "platform/net/LoopbackServer.h"
#include "support/TestSupport.h"

// The kit's relay for plain HTTP, started as the kit starts it, between a raw client socket
// and real origins on loopback addresses.
namespace {

using protection::LocalProxy;

using namespace std::string_literals;

// Bounds each blocking read in seconds, so that a silent relay fails a test and does not hang it.
// It is longer than the 3 s given to a head, which lets the relay's own time-out answer arrive
// first.
constexpr int kReadTimeoutSeconds = 5;
// The relays these tests start give a whole head this long (30 s when nothing is said). Set
// before any thread starts.
const int kHeadSeconds = [] {
    // The last argument replaces a value already in the environment, so the limit in force matches
    // the 3 returned here, which the deadline test computes with.
    setenv("LH_KIT_RELAY_HEAD_SECONDS", "3", 1);
    return 3;
}();

using fnd::ascii::lower;

// Returns a connected socket that the caller must close, or -1 when the connection is not made.
int connectTo(const char* host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{kReadTimeoutSeconds, 0};
    // After this long without data recv gives -1, which Client tells apart from the 0 of an
    // orderly close.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The starting values are also what a failed read returns: status 0 means no usable head came, and
// a set status with complete false means the body was cut.
struct Reply {
    bool complete = false;  // read to the end of its framing
    int status = 0;
    // A multimap, since a field may come more than once. Equal names keep the order in which they
    // were inserted, which the check on the two Via values relies on.
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string trailer;  // a chunked body's trailer lines, each with its CR LF
    // An absent field and an empty one both give an empty string. Where the difference matters,
    // tests ask headers.count instead.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One client connection to the relay, reading answers as an HTTP/1.1 client does.
class Client {
public:
    explicit Client(int port) : fd_(connectTo("127.0.0.1", port)) {}
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error; without it SIGPIPE
    // would end the whole test program.
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // False once the relay has ended the connection.
    bool trySend(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Whether something (bytes, or the connection's end) is there to be read within ms.
    bool readable(int ms) {
        // Bytes already moved from the socket into the buffer are invisible to poll, so they are
        // looked at first.
        if (!buffer_.empty()) return true;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    // Reads one answer and leaves what follows it in the buffer. The head comes first, then its
    // fields, then a body as long as the framing says. With toHead it stops after the head, for
    // answers to HEAD and CONNECT, whose fields say nothing about bytes that follow.
    Reply read(bool toHead = false) {
        Reply r;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return r;
        std::string head = buffer_.substr(0, end);
        // Removes the head with its empty line, four bytes more than end, so the buffer now begins
        // with the body or the next answer.
        buffer_.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        // Twelve characters are the least that hold a status: "HTTP/1.1 " takes 9 and the code 3,
        // which is also where the next line cuts it out.
        if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return r;
        r.status = std::stoi(statusLine.substr(9, 3));
        // at stands on the CR LF before a line. In "HTTP/1.1 200 OK\r\nA: b" it starts at 15, so
        // the line begins at 17 and, with no further CR LF, runs to the end. A head without fields
        // has lineEnd at npos and skips the loop.
        for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
            size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // For a value of nothing but spaces the search gives npos, and erase then empties
                // it.
                value.erase(0, value.find_first_not_of(' '));
                r.headers.emplace(lower(line.substr(0, colon)), value);
            }
            at = next;
        }
        // These answers have no body even if they carry a Content-Length. An interim 100 counts as
        // an answer of its own, so the caller reads again for the final one.
        if (toHead || r.status < 200 || r.status == 204 || r.status == 304) {
            r.complete = true;
        } else if (lower(r.header("transfer-encoding")) == "chunked") {
            // Chunked is asked before Content-Length, the same precedence the relay has to follow.
            r.complete = readChunked(r.body, r.trailer);
        } else if (r.headers.count("content-length")) {
            size_t length = std::stoul(r.header("content-length"));
            while (buffer_.size() < length)
                if (!fill()) {
                    // What did arrive is kept as the body while complete stays false; the
                    // truncated answer is checked by exactly these bytes.
                    r.body = std::move(buffer_);
                    buffer_.clear();
                    return r;
                }
            r.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            r.complete = true;
        } else {
            // No framing at all means that the body lasts until the connection ends. A time-out
            // also stops this loop, so completeness is taken from ended_ and not from the loop
            // being over.
            while (fill()) {
            }
            r.body = buffer_;
            buffer_.clear();
            r.complete = ended_;
        }
        return r;
    }

    // True when the relay has ended the connection (and nothing else came).
    bool closedByRelay() {
        // Left-over bytes mean that the relay sent more than the answer, which is not a clean end.
        // Otherwise this waits up to the read time-out, and only an orderly close counts: neither
        // silence nor a reset does.
        if (!buffer_.empty()) return false;
        return !fill() && ended_;
    }

private:
    // The one place that reads the socket. It returns true when bytes were added; on false, ended_
    // tells whether the other side closed (recv gave 0) or the read timed out or failed (recv gave
    // -1).
    bool fill() {
        char chunk[16384];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = n == 0;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // Takes lines ended by CR LF and nothing else. The relay must write that form even where an
    // origin used bare LF.
    bool readLine(std::string& line) {
        size_t end;
        while ((end = buffer_.find("\r\n")) == std::string::npos)
            if (!fill()) return false;
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
    }
    // Adds each chunk to body as soon as it is whole, so an answer cut later, for example in its
    // trailer, still shows the data that came before.
    bool readChunked(std::string& body, std::string& trailer) {
        std::string line;
        for (;;) {
            if (!readLine(line)) return false;
            // The number ends at the first character that is no hex digit, so an extension is
            // passed over: "2;x=1" gives 2.
            size_t size = std::stoul(line, nullptr, 16);
            if (size == 0) break;
            // Two bytes more than the data, for the CR LF that closes a chunk. It is removed
            // together with the data.
            while (buffer_.size() < size + 2)
                if (!fill()) return false;
            body += buffer_.substr(0, size);
            buffer_.erase(0, size + 2);
        }
        // After the chunk of size 0 come trailer lines up to an empty one. With no trailer the
        // first line read is already empty.
        for (;;) {
            if (!readLine(line)) return false;
            if (line.empty()) return true;
            trailer += line + "\r\n";
        }
    }

    int fd_;
    // Received but not yet read. It outlives a single read(), which is what lets several answers
    // follow each other on one connection.
    std::string buffer_;
    bool ended_ = false;
};

// An origin that answers every request on a connection with the same bytes, then closes the
// connection (the answer says nothing about that).
class CannedOrigin {
public:
    // The socket listens before the thread starts, so port() and url() can be used as soon as the
    // constructor returns and a client may connect before the first accept.
    CannedOrigin(const char* host, std::string answer) : answer_(std::move(answer)) {
        fd_ = lhtest::listenOnLoopback(host, 16, port_);
        if (fd_ < 0) return;
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                // accept fails once the destructor has shut the listening socket down, and that is
                // how the thread ends.
                if (c < 0) return;
                // Counted when accepted, before anything is read, so a connection that brings no
                // request would count too.
                connections_++;
                std::string got;
                char chunk[4096];
                timeval tv{kReadTimeoutSeconds, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                // Reads up to the end of the request's head before answering. The bytes of a
                // request body are not waited for.
                while (got.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = recv(c, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    got.append(chunk, static_cast<size_t>(n));
                }
                ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                // The close is part of the answer: it ends a body sent without a length, and with
                // an empty answer it is all that the relay gets.
                close(c);
            }
        });
    }
    ~CannedOrigin() {
        // The order matters: shutdown wakes the thread blocked in accept, and only then can the
        // join come to an end.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    std::string url(const std::string& path) const { return "http://127.0.0.4:" + std::to_string(port_) + path; }

private:
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// An origin that keeps every byte it receives, on every connection. With an answer, it sends
// that once the bytes received on a connection hold `answerAfter`, and goes on reading.
class RecordingOrigin {
public:
    explicit RecordingOrigin(std::string answer = "", std::string answerAfter = "")
        : answer_(std::move(answer)), answerAfter_(std::move(answerAfter)) {
        fd_ = lhtest::listenOnLoopback("127.0.0.4", 16, port_);
        if (fd_ < 0) return;
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                timeval tv{kReadTimeoutSeconds, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::string got;
                // An origin without an answer counts as having answered from the start, so it just
                // reads until the relay hangs up.
                bool answered = answer_.empty();
                char chunk[4096];
                for (;;) {
                    ssize_t n = recv(c, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    got.append(chunk, static_cast<size_t>(n));
                    {
                        // The test's thread reads received_ while this one appends to it. got
                        // needs no lock: it belongs to this connection alone and is searched for
                        // answerAfter_.
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.append(chunk, static_cast<size_t>(n));
                    }
                    if (!answered && got.find(answerAfter_) != std::string::npos) {
                        ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                        answered = true;
                    }
                }
                close(c);
                // Raised after the last bytes are in received_, so a test that has waited for the
                // end finds everything that connection brought.
                ended_++;
            }
        });
    }
    ~RecordingOrigin() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.4:" + std::to_string(port_) + path; }
    std::string received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Waits (5 s at most) until that many connections have ended.
    bool waitForEnded(int count) const {
        // Polls up to a deadline, then reports whether the count was reached, so a relay that
        // keeps its connection open fails the test without blocking it.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kReadTimeoutSeconds);
        while (ended_.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ended_.load() >= count;
    }

private:
    std::string answer_, answerAfter_;
    int fd_ = -1;
    int port_ = 0;
    // Mutable because received() is const and still has to lock.
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<int> ended_{0};
    std::thread thread_;
};

// The Host is deliberately not the URL's, so a relay that chose the origin by Host would go
// astray. extra must be whole field lines, each with its CR LF.
std::string get(const std::string& url, const std::string& extra = "") {
    return "GET " + url + " HTTP/1.1\r\nHost: ignored.example\r\n" + extra + "\r\n";
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoopTestEnvironment().reset();
        for (auto* origin : {&a, &b}) {
            origin->addStandardRoutes();
            auto& server = origin->server();
            // The answer names the connection it came on (the relay's port on its side).
            server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
                res.set_content(std::to_string(req.remote_port), "text/plain");
            });
            server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
                std::string out;
                for (const auto& [name, value] : req.headers) out += lower(name) + ": " + value + "\n";
                res.set_content(out, "text/plain");
            });
            server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // The provider is called again with the number of bytes written so far: 0
                    // writes 4 bytes, 4 writes 8 more, and 12 ends the body. The answer therefore
                    // travels in more than one chunk.
                    if (offset == 0) sink.write("chun", 4);
                    else if (offset == 4) sink.write("ked body", 8);
                    else sink.done();
                    return true;
                });
            });
            ASSERT_TRUE(origin->start());
        }
        relay = lhtest::startedProxy(folder.path(), LocalProxy::Program::relay);
        ASSERT_TRUE(relay);
    }
    void TearDown() override {
        // The port names the file with the relay's error output, so it is read before the relay is
        // destroyed. The null check is needed because gtest runs TearDown even when SetUp stopped
        // at a failed ASSERT.
        int port = relay ? relay->port() : 0;
        relay.reset();
        // What the relay said on its standard error: lines about bad input, never a report of a
        // sanitizer (builds with one) or a crash.
        std::ifstream err(folder.path() + "/relay-" + std::to_string(port) + ".err");
        std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        for (const char* fault : {"Sanitizer", "runtime error", "terminate called"})
            EXPECT_EQ(said.find(fault), std::string::npos) << said;
    }

    // Another request on the same connection is answered: the previous one ended where it should.
    void expectStillServes(Client& client) {
        // Bytes left over from the answer before would be read as the start of this one and fail
        // it. Each call adds one request to the count of origin a, which tests that check the
        // count have to include.
        client.send(get(a.url("/hello")));
        Reply after = client.read();
        EXPECT_TRUE(after.complete);
        EXPECT_EQ(after.body, "hello");
    }

    lhtest::TempDir folder{"relay"};
    // Two addresses make two distinct origins for the relay, so a change from one to the other can
    // be tested.
    lhtest::LoopbackServer a{"127.0.0.2"}, b{"127.0.0.3"};
    std::unique_ptr<LocalProxy> relay;
};

TEST_F(RelayTest, KeepsBothConnectionsAliveAndOpensANewOneForAnotherOrigin) {
    Client client(relay->port());
    ASSERT_TRUE(client.connected());
    std::vector<std::string> ports;
    // The order is the test: three requests to a, two to b, then one to a again, all on one client
    // connection.
    for (const auto* origin : {&a, &a, &a, &b, &b, &a}) {
        client.send(get(origin->url("/port")));
        Reply r = client.read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, 200);
        // The origin's port for a connection is the relay's local port there. Equal strings mean
        // the same upstream connection; the host in front keeps connections to a and b apart.
        ports.push_back(origin->host() + " " + r.body);
    }
    // One client connection throughout; upstream, one connection per run of the same origin.
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_EQ(ports[1], ports[2]);
    EXPECT_EQ(ports[3], ports[4]);
    EXPECT_NE(ports[2], ports[3]);
    // Going back to a opens a fresh connection: the first one was not kept while b was being
    // served. That makes three in all, a, b and a again.
    EXPECT_NE(ports[5], ports[0]);
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), 3u);
    EXPECT_EQ(a.requests() + b.requests(), 6);
}

TEST_F(RelayTest, ForwardsRequestBodiesByTheirFraming) {
    struct Case {
        const char* name;
        std::string request;
        // What /echo returns: the method, a space and the body as the origin received it.
        const char* echoed;
    } cases[] = {
        {"Content-Length", "POST " + a.url("/echo") + " HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nname=abc&", "POST name=abc&"},
        {"chunked", "POST " + a.url("/echo") + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n", "POST hello, world"},
        {"chunked beside a Content-Length", "PUT " + a.url("/echo") + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "PUT abc"},
        {"none", get(a.url("/echo")), "GET "},
    };
    // All cases share one connection. A body read too short or too long would leave bytes that
    // spoil the next request. With the Content-Length of 2 used in place of the chunks, for
    // instance, the body would be "3\r" and not "abc".
    Client client(relay->port());
    for (const auto& c : cases) {
        client.send(c.request);
        Reply r = client.read();
        EXPECT_TRUE(r.complete) << c.name;
        EXPECT_EQ(r.body, c.echoed) << c.name;
    }
    expectStillServes(client);
}

TEST_F(RelayTest, RefusesMalformedChunkLinesAndTrailersInRequestBodies) {
    struct Case {
        const char* name;
        std::string body;
        std::string fault;  // what must never reach the origin
    } cases[] = {
        {"a bare CR in a chunk extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", "a\rb"},
        {"a NUL in a chunk extension", "5;a\0b\r\nhello\r\n0\r\n\r\n"s, "a\0b"s},
        {"a trailer line without a colon", "5\r\nhello\r\n0\r\nBroken\r\n\r\n", "Broken"},
        {"a bare CR in a trailer", "5\r\nhello\r\n0\r\nX-A: 1\r2\r\n\r\n", "1\r2"},
        {"a folded trailer", "5\r\nhello\r\n0\r\nX-A: 1\r\n 2\r\n\r\n", "\r\n 2"},
        {"a NUL in a trailer", "5\r\nhello\r\n0\r\nX-A: 1\0"s "2\r\n\r\n", "1\0"s "2"},
    };
    for (const auto& c : cases) {
        // A new origin for each case, since received() adds up over connections and an earlier
        // case must not satisfy or spoil a later one.
        RecordingOrigin origin;
        Client client(relay->port());
        // Up to the fault first: that much goes on to the origin.
        const size_t at = c.body.find(c.fault);
        client.send("POST " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    c.body.substr(0, at));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kReadTimeoutSeconds);
        // Via is the last field that the relay writes, so this text followed by an empty line
        // marks a complete head. Waiting for it proves that the request was already on its way
        // when the fault arrives.
        while (origin.received().find("lanternhall-protection\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        client.send(c.body.substr(at));
        Reply r = client.read();
        EXPECT_TRUE(r.complete) << c.name;
        // A 400 is still possible this late because the origin has not answered yet and nothing
        // has gone to the client.
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, "400 Bad Request\n") << c.name;
        EXPECT_TRUE(client.closedByRelay()) << c.name;
        // The origin had what came before the fault, and its connection ended there.
        ASSERT_TRUE(origin.waitForEnded(1)) << c.name;
        const std::string got = origin.received();
        EXPECT_NE(got.find("lanternhall-protection\r\n\r\n"), std::string::npos) << c.name;
        // The head has gone through but the faulty bytes have not: a chunk line or trailer must be
        // judged before it is forwarded.
        EXPECT_EQ(got.find(c.fault), std::string::npos) << c.name;
    }
}

TEST_F(RelayTest, WritesChunkLinesPlainAndLeavesFramingFieldsOutOfTrailers) {
    // The origin answers only after the last kept trailer field and the empty line. Once the
    // client has its reply, received() is thus sure to hold the whole body and needs no further
    // wait.
    RecordingOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "X-After: 1\r\n\r\n");
    Client client(relay->port());
    client.send("POST " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5 ; note = \"a b\"\r\nhello\r\n0\r\nContent-Length: 5\r\nHost: elsewhere\r\nX-After: 1\r\n\r\n");
    Reply r = client.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    const std::string got = origin.received();
    // The search starts at the end of the head, so it also shows that the first chunk line follows
    // directly. The extension has lost its outer spaces but not the quoted one, and Content-Length
    // and Host are gone from the trailer.
    EXPECT_NE(got.find("\r\n\r\n5;note=\"a b\"\r\nhello\r\n0\r\nX-After: 1\r\n\r\n"), std::string::npos) << got;

    // The same rules in the other direction, on the client connection already used. The framing
    // fields in the origin's trailer must not reach the client either.
    CannedOrigin answer("127.0.0.4", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 ;x=1\r\nok\r\n0\r\n"
                                     "Content-Length: 9\r\nTransfer-Encoding: chunked\r\nX-Sum: 1\r\n\r\n");
    client.send(get(answer.url("/")));
    Reply chunked = client.read();
    EXPECT_TRUE(chunked.complete);
    EXPECT_EQ(chunked.body, "ok");
    EXPECT_EQ(chunked.trailer, "X-Sum: 1\r\n");
    expectStillServes(client);
}

TEST_F(RelayTest, ABodyThatWaitsForContinueIsSentOnceTheOriginAsks) {
    Client client(relay->port());
    // Only the head is sent. The body must wait for the 100, so a relay that held the interim
    // answer back would leave both sides waiting.
    client.send("POST " + a.url("/echo") + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    Reply interim = client.read();
    ASSERT_EQ(interim.status, 100);
    client.send("body");
    // A second read for the same request: the first one returned the 100 by itself.
    Reply r = client.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "POST body");
    expectStillServes(client);
}

TEST_F(RelayTest, ReadsEachResponseFramingToItsEnd) {
    // Neither this origin nor the next states a length or coding, so the close of the connection
    // is what ends the body.
    CannedOrigin closeDelimited("127.0.0.4", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
    CannedOrigin http10("127.0.0.4", "HTTP/1.0 200 OK\r\n\r\nold style");
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* body;
        bool closes;  // the relay ends the client connection after the answer
    } cases[] = {
        {"Content-Length", get(a.url("/hello")), 200, "hello", false},
        {"chunked", get(a.url("/chunked")), 200, "chunked body", false},
        {"HEAD", "HEAD " + a.url("/hello") + " HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", false},
        {"204", get(a.url("/status/204")), 204, "", false},
        {"304", get(a.url("/status/304")), 304, "", false},
        {"redirect, not followed", get(a.url("/redirect")), 302, "moved", false},
        {"until the origin closes", get(closeDelimited.url("/")), 200, "until the end", true},
        {"HTTP/1.0 until the origin closes", get(http10.url("/")), 200, "old style", true},
    };
    for (const auto& c : cases) {
        // A client per case, since some answers end the connection.
        Client client(relay->port());
        client.send(c.request);
        // The answer to HEAD may state the length of a body that is not sent; reading on would
        // wait for bytes that never come.
        Reply r = client.read(c.request.rfind("HEAD", 0) == 0);
        EXPECT_TRUE(r.complete) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.header("via"), "1.1 lanternhall-protection") << c.name;
        // A body that ends with the connection leaves no room for another answer. The relay has to
        // announce the close and carry it out, while the other framings must leave the connection
        // usable.
        if (c.closes) {
            EXPECT_EQ(r.header("connection"), "close") << c.name;
            EXPECT_TRUE(client.closedByRelay()) << c.name;
        } else {
            expectStillServes(client);
        }
    }
}

TEST_F(RelayTest, AnHttp10ClientGetsAChunkedBodyAsPlainDataUpToTheClose) {
    Client client(relay->port());
    // Chunked coding does not exist in HTTP/1.0, so the relay has to take the chunk lines out and
    // let the close mark the end of the data.
    client.send("GET " + a.url("/chunked") + " HTTP/1.0\r\n\r\n");
    Reply r = client.read();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, "chunked body");
    EXPECT_EQ(r.header("transfer-encoding"), "");
    EXPECT_TRUE(client.closedByRelay());
}

TEST_F(RelayTest, RemovesHopByHopHeadersBothWaysAndAddsVia) {
    Client client(relay->port());
    // X-Private is an ordinary field that must go only because Connection names it, while X-Kept
    // shows that unnamed fields survive.
    client.send(get(a.url("/headers"),
                    "Connection: keep-alive, X-Private\r\nX-Private: secret\r\nProxy-Connection: keep-alive\r\n"
                    "Keep-Alive: 300\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\nX-Kept: yes\r\n"));
    Reply r = client.read();
    ASSERT_TRUE(r.complete);
    // The line feed in front lets the first line match as well. Searching with it ties each name
    // to the start of a line, so "connection:" is not found inside another field's name.
    const std::string lines = "\n" + r.body;
    for (const char* gone : {"connection:", "x-private:", "proxy-connection:", "keep-alive:", "proxy-authorization:"})
        EXPECT_EQ(lines.find(std::string("\n") + gone), std::string::npos) << gone << "\n" << r.body;
    EXPECT_NE(r.body.find("x-kept: yes\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("via: 1.1 lanternhall-protection\n"), std::string::npos) << r.body;
    // The origin is named by the request's target, whatever Host the client wrote.
    EXPECT_NE(r.body.find("host: 127.0.0.2:" + std::to_string(a.port()) + "\n"), std::string::npos) << r.body;

    CannedOrigin origin("127.0.0.4", "HTTP/1.1 200 OK\r\nConnection: X-Hop\r\nX-Hop: 1\r\nKeep-Alive: timeout=5\r\n"
                                     "Proxy-Authenticate: Basic\r\nX-End: 1\r\nVia: 1.1 origin-cache\r\nContent-Length: 2\r\n\r\nok");
    client.send(get(origin.url("/")));
    Reply answer = client.read();
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, "ok");
    // Counted and not read through header(), which could not tell an absent field from an empty
    // one.
    for (const char* gone : {"connection", "x-hop", "keep-alive", "proxy-authenticate"})
        EXPECT_EQ(answer.headers.count(gone), 0u) << gone;
    EXPECT_EQ(answer.header("x-end"), "1");
    auto via = answer.headers.equal_range("via");
    std::vector<std::string> vias;
    for (auto it = via.first; it != via.second; ++it) vias.push_back(it->second);
    // The relay adds its own Via after the origin's and does not replace it; the order shows the
    // path that the answer took.
    EXPECT_EQ(vias, (std::vector<std::string>{"1.1 origin-cache", "1.1 lanternhall-protection"}));
    // The origin closed its side; the client's connection goes on.
    expectStillServes(client);
}

TEST_F(RelayTest, AKeptAliveConnectionTheOriginClosedIsReplaced) {
    // The answer has a length and does not mention a close, so the relay may expect to use the
    // connection again, and finds it ended at the next request.
    CannedOrigin origin("127.0.0.4", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nonce");
    Client client(relay->port());
    for (int i = 0; i < 3; ++i) {
        client.send(get(origin.url("/")));
        Reply r = client.read();
        EXPECT_TRUE(r.complete) << i;
        EXPECT_EQ(r.body, "once") << i;
    }
    // One connection per request: each closed one was replaced, and no request was sent to the
    // origin twice.
    EXPECT_EQ(origin.connections(), 3);
}

TEST_F(RelayTest, RefusesEveryDestinationOutsideLoopbackAndMalformedRequests) {
    const std::string port = std::to_string(a.port());
    struct Case {
        const char* name;
        std::string request;
        int status;
        // A well-formed GET to a forbidden place leaves the connection usable. It ends after a
        // malformed request, after a refused CONNECT and after a refusal with a body still to be
        // read.
        bool closes;
    } cases[] = {
        {"an address outside loopback", get("http://192.0.2.10/"), 403, false},
        {"a name", get("http://localhost:" + port + "/"), 403, false},
        {"a name that starts like a loopback address", get("http://127.0.0.1.example/"), 403, false},
        {"an address as one number", get("http://2130706433/"), 403, false},
        {"an address in short form", get("http://127.1:" + port + "/"), 403, false},
        {"an IPv6 address", get("http://[::1]:" + port + "/"), 403, false},
        {"a refused request with a body", "POST http://192.0.2.10/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 403, true},
        {"a tunnel outside loopback", "CONNECT 192.0.2.10:443 HTTP/1.1\r\nHost: 192.0.2.10:443\r\n\r\n", 403, true},
        {"a tunnel to a name", "CONNECT localhost:" + port + " HTTP/1.1\r\n\r\n", 403, true},
        {"garbage", "\x01\x02 hello there\r\n\r\n", 400, true},
        {"a relative target", "GET /hello HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", 400, true},
        {"another scheme", get("ftp://127.0.0.2:" + port + "/"), 400, true},
        {"another version", "GET " + a.url("/hello") + " HTTP/2.0\r\n\r\n", 400, true},
        {"a port out of range", get("http://127.0.0.2:70000/"), 400, true},
        {"a field without a colon", get(a.url("/hello"), "Broken field\r\n"), 400, true},
        {"a folded field", get(a.url("/hello"), "X-A: 1\r\n continued\r\n"), 400, true},
        {"a bare CR in a field", get(a.url("/hello"), "X-A: 1\r2\r\n"), 400, true},
        {"a NUL in a field", get(a.url("/hello"), "X-A: 1\0"s "2\r\n"), 400, true},
        // Forwarding drops what Connection names: the body would reach the origin unframed.
        {"Connection naming Content-Length", "POST " + a.url("/echo") + " HTTP/1.1\r\nConnection: Content-Length\r\n"
         "Content-Length: 5\r\n\r\nhello", 400, true},
        {"Connection naming Transfer-Encoding", "POST " + a.url("/echo") + " HTTP/1.1\r\nConnection: Transfer-Encoding\r\n"
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400, true},
        {"Proxy-Connection naming Content-Length", "POST " + a.url("/echo") + " HTTP/1.1\r\n"
         "Proxy-Connection: keep-alive, content-length\r\nContent-Length: 5\r\n\r\nhello", 400, true},
        {"Connection naming Host", get(a.url("/hello"), "Connection: Host\r\n"), 400, true},
        {"a malformed length", get(a.url("/echo"), "Content-Length: 12abc\r\n"), 400, true},
        {"lengths that disagree", get(a.url("/echo"), "Content-Length: 1\r\nContent-Length: 2\r\n"), 400, true},
        {"codings that do not end in chunked", get(a.url("/echo"), "Transfer-Encoding: chunked, gzip\r\n"), 400, true},
        {"a tunnel without a port", "CONNECT 127.0.0.2 HTTP/1.1\r\n\r\n", 400, true},
        {"a header block too large", get(a.url("/hello"), "X-Big: " + std::string(70000, 'x') + "\r\n"), 431, true},
    };
    for (const auto& c : cases) {
        Client client(relay->port());
        client.send(c.request);
        Reply r = client.read();
        EXPECT_TRUE(r.complete) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.closes) {
            EXPECT_TRUE(client.closedByRelay()) << c.name;
        } else {
            expectStillServes(client);
        }
    }
    // Six rows leave the connection open, and each is followed by one /hello. A higher count would
    // mean that a refused request had been passed on.
    EXPECT_EQ(a.requests(), 6);  // only the follow-ups reached an origin
}

TEST_F(RelayTest, AnOriginThatFailsEndsInBadGatewayOrACutAnswer) {
    // Each origin gives one kind of bad answer. They fall into two groups: a fault in the head,
    // which the relay can still turn into a 502, and one in the body, after the head has gone out.
    CannedOrigin garbage("127.0.0.4", "not http at all\r\n\r\n");
    CannedOrigin silent("127.0.0.4", "");
    CannedOrigin badLength("127.0.0.4", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
    CannedOrigin badChunk("127.0.0.4", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    // Forwarded without the field that frames it, the body would reach the client unframed.
    CannedOrigin namesLength("127.0.0.4", "HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 2\r\n\r\nok");
    CannedOrigin namesCoding("127.0.0.4", "HTTP/1.1 200 OK\r\nConnection: Transfer-Encoding\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    CannedOrigin crInExtension("127.0.0.4", chunked + "2;a\rb\r\nok\r\n0\r\n\r\n");
    // The s suffix keeps the bytes after the NUL; adding a plain literal would stop there.
    CannedOrigin nulInExtension("127.0.0.4", chunked + "2;a\0b\r\nok\r\n0\r\n\r\n"s);
    CannedOrigin trailerWithoutColon("127.0.0.4", chunked + "2\r\nok\r\n0\r\nBroken\r\n\r\n");
    CannedOrigin crInTrailer("127.0.0.4", chunked + "2\r\nok\r\n0\r\nX-A: 1\r2\r\n\r\n");
    CannedOrigin foldedTrailer("127.0.0.4", chunked + "2\r\nok\r\n0\r\nX-A: 1\r\n 2\r\n\r\n");
    // The literal is split after the NUL because "\02" would be read as a single octal escape. The
    // suffix holds for both joined parts.
    CannedOrigin nulInTrailer("127.0.0.4", chunked + "2\r\nok\r\n0\r\nX-A: 1\0"s "2\r\n\r\n");
    struct Case {
        const char* name;
        std::string url;
        int status;  // 0: the answer is cut short
        // For a cut answer, the data that arrived before the fault: nothing when the first chunk
        // line is bad, "ok" when only the trailer is.
        const char* body;
        bool closes;
    } cases[] = {
        {"nothing listening", "http://127.0.0.2:" + std::to_string(lhtest::closedLoopbackPort()) + "/", 502,
         "502 Bad Gateway\n", false},
        {"not an HTTP answer", garbage.url("/"), 502, "502 Bad Gateway\n", true},
        {"closed without an answer", silent.url("/"), 502, "502 Bad Gateway\n", true},
        {"a malformed length", badLength.url("/"), 502, "502 Bad Gateway\n", true},
        {"a malformed chunk", badChunk.url("/"), 0, "", true},
        {"shorter than its length", a.url("/truncated"), 0, "0123456789", true},
        {"Connection naming Content-Length", namesLength.url("/"), 502, "502 Bad Gateway\n", true},
        {"Connection naming Transfer-Encoding", namesCoding.url("/"), 502, "502 Bad Gateway\n", true},
        {"a bare CR in a chunk extension", crInExtension.url("/"), 0, "", true},
        {"a NUL in a chunk extension", nulInExtension.url("/"), 0, "", true},
        {"a trailer line without a colon", trailerWithoutColon.url("/"), 0, "ok", true},
        {"a bare CR in a trailer", crInTrailer.url("/"), 0, "ok", true},
        {"a folded trailer", foldedTrailer.url("/"), 0, "ok", true},
        {"a NUL in a trailer", nulInTrailer.url("/"), 0, "ok", true},
    };
    for (const auto& c : cases) {
        Client client(relay->port());
        client.send(get(c.url));
        Reply r = client.read();
        if (c.status) {
            EXPECT_TRUE(r.complete) << c.name;
            EXPECT_EQ(r.status, c.status) << c.name;
        } else {
            // The 200 has already been sent, so the relay has no other way to report the fault
            // than to end the connection before the body is complete.
            EXPECT_FALSE(r.complete) << c.name;
            EXPECT_EQ(r.status, 200) << c.name;
        }
        EXPECT_EQ(r.body, c.body) << c.name;
        if (c.closes) {
            EXPECT_TRUE(client.closedByRelay()) << c.name;
        } else {
            expectStillServes(client);
        }
    }
    // The relay is still there for the next client.
    Client next(relay->port());
    expectStillServes(next);
}

TEST_F(RelayTest, TunnelsToALoopbackAddress) {
    Client client(relay->port());
    // The first request through the tunnel travels with the CONNECT itself.
    client.send("CONNECT 127.0.0.2:" + std::to_string(a.port()) + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n"
                "GET /hello HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    // Read to the head only: a 200 to CONNECT has no body, and the bytes behind it already belong
    // to the tunnel.
    Reply established = client.read(true);
    EXPECT_EQ(established.status, 200);
    Reply first = client.read();
    EXPECT_EQ(first.body, "hello");
    client.send("GET /status/201 HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    Reply second = client.read();
    EXPECT_EQ(second.status, 201);
    // Through a tunnel the origin sees the bytes as they were sent: no Via.
    client.send("GET /headers HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    Reply third = client.read();
    EXPECT_EQ(third.body.find("via:"), std::string::npos) << third.body;
    // The three requests inside the tunnel; the CONNECT itself is the relay's affair and does not
    // count at the origin.
    EXPECT_EQ(a.requests(), 3);
}

TEST_F(RelayTest, RecordsEachRequestLineInOrderAsReceived) {
    std::vector<std::string> sent = {
        "GET " + a.url("/hello") + " HTTP/1.1",
        "GET http://192.0.2.10/x?y=1 HTTP/1.1",
        "HEAD " + b.url("/hello") + " HTTP/1.1",
        "POST " + a.url("/echo") + " HTTP/1.1",
        "CONNECT 127.0.0.2:" + std::to_string(a.port()) + " HTTP/1.1",
    };
    {
        Client client(relay->port());
        // All but the last. CONNECT has to come last since it turns the connection into a tunnel,
        // in which later lines are no longer requests to the relay.
        for (size_t i = 0; i + 1 < sent.size(); ++i) {
            client.send(sent[i] + "\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
            // The second request is answered 403 and is recorded all the same: refusing a
            // destination does not leave it out of the list.
            EXPECT_TRUE(client.read(sent[i].rfind("HEAD", 0) == 0).complete) << sent[i];
        }
        client.send(sent.back() + "\r\n\r\n");
        EXPECT_EQ(client.read(true).status, 200);
    }
    Client garbage(relay->port());
    // A line that cannot be parsed gets its 400 but is not added to sent, so the final comparison
    // fails if the relay records it.
    garbage.send("nonsense\r\n\r\n");
    EXPECT_EQ(garbage.read().status, 400);
    // A bare LF ends a line too; it is not part of what is recorded.
    Client bareLf(relay->port());
    bareLf.send("GET " + a.url("/hello") + " HTTP/1.1\nHost: x\n\n");
    EXPECT_EQ(bareLf.read().body, "hello");
    sent.push_back("GET " + a.url("/hello") + " HTTP/1.1");
    // Compares the whole list, six lines in order, so a missing, repeated or altered line fails as
    // well.
    EXPECT_EQ(relay->requestLines(), sent);
}

TEST_F(RelayTest, AHeadMustBeWholeWithinItsDeadline) {
    using std::chrono::steady_clock;
    // The limit of 3 s and 5 s of slack, 8 s in all. It also ends the slow loops below if the
    // relay never reacts.
    const auto limit = std::chrono::seconds(kHeadSeconds + 5);
    {
        // A byte of a field now and then: each read is quick, the head never ends.
        Client client(relay->port());
        const auto began = steady_clock::now();
        ASSERT_TRUE(client.trySend("GET " + a.url("/hello") + " HTTP/1.1\r\nX-Slow: "));
        while (!client.readable(250) && steady_clock::now() - began < limit) client.trySend("x");
        // Taken when something first becomes readable, before the answer is read, so it measures
        // the relay's deadline alone.
        const auto took = steady_clock::now() - began;
        Reply r = client.read();
        EXPECT_EQ(r.status, 408);
        // The lower bound shows that the relay did not give up early. The 50 ms allow for its
        // clock having started before this one, since the connection is made first.
        EXPECT_GE(took, std::chrono::seconds(kHeadSeconds) - std::chrono::milliseconds(50));
        EXPECT_LT(took, limit);
        EXPECT_TRUE(client.closedByRelay());
    }
    {
        // The same from an origin.
        int port = 0;
        int listener = lhtest::listenOnLoopback("127.0.0.4", 4, port);
        ASSERT_GE(listener, 0);
        std::atomic<bool> stop{false};
        // A hand-written origin, because the canned ones send their answer in one piece. It begins
        // a head and then adds a byte every 250 ms.
        std::thread origin([&] {
            pollfd p{listener, POLLIN, 0};
            // Waits with a limit, so the thread ends, and can be joined, even if the relay never
            // connects.
            if (poll(&p, 1, kReadTimeoutSeconds * 1000) != 1) return;
            int c = accept(listener, nullptr, nullptr);
            char chunk[4096];
            ssize_t ignored = recv(c, chunk, sizeof chunk, 0);
            (void)ignored;
            const auto began = steady_clock::now();
            // 25 is the length of the text: 17 for the status line with its CR LF and 8 for
            // "X-Slow: ".
            bool open = ::send(c, "HTTP/1.1 200 OK\r\nX-Slow: ", 25, MSG_NOSIGNAL) == 25;
            while (open && !stop && steady_clock::now() - began < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                // The send fails some time after the relay has dropped the connection, and that
                // ends the loop.
                open = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
            }
            close(c);
        });
        Client client(relay->port());
        const auto began = steady_clock::now();
        client.send(get("http://127.0.0.4:" + std::to_string(port) + "/"));
        Reply r = client.read();
        const auto took = steady_clock::now() - began;
        stop = true;
        // The thread uses the listener and the flag by reference, so it must be over before the
        // socket is closed and these variables go out of scope.
        origin.join();
        close(listener);
        // The status names the slow side: 408 for a client that does not finish its request, 504
        // for an origin that does not finish its answer.
        EXPECT_EQ(r.status, 504);
        EXPECT_GE(took, std::chrono::seconds(kHeadSeconds) - std::chrono::milliseconds(50));
        EXPECT_TRUE(client.closedByRelay());
    }
    Client next(relay->port());
    expectStillServes(next);
}

// The relay serves 1,024 client connections at once.
constexpr int kSlots = 1024;

TEST_F(RelayTest, ANewClientTakesTheSlotOfTheConnectionIdleLongest) {
    // More than the 1,024 slots, so the relay must already give up idle connections while this
    // loop is still connecting.
    constexpr int kIdle = 1100;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Client>(relay->port()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    Client fresh(relay->port());
    fresh.send(get(a.url("/hello")));
    Reply r = fresh.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    // Each client past the slots closed the oldest idle connection; the others are still open.
    const int closed = kIdle + 1 - kSlots;
    for (int i = 0; i < kIdle; ++i) {
        if (i < closed) {
            EXPECT_TRUE(idle[i]->closedByRelay()) << i;
        } else {
            // A closed connection would be readable too, so nothing to read at this moment means
            // that it is still open.
            EXPECT_FALSE(idle[i]->readable(0)) << i;
        }
    }
    idle.back()->send(get(a.url("/hello")));
    EXPECT_EQ(idle.back()->read().body, "hello");
}

TEST_F(RelayTest, ANewClientIsAnswered503WhenEverySlotServesARequest) {
    // An origin that never takes its connections: each request waits for its body, busy.
    int port = 0;
    // The queue is asked to hold twice the slots, so the system can complete the relay's
    // connections although nobody accepts them.
    int origin = lhtest::listenOnLoopback("127.0.0.4", 2 * kSlots, port);
    ASSERT_GE(origin, 0);
    // Promises 10 bytes that are never sent, which keeps each request unfinished and its slot in
    // use.
    const std::string post = "POST http://127.0.0.4:" + std::to_string(port) + "/ HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < kSlots; ++i) {
        busy.push_back(std::make_unique<Client>(relay->port()));
        ASSERT_TRUE(busy.back()->connected()) << i;
        busy.back()->send(post);
    }
    // Every request line recorded: every connection has read its request.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Without this wait, connections whose request was not yet read would still be idle, and the
    // new client would take one of their slots and not be refused.
    while (relay->requestLines().size() < static_cast<size_t>(kSlots) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(relay->requestLines().size(), static_cast<size_t>(kSlots));

    Client refused(relay->port());
    refused.send(get(a.url("/hello")));
    Reply r = refused.read();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("retry-after"), "1");
    EXPECT_EQ(r.body, "503 Service Unavailable\n");
    EXPECT_TRUE(refused.closedByRelay());
    // The refused request was answered by the relay itself and must not have reached the origin.
    EXPECT_EQ(a.requests(), 0);

    // Once the busy clients leave, new ones are served again.
    busy.clear();
    Reply served;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The relay needs a moment to notice the closed connections, so a 503 in the meantime just
    // leads to another try with a new client.
    while (served.status != 200 && std::chrono::steady_clock::now() < until) {
        Client next(relay->port());
        next.send(get(a.url("/hello")));
        served = next.read();
    }
    EXPECT_EQ(served.body, "hello");
    close(origin);
}

TEST_F(RelayTest, StopsWithinItsDeadlineWithConnectionsOpen) {
    // One connection of each kind is left open: one waiting between requests and one that has
    // become a tunnel. Stopping must wait for neither.
    Client idle(relay->port()), tunnelled(relay->port());
    idle.send(get(a.url("/hello")));
    ASSERT_EQ(idle.read().body, "hello");
    tunnelled.send("CONNECT 127.0.0.2:" + std::to_string(a.port()) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(tunnelled.read(true).status, 200);
    relay->stop();
    EXPECT_FALSE(relay->running());
    // Both clients must see an orderly close, not a reset or silence until the read time-out.
    EXPECT_TRUE(idle.closedByRelay());
    EXPECT_TRUE(tunnelled.closedByRelay());
    // The listening port has to be gone as well, so the attempt to connect itself fails.
    Client refused(relay->port());
    EXPECT_FALSE(refused.connected());
}

}  // namespace
