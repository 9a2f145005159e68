// MIME types from outside: a Content-Type a server sends (one value or several combined), or
// one a script names. Whatever parses writes out a text that parses back to the same text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "engine/network/MimeType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using cc::network::MimeType;
    for (const auto& mime : {MimeType::parse(text), MimeType::extract(text)}) {
        if (!mime) continue;
        std::string written = mime->serialize();
        auto again = MimeType::parse(written);
        if (!again || again->serialize() != written) std::abort();
        (void)mime->parameter("charset");
    }
    return 0;
}
