/*
 * Reads and writes MIME types with one scanning scheme: a cursor moves forward over the text while
 * small helpers cut views out of it. extract splits a combined header value into parts and hands
 * each to parse, which refuses a bad type or subtype but merely skips bad parameters. parse stores
 * the type, subtype and parameter names in lower case, and later lookups by name rely on that. The
 * parts keep their quotes until parse reads them, so quoted text is unescaped exactly once.
 */
#include "engine/network/MimeType.h"

namespace cc::network {
namespace {

bool isHttpWhitespace(unsigned char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }
bool isTabOrSpace(unsigned char c) { return c == '\t' || c == ' '; }
// Characters a parameter value may hold once unquoted.
bool isQuotedStringTokenChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// True for an empty text too, so callers that need a token check for emptiness themselves.
bool allTokenChars(std::string_view s) {
    for (char c : s)
        if (!isHttpTokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Moves `at` past the characters for which `keep` holds and gives them.
template <typename Keep>
std::string_view collect(std::string_view in, size_t& at, Keep keep) {
    // The result is a view into `in`, valid only while the caller's text lives; it is empty when
    // `at` already stands at the end.
    size_t start = at;
    while (at < in.size() && keep(static_cast<unsigned char>(in[at]))) ++at;
    return in.substr(start, at - start);
}

void trimEnd(std::string_view& s, bool (*blank)(unsigned char)) {
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
}

// A quoted string starting at in[at] == '"'. With `extract` its value (quotes gone, each
// backslash escape replaced by the character it escapes); otherwise its text as it stands.
std::string collectQuotedString(std::string_view in, size_t& at, bool extract) {
    size_t start = at;
    std::string value;
    ++at;  // the opening quote
    for (;;) {
        // For "a\"b";x the turns add a, the escaped quote, then b, and leave `at` on the ";".
        // Without a closing quote the string runs to the end of the text.
        value += collect(in, at, [](unsigned char c) { return c != '"' && c != '\\'; });
        if (at >= in.size()) break;
        char quoteOrBackslash = in[at++];
        if (quoteOrBackslash == '\\') {
            // A backslash with nothing after it stands for itself.
            if (at >= in.size()) {
                value += '\\';
                break;
            }
            value += in[at++];
        } else {
            break;  // the closing quote
        }
    }
    if (extract) return value;
    return std::string(in.substr(start, at - start));
}

}  // namespace

bool isHttpTokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

std::optional<MimeType> MimeType::parse(std::string_view in) {
    while (!in.empty() && isHttpWhitespace(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
    trimEnd(in, isHttpWhitespace);
    size_t at = 0;
    std::string_view type = collect(in, at, [](unsigned char c) { return c != '/'; });
    // Reaching the end here means there was no "/", as in "text".
    if (type.empty() || !allTokenChars(type) || at >= in.size()) return std::nullopt;
    ++at;  // the "/"
    std::string_view subtype = collect(in, at, [](unsigned char c) { return c != ';'; });
    trimEnd(subtype, isHttpWhitespace);
    if (subtype.empty() || !allTokenChars(subtype)) return std::nullopt;

    MimeType mime(asciiLower(type), asciiLower(subtype));
    while (at < in.size()) {
        ++at;  // the ";"
        collect(in, at, isHttpWhitespace);
        // Blanks are skipped before a name but not after it: "charset =x" gives the name "charset
        // ", which the token check below drops.
        std::string name = asciiLower(collect(in, at, [](unsigned char c) { return c != ';' && c != '='; }));
        if (at < in.size()) {
            // A name without "=" is dropped; the loop's first step then passes this ";".
            if (in[at] == ';') continue;
            ++at;  // the "="
        }
        if (at >= in.size()) break;
        std::string value;
        if (in[at] == '"') {
            value = collectQuotedString(in, at, true);
            // Whatever follows the closing quote up to the next ";" is ignored: charset="a"b gives
            // a.
            collect(in, at, [](unsigned char c) { return c != ';'; });
        } else {
            std::string_view raw = collect(in, at, [](unsigned char c) { return c != ';'; });
            trimEnd(raw, isHttpWhitespace);
            // An empty value counts only when quoted: a= is dropped, a="" is kept.
            if (raw.empty()) continue;
            value = std::string(raw);
        }
        bool valueOk = true;
        for (char c : value) valueOk = valueOk && isQuotedStringTokenChar(static_cast<unsigned char>(c));
        if (!name.empty() && allTokenChars(name) && valueOk && !mime.parameter(name))
            mime.parameters_.emplace_back(std::move(name), std::move(value));
    }
    return mime;
}

std::optional<MimeType> MimeType::extract(std::string_view header) {
    // The combined value split at commas outside quoted strings, each part trimmed.
    std::vector<std::string> values;
    size_t at = 0;
    std::string part;
    for (;;) {
        part += collect(header, at, [](unsigned char c) { return c != '"' && c != ','; });
        if (at < header.size() && header[at] == '"') {
            part += collectQuotedString(header, at, false);
            // Text after the closing quote still belongs to this part, up to the next comma.
            if (at < header.size()) continue;
        }
        std::string_view trimmed = part;
        while (!trimmed.empty() && isTabOrSpace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
        trimEnd(trimmed, isTabOrSpace);
        // Copied before part is cleared, since trimmed points into it.
        values.emplace_back(trimmed);
        part.clear();
        if (at >= header.size()) break;
        ++at;  // the ","
    }

    std::optional<MimeType> mime;
    std::optional<std::string> charset;
    std::string essence;
    for (const std::string& value : values) {
        std::optional<MimeType> candidate = parse(value);
        if (!candidate || candidate->essence() == "*/*") continue;
        mime = std::move(candidate);
        // "text/html;charset=gbk, text/html" keeps gbk, while a following text/plain would forget
        // it. The remembered charset is the one that came with the first of a run of equal
        // essences; a later differing one does not replace it.
        if (mime->essence() != essence) {
            charset.reset();
            if (const std::string* c = mime->parameter("charset")) charset = *c;
            essence = mime->essence();
        } else if (!mime->parameter("charset") && charset) {
            mime->setParameter("charset", *charset);
        }
    }
    return mime;
}

const std::string* MimeType::parameter(std::string_view name) const {
    // Names compare exactly, so callers pass lower case. The pointer leads into parameters_ and
    // may dangle once a parameter is added.
    for (const auto& [n, v] : parameters_)
        if (n == name) return &v;
    return nullptr;
}

void MimeType::setParameter(const std::string& name, const std::string& value) {
    for (auto& [n, v] : parameters_) {
        if (n == name) {
            v = value;
            return;
        }
    }
    parameters_.emplace_back(name, value);
}

std::string MimeType::serialize() const {
    std::string out = essence();
    for (const auto& [name, value] : parameters_) {
        out += ';';
        out += name;
        out += '=';
        // An empty value is written as "", because parse would drop a bare "name=".
        if (!value.empty() && allTokenChars(value)) {
            out += value;
            continue;
        }
        out += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace cc::network
