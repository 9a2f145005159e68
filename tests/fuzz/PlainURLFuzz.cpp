// The plain-URL check of the scripts' requests and of a request's host, fed arbitrary text:
// whenever it gives a form or a host without the network library, the library's own parser
// must give the same.
#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzTarget.h"
#include "foundation/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> form = fnd::plainURLForm(url);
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
    std::optional<std::string> host = fnd::plainURLHost(url);
    if (!host) std::abort();  // every plain form has its host
    std::optional<std::string> libraryHost;
    u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            libraryHost = std::string(h);
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    if (libraryHost != host) std::abort();
    return 0;
}
