/*
 * Splits a data: URL into a MIME type and body bytes. DataURL::parse cuts the scheme and any
 * fragment, divides the rest at the first comma, percent-decodes the body and, when the type ends
 * in the base64 marker, runs the result through forgivingBase64Decode. An unusable type falls back
 * to a default, while a missing comma or bad base64 gives no result. The functions share no
 * mutable state.
 */
#include "engine/network/DataURL.h"

#include "foundation/Ascii.h"

namespace cc::network {
namespace {

using fnd::ascii::hexValue;

bool isAsciiWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// On success markerStart is the index of the ";", so the caller can cut the marker off:
// "text/plain; base64" gives 10. On failure it is left untouched.
bool endsWithBase64Marker(std::string_view type, size_t* markerStart) {
    // ";" then any number of spaces then "base64" in any letter case, at the very end.
    if (type.size() < 7) return false;
    std::string_view tail = type.substr(type.size() - 6);
    static constexpr char kBase64[] = "base64";
    for (size_t i = 0; i < 6; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kBase64[i]) return false;
    }
    size_t at = type.size() - 6;
    while (at > 0 && type[at - 1] == ' ') --at;
    if (at == 0 || type[at - 1] != ';') return false;
    *markerStart = at - 1;
    return true;
}

}  // namespace

bool isDataURL(std::string_view url) {
    if (url.size() < 5) return false;
    static constexpr char kScheme[] = "data:";
    for (size_t i = 0; i < 5; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound needs both digits inside the text, so a "%" near the end stays literal. "%41"
        // gives 4 * 16 + 1 = 65, "A"; decoded output is not scanned again, so "%2541" ends as
        // "%41".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> forgivingBase64Decode(std::string_view text) {
    std::string data;
    data.reserve(text.size());
    for (char c : text)
        if (!isAsciiWhitespace(static_cast<unsigned char>(c))) data += c;
    // Padding is removed only from a length divisible by four, at most two signs. Any "=" left
    // over has no base64 value and fails in the loop below.
    if (data.size() % 4 == 0) {
        if (!data.empty() && data.back() == '=') data.pop_back();
        if (!data.empty() && data.back() == '=') data.pop_back();
    }
    // One spare character carries six bits, too few for a byte.
    if (data.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : data) {
        int v = base64Value(static_cast<unsigned char>(c));
        if (v < 0) return std::nullopt;
        // Old high bits may shift out of the unsigned buffer harmlessly, since fewer than eight
        // are still waiting. "TQ" gives 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4
        // yields 77, "M".
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Left-over bits (4 or 2 of them) are dropped, as the decoder does.
    return out;
}

std::optional<DataURL> DataURL::parse(std::string_view url) {
    if (!isDataURL(url)) return std::nullopt;
    std::string_view input = url.substr(5);
    // The fragment goes first, so a comma after "#" cannot serve as the separator.
    size_t hash = input.find('#');
    if (hash != std::string_view::npos) input = input.substr(0, hash);
    size_t comma = input.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view type = input.substr(0, comma);
    while (!type.empty() && isAsciiWhitespace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
    while (!type.empty() && isAsciiWhitespace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
    // Percent escapes are decoded before base64, so padding written as "%3D" is already "=" when
    // the base64 decoder sees it.
    std::string body = percentDecode(input.substr(comma + 1));
    size_t marker = 0;
    if (endsWithBase64Marker(type, &marker)) {
        std::optional<std::string> decoded = forgivingBase64Decode(body);
        if (!decoded) return std::nullopt;
        body = std::move(*decoded);
        type = type.substr(0, marker);
    }
    std::string typeText(type);
    // Parameters without a type belong to text/plain: ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    if (!typeText.empty() && typeText.front() == ';') typeText.insert(0, "text/plain");
    std::optional<MimeType> mime = MimeType::parse(typeText);
    if (!mime) {
        mime = MimeType("text", "plain");
        mime->setParameter("charset", "US-ASCII");
    }
    return DataURL{std::move(*mime), std::move(body)};
}

}  // namespace cc::network
