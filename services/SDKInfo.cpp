#include "services/SDKInfo.h"

#include "foundation/Bundle.h"
#include "foundation/Value.h"

OBJC_CLASS_METHOD(SDKInfo, "checkSDK:", &SDKInfo::checkSDK);

namespace {
// SDK name -> the Info.plist key of its setting; made at first use.
const fnd::Dictionary& sdkTable() {
    static const fnd::Dictionary table{{"default", fnd::Value("default")}};
    return table;
}
}  // namespace

bool SDKInfo::checkSDK(const std::string& name) {
    auto entry = sdkTable().find(name);
    if (entry == sdkTable().end()) return false;
    fnd::Value value = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(entry->second.stringOr(""));
    return !value.isNull() && !(value.isString() && value.string()->empty());
}
