// data: URLs a script opens: the type before the comma, the body after it with its escapes,
// and base64 bodies. A URL that reads gives a MIME type that writes out and reads back.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "engine/network/DataURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace cc::network;
    std::string url = "data:" + std::string(text);
    if (auto parsed = DataURL::parse(url)) {
        if (!MimeType::parse(parsed->mimeType.serialize())) std::abort();
        if (parsed->body.size() > url.size()) std::abort();
    }
    if (auto bytes = forgivingBase64Decode(text)) {
        if (bytes->size() > text.size()) std::abort();
    }
    (void)percentDecode(text);
    return 0;
}
