// String tables ("<language>.lproj/<table>.strings", UTF-8 or UTF-16).
#include <string>

#include "FuzzTarget.h"
#include "foundation/Bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto table = fnd::Bundle::parseStringsTable(std::string(reinterpret_cast<const char*>(data), size));
    if (table) {
        size_t bytes = 0;
        // Walking the whole table, with an empty fallback for a value that is not a string, makes
        // a broken entry show up here.
        for (const auto& [key, value] : *table) bytes += key.size() + value.stringOr("").size();
        (void)bytes;
    }
    return 0;
}
