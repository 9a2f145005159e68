#pragma once
// URLs made from text, as the platform's URL class makes them: a text that is not a URL
// (empty, or holding a character a URL cannot hold, or a broken percent escape) makes none.
//
// The parts are read as written (the generic split of RFC 3986: nothing is lower-cased,
// decoded, resolved or added), so a caller that rebuilds or compares a part gets the page's
// own text back: "HTTP://Hall.Test" has the scheme "HTTP" and the host "Hall.Test". Only
// path() decodes, as the platform's URL class gives a path.
//
// The network library reads some URLs differently (it lower-cases the scheme, adds a "/"
// path, rewrites short IPv4 forms...). plainURLForm() and plainURLHost() give its reading of
// the ordinary URLs without the library, so a URL can be checked before the library is
// loaded; net::hostOfURL and the scripts' URL check ask the library itself only for the rest.
// Plain values, any thread.

#include <optional>
#include <string>

namespace fnd {

class URL {
public:
    static std::optional<URL> URLWithString(const std::string& text);
    const std::string& absoluteString() const { return text_; }

    std::string scheme() const;  // the part before the first ":" when it is a scheme, else ""
    // The authority's parts; none (or "") when the URL has no "//" authority.
    std::optional<std::string> user() const;      // before the first ":" of the user info
    std::optional<std::string> password() const;  // after that ":"
    std::string host() const;                     // an IP literal with its brackets; "" when none
    std::optional<std::string> port() const;      // the digits after the host's ":", as written
    std::string pathAsWritten() const;            // still percent-encoded, "" when there is none
    // The path as the platform's URL class gives it: percent-decoded, and a final "/" dropped
    // unless the path is only "/". "" when the decoded bytes are not UTF-8.
    std::string path() const;
    std::optional<std::string> query() const;     // after "?", as written; none without a "?"
    std::optional<std::string> fragment() const;  // after "#", as written

    // The scheme of any text, by the same rule as scheme(), whether or not it makes a URL.
    static std::string schemeOf(const std::string& text);
    // The text with every %XX escape decoded; none when an escape is broken or the decoded
    // bytes are not UTF-8.
    static std::optional<std::string> removingPercentEncoding(const std::string& text);

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    explicit URL(std::string text);
    std::string part(size_t begin, size_t end) const { return text_.substr(begin, end - begin); }

    std::string text_;
    // Where each part lies in text_ (npos: the part is absent).
    static constexpr size_t npos = std::string::npos;
    size_t schemeEnd_ = 0;                          // the scheme's ":" (0: no scheme)
    size_t authority_ = npos, authorityEnd_ = npos;  // after "//", up to the path
    size_t userInfoEnd_ = npos;                     // the "@" ending the user info
    size_t host_ = npos, hostEnd_ = npos;
    size_t portColon_ = npos;
    size_t path_ = 0, pathEnd_ = 0;
    size_t question_ = npos, hash_ = npos;
};

// The form libcurl's URL parser gives a URL (parsed with any scheme allowed, the fragment
// taken off), worked out without the library for URLs already in a plain form: "http" or
// "https", a host name or a dotted-quad address, an optional port, a path and query of the
// characters a URL holds as they are, and no dot segments. Anything else (user info, an IPv6
// or a shortened address, percent escapes in the host, dot segments, other schemes, upper
// case in the scheme...) gives none, and the caller asks the library.
std::optional<std::string> plainURLForm(const std::string& url);
// The host libcurl reads in a URL of such a plain form (as written there); none for any
// other URL.
std::optional<std::string> plainURLHost(const std::string& url);

}  // namespace fnd
