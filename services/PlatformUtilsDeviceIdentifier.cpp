// PlatformUtils: the device identifier for the scripts.

#include "foundation/Log.h"
#include "services/PlatformUtils.h"
#include "services/UDIDUtil.h"

OBJC_CLASS_METHOD(PlatformUtils, "getUniq", &PlatformUtils::getUniq);

namespace {
constexpr const char* kGetUniqLog = "getUniq=";
}  // namespace

std::string PlatformUtils::getUniq() {
    std::string udid = UDIDUtil::shared().getUDID();
    fnd::NSLog(kGetUniqLog + udid);
    return udid;
}
