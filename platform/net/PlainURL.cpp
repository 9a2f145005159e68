#include "net/PlainURL.h"

#include <cctype>
#include <cstring>

namespace net {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A character of a path, query or fragment that stands for itself.
bool isPlainChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The characters from `from` that are plain, and %XX escapes; npos when one is neither.
size_t plainRun(const std::string& s, size_t from, size_t to, const char* alsoAllowed) {
    for (size_t i = from; i < to; ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= to) return std::string::npos;
            if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return std::string::npos;
            i += 2;
            continue;
        }
        if (c == '\0' || (!isPlainChar(c) && std::strchr(alsoAllowed, c) == nullptr)) return std::string::npos;
    }
    return to;
}

// A host name the library keeps as it is, or a dotted quad it keeps as it is.
bool isPlainHost(const std::string& host) {
    const bool trailingDot = !host.empty() && host.back() == '.';
    const std::string name = trailingDot ? host.substr(0, host.size() - 1) : host;
    if (name.empty() || name.front() == '.' || name.find("..") != std::string::npos) return false;
    // Could every label be read as a number (decimal, octal or 0x hexadecimal, perhaps signed)?
    // The library then rewrites the host as an address. A label that starts with a letter or
    // an underscore is never a number.
    bool numberLike = true;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
        if (i == 0 || name[i - 1] == '.') {
            bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
            bool signedDigit = c == '-' && i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]));
            if (!digit && !signedDigit) numberLike = false;
        }
    }
    if (!numberLike) return true;
    if (trailingDot) return false;
    // Only a dotted quad in its own form: four decimal parts 0 to 255, no leading zeros.
    int parts = 0;
    size_t i = 0;
    while (i <= name.size()) {
        size_t end = name.find('.', i);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(i, end - i);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

bool isPlainPort(const std::string& port) {
    if (port.empty() || port.size() > 5 || port[0] < '1' || port[0] > '9') return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stol(port) <= 65535;
}

// Does the path hold a "." or ".." segment?
bool hasDotSegment(const std::string& path) {
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i + 1);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(i + 1, end - i - 1);
        if (segment == "." || segment == "..") return true;
        i = end;
    }
    return false;
}

}  // namespace

std::optional<std::string> plainURLForm(const std::string& url) {
    size_t rest = 0;
    if (url.compare(0, 7, "http://") == 0) rest = 7;
    else if (url.compare(0, 8, "https://") == 0) rest = 8;
    else return std::nullopt;

    const size_t authorityEnd = url.find_first_of("/?#", rest);
    const size_t end = authorityEnd == std::string::npos ? url.size() : authorityEnd;
    std::string authority = url.substr(rest, end - rest);
    std::string host = authority, port;
    if (size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!isPlainPort(port)) return std::nullopt;
    }
    if (!isPlainHost(host)) return std::nullopt;

    const size_t hash = url.find('#', end);
    const size_t fragmentStart = hash == std::string::npos ? url.size() : hash;
    const size_t question = url.find('?', end);
    const size_t queryStart = question == std::string::npos || question > fragmentStart ? fragmentStart : question;
    std::string path = url.substr(end, queryStart - end);
    if (!path.empty() && path[0] != '/') return std::nullopt;
    if (plainRun(url, end, queryStart, "") == std::string::npos || hasDotSegment(path)) return std::nullopt;
    std::string query;
    if (queryStart < fragmentStart) {
        if (queryStart + 1 == fragmentStart) return std::nullopt;  // an empty query: left to the library
        if (plainRun(url, queryStart + 1, fragmentStart, "?") == std::string::npos) return std::nullopt;
        query = url.substr(queryStart, fragmentStart - queryStart);
    }
    if (fragmentStart < url.size() && plainRun(url, fragmentStart + 1, url.size(), "?#") == std::string::npos)
        return std::nullopt;

    std::string out = url.substr(0, rest) + host;
    if (!port.empty()) out += ":" + port;
    out += path.empty() ? "/" : path;
    out += query;
    return out;
}

}  // namespace net
