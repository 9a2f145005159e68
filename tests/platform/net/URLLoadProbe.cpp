// Reads the host of each URL given, as a request's host is read, and says whether the network
// library got loaded on the way: "host <host>" per URL, then "libcurl loaded" or "libcurl not
// loaded".
#include <dlfcn.h>

#include <cstdio>

#include "foundation/URL.h"
#include "net/URLRequest.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (auto url = fnd::URL::URLWithString(argv[i])) (void)url->host();
        std::printf("host %s\n", net::hostOfURL(argv[i]).c_str());
    }
    bool loaded = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
    std::printf("libcurl %s\n", loaded ? "loaded" : "not loaded");
    return 0;
}
