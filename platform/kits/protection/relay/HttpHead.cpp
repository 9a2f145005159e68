#include "HttpHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace relay {
namespace {

constexpr std::string_view kHopByHop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                          "Proxy-Authenticate", "TE", "Upgrade"};

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits off the next line (LF-terminated, or the rest); the trailing CR is removed.
std::string_view nextLine(std::string_view& rest) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

bool parseFields(std::string_view rest, Head& head) {
    while (!rest.empty()) {
        std::string_view line = nextLine(rest);
        if (line.empty()) return rest.empty();
        // No folded lines, no space before the colon, no control characters.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
        std::string_view value = trim(line.substr(colon + 1));
        if (hasControl(value)) return false;
        head.fields.push_back({std::string(line.substr(0, colon)), std::string(value)});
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
        while (!value.empty()) {
            size_t comma = value.find(',');
            std::string_view item = trim(value.substr(0, comma));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            uint64_t n = 0;
            if (!parseDecimal(item, n)) return false;
            if (present && n != length) return false;
            present = true;
            length = n;
        }
    }
    return true;
}

// The last transfer coding named, empty when there is none.
std::string lastCoding(const Head& head) {
    std::string last;
    for (std::string_view value : head.values("Transfer-Encoding")) {
        while (!value.empty()) {
            size_t comma = value.find(',');
            std::string_view item = trim(value.substr(0, comma));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            if (!item.empty()) last = std::string(item.substr(0, item.find(';')));
        }
    }
    return std::string(trim(last));
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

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
        while (!value.empty()) {
            size_t comma = value.find(',');
            if (equalsIgnoringCase(trim(value.substr(0, comma)), token)) return true;
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return false;
}

bool parseRequestLine(std::string_view line, Head& head) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || hasControl(target) || target.find('\t') != std::string_view::npos ||
        !isHttp1(version))
        return false;
    head.startLine = std::string(line);
    head.first = std::string(method);
    head.second = std::string(target);
    head.third = std::string(version);
    return true;
}

bool parseRequest(std::string_view block, Head& head) {
    std::string_view rest = block;
    return parseRequestLine(nextLine(rest), head) && parseFields(rest, head);
}

bool parseResponse(std::string_view block, Head& head) {
    std::string_view rest = block;
    std::string_view line = nextLine(rest);
    // "HTTP/1.x NNN reason" (the reason may be empty or hold spaces).
    if (line.size() < 12 || !isHttp1(line.substr(0, 8)) || line[8] != ' ') return false;
    std::string_view code = line.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (line.size() > 12 && line[12] != ' ') return false;
    if (code[0] < '1' || hasControl(line)) return false;
    head.startLine = std::string(line);
    head.first = std::string(line.substr(0, 8));
    head.second = std::string(code);
    head.third = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return parseFields(rest, head);
}

Framing requestFraming(const Head& request) {
    Framing f;
    bool hasLength = false;
    if (!contentLength(request, hasLength, f.length)) return Framing{false};
    if (request.has("Transfer-Encoding")) {
        if (!equalsIgnoringCase(lastCoding(request), "chunked")) return Framing{false};
        f.body = Body::chunked;
        f.length = 0;
        return f;
    }
    f.body = hasLength && f.length > 0 ? Body::length : Body::none;
    return f;
}

Framing responseFraming(const Head& response, std::string_view requestMethod) {
    Framing f;
    if (equalsIgnoringCase(requestMethod, "HEAD") || response.status < 200 || response.status == 204 ||
        response.status == 304)
        return f;
    if (response.has("Transfer-Encoding")) {
        f.body = equalsIgnoringCase(lastCoding(response), "chunked") ? Body::chunked : Body::untilClose;
        return f;
    }
    bool hasLength = false;
    if (!contentLength(response, hasLength, f.length)) return Framing{false};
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
        return head.lists("Connection", name) || head.lists("Proxy-Connection", name);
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

}  // namespace relay
