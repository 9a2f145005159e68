#pragma once
// Writes values into script callback texts. Every value pasted into a callback goes through
// here, so that evaluating the literal yields exactly the value:
//  - quoted(): a double-quoted string literal;
//  - templateLiteral(): a template literal between backquotes (used for JSON arguments);
//  - number(): a decimal number.
// Invalid UTF-8 in a value is replaced with U+FFFD. A zero byte in a value is written as an
// escape, so a callback text never holds one. Pure functions, any thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace script {

std::string quoted(std::string_view value);
std::string templateLiteral(std::string_view value);
std::string number(int64_t value);

// The two prefixes of a callback text.
inline constexpr std::string_view kPlatformUtils = "window['G'].PlatformUtils.";
inline constexpr std::string_view kPlatformUtilsOptional = "window['G']?.PlatformUtils?.";

// prefix + name + "(" + the literals joined by "," + ")" (+ ";" when asked).
std::string callback(std::string_view prefix, std::string_view name, std::initializer_list<std::string> literals = {},
                     bool semicolon = false);

}  // namespace script
