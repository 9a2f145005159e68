/*
 * Keeps one device state for the process and turns orientation changes into interface rotation and
 * a notification. Key-value writes are filtered, then join deliverOrientation, so both routes act
 * alike. The test reset restores the defaults without announcing a turn.
 */
#include "uikit/UIDevice.h"

#include <cstdlib>
#include <sstream>

#include "foundation/NotificationCenter.h"
#include "foundation/TestReset.h"
#include "uikit/UIApplication.h"

namespace ui {

namespace {
constexpr const char* kOrientationKey = "orientation";
}

UIDevice& UIDevice::currentDevice() {
    static UIDevice* d = new UIDevice();
    return *d;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIDevice", [] {
    auto& device = UIDevice::currentDevice();
    device.resetOrientation(UIDeviceOrientationPortrait);
    device.setUserInterfaceIdiom(UIUserInterfaceIdiom::Phone);
    device.setSystemVersion("17.5");
});

bool UIDevice::isSystemVersionAtLeast(int major, int minor) const {
    std::stringstream parts(systemVersion_);
    std::string part;
    int have[2] = {0, 0};
    // Missing parts stay 0, and the minor counts only when the majors match: "17.5" passes 16.6 on
    // 17 > 16, but fails 17.6 on 5 >= 6.
    for (int i = 0; i < 2 && std::getline(parts, part, '.'); ++i) have[i] = std::atoi(part.c_str());
    return have[0] != major ? have[0] > major : have[1] >= minor;
}

fnd::Value UIDevice::valueForKey(const std::string& key) const {
    if (key == kOrientationKey) return fnd::Value(static_cast<int64_t>(orientation_));
    return fnd::Value();
}

void UIDevice::setValueForKey(const fnd::Value& value, const std::string& key) {
    if (key != kOrientationKey || !value.isNumber()) return;
    int64_t v = value.integerOr(0);
    if (v < UIDeviceOrientationUnknown || v > UIDeviceOrientationFaceDown) return;
    deliverOrientation(static_cast<UIDeviceOrientation>(v));
}

void UIDevice::deliverOrientation(UIDeviceOrientation orientation) {
    if (orientation == orientation_) return;
    // Stored before anyone is told, so handlers read the new value and a nested call with the same
    // orientation returns early.
    orientation_ = orientation;
    UIApplication::sharedApplication().deviceDidTurn(orientation);
    fnd::NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification);
}

}  // namespace ui
