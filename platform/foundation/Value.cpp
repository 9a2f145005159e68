/*
 * Reads a Value as plain C++ types, prints it as text, and converts it to and from JSON and
 * property lists. Both formats work in two steps: a library parses or writes the bytes, and a
 * recursive function here maps the library's tree to Values or back. Nesting is bounded on the way
 * in, by a depth count for JSON and by a check before parsing for property lists. The property
 * list trees are C objects freed by hand, so the file functions build, copy and free them in a
 * fixed order.
 */
#include "foundation/Value.h"

#include "foundation/AtomicFile.h"
#include "foundation/Log.h"
#include "foundation/PlistDepth.h"

#include <plist/plist.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fnd {
namespace {
constexpr const char* kPlistRefused =
    "Property list refused (nested deeper than 512 levels, a zero character in a text, or an object table "
    "that does not hold together): ";
constexpr const char* kPlistNoName = "(bytes)";
}  // namespace

// The result refers to the stored text or to fallback itself, so a reference kept from this call
// must not outlive either of them.
const std::string& Value::stringOr(const std::string& fallback) const {
    const std::string* s = string();
    return s ? *s : fallback;
}
// Returns a copy because the text built from fallback is a temporary; a reference to it would
// dangle.
std::string Value::stringOr(const char* fallback) const {
    const std::string* s = string();
    return s ? *s : std::string(fallback);
}
double Value::numberOr(double fallback) const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return static_cast<double>(std::get<int64_t>(v_));
        case Kind::Real: return std::get<double>(v_);
        default: return fallback;
    }
}
int64_t Value::integerOr(int64_t fallback) const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return std::get<int64_t>(v_);
        case Kind::Real: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) return 0;
            // Converting a double outside the int64_t range is undefined, so both ends are cut off
            // slightly inside the limits of about 9.223e18: 9.21e18 already gives INT64_MAX.
            // Values in between lose their fraction, so -2.7 gives -2.
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        default: return fallback;
    }
}
bool Value::boolOr(bool fallback) const {
    // Zero is false and other numbers, negative ones included, are true. A text is not
    // interpreted: it gives the fallback whatever it says.
    if (isNumber()) return numberOr() != 0;
    return fallback;
}

