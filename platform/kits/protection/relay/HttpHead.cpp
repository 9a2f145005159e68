#include "HttpHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace relay {
namespace {

constexpr std::string_view kHopByHop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                          "Proxy-Authenticate", "TE", "Upgrade"};
// Fields a trailer must not carry: they frame or route the message, or belong to one hop.
constexpr std::string_view kNotInTrailer[] = {"Content-Length", "Transfer-Encoding", "Host", "Trailer"};

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

bool isWhitespace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isWhitespace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWhitespace(s.back())) s.remove_suffix(1);
    return s;
}

// Calls f with each item of a comma-separated list, trimmed (empty items included, but not
// after the last comma), until f answers false. False when f did.
template <typename F>
bool forEachListItem(std::string_view list, F&& f) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (!f(trim(list.substr(0, comma)))) return false;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
}

// Splits off the next line (LF-terminated, or the rest); the trailing CR is removed.
std::string_view nextLine(std::string_view& rest) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool isControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
}

bool hasControl(std::string_view s) { return std::any_of(s.begin(), s.end(), isControl); }

// "Name: value" (a line of a head or of a trailer, its line end removed): a token before the
// colon, nothing between them, no control character but a tab in the value. A line that
// starts with a space or a tab (a folded line) has no token before its colon.
bool parseFieldLine(std::string_view line, Field& field) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
    std::string_view value = trim(line.substr(colon + 1));
    if (hasControl(value)) return false;
    field.name = std::string(line.substr(0, colon));
    field.value = std::string(value);
    return true;
}

bool parseFields(std::string_view rest, Head& head) {
    while (!rest.empty()) {
        std::string_view line = nextLine(rest);
        if (line.empty()) return rest.empty();
        Field field;
        if (!parseFieldLine(line, field)) return false;
        head.fields.push_back(std::move(field));
    }
    return true;
}

bool isHttp1(std::string_view version) { return version == "HTTP/1.1" || version == "HTTP/1.0"; }

bool parseDecimal(std::string_view s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Content-Length, possibly repeated or a list: every value must be the same number.
bool contentLength(const Head& head, bool& present, uint64_t& length) {
    present = false;
    for (std::string_view value : head.values("Content-Length")) {
        bool same = forEachListItem(value, [&](std::string_view item) {
            uint64_t n = 0;
            if (!parseDecimal(item, n) || (present && n != length)) return false;
            present = true;
            length = n;
            return true;
        });
        if (!same) return false;
    }
    return true;
}

// The last transfer coding named (without its parameters), empty when there is none.
std::string_view lastCoding(const Head& head) {
    std::string_view last;
    for (std::string_view value : head.values("Transfer-Encoding")) {
        forEachListItem(value, [&](std::string_view item) {
            if (!item.empty()) last = trim(item.substr(0, item.find(';')));
            return true;
        });
    }
    return last;
}

// Whether Connection (or Proxy-Connection) names the field: forwarding drops what it names.
bool connectionNames(const Head& head, std::string_view name) {
    return head.lists("Connection", name) || head.lists("Proxy-Connection", name);
}

constexpr const char* kNamedByConnection = "a Connection field that names a field framing or routing the message";
constexpr const char* kBadLength = "a malformed Content-Length, or lengths that disagree";

Framing invalid(const char* fault) {
    Framing f;
    f.fault = fault;
    return f;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// qdtext and quoted-pair: printable ASCII, space, tab and bytes above 0x7F.
bool isQuotedTextChar(char c) { return c == '\t' || !isControl(c); }

}  // namespace

std::vector<std::string_view> Head::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const Field& f : fields)
        if (equalsIgnoringCase(f.name, name)) out.push_back(f.value);
    return out;
}

bool Head::has(std::string_view name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return equalsIgnoringCase(f.name, name); });
}

bool Head::lists(std::string_view name, std::string_view token) const {
    for (std::string_view value : values(name)) {
        bool found = !forEachListItem(value, [&](std::string_view item) { return !equalsIgnoringCase(item, token); });
        if (found) return true;
    }
    return false;
}

bool findHeadEnd(std::string_view in, size_t& searched, HeadEnd& end) {
    for (size_t lf = in.find('\n', searched); lf != std::string_view::npos; lf = in.find('\n', lf + 1)) {
        size_t next = lf + 1;
        if (next < in.size() && in[next] == '\r') ++next;
        if (next >= in.size()) return false;  // this line end is looked at again with more bytes
        if (in[next] == '\n') {
            end.block = lf + 1;
            end.consumed = next + 1;
            return true;
        }
        searched = lf + 1;
    }
    return false;
}

