#pragma once
// UTF-8 helpers shared by the text-handling code: decoding one sequence (invalid input
// becomes U+FFFD) and appending a code point. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace fnd::utf8 {

// Decodes the sequence at s[i] and advances i past what it consumed. Overlong forms,
// surrogates, values past U+10FFFF and broken sequences give U+FFFD (one byte consumed).
char32_t decode(std::string_view s, size_t& i);
void append(std::string& out, char32_t codePoint);

}  // namespace fnd::utf8
