#include "services/ScriptLiteral.h"

#include <cstdio>

namespace script {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for an invalid
// sequence) and advances i past what it consumed.
char32_t decode(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; return c; }
    int len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else { ++i; return 0xFFFD; }
    if (i + static_cast<size_t>(len) > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) { ++i; return 0xFFFD; }
    i += static_cast<size_t>(len);
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void hexEscape(std::string& out, char32_t cp) {
    char buf[8];
    if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
}

enum class Form { Quoted, Template };

std::string write(std::string_view value, Form form) {
    std::string out;
    out.reserve(value.size() + 2);
    out += form == Form::Quoted ? '"' : '`';
    for (size_t i = 0; i < value.size();) {
        char32_t cp = decode(value, i);
        switch (cp) {
            case '\\': out += "\\\\"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\x00"; continue;
            case 0x2028: case 0x2029: hexEscape(out, cp); continue;
            default: break;
        }
        if (form == Form::Quoted) {
            if (cp == '"') { out += "\\\""; continue; }
            if (cp == '\n') { out += "\\n"; continue; }
            if (cp < 0x20) { hexEscape(out, cp); continue; }
        } else {
            if (cp == '`') { out += "\\`"; continue; }
            if (cp == '$') { out += "\\$"; continue; }
        }
        append(out, cp);
    }
    out += form == Form::Quoted ? '"' : '`';
    return out;
}

}  // namespace

std::string quoted(std::string_view value) { return write(value, Form::Quoted); }
std::string templateLiteral(std::string_view value) { return write(value, Form::Template); }
std::string number(int64_t value) { return std::to_string(value); }

std::string callback(std::string_view prefix, std::string_view name, std::initializer_list<std::string> literals,
                     bool semicolon) {
    std::string out;
    out += prefix;
    out += name;
    out += '(';
    bool first = true;
    for (const auto& l : literals) {
        if (!first) out += ',';
        out += l;
        first = false;
    }
    out += ')';
    if (semicolon) out += ';';
    return out;
}

}  // namespace script