const Value& Value::operator[](const std::string& key) const {
    // One lasting null serves every miss, so a reference can be returned and lookups can be
    // chained: v["a"]["b"] is null when "a" is absent or not a dictionary.
    static const Value null;
    if (const Dictionary* d = dictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return null;
}

namespace {
std::string formatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // Prefer the shortest text that reads back the same.
    for (int prec = 1; prec <= 17; ++prec) {
        // 0.25 prints as 0.2 with one digit, which reads back differently, and as 0.25 with two,
        // which is returned. Seventeen digits are enough for any finite double.
        char b2[64];
        std::snprintf(b2, sizeof b2, "%.*g", prec, d);
        if (std::strtod(b2, nullptr) == d) return b2;
    }
    return buf;
}
bool plainToken(const std::string& s) {
    // An empty text must be quoted, or it would leave nothing visible after the "=" of a
    // dictionary entry.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c == '-')) return false;
    return true;
}
std::string quoted(const std::string& s) {
    if (plainToken(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') { out += "\\n"; continue; }
        out += c;
    }
    return out + "\"";
}
// indent is the nesting level. pad lines up the closing bracket, and entries sit four spaces
// further in; the opening bracket gets no padding because it follows "key = " or padding the
// caller has already written.
void describe(const Value& v, std::string& out, int indent) {
    std::string pad(static_cast<size_t>(indent) * 4, ' ');
    switch (v.kind()) {
        case Value::Kind::Null: out += "<null>"; break;
        case Value::Kind::Bool: out += v.boolOr() ? "1" : "0"; break;
        case Value::Kind::Integer: out += std::to_string(v.integerOr()); break;
        case Value::Kind::Real: out += formatReal(v.numberOr()); break;
        // A text described on its own is given as it is; quotes appear only inside an array or
        // dictionary, where they mark its bounds.
        case Value::Kind::String: out += indent ? quoted(*v.string()) : *v.string(); break;
        case Value::Kind::Data: {
            out += "{length = " + std::to_string(v.data()->bytes.size()) + "}";
            break;
        }
        case Value::Kind::Date: out += formatReal(v.numberOr()); break;
        case Value::Kind::Array: {
            out += "(\n";
            const Array& a = *v.array();
            for (size_t i = 0; i < a.size(); ++i) {
                out += pad + "    ";
                describe(a[i], out, indent + 1);
                if (i + 1 < a.size()) out += ",";
                out += "\n";
            }
            out += pad + ")";
            break;
        }
        case Value::Kind::Dictionary: {
            out += "{\n";
            for (const auto& [k, m] : *v.dictionary()) {
                out += pad + "    " + quoted(k) + " = ";
                describe(m, out, indent + 1);
                out += ";\n";
            }
            out += pad + "}";
            break;
        }
    }
}

// Deeper nesting than this is refused as not JSON: the conversion recurses.
constexpr int kMaxJSONDepth = 512;

// Thrown from any level of fromJson and caught in parseJSON, so the half-built containers are
// released while the stack unwinds.
struct TooDeep {};

Value fromJson(const nlohmann::json& j, int depth = 0) {
    // The root has depth 0, so 513 nested arrays pass, the innermost being at 512, and one more
    // throws.
    if (depth > kMaxJSONDepth) throw TooDeep{};
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            uint64_t u = j.get<uint64_t>();
            // An integer above INT64_MAX becomes a Real instead of wrapping to a negative number:
            // 9223372036854775808 gives about 9.22e18, with the precision of a double.
            if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
            return Value(static_cast<int64_t>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            for (const auto& e : j) a.push_back(fromJson(e, depth + 1));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = fromJson(it.value(), depth + 1);
            return Value(std::move(d));
        }
        default: return Value();
    }
}
nlohmann::json toJson(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Bool: return v.boolOr();
        case Value::Kind::Integer: return v.integerOr();
        // JSON has no NaN or infinity; the library writes either as null.
        case Value::Kind::Real: return v.numberOr();
        case Value::Kind::String: return *v.string();
        case Value::Kind::Data: return std::string(v.data()->bytes.begin(), v.data()->bytes.end());
        case Value::Kind::Date: return v.numberOr();
        case Value::Kind::Array: {
            // A json made without a type is null, so an empty array would come out as null instead
            // of []. The object case below starts the same way for {}.
            nlohmann::json a = nlohmann::json::array();
            for (const auto& e : *v.array()) a.push_back(toJson(e));
            return a;
        }
        case Value::Kind::Dictionary: {
            nlohmann::json o = nlohmann::json::object();
            for (const auto& [k, m] : *v.dictionary()) o[k] = toJson(m);
            return o;
        }
    }
    return nullptr;
}

