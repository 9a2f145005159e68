#pragma once
// Writes values into script callback texts. Every value pasted into a callback goes through
// here, so that evaluating the literal yields exactly the value:
//  - quoted(): a double-quoted string literal;
//  - templateLiteral(): a template literal between backquotes (used for JSON arguments);
//  - number(): a decimal number.
// Invalid UTF-8 in a value is replaced with U+FFFD. A zero byte in a value is written as an
// escape, so a callback text never holds one. Pure functions, any thread.
// callback() also keeps the call as a function and values when it can (Callback below).

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace script {

std::string quoted(std::string_view value);
std::string templateLiteral(std::string_view value);
std::string number(int64_t value);

// The two prefixes of a callback text.
inline constexpr std::string_view kPlatformUtils = "window['G'].PlatformUtils.";
inline constexpr std::string_view kPlatformUtilsOptional = "window['G']?.PlatformUtils?.";

// A callback as the writer made it: its text, and, when every argument is a literal this
// writer makes (quoted, templateLiteral, number) and the prefix is one of the two above, the
// same call as the function's path and the values, packed into one byte string, so that it
// can be run by calling the function instead of parsing the text (see unpackCall). Converts
// to its text wherever a text is wanted.
class Callback {
public:
    Callback(std::string text, std::string packed) : text_(std::move(text)), packed_(std::move(packed)) {}
    const std::string& text() const& { return text_; }
    operator const std::string&() const& { return text_; }
    operator std::string() && { return std::move(text_); }
    // Empty when the call travels as its text only.
    const std::string& packed() const& { return packed_; }
    std::string takePacked() && { return std::move(packed_); }
    friend bool operator==(const Callback& c, std::string_view text) { return c.text_ == text; }
    friend std::ostream& operator<<(std::ostream& os, const Callback& c) { return os << c.text_; }

private:
    std::string text_;
    std::string packed_;
};

// prefix + name + "(" + the literals joined by "," + ")" (+ ";" when asked).
Callback callback(std::string_view prefix, std::string_view name, std::initializer_list<std::string> literals = {},
                  bool semicolon = false);

// A packed callback read back. Views into the packed string, which must outlive it.
struct UnpackedCall {
    struct Value {
        bool isNumber = false;
        double number = 0;
        std::string_view text;
    };
    static constexpr size_t kMaxValues = 8;
    std::string_view text;  // the callback's text, to evaluate instead when calling is not possible
    bool optional = false;  // the kPlatformUtilsOptional form
    std::string_view name;
    Value values[kMaxValues];
    size_t valueCount = 0;
};
bool unpackCall(std::string_view packed, UnpackedCall* out);

}  // namespace script
