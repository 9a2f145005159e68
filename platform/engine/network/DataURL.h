#pragma once
// data: URLs, read as a fetch reads them: the MIME type before the first comma (text/plain
// with charset US-ASCII when it names none or none that parses), the body after it with its
// percent escapes decoded, and base64 decoded when the type ends in ";base64" (blanks in the
// base64 text skipped, its padding optional; anything else in it refuses the URL). The input
// is the URL as open() wrote it (scheme in lower case, no fragment). Plain values, any thread.

#include <optional>
#include <string>
#include <string_view>

#include "engine/network/MimeType.h"

namespace cc::network {

struct DataURL {
    MimeType mimeType;
    std::string body;  // bytes

    // None when the text is no data: URL, has no comma, or holds base64 that does not decode.
    static std::optional<DataURL> parse(std::string_view url);
};

// "data:" in any letter case at the start of the text.
bool isDataURL(std::string_view url);
// The bytes of base64 text as the web decodes it (ASCII blanks skipped, "=" padding optional
// but never more than two, no other character); none for anything else.
std::optional<std::string> forgivingBase64Decode(std::string_view text);
// Each "%" followed by two hexadecimal digits becomes the byte they name; the rest stays.
std::string percentDecode(std::string_view text);

}  // namespace cc::network