// Copies the node and all below it; the tree still belongs to the caller. The recursion has no
// depth limit of its own and relies on the check parsePlist makes beforehand.
Value fromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: { uint8_t b = 0; plist_get_bool_val(node, &b); return Value(b != 0); }
        case PLIST_UINT: {
            // This library keeps every integer as 64 bits; negative ones in two's complement.
            uint64_t u = 0; plist_get_uint_val(node, &u);
            return Value(static_cast<int64_t>(u));
        }
        case PLIST_REAL: { double d = 0; plist_get_real_val(node, &d); return Value(d); }
        case PLIST_STRING: {
            char* s = nullptr; plist_get_string_val(node, &s);
            std::string out = s ? s : "";
            // The library hands out its own allocated copy of the text, so it is freed once out
            // holds the characters.
            free(s);
            return Value(out);
        }
        case PLIST_DATA: {
            uint64_t len = 0;
            const char* p = plist_get_data_ptr(node, &len);
            // p points into the node's memory, which goes away with the tree, so the bytes are
            // copied.
            Data d; d.bytes.assign(p, p + len);
            return Value(std::move(d));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Property list dates count from the start of 2001; the constant shifts them to
            // seconds since 1970.
            return Value(Date{978307200.0 + sec + usec / 1e6});
        }
        case PLIST_ARRAY: {
            Array a;
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) a.push_back(fromPlist(plist_array_get_item(node, i)));
            return Value(std::move(a));
        }
        case PLIST_DICT: {
            Dictionary d;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            char* key = nullptr;
            plist_t item = nullptr;
            for (;;) {
                plist_dict_next_item(node, it, &key, &item);
                // A null key marks the end. Each key is a fresh copy to be freed here, while item
                // still belongs to the dictionary node.
                if (!key) break;
                d[key] = fromPlist(item);
                free(key);
                key = nullptr;
            }
            free(it);
            return Value(std::move(d));
        }
        default: return Value();
    }
}
plist_t toPlist(const Value& v) {
    switch (v.kind()) {
        // Property lists have no null, so it is written as an empty text and reads back as one.
        case Value::Kind::Null: return plist_new_string("");
        case Value::Kind::Bool: return plist_new_bool(v.boolOr());
        // The cast keeps the bits, and fromPlist casts them back, so -1 travels as the largest
        // 64-bit value.
        case Value::Kind::Integer: return plist_new_uint(static_cast<uint64_t>(v.integerOr()));
        case Value::Kind::Real: return plist_new_real(v.numberOr());
        case Value::Kind::String: return plist_new_string(v.string()->c_str());
        case Value::Kind::Data: {
            const auto& b = v.data()->bytes;
            return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
        }
        case Value::Kind::Date: {
            double rel = v.numberOr() - 978307200.0;
            int32_t sec = static_cast<int32_t>(std::floor(rel));
            return plist_new_date(sec, static_cast<int32_t>((rel - sec) * 1e6));
        }
        case Value::Kind::Array: {
            plist_t a = plist_new_array();
            // The array takes ownership of the appended node, as the dictionary does below, so
            // freeing the root frees the whole tree.
            for (const auto& e : *v.array()) plist_array_append_item(a, toPlist(e));
            return a;
        }
        case Value::Kind::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [k, m] : *v.dictionary()) plist_dict_set_item(d, k.c_str(), toPlist(m));
            return d;
        }
    }
    return plist_new_string("");
}
}  // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out, 0);
    return out;
}

std::optional<Value> parseJSON(const std::string& text) {
    // The last argument turns exceptions off: a syntax error gives a discarded value instead of a
    // throw.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    try {
        return fromJson(j);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

std::string toJSON(const Value& v) {
    // -1 keeps the output on one line and false leaves non-ASCII text as UTF-8. With replace,
    // bytes that are not valid UTF-8 become U+FFFD; the default setting would throw on them.
    return toJson(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// name serves only the log message. Empty, refused and unparsable input all give no value.
std::optional<Value> parsePlist(const std::string& bytes, const std::string& name) {
    plist_t root = nullptr;
    if (bytes.empty()) return std::nullopt;
    // The reader recurses and aborts on some input: such lists are refused before it sees them.
    if (!plistSafeToParse(bytes)) {
        NSLog(kPlistRefused + (name.empty() ? std::string(kPlistNoName) : name));
        return std::nullopt;
    }
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    // The Value shares no memory with the tree, so the tree can be freed before returning.
    Value v = fromPlist(root);
    plist_free(root);
    return v;
}

// A file that cannot be opened and one that does not parse give the same empty result;
// UserDefaults tells them apart by asking whether the file exists.
std::optional<Value> readPlistFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return parsePlist(ss.str(), path);
}

bool writeXMLPlistFile(const Value& v, const std::string& path) {
    plist_t root = toPlist(v);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    // The XML is a separate buffer, so the tree can go now. The buffer itself must last until the
    // write is done, because the string_view only points to it.
    plist_free(root);
    if (!xml) return false;
    bool ok = AtomicFile::write(path, std::string_view(xml, len));
    plist_to_xml_free(xml);
    return ok;
}

}  // namespace fnd
