#pragma once
// One client connection of the loopback relay, served on a thread of its own with blocking
// I/O until either side closes it. Requests in absolute form are forwarded in origin form to
// hosts written as an address in 127.0.0.0/8, over one upstream connection kept alive while
// the requests go to the same host and port; CONNECT to such an address is tunnelled; every
// other destination is refused. Each request line is appended to the relay's log before the
// request goes further. The object owns both sockets and closes them when it ends.
//
// Time limits: a connection may wait idle for its next request for two minutes (less when the
// relay needs its slot: see Slots); a head, once its first byte has come, must be whole within
// headDeadlineSeconds() (408 for the client's, 504 for the origin's); each read or write of a
// body has its own limit.

#include <chrono>
#include <cstdint>
#include <string>

#include "HttpHead.h"
#include "Slots.h"

namespace relay {

// Seconds a whole head may take: 30, or LH_KIT_RELAY_HEAD_SECONDS when that is from 1 to 30.
int headDeadlineSeconds();

class ClientConnection {
public:
    // client: an accepted socket, now owned, and its entry in slots (left when this ends).
    // logFd: the request log, opened for appending (shared with the other connections, one
    // write a line).
    ClientConnection(int client, int logFd, Slots& slots, Slots::Entry* slot);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void run();

private:
    using Clock = std::chrono::steady_clock;
    struct Stream {
        int fd = -1;
        std::string in;  // received, not yet used: in[pos..]
        size_t pos = 0;
        std::string out;  // to send
        bool eof = false;
        int readLimitMilliseconds = 0;  // for each read
        size_t available() const { return in.size() - pos; }
        std::string_view unread() const { return std::string_view(in).substr(pos); }
    };
    enum class Read { ok, closed, timedOut, tooLarge, failed };
    enum class Outcome { keepAlive, close };
    // How the next response head from the origin turned out.
    enum class UpstreamHead {
        final,               // a final answer's head
        interim,             // a 1xx answer, passed on to the client
        closedBeforeAnswer,  // the connection ended before any byte of an answer
        malformed,           // not an HTTP answer, too large, or an upgrade
        timedOut,            // not whole within the head deadline
        failed,              // cut off inside the head, or a write failed
    };
    // How a body was relayed.
    enum class Relayed { whole, malformed, failed };

    // One request on the client connection; close when the connection has to end.
    Outcome serveRequest();
    // Waits, idle, for the first byte of the next request.
    Read awaitRequest();
    Outcome forward(const RequestHead& request, const Target& target, const Framing& framing, bool clientKeepsAlive);
    void tunnel(const Target& target);
    void refuse(int status, const char* reason, const RequestHead* request, bool close);

    bool connectUpstream(const Target& target);
    void closeUpstream();
    bool upstreamStillOpen();

    // Sends what is waiting on both sides.
    bool flush(Stream& s);
    bool flushAll();
    // Reads more into s (after sending what waits), waiting no longer than the stream's limit
    // for one read, nor past the deadline. readable: s is known to have bytes or its end.
    Read fill(Stream& s, Clock::time_point deadline = Clock::time_point::max(), bool readable = false);
    // A header block up to its empty line (skipping empty lines before it when asked), whole
    // before the deadline.
    Read readHead(Stream& s, std::string& block, bool skipLeadingEmptyLines, Clock::time_point deadline);
    // requestSide: the client's request body is being read (see fillRequestBody).
    bool more(Stream& s, bool requestSide);
    // Body relaying from one stream to the other; false when the message could not be read
    // to its end or written on.
    bool relayLength(Stream& from, Stream& to, uint64_t length, bool requestSide);
    Relayed relayChunked(Stream& from, Stream& to, bool dechunk, bool requestSide);
    bool relayUntilClose(Stream& from, Stream& to);
    // While a request body is read from the client, the upstream may answer early: an interim
    // response goes on to the client; a final one ends the body (false, kept in earlyFinal_).
    bool fillRequestBody();
    bool takeUpstreamAnswer();
    UpstreamHead readUpstreamHead(ResponseHead& response);
    void log(const std::string& requestLine);

    Stream client_, upstream_;
    int logFd_;
    Slots& slots_;
    Slots::Entry* slot_;
    std::string upstreamKey_;  // host:port of the open upstream connection
    bool clientHttp10_ = false;
    bool earlyFinal_ = false;
    bool upstreamFailed_ = false;
    bool lingering_ = false;  // a refusal ended the connection
    ResponseHead early_;
};

}  // namespace relay
