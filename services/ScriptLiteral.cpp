#include "services/ScriptLiteral.h"

#include <cstdio>

#include "foundation/Utf8.h"

namespace script {
namespace {

void hexEscape(std::string& out, char32_t cp) {
    char buf[16];  // only U+2028, U+2029 and bytes below 0x20 are escaped here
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
        char32_t cp = fnd::utf8::decode(value, i);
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
        fnd::utf8::append(out, cp);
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
