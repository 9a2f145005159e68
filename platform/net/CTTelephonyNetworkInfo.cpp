/*
 * Holds one optional string behind a mutex, hands out copies of it, and registers a test reset
 * that sets it back to none.
 */
#include "net/CTTelephonyNetworkInfo.h"

#include <mutex>

#include "foundation/TestReset.h"

namespace net {
namespace {
std::mutex g_m;
std::optional<std::string>& technology() {
    // Never freed, so code that runs during program exit can still use it.
    static auto* t = new std::optional<std::string>();
    return *t;
}
}  // namespace

std::optional<std::string> CTTelephonyNetworkInfo::currentRadioAccessTechnology() const {
    std::lock_guard<std::mutex> lock(g_m);
    return technology();
}

void CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(g_m);
    technology() = std::move(value);
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "CTTelephonyNetworkInfo", [] {
    CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt);
});

}  // namespace net
