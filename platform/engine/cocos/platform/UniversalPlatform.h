#pragma once
// The platform behaviour shared by every device family; the base of IOSPlatform.
// Main thread only.

#include "engine/cocos/platform/BasePlatform.h"

namespace cc {

class UniversalPlatform : public BasePlatform {
protected:
    UniversalPlatform() = default;
};

}  // namespace cc
