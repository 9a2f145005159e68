#pragma once
// The text encodings of the web: the label a Content-Type or overrideMimeType names mapped to
// its encoding as browsers map it ("latin1" and "ascii" are windows-1252, "gb2312" is gbk,
// "sjis" is shift_jis, ...), and the legacy encodings decoded through ICU's converters, a
// byte sequence that does not read becoming U+FFFD. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cc::network {

// The encoding's name in lower case ("utf-8", "windows-1252", "gbk", "replacement", ...) for
// a label, blanks around it and letter case ignored; none for a label no browser knows.
std::optional<std::string_view> encodingForLabel(std::string_view label);

// UTF-16 units of bytes in one of the multi-byte or single-byte legacy encodings the table
// names, other than utf-8, utf-16be, utf-16le, windows-1252 and x-user-defined; none for an
// encoding this function does not decode.
std::optional<std::vector<uint16_t>> decodeLegacy(std::string_view encoding, const uint8_t* bytes, size_t length);

}  // namespace cc::network
