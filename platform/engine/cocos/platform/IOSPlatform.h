#pragma once
// The platform object of this device; BasePlatform::getPlatform makes the single one.
// Main thread only.

#include "engine/cocos/platform/UniversalPlatform.h"

namespace cc {

class IOSPlatform : public UniversalPlatform {
public:
    IOSPlatform() = default;
};

}  // namespace cc
