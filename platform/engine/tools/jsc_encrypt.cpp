// lh_jsc_encrypt KEY INPUT OUTPUT
// Enciphers a script with the script key, giving the ".jsc" file the script loader reads.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cocos/base/xxtea.h"

// Exits with 2 for a wrong argument count, 1 when a file cannot be read, is empty or cannot be
// written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lh_jsc_encrypt KEY INPUT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lh_jsc_encrypt: cannot read %s\n", argv[2]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (plain.empty()) {
        std::fprintf(stderr, "lh_jsc_encrypt: %s is empty\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> sealed = xxtea_encrypt(plain.data(), plain.size(), argv[1]);
    // Opened after the input checks, so a missing or empty input leaves an existing output file
    // untouched.
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    // A failed open shows here too.
    if (!out) {
        std::fprintf(stderr, "lh_jsc_encrypt: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
