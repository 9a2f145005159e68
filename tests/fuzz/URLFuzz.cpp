// The URL class, fed arbitrary text: a text that makes a URL splits into parts that put
// together give the text back (where the host is not a broken IP literal), no part holds the
// character that ends it, and percent-decoding never gives bytes that are not UTF-8.
#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzTarget.h"
#include "foundation/URL.h"
#include "foundation/Utf8.h"

namespace {

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        if (fnd::utf8::decode(s, i) == 0xFFFD && s.compare(start, 3, "\xEF\xBF\xBD") != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> decoded = fnd::URL::removingPercentEncoding(text);
    if (decoded && !validUtf8(*decoded)) std::abort();
    if (decoded && text.find('%') == std::string::npos && *decoded != text) std::abort();
    std::string scheme = fnd::URL::schemeOf(text);
    if (!scheme.empty() && text.compare(0, scheme.size() + 1, scheme + ":") != 0) std::abort();

    auto url = fnd::URL::URLWithString(text);
    if (!url) return 0;
    if (url->scheme() != scheme) std::abort();
    std::string host = url->host();
    if (host.find_first_of("/?#@") != std::string::npos) std::abort();
    if (auto port = url->port(); port && port->find_first_of("/?#@") != std::string::npos) std::abort();
    if (url->pathAsWritten().find_first_of("?#") != std::string::npos) std::abort();
    if (auto query = url->query(); query && query->find('#') != std::string::npos) std::abort();
    if (!validUtf8(url->path())) std::abort();

    // Put together again.
    size_t after = scheme.empty() ? 0 : scheme.size() + 1;
    bool authority = text.compare(after, 2, "//") == 0;
    if (authority && host.empty() && text.find('[') != std::string::npos) return 0;  // a broken IP literal
    if (authority && !host.empty() && host.front() == '[') {
        // What follows an IP literal's "]" other than a port is not kept: "[::1]x".
        size_t hostStart = after + 2;
        if (auto user = url->user()) hostStart += user->size() + 1 + (url->password() ? url->password()->size() + 1 : 0);
        size_t hostEnd = hostStart + host.size();
        if (hostEnd < text.size() && std::string(":/?#").find(text[hostEnd]) == std::string::npos) return 0;
    }
    std::string whole = scheme.empty() ? "" : scheme + ":";
    if (authority) {
        whole += "//";
        if (auto user = url->user()) {
            whole += *user;
            if (auto password = url->password()) whole += ":" + *password;
            whole += "@";
        } else if (url->password()) {
            std::abort();
        }
        whole += host;
        if (auto port = url->port()) whole += ":" + *port;
    }
    whole += url->pathAsWritten();
    if (auto query = url->query()) whole += "?" + *query;
    if (auto fragment = url->fragment()) whole += "#" + *fragment;
    if (whole != text) std::abort();
    return 0;
}
