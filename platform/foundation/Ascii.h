#pragma once
// ASCII helpers for the text of protocols and names (header fields, schemes, hosts, cookie
// domains, encoding labels, digests): only the letters A-Z and a-z change case, whatever the
// locale, and every byte above 0x7F stays as it is. Pure functions, any thread.
//
// Header-only, so that programs of their own (the protection kit's relay) use them without
// linking the platform.

#include <string>
#include <string_view>

namespace fnd::ascii {

constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z made a-z.
inline std::string lower(std::string text) {
    for (char& c : text) c = toLower(c);
    return text;
}

// Equal but for the case of ASCII letters.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i])) return false;
    return true;
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes as lower-case hexadecimal digits, two a byte (a digest's usual text).
inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}
inline std::string hex(const unsigned char* bytes, size_t length) {
    return hex(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

}  // namespace fnd::ascii
