#pragma once
// UTF-8 helpers shared by the text-handling code: decoding one sequence (invalid input
// becomes U+FFFD), appending a code point, and UTF-8 from UTF-16 units. Pure functions, any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace fnd::utf8 {

// Decodes the sequence at s[i] and advances i past what it consumed. Overlong forms,
// surrogates, values past U+10FFFF and broken sequences give U+FFFD (one byte consumed).
char32_t decode(std::string_view s, size_t& i);
void append(std::string& out, char32_t codePoint);
// Whether the bytes are well-formed UTF-8 (U+FFFD written out counts; a broken sequence not).
bool isValid(std::string_view s);
// UTF-8 of UTF-16 units (a script string): a surrogate pair is one character, a lone
// surrogate becomes U+FFFD and the rest follows.
std::string fromUtf16(const char16_t* units, size_t length);

}  // namespace fnd::utf8
