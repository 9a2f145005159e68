#pragma once
// The loopback relay's reading of HTTP/1.x messages: a request's or a response's head (the
// start line and the fields in their order), where the message's body ends, what the
// connection fields say, the request target's host and port, a chunked body's framing and
// trailer, and the heads written out again as the relay forwards them. Plain functions and
// values on bytes already received, for any thread; no I/O, nothing owned.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Ascii.h"

namespace relay {

struct Field {
    std::string name;
    std::string value;
};

// What a request head and a response head have in common: their fields.
struct Head {
    std::vector<Field> fields;

    // The values of every field of that name (case-insensitive), in order.
    std::vector<std::string_view> values(std::string_view name) const;
    bool has(std::string_view name) const;
    // Whether a comma-separated field of that name lists the token (case-insensitive).
    bool lists(std::string_view name, std::string_view token) const;
};

struct RequestHead : Head {
    std::string requestLine;  // as received, the line end removed
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
};

struct ResponseHead : Head {
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    int status = 0;
    std::string reason;   // may be empty
};

// Where the head at the start of `in` ends: its empty line (LF, then LF or CR LF).
struct HeadEnd {
    size_t block = 0;     // the start line and the fields, up to the empty line
    size_t consumed = 0;  // the block and its empty line
};
// False while the empty line has not come. `searched`: how much of `in` has been looked at,
// kept between calls on a growing buffer (start with 0).
bool findHeadEnd(std::string_view in, size_t& searched, HeadEnd& end);

// The request line alone, for recording it before the rest is read. False when it is not
// "METHOD TARGET HTTP/1.x".
bool parseRequestLine(std::string_view line, RequestHead& head);
// A head from its block (start line up to, not including, the empty line). False when the
// start line or a field is malformed: no field without a colon, no space before the colon, no
// folded line, no control character but a tab in a value.
bool parseRequest(std::string_view block, RequestHead& head);
bool parseResponse(std::string_view block, ResponseHead& head);

enum class Body { none, length, chunked, untilClose };

struct Framing {
    Body body = Body::none;
    uint64_t length = 0;
    const char* fault = nullptr;  // why the body cannot be told apart from what follows it
    bool valid() const { return fault == nullptr; }
};

// A request's body: chunked when the last transfer coding is chunked (a Content-Length beside
// it is ignored), else Content-Length, else none. Invalid when the codings do not end in
// chunked, the lengths are malformed or disagree, or the connection fields name a field that
// frames or routes the request (Content-Length, Transfer-Encoding, Host), which forwarding
// would drop.
Framing requestFraming(const RequestHead& request);
// A response's body, given the request's method: none for HEAD, 1xx, 204 and 304; else
// chunked, Content-Length, or up to the end of the connection. Invalid when a length is
// malformed or the connection fields name Content-Length or Transfer-Encoding.
Framing responseFraming(const ResponseHead& response, std::string_view requestMethod);

struct Target {
    std::string host;
    int port = 80;
    std::string authority;  // as the request wrote it (host, or host:port)
    std::string path;       // origin-form: "/" at least
};

// "http://host[:port][/path]" (the scheme in any case). False when it is not one.
bool parseAbsoluteHttp(std::string_view target, Target& out);
// "host:port", the port required (a tunnel's target).
bool parseAuthority(std::string_view authority, Target& out, bool portRequired);
// A host written as a dotted-quad IPv4 address in 127.0.0.0/8 (no names, no other forms).
bool isLoopbackAddress(std::string_view host);

// The Via field the relay adds to what it forwards.
inline constexpr std::string_view kVia = "Via: 1.1 lanternhall-protection\r\n";

// The head sent to the origin: the request line in origin form, Host from the target, the
// end-to-end fields (a Content-Length beside a chunked body goes), Via, the empty line.
std::string forwardedRequestHead(const RequestHead& request, const Target& target, const Framing& framing);

// How the client's connection goes on after a final answer.
enum class ClientConnectionAfter {
    keptAlive,        // HTTP/1.1: nothing said
    keptAliveHttp10,  // "Connection: keep-alive"
    closed,           // "Connection: close"
};
// The head sent to the client: the status line, the end-to-end fields, Via, the connection
// field (final answers only), the empty line. chunked: the body is chunked (a Content-Length
// beside it goes); dechunk: the client gets the data alone (Transfer-Encoding goes too).
std::string forwardedResponseHead(const ResponseHead& response, bool chunked, bool dechunk, ClientConnectionAfter after);

// The fields without the hop-by-hop ones (Connection and the fields it names,
// Proxy-Connection, Keep-Alive, Proxy-Authorization, Proxy-Authenticate, TE, Upgrade) and
// without those named in `drop`, each written "Name: value\r\n".
std::string endToEndFields(const Head& head, const std::vector<std::string_view>& drop);

// Reads a chunked body's framing from bytes received, a step at a time, and writes out the
// framing that is forwarded: each chunk line checked and written again in its plain form (the
// size, and the extensions when they are well formed), and the trailer's fields checked as a
// head's are, without those that must not stand in a trailer (framing, routing and hop-by-hop
// fields). The chunks' data is the caller's to move.
class ChunkedReader {
public:
    enum class Step {
        needMore,   // nothing more can be read from what has been received
        data,       // a chunk of `size` bytes comes next: take them, then call next() again
        end,        // the body and its trailer are complete
        malformed,  // bad chunk line, data not followed by its line end, malformed trailer
        tooLarge,   // a chunk line or the trailer over its limit
    };
    // Reads from in[pos..] and moves pos past what it used. out: where the forwarded framing
    // goes (null when the data alone goes on, as to an HTTP/1.0 client).
    Step next(std::string_view in, size_t& pos, std::string* out, uint64_t& size);
    // Trailer fields that were left out of what was forwarded, so far.
    size_t droppedTrailerFields() const { return dropped_; }

    static constexpr size_t kMaxChunkLine = 4096;
    static constexpr size_t kMaxTrailer = 64 * 1024;

private:
    enum class State { chunkLine, dataEnd, trailer, done };
    State state_ = State::chunkLine;
    size_t trailerBytes_ = 0;
    size_t dropped_ = 0;
};

// A chunk line without its line end: "HEX[ext]", ext as "*( BWS ; BWS name [ BWS = BWS value ] )".
// False when it is not one or the size is over 15 hex digits. plain: the line as forwarded.
bool parseChunkLine(std::string_view line, uint64_t& size, std::string& plain);

// Header names, methods and codings compare as ASCII without case.
using fnd::ascii::equalsIgnoringCase;

}  // namespace relay
