#pragma once
// The device the stand-in platform plays: screen size and scale, the safe-area insets of a
// full-screen window, interface idiom, system version and memory figures. The defaults are
// those of a current phone; memory figures are this machine's unless the profile fixes
// them. The host loads a profile from a JSON file (lanternhall --device FILE) and applies
// it before the launch; tests apply their own. Main thread.
//
// JSON form (every member optional; members fixed in "memory" replace the machine's figures):
//   {"screen": {"width": 390, "height": 844, "scale": 3},
//    "safeAreaInsets": {"top": 47, "left": 0, "bottom": 34, "right": 0},
//    "idiom": "phone" | "pad", "systemVersion": "17.5",
//    "memory": {"physicalBytes": N, "availableBytes": N, "pageSize": N, "freePages": N,
//               "externalPages": N, "purgeablePages": N, "speculativePages": N,
//               "webContentLimitBytes": N}}
// "webContentLimitBytes" is the memory limit of one web content process (a page past it has
// its process ended); it is a figure of the device, not of this machine, and defaults to a
// phone's (fnd::MemoryInfo::kDefaultWebContentLimitBytes).

#include <memory>
#include <optional>
#include <string>

#include "foundation/MemoryInfo.h"
#include "uikit/Geometry.h"
#include "uikit/UIDevice.h"

namespace ui {

struct DeviceProfile {
    CGSize screenSize{390, 844};  // points, portrait
    double scale = 3.0;
    UIEdgeInsets safeAreaInsets{47, 0, 34, 0};
    UIUserInterfaceIdiom idiom = UIUserInterfaceIdiom::Phone;
    std::string systemVersion = "17.5";
    std::shared_ptr<const fnd::MemorySource> memory;  // null: this machine's figures
    uint64_t webContentLimitBytes = fnd::MemoryInfo::kDefaultWebContentLimitBytes;

    // nullopt with *error set when the text is not a profile.
    static std::optional<DeviceProfile> fromJSON(const std::string& text, std::string* error);
    static std::optional<DeviceProfile> fromFile(const std::string& path, std::string* error);

    // Sets the main screen, the current device, the memory figures and the web content
    // processes' memory limit.
    void apply() const;
};

}  // namespace ui
