// PlatformUtils: the network type and signal strength for the scripts. The type comes from
// a reachability watch of one public host and, on a mobile network, from the cellular
// radio's technology; the strength is read from the status bar's item views. While the
// scripts listen, every reachability change and every changed strength (measured every
// 4.0 s on the main run loop) is reported as onNetworkChanged. Main thread only.

#include <cstdlib>
#include <limits>
#include <utility>

#include "foundation/Log.h"
#include "net/CTTelephonyNetworkInfo.h"
#include "net/Reachability.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIStatusBar.h"

OBJC_CLASS_METHOD(PlatformUtils, "getNetworkType", &PlatformUtils::getNetworkType);
OBJC_CLASS_METHOD(PlatformUtils, "startListenNetwork", &PlatformUtils::startListenNetwork);
OBJC_CLASS_METHOD(PlatformUtils, "stopListenNetwork", &PlatformUtils::stopListenNetwork);

namespace {
// The public host whose reachability stands for the device's network.
constexpr const char* kReachabilityHostName = "www.apple.com";
constexpr double kStrengthInterval = 4.0;
constexpr int32_t kStrengthWithoutReading = 4;

constexpr const char* kNone = "NONE";
constexpr const char* kWifi = "WIFI";
constexpr const char* kUnknown = "UNKNOWN";
constexpr const char* kOnNetworkChanged = "onNetworkChanged";

constexpr const char* kLogNotReachable = "没有网络";
constexpr const char* kLogWifi = "wifi";
constexpr const char* kLogMobile = "mobile";
constexpr const char* kLogOnNetworkChanged = "onNetworkChanged";
constexpr const char* kLogNoInstance = "PlatformUtils is not set up yet; the network listening is unchanged: ";

constexpr const char* kStatusBarKey = "_statusBar";
constexpr const char* kForegroundViewKey = "foregroundView";
constexpr const char* kModernStatusBarClass = "UIStatusBar_Modern";
constexpr const char* kDataNetworkItemClass = "UIStatusBarDataNetworkItemView";
constexpr const char* kSignalStrengthItemClass = "UIStatusBarSignalStrengthItemView";
constexpr const char* kWifiBarsKey = "wifiStrengthBars";
constexpr const char* kSignalBarsKey = "signalStrengthBars";

// The radio technologies in the order they are tested, with the type each gives.
constexpr std::pair<const char*, const char*> kRadioTypes[] = {
    {net::CTRadioAccessTechnologyGPRS, "2G"},         {net::CTRadioAccessTechnologyEdge, "2G"},
    {net::CTRadioAccessTechnologyWCDMA, "3G"},        {net::CTRadioAccessTechnologyHSDPA, "3G"},
    {net::CTRadioAccessTechnologyHSUPA, "3G"},        {net::CTRadioAccessTechnologyCDMA1x, "2G"},
    {net::CTRadioAccessTechnologyCDMAEVDORev0, "3G"}, {net::CTRadioAccessTechnologyCDMAEVDORevA, "3G"},
    {net::CTRadioAccessTechnologyCDMAEVDORevB, "3G"}, {net::CTRadioAccessTechnologyeHRPD, "3G"},
    {net::CTRadioAccessTechnologyLTE, "4G"},
};

std::string mobileType() {
    std::optional<std::string> technology = net::CTTelephonyNetworkInfo().currentRadioAccessTechnology();
    if (!technology) return kUnknown;
    for (const auto& [constant, type] : kRadioTypes) {
        if (*technology == constant) return type;
    }
    return kUnknown;
}

// A key-value read as an integer: a number truncated, a text's leading decimal digits,
// anything else 0.
int32_t intValue(const fnd::Value& value) {
    if (value.isNumber()) return objc::numberToInteger<int32_t>(value.numberOr(0));
    if (const std::string* text = value.string()) {
        long long parsed = std::strtoll(text->c_str(), nullptr, 10);
        if (parsed > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        if (parsed < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(parsed);
    }
    return 0;
}
}  // namespace

// ---- class operations ----

std::string PlatformUtils::getNetworkType() {
    auto instance = getInstance();
    return instance ? instance->getNetworkTypeOnInstance() : kNone;
}

void PlatformUtils::startListenNetwork() {
    if (auto instance = getInstance()) instance->startListenNetworkOnInstance();
    else fnd::NSLog(std::string(kLogNoInstance) + "startListenNetwork");
}

void PlatformUtils::stopListenNetwork() {
    if (auto instance = getInstance()) instance->stopListenNetworkOnInstance();
    else fnd::NSLog(std::string(kLogNoInstance) + "stopListenNetwork");
}

// ---- the instance ----

void PlatformUtils::setUpNetworkMonitor() {
    std::weak_ptr<PlatformUtils> weak = weak_from_this();
    fnd::NotificationCenter::defaultCenter().addObserver(net::kNetworkReachabilityChangedNotification,
                                                         [weak](const fnd::Notification& n) {
                                                             if (auto self = weak.lock()) self->onNetworkChanged(n);
                                                         });
    reachability = net::Reachability::reachabilityWithHostName(kReachabilityHostName);
}

std::string PlatformUtils::getNetworkTypeOnInstance() {
    int64_t status = reachability ? reachability->currentReachabilityStatus() : net::NotReachable;
    switch (status) {
    case net::NotReachable:
        fnd::NSLog(kLogNotReachable);
        return kNone;
    case net::ReachableViaWiFi:
        fnd::NSLog(kLogWifi);
        return kWifi;
    case net::ReachableViaWWAN:
        fnd::NSLog(kLogMobile);
        return mobileType();
    default:
        return kUnknown;
    }
}

int32_t PlatformUtils::getNetworkStrength() {
    if (networkType == kNone) return 0;
    std::shared_ptr<ui::UIView> statusBar = ui::UIApplicationStatusBar::valueForKeyPath(kStatusBarKey);
    if (ui::isKindOfClass(statusBar, ui::NSClassFromString(kModernStatusBarClass))) return kStrengthWithoutReading;
    statusBar = ui::UIApplicationStatusBar::valueForKeyPath(kStatusBarKey);
    std::shared_ptr<ui::UIView> foreground = ui::viewForKey(statusBar, kForegroundViewKey);
    if (!foreground) return kStrengthWithoutReading;
    for (const auto& item : foreground->subviews()) {
        if (ui::isKindOfClass(item, ui::NSClassFromString(kDataNetworkItemClass)) && networkType == kWifi) {
            // Computed in 64 bits and kept modulo 2^32, as the platform's int would wrap.
            return static_cast<int32_t>(int64_t{intValue(ui::valueForKey(item, kWifiBarsKey))} + 1);
        }
        if (ui::isKindOfClass(item, ui::NSClassFromString(kSignalStrengthItemClass)) && networkType != kWifi) {
            return intValue(ui::valueForKey(item, kSignalBarsKey));
        }
    }
    return kStrengthWithoutReading;
}

void PlatformUtils::onNetworkChanged(const fnd::Notification&) {
    fnd::NSLog(kLogOnNetworkChanged);
    networkType = getNetworkTypeOnInstance();
    callJSMethodOnInstance(script::callback(script::kPlatformUtils, kOnNetworkChanged,
                                            {script::quoted(networkType), script::number(networkStrength)}, true));
}

void PlatformUtils::startListenNetworkOnInstance() {
    if (reachability) reachability->startNotifier();
    if (networkTimer()) {
        fnd::RunLoop::main().cancel(networkTimer());
        setNetworkTimer(0);
    }
    std::weak_ptr<PlatformUtils> weak = weak_from_this();
    // The main run loop has one mode, so the timer also fires while the user drags or scrolls.
    setNetworkTimer(fnd::RunLoop::main().every(kStrengthInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        int32_t strength = self->getNetworkStrength();
        if (strength == self->networkStrength) return;
        self->networkStrength = strength;
        self->onNetworkChanged(fnd::Notification{});
    }));
}

void PlatformUtils::stopListenNetworkOnInstance() {
    if (reachability) reachability->stopNotifier();
    if (networkTimer()) {
        fnd::RunLoop::main().cancel(networkTimer());
        setNetworkTimer(0);
    }
}