bool parseRequestLine(std::string_view line, RequestHead& head) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || hasControl(target) || target.find('\t') != std::string_view::npos ||
        !isHttp1(version))
        return false;
    head.requestLine = std::string(line);
    head.method = std::string(method);
    head.target = std::string(target);
    head.version = std::string(version);
    return true;
}

bool parseRequest(std::string_view block, RequestHead& head) {
    std::string_view rest = block;
    return parseRequestLine(nextLine(rest), head) && parseFields(rest, head);
}

bool parseResponse(std::string_view block, ResponseHead& head) {
    std::string_view rest = block;
    std::string_view line = nextLine(rest);
    // "HTTP/1.x NNN reason" (the reason may be empty or hold spaces).
    if (line.size() < 12 || !isHttp1(line.substr(0, 8)) || line[8] != ' ') return false;
    std::string_view code = line.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (line.size() > 12 && line[12] != ' ') return false;
    if (code[0] < '1' || hasControl(line)) return false;
    head.version = std::string(line.substr(0, 8));
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    head.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return parseFields(rest, head);
}

Framing requestFraming(const RequestHead& request) {
    for (std::string_view framingOrRouting : {"Content-Length", "Transfer-Encoding", "Host"})
        if (connectionNames(request, framingOrRouting)) return invalid(kNamedByConnection);
    Framing f;
    bool hasLength = false;
    if (!contentLength(request, hasLength, f.length)) return invalid(kBadLength);
    if (request.has("Transfer-Encoding")) {
        if (!equalsIgnoringCase(lastCoding(request), "chunked")) return invalid("transfer codings that do not end in chunked");
        f.body = Body::chunked;
        f.length = 0;
        return f;
    }
    f.body = hasLength && f.length > 0 ? Body::length : Body::none;
    return f;
}

Framing responseFraming(const ResponseHead& response, std::string_view requestMethod) {
    for (std::string_view framing : {"Content-Length", "Transfer-Encoding"})
        if (connectionNames(response, framing)) return invalid(kNamedByConnection);
    Framing f;
    if (equalsIgnoringCase(requestMethod, "HEAD") || response.status < 200 || response.status == 204 ||
        response.status == 304)
        return f;
    if (response.has("Transfer-Encoding")) {
        f.body = equalsIgnoringCase(lastCoding(response), "chunked") ? Body::chunked : Body::untilClose;
        return f;
    }
    bool hasLength = false;
    if (!contentLength(response, hasLength, f.length)) return invalid(kBadLength);
    f.body = hasLength ? (f.length > 0 ? Body::length : Body::none) : Body::untilClose;
    return f;
}

bool isLoopbackAddress(std::string_view host) {
    uint64_t octets[4];
    for (int i = 0; i < 4; ++i) {
        size_t dot = host.find('.');
        // Exactly four parts, the last one without a dot after it.
        if ((i < 3) == (dot == std::string_view::npos)) return false;
        std::string_view part = host.substr(0, dot);
        if (part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        if (!parseDecimal(part, octets[i]) || octets[i] > 255) return false;
        if (i < 3) host.remove_prefix(dot + 1);
    }
    return octets[0] == 127;
}

bool parseAuthority(std::string_view authority, Target& out, bool portRequired) {
    if (authority.empty() || authority.find('@') != std::string_view::npos || hasControl(authority)) return false;
    out.authority = std::string(authority);
    size_t colon = authority.rfind(':');
    // An IPv6 literal keeps its colons inside the brackets.
    if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) colon = std::string_view::npos;
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    out.host = std::string(host);
    out.port = 80;
    if (colon == std::string_view::npos) return !portRequired;
    std::string_view port = authority.substr(colon + 1);
    if (port.empty()) return !portRequired;
    uint64_t n = 0;
    if (!parseDecimal(port, n) || n == 0 || n > 65535) return false;
    out.port = static_cast<int>(n);
    return true;
}

bool parseAbsoluteHttp(std::string_view target, Target& out) {
    constexpr std::string_view kScheme = "http://";
    if (target.size() <= kScheme.size() || !equalsIgnoringCase(target.substr(0, kScheme.size()), kScheme)) return false;
    std::string_view rest = target.substr(kScheme.size());
    size_t end = rest.find_first_of("/?#");
    if (!parseAuthority(rest.substr(0, end), out, false)) return false;
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    path = path.substr(0, path.find('#'));
    out.path = path.empty() || path[0] != '/' ? "/" + std::string(path) : std::string(path);
    return true;
}

std::string endToEndFields(const Head& head, const std::vector<std::string_view>& drop) {
    auto named = [&](std::string_view name) {
        for (std::string_view h : kHopByHop)
            if (equalsIgnoringCase(name, h)) return true;
        for (std::string_view d : drop)
            if (equalsIgnoringCase(name, d)) return true;
        return connectionNames(head, name);
    };
    std::string out;
    for (const Field& f : head.fields) {
        if (named(f.name)) continue;
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
    }
    return out;
}

