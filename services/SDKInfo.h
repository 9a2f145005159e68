#pragma once
// Whether an outside SDK is configured: each known SDK name points at the Info.plist key
// that holds its setting. Class operations only; the scripts' thread.

#include <string>

#include "foundation/Runtime.h"

class SDKInfo : public objc::Object {
public:
    // "checkSDK:": true when the name is known and its Info.plist value is present and not "".
    static bool checkSDK(const std::string& name);
};
