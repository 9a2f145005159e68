/*
 * Splits URL text into parts without altering it, and separately works out the network library's
 * form of simple http and https URLs. URLWithString is the gate: it checks characters and escapes,
 * then the private constructor records offsets into the text, and the accessors cut out their part
 * on request. plainURLForm does not use the class; it scans the string with the small checks in
 * the unnamed namespace and gives no result as soon as one of them refuses. plainURLHost asks for
 * that verdict before it cuts out the host.
 */
#include "foundation/URL.h"

#include <cctype>
#include <cstring>

#include "foundation/Ascii.h"
#include "foundation/Utf8.h"

namespace fnd {

namespace {
// The characters of RFC 3986 (unreserved, reserved and "%"), plus "#" once for the fragment.
bool allowed(unsigned char c) {
    if (std::isalnum(c)) return true;
    // strchr also finds the NUL that ends its list, so a zero byte has to be refused first.
    return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}
// The cast is needed: the ctype functions take only unsigned char values or EOF, and a plain char
// may be negative.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// ---- the plain forms of the network library ----

// A character of a path, query or fragment that stands for itself.
bool isPlainChar(char c) {
    // A NUL would count as plain here, as strchr matches the list's terminator; plainRun tests for
    // it before calling.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The characters from `from` that are plain, and %XX escapes; npos when one is neither.
size_t plainRun(const std::string& s, size_t from, size_t to, const char* alsoAllowed) {
    for (size_t i = from; i < to; ++i) {
        char c = s[i];
        if (c == '%') {
            // The whole escape has to end before `to`. In "/a%4?b" the path range stops at "?", so
            // "%4" is refused although a character follows it.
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
        // A label is judged by its first character, or by the digit after a leading minus. In
        // "1.example" the "e" clears numberLike and the host is kept; in "0x7f.1" both labels
        // start with a digit, so the strict test below decides and refuses it.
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
        // The limit of three characters also keeps std::stoi from overflowing.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        // After the last part `end` is name.size(), so i lands one past it and the loop ends.
        i = end + 1;
    }
    // A shortened address such as "127.1" passes the part checks but has only two parts, so it is
    // refused here.
    return parts == 4;
}

// Accepts 1 to 65535 without leading zeros: "080" fails on its first digit, "65536" on the final
// comparison. The limit of five digits keeps std::stol in range.
bool isPlainPort(const std::string& port) {
    if (port.empty() || port.size() > 5 || port[0] < '1' || port[0] > '9') return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stol(port) <= 65535;
}

// Does the path hold a "." or ".." segment?
bool hasDotSegment(const std::string& path) {
    // i rests on a slash at each turn, so the path must be empty or start with "/". "/a/.." yields
    // "a" and then "..", which is a match.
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

// The constructor does no checking of its own, so whatever a URL's text must satisfy has to be
// tested here.
std::optional<URL> URL::URLWithString(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int hashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!allowed(c)) return std::nullopt;
        if (c == '#' && ++hashes > 1) return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    }
    return URL(text);
}

// The generic split: [scheme ":"] ["//" authority] path ["?" query] ["#" fragment], where the
// authority is [user [":" password] "@"] host [":" port] and the user info ends at its last "@".
URL::URL(std::string text) : text_(std::move(text)) {
    std::string s = schemeOf(text_);
    size_t at = 0;
    if (!s.empty()) {
        schemeEnd_ = s.size();
        at = schemeEnd_ + 1;
    }
    if (text_.compare(at, 2, "//") == 0) {
        authority_ = at + 2;
        authorityEnd_ = text_.find_first_of("/?#", authority_);
        if (authorityEnd_ == npos) authorityEnd_ = text_.size();
        size_t hostStart = authority_;
        // Searching backwards from the authority's last character finds its last "@" and leaves
        // out one in the path.
        size_t atSign = text_.rfind('@', authorityEnd_ == 0 ? 0 : authorityEnd_ - 1);
        if (atSign != npos && atSign >= authority_ && atSign < authorityEnd_) {
            userInfoEnd_ = atSign;
            hostStart = atSign + 1;
        }
        // The colons inside an IP literal are not port separators, so only one directly after the
        // "]" counts. Without a closing bracket the host stays absent.
        if (hostStart < authorityEnd_ && text_[hostStart] == '[') {
            size_t close = text_.find(']', hostStart);
            if (close != npos && close < authorityEnd_) {
                host_ = hostStart;
                hostEnd_ = close + 1;
                if (hostEnd_ < authorityEnd_ && text_[hostEnd_] == ':') portColon_ = hostEnd_;
            }
        } else {
            size_t colon = text_.find(':', hostStart);
            host_ = hostStart;
            hostEnd_ = colon != npos && colon < authorityEnd_ ? colon : authorityEnd_;
            if (hostEnd_ < authorityEnd_) portColon_ = hostEnd_;
        }
        at = authorityEnd_;
    }
    path_ = at;
    hash_ = text_.find('#', at);
    question_ = text_.find('?', at);
    // A "?" after the "#" belongs to the fragment, so there is no query.
    if (question_ != npos && hash_ != npos && question_ > hash_) question_ = npos;
    pathEnd_ = question_ != npos ? question_ : hash_ != npos ? hash_ : text_.size();
}

// Any valid run before the first colon counts, so "localhost:80" has the scheme "localhost", while
// "a/b:c" has none because of the slash.
std::string URL::schemeOf(const std::string& text) {
    // ASCII letters and digits only, whatever the locale.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !letter(text[0])) return "";
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!letter(c) && !digit(c) && c != '+' && c != '-' && c != '.') return "";
    }
    return text.substr(0, colon);
}

std::string URL::scheme() const { return text_.substr(0, schemeEnd_); }

std::optional<std::string> URL::user() const {
    if (userInfoEnd_ == npos) return std::nullopt;
    // The first colon splits the user info: "u:p:q@h" gives the user "u" and the password "p:q". A
    // colon beyond the "@" is the port's and is ignored.
    size_t colon = text_.find(':', authority_);
    return part(authority_, colon != npos && colon < userInfoEnd_ ? colon : userInfoEnd_);
}

std::optional<std::string> URL::password() const {
    if (userInfoEnd_ == npos) return std::nullopt;
    size_t colon = text_.find(':', authority_);
    if (colon == npos || colon > userInfoEnd_) return std::nullopt;
    return part(colon + 1, userInfoEnd_);
}

std::string URL::host() const { return host_ == npos ? "" : part(host_, hostEnd_); }

std::optional<std::string> URL::port() const {
    if (portColon_ == npos) return std::nullopt;
    return part(portColon_ + 1, authorityEnd_);
}

std::string URL::pathAsWritten() const { return part(path_, pathEnd_); }

std::string URL::path() const {
    std::string path = removingPercentEncoding(pathAsWritten()).value_or("");
    // The slash is dropped after decoding, so one written as "%2F" at the end goes too. Only one
    // is removed: "/a//" becomes "/a/".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> URL::query() const {
    if (question_ == npos) return std::nullopt;
    return part(question_ + 1, hash_ != npos ? hash_ : text_.size());
}

std::optional<std::string> URL::fragment() const {
    if (hash_ == npos) return std::nullopt;
    return text_.substr(hash_ + 1);
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". A "+" stays as it is.
std::optional<std::string> URL::removingPercentEncoding(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = ascii::hexValue(text[i + 1]), lo = ascii::hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked on the whole result, since one character may span several escapes, as in "%C3%A9".
    if (!utf8::isValid(out)) return std::nullopt;
    return out;
}

// ---- the network library's reading of the plain forms ----

std::optional<std::string> plainURLForm(const std::string& url) {
    size_t rest = 0;
    if (url.compare(0, 7, "http://") == 0) rest = 7;
    else if (url.compare(0, 8, "https://") == 0) rest = 8;
    else return std::nullopt;

    const size_t authorityEnd = url.find_first_of("/?#", rest);
    const size_t end = authorityEnd == std::string::npos ? url.size() : authorityEnd;
    std::string authority = url.substr(rest, end - rest);
    std::string host = authority, port;
    // User info and IPv6 literals drop out here without a test of their own: "u:p@h" leaves "p@h"
    // as the port, "u@h" fails as a host, and "[::1]" leaves ":1]" as the port.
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
    // The fragment is not part of the result, but an odd character in it still sends the URL to
    // the library.
    if (fragmentStart < url.size() && plainRun(url, fragmentStart + 1, url.size(), "?#") == std::string::npos)
        return std::nullopt;

    std::string out = url.substr(0, rest) + host;
    if (!port.empty()) out += ":" + port;
    out += path.empty() ? "/" : path;
    out += query;
    return out;
}

std::optional<std::string> plainURLHost(const std::string& url) {
    if (!plainURLForm(url)) return std::nullopt;
    const size_t rest = url.find("://") + 3;
    // A plain form has no user info or brackets, so the first colon after "://" can only be the
    // port's.
    const size_t end = url.find_first_of(":/?#", rest);
    return url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
}

}  // namespace fnd