std::string forwardedRequestHead(const RequestHead& request, const Target& target, const Framing& framing) {
    std::vector<std::string_view> drop{"Host"};
    if (framing.body == Body::chunked) drop.push_back("Content-Length");
    std::string out = request.method + " " + target.path + " HTTP/1.1\r\nHost: " + target.authority + "\r\n";
    out += endToEndFields(request, drop);
    out += kVia;
    out += "\r\n";
    return out;
}

std::string forwardedResponseHead(const ResponseHead& response, bool chunked, bool dechunk, ClientConnectionAfter after) {
    std::vector<std::string_view> drop;
    if (chunked) drop.push_back("Content-Length");
    if (dechunk) drop.push_back("Transfer-Encoding");
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    out += endToEndFields(response, drop);
    out += kVia;
    if (response.status >= 200) {
        if (after == ClientConnectionAfter::closed) out += "Connection: close\r\n";
        else if (after == ClientConnectionAfter::keptAliveHttp10) out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
}

bool parseChunkLine(std::string_view line, uint64_t& size, std::string& plain) {
    size_t digits = 0;
    while (digits < line.size() && isHexDigit(line[digits])) ++digits;
    if (digits == 0 || digits > 15) return false;
    size = 0;
    for (size_t i = 0; i < digits; ++i) size = size * 16 + static_cast<uint64_t>(fnd::ascii::hexValue(line[i]));
    plain.assign(line, 0, digits);
    size_t at = digits;
    auto skipWhitespace = [&] {
        while (at < line.size() && isWhitespace(line[at])) ++at;
    };
    auto token = [&]() -> std::string_view {
        size_t from = at;
        while (at < line.size() && isTokenChar(line[at])) ++at;
        return line.substr(from, at - from);
    };
    for (;;) {
        skipWhitespace();
        if (at == line.size()) return true;
        if (line[at] != ';') return false;
        ++at;
        skipWhitespace();
        std::string_view name = token();
        if (name.empty()) return false;
        plain += ';';
        plain += name;
        skipWhitespace();
        if (at == line.size() || line[at] != '=') continue;
        ++at;
        skipWhitespace();
        size_t from = at;
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at == line.size()) return false;
                if (line[at] == '"') break;
                if (line[at] == '\\' && ++at == line.size()) return false;
                if (!isQuotedTextChar(line[at])) return false;
            }
            ++at;
        } else if (token().empty()) {
            return false;
        }
        plain += '=';
        plain += line.substr(from, at - from);
    }
}

ChunkedReader::Step ChunkedReader::next(std::string_view in, size_t& pos, std::string* out, uint64_t& size) {
    for (;;) {
        if (state_ == State::done) return Step::end;
        size_t lf = in.find('\n', pos);
        if (lf == std::string_view::npos) {
            const size_t waiting = in.size() - pos;
            switch (state_) {
            case State::chunkLine:
                return waiting > kMaxChunkLine ? Step::tooLarge : Step::needMore;
            case State::dataEnd:
                // Nothing but CR LF (or LF) may follow the data.
                return waiting == 0 || (waiting == 1 && in[pos] == '\r') ? Step::needMore : Step::malformed;
            default:
                return trailerBytes_ + waiting > kMaxTrailer ? Step::tooLarge : Step::needMore;
            }
        }
        std::string_view line = in.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t used = lf + 1 - pos;
        switch (state_) {
        case State::chunkLine: {
            if (line.size() > kMaxChunkLine) return Step::tooLarge;
            std::string plain;
            if (!parseChunkLine(line, size, plain)) return Step::malformed;
            pos += used;
            if (out) *out += plain + "\r\n";
            if (size == 0) {
                state_ = State::trailer;
                continue;
            }
            state_ = State::dataEnd;
            return Step::data;
        }
        case State::dataEnd:
            if (!line.empty()) return Step::malformed;
            pos += used;
            if (out) *out += "\r\n";
            state_ = State::chunkLine;
            continue;
        default: {
            trailerBytes_ += used;
            if (trailerBytes_ > kMaxTrailer) return Step::tooLarge;
            pos += used;
            if (line.empty()) {
                if (out) *out += "\r\n";
                state_ = State::done;
                return Step::end;
            }
            Field field;
            if (!parseFieldLine(line, field)) return Step::malformed;
            bool kept = true;
            for (std::string_view name : kHopByHop) kept = kept && !equalsIgnoringCase(field.name, name);
            for (std::string_view name : kNotInTrailer) kept = kept && !equalsIgnoringCase(field.name, name);
            if (!kept) {
                ++dropped_;
            } else if (out) {
                *out += field.name + ": " + field.value + "\r\n";
            }
            continue;
        }
        }
    }
}

}  // namespace relay
