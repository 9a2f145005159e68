/*
 * Turns a request for interface orientations into either an error description or a rotation of the
 * shared application. The preferences factory and the scene test the same system version, so a
 * caller finds both available or neither. The current and supported orientations are read from the
 * application on each request, not kept in the scene.
 */
#include "uikit/UIScene.h"
#include "foundation/CallRecord.h"

#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"

namespace ui {

namespace {
constexpr int kGeometryRequestsFrom = 16;

std::string orientationNames(int64_t mask) {
    static const std::pair<int64_t, const char*> names[] = {
        {UIInterfaceOrientationMaskPortrait, "portrait"},
        {UIInterfaceOrientationMaskPortraitUpsideDown, "portraitUpsideDown"},
        {UIInterfaceOrientationMaskLandscapeLeft, "landscapeLeft"},
        {UIInterfaceOrientationMaskLandscapeRight, "landscapeRight"},
    };
    std::string out;
    // Names are joined in table order, so portrait with landscapeLeft reads "portrait,
    // landscapeLeft". Bits outside the table are ignored, and a mask with no listed bit reads
    // "none".
    for (const auto& [bit, name] : names)
        if (mask & bit) out += (out.empty() ? "" : ", ") + std::string(name);
    return out.empty() ? "none" : out;
}
}  // namespace

std::optional<UIWindowSceneGeometryPreferencesIOS> UIWindowSceneGeometryPreferencesIOS::initWithInterfaceOrientations(
    int64_t mask) {
    if (!UIDevice::currentDevice().isSystemVersionAtLeast(kGeometryRequestsFrom)) return std::nullopt;
    return UIWindowSceneGeometryPreferencesIOS(mask);
}

int64_t UIWindowScene::interfaceOrientation() const { return UIApplication::sharedApplication().statusBarOrientation(); }

bool UIWindowScene::respondsToGeometryRequests() const {
    return UIDevice::currentDevice().isSystemVersionAtLeast(kGeometryRequestsFrom);
}

void UIWindowScene::requestGeometryUpdateWithPreferences(const UIWindowSceneGeometryPreferencesIOS& preferences,
                                                         ErrorHandler errorHandler) {
    int64_t requested = preferences.interfaceOrientations();
    // Recorded before the outcome is known, so refused requests and those already satisfied are
    // listed too.
    fnd::recordCall(geometryRequests, requested);
    auto& app = UIApplication::sharedApplication();
    int64_t supported = app.supportedInterfaceOrientations();
    // A preset refusal wins over the mask check, so even a supported orientation is refused with
    // that text.
    std::optional<std::string> error = refuseWith;
    if (!error && !(requested & supported))
        error = "Error Domain=UISceneErrorDomain Code=101 \"None of the requested orientations are supported by the "
                "view controller. Requested: " + orientationNames(requested) + "; Supported: " + orientationNames(supported) + "\"";
    if (error) {
        if (errorHandler) errorHandler(*error);
        return;
    }
    int64_t allowed = requested & supported;
    int64_t current = app.statusBarOrientation();
    // Orientation o is bit 1 << o of a mask, so orientation 3 is tested as 8. A current value of
    // zero or below counts as no orientation and goes on to the rotation.
    if (current > 0 && (allowed & (int64_t{1} << current))) return;  // already there
    // The first allowed orientation in this fixed order wins: a mask of both landscapes turns to
    // LandscapeRight.
    for (int64_t o : {UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeRight,
                      UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationPortraitUpsideDown}) {
        if (allowed & (int64_t{1} << o)) {
            app.rotateInterfaceTo(o);
            return;
        }
    }
}

}  // namespace ui
