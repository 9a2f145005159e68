#include "services/ScriptLiteral.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/Ascii.h"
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
        // decode() moves i past the character it read, which is why the loop has no step of its
        // own.
        char32_t cp = fnd::utf8::decode(value, i);
        // These are escaped in both forms. A bare carriage return would be read as a line feed
        // inside a template literal, and U+2028 and U+2029 end a line in older script engines'
        // strings.
        switch (cp) {
            case '\\': out += "\\\\"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\x00"; continue;
            case 0x2028: case 0x2029: hexEscape(out, cp); continue;
            default: break;
        }
        if (form == Form::Quoted) {
            if (cp == '"') { out += "\\\""; continue; }
            // Tested before the control range, which would otherwise write a line feed as \x0a. A
            // tab does fall through to that range and becomes \x09.
            if (cp == '\n') { out += "\\n"; continue; }
            if (cp < 0x20) { hexEscape(out, cp); continue; }
        } else {
            if (cp == '`') { out += "\\`"; continue; }
            // Escaping each dollar sign keeps "${" from starting a substitution. A line feed needs
            // no escape here, since a template literal may span lines.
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

namespace {

using fnd::ascii::hexValue;

bool readHex(std::string_view s, size_t at, size_t digits, char32_t* out) {
    // All the digits must lie inside s, and the result is written only on success, so a failed
    // read leaves the caller's value as it was.
    if (at + digits > s.size()) return false;
    char32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
        int h = hexValue(s[at + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<char32_t>(h);
    }
    *out = v;
    return true;
}

// The value of a literal exactly as write() makes it, or false for any other text (an
// object literal, a hand-made literal, an escape write() never makes).
bool readStringLiteral(std::string_view lit, std::string* value) {
    // Without this test a single quote mark would count as both the opening and the closing one.
    if (lit.size() < 2) return false;
    const char open = lit.front();
    if ((open != '"' && open != '`') || lit.back() != open) return false;
    const bool quoted = open == '"';
    std::string_view body = lit.substr(1, lit.size() - 2);
    value->clear();
    value->reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '\\') {
            if (i + 1 >= body.size()) return false;
            const char e = body[i + 1];
            char32_t cp = 0;
            switch (e) {
                case '\\': value->push_back('\\'); i += 2; continue;
                case 'r': value->push_back('\r'); i += 2; continue;
                case 'x':
                    if (!readHex(body, i + 2, 2, &cp)) return false;
                    fnd::utf8::append(*value, cp);
                    i += 4;
                    continue;
                case 'u':
                    // Surrogates are refused because half of a pair is not a character that UTF-8
                    // can hold.
                    if (!readHex(body, i + 2, 4, &cp) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                    fnd::utf8::append(*value, cp);
                    i += 6;
                    continue;
                default: break;
            }
            // Each form accepts only its own escapes: \n belongs to the quoted form, since the
            // template form leaves a line feed bare.
            if (quoted && (e == '"' || e == 'n')) {
                value->push_back(e == 'n' ? '\n' : '"');
                i += 2;
                continue;
            }
            if (!quoted && (e == '`' || e == '$')) {
                value->push_back(e);
                i += 2;
                continue;
            }
            return false;
        }
        size_t at = i;
        char32_t cp = fnd::utf8::decode(body, i);
        // U+FFFD is accepted only when the bytes are that character's own encoding; when decode()
        // gives it for other bytes, the literal is refused.
        if (cp == 0xFFFD && !(body.substr(at, i - at) == "\xEF\xBF\xBD")) return false;
        // What write() always escapes never stands bare in its output.
        if (cp == '\r' || cp == 0 || cp == 0x2028 || cp == 0x2029) return false;
        if (quoted && (cp == '"' || cp < 0x20)) return false;
        if (!quoted && (cp == '`' || cp == '$')) return false;
        value->append(body.substr(at, i - at));
    }
    return true;
}

// A decimal integer as number() writes it.
bool readNumberLiteral(std::string_view lit) {
    size_t i = lit.size() > 0 && lit[0] == '-' ? 1 : 0;
    // Twenty characters is the length of -9223372036854775808, the longest text number() can
    // write. A lone minus sign stops here as well. Below, "0" passes while "007" and "-0" do not,
    // since number() never writes them.
    if (i >= lit.size() || lit.size() > 20) return false;
    if (lit[i] == '0' && lit.size() > i + 1) return false;
    for (; i < lit.size(); ++i)
        if (lit[i] < '0' || lit[i] > '9') return false;
    return lit != "-0";
}

// Packed form: the text, a zero byte, 'o' or 'p' (the prefix), the name, a zero byte, then
// each value as 'n' + its decimal text + a zero byte, or 's' + its length in four bytes
// (least significant first) + its bytes.
constexpr char kOptional = 'o';
constexpr char kPlain = 'p';
constexpr char kNumber = 'n';
constexpr char kString = 's';

void appendLength(std::string& out, size_t n) {
    // A length of 300, which is 0x12C, is written as the bytes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
}

std::string pack(const std::string& text, std::string_view prefix, std::string_view name,
                 std::initializer_list<std::string> literals) {
    // An empty result means that the call has no packed form. This limit matches the fixed number
    // of values unpackCall() will take.
    if (literals.size() > UnpackedCall::kMaxValues) return {};
    // The zero byte separates the fields, so a text or name containing one could not be split
    // again.
    if (text.find('\0') != std::string::npos || name.find('\0') != std::string::npos) return {};
    // The name must be one property name the text reads as such.
    if (name.empty()) return {};
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return {};
    if (name[0] >= '0' && name[0] <= '9') return {};
    char form;
    if (prefix == kPlatformUtils) form = kPlain;
    else if (prefix == kPlatformUtilsOptional) form = kOptional;
    else return {};
    // For the plain prefix, name f and literals 7 and "hi", the bytes after the text are: 0, p, f,
    // 0, n, 7, 0, s, 2, 0, 0, 0, h, i.
    std::string out;
    out.reserve(text.size() * 2 + 16);
    out += text;
    out.push_back('\0');
    out.push_back(form);
    out += name;
    out.push_back('\0');
    std::string value;
    for (const auto& l : literals) {
        if (readNumberLiteral(l)) {
            out.push_back(kNumber);
            out += l;
            out.push_back('\0');
        } else if (readStringLiteral(l, &value) && value.size() <= 0xFFFFFFFFu) {
            // Strings carry a length instead of a closing zero byte, because their decoded value
            // may itself contain zero bytes.
            out.push_back(kString);
            appendLength(out, value.size());
            out += value;
        } else {
            return {};
        }
    }
    return out;
}

}  // namespace

Callback callback(std::string_view prefix, std::string_view name, std::initializer_list<std::string> literals,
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
    // pack() reads the text, so it must run before the text is moved into the result.
    std::string packed = pack(out, prefix, name, literals);
    return Callback(std::move(out), std::move(packed));
}

bool unpackCall(std::string_view packed, UnpackedCall* out) {
    // The empty string that pack() gives on refusal has no zero byte and fails here. After any
    // false result *out may be partly filled, so it is to be read only after true.
    size_t end = packed.find('\0');
    if (end == std::string_view::npos || end + 1 >= packed.size()) return false;
    out->text = packed.substr(0, end);
    size_t i = end + 1;
    out->optional = packed[i] == kOptional;
    if (packed[i] != kOptional && packed[i] != kPlain) return false;
    ++i;
    size_t nameEnd = packed.find('\0', i);
    if (nameEnd == std::string_view::npos) return false;
    out->name = packed.substr(i, nameEnd - i);
    i = nameEnd + 1;
    out->valueCount = 0;
    while (i < packed.size()) {
        // Checked before the slot is taken, so the value array is never written past its end.
        if (out->valueCount == UnpackedCall::kMaxValues) return false;
        UnpackedCall::Value& v = out->values[out->valueCount++];
        const char kind = packed[i++];
        if (kind == kNumber) {
            size_t stop = packed.find('\0', i);
            if (stop == std::string_view::npos) return false;
            v.isNumber = true;
            // strtod needs a closing zero byte that a view does not promise, hence the copy. The
            // result is a double, so integers beyond 2^53 may be rounded, as script numbers are:
            // 9007199254740993 becomes 9007199254740992.
            v.number = std::strtod(std::string(packed.substr(i, stop - i)).c_str(), nullptr);
            i = stop + 1;
        } else if (kind == kString) {
            if (i + 4 > packed.size()) return false;
            size_t n = 0;
            // The cast to unsigned char comes first; where char is signed, a byte such as 0xFF
            // would otherwise widen to a negative number and fill the higher bits.
            for (int k = 0; k < 4; ++k) n |= static_cast<size_t>(static_cast<unsigned char>(packed[i + k])) << (8 * k);
            i += 4;
            if (i + n > packed.size()) return false;
            v.isNumber = false;
            v.text = packed.substr(i, n);
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace script
