#pragma once
// Connected scenes: the application's window scene, its interface orientation, and the
// geometry requests of systems 16.0 and later. The preferences class and the request exist
// only on those systems (by the device's system version), as the platform's run-time lookup
// would find them. A request is answered at once: when the platform refuses it (none of
// the requested orientations is supported, or a test made it refuse) the error handler
// gets the error's description; otherwise the interface turns to a requested orientation.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class UIWindowSceneGeometryPreferencesIOS {
public:
    // nullopt where the class does not exist (systems before 16.0).
    static std::optional<UIWindowSceneGeometryPreferencesIOS> initWithInterfaceOrientations(int64_t mask);
    int64_t interfaceOrientations() const { return mask_; }

private:
    explicit UIWindowSceneGeometryPreferencesIOS(int64_t mask) : mask_(mask) {}
    int64_t mask_;
};

class UIScene {
public:
    virtual ~UIScene() = default;
};

class UIWindowScene : public UIScene {
public:
    using ErrorHandler = std::function<void(const std::string& errorDescription)>;

    int64_t interfaceOrientation() const;  // the application's status-bar orientation
    // Does the scene answer requestGeometryUpdateWithPreferences:errorHandler:?
    bool respondsToGeometryRequests() const;
    void requestGeometryUpdateWithPreferences(const UIWindowSceneGeometryPreferencesIOS& preferences,
                                              ErrorHandler errorHandler);

    // ---- test controls ----
    // Every request's mask, in order.
    std::vector<int64_t> geometryRequests;
    // When set, every request is refused with this description.
    std::optional<std::string> refuseWith;
};

}  // namespace ui
