// Property lists as read from Info.plist and the stored user defaults (XML or binary).
#include <string>

#include "FuzzTarget.h"
#include "foundation/Log.h"
#include "foundation/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        fnd::LogSink::setWriter([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    auto v = fnd::parsePlist(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    if (v) (void)v->description();
    return 0;
}
