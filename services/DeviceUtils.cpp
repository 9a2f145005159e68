/*
 * Answers two script queries straight from the system's own records, keeping no state between
 * calls.
 */
#include "services/DeviceUtils.h"

#include <sys/utsname.h>

#include <cmath>

#include "foundation/MemoryInfo.h"

OBJC_CLASS_METHOD(DeviceUtils, "getRestMemorySize", &DeviceUtils::getRestMemorySize);
OBJC_CLASS_METHOD(DeviceUtils, "getDeviceBrand", &DeviceUtils::getDeviceBrand);

int32_t DeviceUtils::getRestMemorySize() {
    fnd::VMStatistics s = fnd::MemoryInfo::source()->hostStatistics();
    // The page counts are added in 32-bit unsigned arithmetic, as the platform's counters are.
    uint32_t pages = s.freeCount + s.externalPageCount + s.purgeableCount - s.speculativeCount;
    // Widened to 64 bits before multiplying, so the byte count does not wrap. For example, 100
    // pages of 16384 bytes are 1638400 bytes, or 1.5625 MiB, reported as 2.
    double bytes = static_cast<double>(static_cast<uint64_t>(pages) * s.pageSize);
    return objc::numberToInteger<int32_t>(std::ceil(bytes * std::ldexp(1.0, -20)));
}

std::string DeviceUtils::getDeviceBrand() {
    utsname name{};
    // A failed call gives an empty text, not an error.
    if (uname(&name) != 0) return "";
    std::string machine;
    for (const char* c = name.machine; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x80) machine += *c;  // read as ASCII
    return machine;
}
