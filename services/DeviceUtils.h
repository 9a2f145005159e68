#pragma once
// DeviceUtils: two device facts the scripts may ask for by name (class operations only):
// the host's free memory and the device's hardware machine identifier. Main thread.

#include <cstdint>
#include <string>

#include "foundation/Runtime.h"

class DeviceUtils : public objc::Object {
public:
    static int32_t getRestMemorySize();  // "getRestMemorySize": free host memory in MiB, rounded up
    static std::string getDeviceBrand();  // "getDeviceBrand": the machine field of the system's uname record
};
