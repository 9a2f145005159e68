#pragma once
// One client connection of the loopback relay, served on a thread of its own with blocking
// I/O until either side closes it. Requests in absolute form are forwarded in origin form to
// hosts written as an address in 127.0.0.0/8, over one upstream connection kept alive while
// the requests go to the same host and port; CONNECT to such an address is tunnelled; every
// other destination is refused. Each request line is appended to the relay's log before the
// request goes further. The object owns both sockets and closes them when it ends.

#include <cstdint>
#include <string>

#include "HttpHead.h"

namespace relay {

class ClientConnection {
public:
    // client: an accepted socket, now owned. logFd: the request log, opened for appending
    // (shared with the other connections, one write a line).
    ClientConnection(int client, int logFd);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void run();

private:
    struct Stream {
        int fd = -1;
        std::string in;  // received, not yet used: in[pos..]
        size_t pos = 0;
        std::string out;  // to send
        bool eof = false;
        size_t available() const { return in.size() - pos; }
    };
    enum class Read { ok, closed, tooLarge, failed };
    enum class Outcome { keepAlive, close };

    // One request on the client connection; close when the connection has to end.
    Outcome serveRequest();
    Outcome forward(const Head& request, const Target& target, const Framing& framing, bool clientKeepsAlive);
    void tunnel(const Target& target);
    void refuse(int status, const char* reason, const Head* request, bool close);

    bool connectUpstream(const Target& target);
    void closeUpstream();
    bool upstreamStillOpen();

    // Sends what is waiting on both sides.
    bool flush(Stream& s);
    bool flushAll();
    // Reads more into s (after sending what waits). False at the end of the stream, on an error
    // or when the read times out.
    bool fill(Stream& s);
    // A header block up to its empty line (skipping empty lines before it when asked).
    Read readHead(Stream& s, std::string& block, bool skipLeadingEmptyLines);
    // requestSide: the client's request body is being read (see fillRequestBody).
    Read readLine(Stream& s, std::string& line, size_t max, bool requestSide);
    bool more(Stream& s, bool requestSide);
    // Body relaying from one stream to the other; false when the message could not be read
    // to its end or written on.
    bool relayLength(Stream& from, Stream& to, uint64_t length, bool requestSide);
    bool relayChunked(Stream& from, Stream& to, bool dechunk, bool requestSide);
    bool relayUntilClose(Stream& from, Stream& to);
    // While a request body is read from the client, the upstream may answer early: an interim
    // response goes on to the client; a final one ends the body (false, kept in earlyFinal_).
    bool fillRequestBody();
    bool takeUpstreamAnswer();
    // The next response head from the origin: 0 a final one, 1 an interim one (passed on to the
    // client), -1 the connection ended before any byte, -2 anything else that went wrong.
    int readUpstreamHead(Head& response);
    // chunked: the body is chunked (a Content-Length beside it goes); dechunk: the client gets
    // the data alone, up to the end of the connection.
    void writeResponseHead(const Head& response, bool chunked, bool dechunk, bool close);
    void log(const std::string& requestLine);

    Stream client_, upstream_;
    int logFd_;
    std::string upstreamKey_;  // host:port of the open upstream connection
    bool clientHttp10_ = false;
    bool earlyFinal_ = false;
    bool upstreamFailed_ = false;
    bool lingering_ = false;  // a refusal ended the connection
    Head early_;
};

}  // namespace relay
