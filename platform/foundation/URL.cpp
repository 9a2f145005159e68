/*
 * Accepts or refuses a text as a URL in one pass over its bytes, without splitting it into parts.
 * An accepted text is stored unchanged, and the scheme is read out of it on each request.
 */
#include "foundation/URL.h"

#include <cctype>
#include <cstring>

namespace fnd {

namespace {
// The characters of RFC 3986 (unreserved, reserved and "%"), plus "#" once for the fragment.
bool allowed(unsigned char c) {
    if (std::isalnum(c)) return true;
    // strchr also matches the zero that ends its list, so a zero byte must be ruled out first.
    return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::optional<URL> URL::URLWithString(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int hashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!allowed(c)) return std::nullopt;
        if (c == '#' && ++hashes > 1) return std::nullopt;
        // The length test comes first: "a%4" gives 1 + 2 >= 3 and is refused before anything past
        // its end is read.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    }
    return URL(text);
}

std::string URL::scheme() const {
    size_t colon = text_.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text_[0]))) return "";
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text_[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    }
    return text_.substr(0, colon);
}

}  // namespace fnd
