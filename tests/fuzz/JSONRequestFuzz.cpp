// The scripts' structured requests: JSON text parsed into property-list values, and those
// values written back as JSON and described, as the services do with them.
#include <string>

#include "FuzzTarget.h"
#include "foundation/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = fnd::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
    if (!v) return 0;
    std::string text = fnd::toJSON(*v);
    (void)v->description();
    (void)fnd::parseJSON(text);
    return 0;
}
