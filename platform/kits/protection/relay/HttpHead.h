#pragma once
// The loopback relay's reading of one HTTP/1.x header block (a request's or a response's):
// the start line, the fields in their order, where the message's body ends, what the
// connection headers say, the request target's host and port, and the block written out again
// without the hop-by-hop fields. Plain functions on values, for any thread; nothing is owned.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

struct Field {
    std::string name;
    std::string value;
};

struct Head {
    std::string startLine;  // as received, the trailing CR removed
    // A request's method, target and version, or a response's version, status and reason.
    std::string first, second, third;
    std::vector<Field> fields;
    int status = 0;  // responses only

    // The values of every field of that name (case-insensitive), in order.
    std::vector<std::string_view> values(std::string_view name) const;
    bool has(std::string_view name) const;
    // Whether a comma-separated field of that name lists the token (case-insensitive).
    bool lists(std::string_view name, std::string_view token) const;
};

// Reads a request head from the block (start line up to, not including, the empty line).
// False when the start line or a field is malformed.
bool parseRequest(std::string_view block, Head& head);
bool parseResponse(std::string_view block, Head& head);
// The request line alone, for recording it before the rest is read. False when it is not
// "METHOD TARGET HTTP/1.x".
bool parseRequestLine(std::string_view line, Head& head);

enum class Body { none, length, chunked, untilClose };

struct Framing {
    bool valid = true;
    Body body = Body::none;
    uint64_t length = 0;
};

// A request's body: chunked when the last transfer coding is chunked (a Content-Length beside
// it is ignored), else Content-Length, else none. Invalid when the codings do not end in
// chunked or the lengths are malformed or disagree.
Framing requestFraming(const Head& request);
// A response's body, given the request's method: none for HEAD, 1xx, 204 and 304; else
// chunked, Content-Length, or up to the end of the connection.
Framing responseFraming(const Head& response, std::string_view requestMethod);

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

// The fields without the hop-by-hop ones (Connection and the fields it names,
// Proxy-Connection, Keep-Alive, Proxy-Authorization, Proxy-Authenticate, TE, Upgrade) and
// without those named in `drop`, each written "Name: value\r\n".
std::string endToEndFields(const Head& head, const std::vector<std::string_view>& drop);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace relay
