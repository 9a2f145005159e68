// The plain-URL check of the scripts' requests, fed arbitrary text: whenever it gives a form
// without the network library, the library's own parser must give the same.
#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzTarget.h"
#include "net/PlainURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> form = net::plainURLForm(url);
    if (!form || url.find('\0') != std::string::npos) return 0;
    CURLU* u = curl_url();
    std::optional<std::string> library;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            library = std::string(full);
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    if (library != form) std::abort();
    return 0;
}
