#pragma once
// The current device: its interface idiom, system version and physical orientation. The
// orientation is also reachable by key-value coding under the key "orientation", as the
// platform allows; setting it there is taken as a turn of the device. A turn (by the key or
// by the person holding the device, deliverOrientation) lets the interface follow where
// the application allows it and then posts UIDeviceOrientationDidChangeNotification.
// Main thread only.

#include <cstdint>
#include <string>

#include "foundation/Value.h"

namespace ui {

enum class UIUserInterfaceIdiom : int64_t { Unspecified = -1, Phone = 0, Pad = 1 };

// Device orientations: note that device landscape left (3) is interface landscape right (3).
enum UIDeviceOrientation : int64_t {
    UIDeviceOrientationUnknown = 0,
    UIDeviceOrientationPortrait = 1,
    UIDeviceOrientationPortraitUpsideDown = 2,
    UIDeviceOrientationLandscapeLeft = 3,
    UIDeviceOrientationLandscapeRight = 4,
    UIDeviceOrientationFaceUp = 5,
    UIDeviceOrientationFaceDown = 6,
};

inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class UIDevice {
public:
    static UIDevice& currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    const std::string& systemVersion() const { return systemVersion_; }
    std::string systemName() const { return "iOS"; }
    UIDeviceOrientation orientation() const { return orientation_; }
    // Is the system version at least major.minor (numeric comparison of the dotted parts)?
    bool isSystemVersionAtLeast(int major, int minor = 0) const;

    // Key-value coding: "orientation" is the only key the device answers (null otherwise).
    fnd::Value valueForKey(const std::string& key) const;
    void setValueForKey(const fnd::Value& value, const std::string& key);

    // ---- device profile / test controls ----
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
    void setSystemVersion(std::string version) { systemVersion_ = std::move(version); }
    // The person turns the device.
    void deliverOrientation(UIDeviceOrientation orientation);
    // Sets the orientation without any effect (between tests).
    void resetOrientation(UIDeviceOrientation orientation) { orientation_ = orientation; }

private:
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiom::Phone;
    std::string systemVersion_ = "17.5";
    UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
};

}  // namespace ui
