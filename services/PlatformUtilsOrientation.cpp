// Orientation forcing for the scripts and the report of interface turns. Systems 16.0 and
// later force through the window scene's geometry request, earlier ones through the
// device's orientation value. Both first post "changeRotate", whose observers (the
// application delegate and the root view controller) set their orientation masks.
// Main thread.

#include "app/AppDelegate.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScene.h"
#include "uikit/UIWindow.h"

// Turns the interface to portrait or landscape on request and reports a finished turn as a small
// code. setOrientation forces a turn only when the status bar shows the opposite side, while
// setOrientationByType forces one whatever it shows. On either system path the notification goes
// out before the turn is asked for, so that the observers' masks already admit the new side. The
// instance holds the state: preLandscapeType, the landscape side to return to, and iOrientType,
// the code last reported.
OBJC_CLASS_METHOD(PlatformUtils, "setOrientation:", &PlatformUtils::setOrientation);
OBJC_CLASS_METHOD(PlatformUtils, "setOrientationByType:", &PlatformUtils::setOrientationByType);
OBJC_CLASS_METHOD(PlatformUtils, "getOrientation", &PlatformUtils::getOrientation);

namespace {
constexpr const char* kChangeRotate = "changeRotate";
constexpr const char* kPortrait = "1";
constexpr const char* kLandscape = "0";
constexpr const char* kOrientationKey = "orientation";
constexpr const char* kPortraitErrorLog = "强制竖屏错误:";
constexpr const char* kLandscapeErrorLog = "强制横屏错误:";
constexpr const char* kOnRotate = "onRotate";
constexpr int kSceneSystemMajor = 16;
constexpr int32_t kInitialOrientType = 1;
constexpr int64_t kInitialLandscapeType = 4;

bool isLandscape(int64_t o) { return o == ui::UIInterfaceOrientationLandscapeRight || o == ui::UIInterfaceOrientationLandscapeLeft; }

// The remembered landscape side lives in the single instance; before the instance exists
// the forcing still works, with the value the instance starts with, and remembers nothing.
int64_t preLandscapeType() {
    auto instance = PlatformUtils::getInstance();
    return instance ? instance->preLandscapeType.integerOr(kInitialLandscapeType) : kInitialLandscapeType;
}

void setPreLandscapeType(int64_t value) {
    if (auto instance = PlatformUtils::getInstance()) instance->preLandscapeType = fnd::Value(value);
}

void post(const std::string& object) { fnd::NotificationCenter::defaultCenter().post(kChangeRotate, fnd::Value(object)); }

void refresh(const std::shared_ptr<ui::UIViewController>& root) {
    if (root) root->setNeedsUpdateOfSupportedInterfaceOrientations();
}

// Looks at the first connected scene only; the result is null when there is none or when that one
// is not a window scene, and callers have to check it.
std::shared_ptr<ui::UIWindowScene> firstWindowScene() {
    auto scenes = ui::UIApplication::sharedApplication().connectedScenes();
    return scenes.empty() ? nullptr : std::dynamic_pointer_cast<ui::UIWindowScene>(scenes.front());
}

// Asks the scene for a turn to the mask and returns before the outcome is known. Without a scene,
// without preferences or on a scene that does not take such requests it does nothing and logs
// nothing. The handler holds its own copy of the log text because it may run after this call has
// ended.
void request(int64_t mask, const char* errorLog) {
    auto scene = firstWindowScene();
    auto preferences = ui::UIWindowSceneGeometryPreferencesIOS::initWithInterfaceOrientations(mask);
    if (!scene || !preferences || !scene->respondsToGeometryRequests()) return;
    std::string log = errorLog;
    scene->requestGeometryUpdateWithPreferences(*preferences, [log](const std::string& error) { fnd::NSLog(log + error); });
}

// Keeps the landscape side the scene already shows, so a repeated request does not flip the
// picture over. From portrait or an unknown orientation the remembered side decides: 4 gives the
// left mask, any other value the right one.
int64_t landscapeMask() {
    auto scene = firstWindowScene();
    int64_t o = scene ? scene->interfaceOrientation() : ui::UIInterfaceOrientationUnknown;
    if (o == ui::UIInterfaceOrientationLandscapeLeft) return ui::UIInterfaceOrientationMaskLandscapeLeft;
    if (o == ui::UIInterfaceOrientationLandscapeRight) return ui::UIInterfaceOrientationMaskLandscapeRight;
    return preLandscapeType() == 4 ? ui::UIInterfaceOrientationMaskLandscapeLeft : ui::UIInterfaceOrientationMaskLandscapeRight;
}

void setDevice(int64_t value) { ui::UIDevice::currentDevice().setValueForKey(fnd::Value(value), kOrientationKey); }
int64_t readDevice() { return ui::UIDevice::currentDevice().valueForKey(kOrientationKey).integerOr(0); }

std::shared_ptr<ui::UIViewController> rootViewController() {
    auto app = AppDelegate::shared();
    return app && app->window ? app->window->rootViewController() : nullptr;
}

bool onScenePath() { return ui::UIDevice::currentDevice().isSystemVersionAtLeast(kSceneSystemMajor); }

// Device path, portrait: remember the landscape side when the interface is in landscape.
void devicePortrait(int64_t s) {
    if (isLandscape(s)) setPreLandscapeType(s);
    AppDelegate::setShouldAutoRotate(true);
    // Clearing the value first makes the later write a real change even when the device already
    // reads portrait; without a change no turn would follow.
    setDevice(ui::UIDeviceOrientationUnknown);
    post(kPortrait);
    setDevice(ui::UIDeviceOrientationPortrait);
    // Auto-rotation is open only for the forced turn and is closed again here, whereas
    // deviceLandscape leaves it open.
    AppDelegate::setShouldAutoRotate(false);
}

// Device path, landscape: turn back to the side the device lies on, or the remembered one.
void deviceLandscape(const std::string& object) {
    AppDelegate::setShouldAutoRotate(true);
    // Has to be read before the value is cleared, or the side the device lies on would be lost.
    int64_t d = readDevice();
    setDevice(ui::UIDeviceOrientationUnknown);
    post(object);
    // Interface and device orientations share the numbers 3 and 4 for the same physical position,
    // so a remembered interface side can be written as a device value. A device reading 3 gets 3
    // back; one reading 1 (portrait) gets the remembered side, 4 at the start.
    setDevice(d == ui::UIDeviceOrientationLandscapeRight || d == ui::UIDeviceOrientationLandscapeLeft ? d : preLandscapeType());
}

struct Code {
    int32_t code;
    const char* log;
};
// Maps the status bar orientations 1 to 4, in the order of the table, to the codes the scripts
// receive: 3 (landscape right) picks codes[2], which is code 0. Unknown (0) or any value outside
// the range gives null.
const Code* codeFor(int64_t statusBarOrientation) {
    static const Code codes[] = {
        {3, "UIInterfaceOrientationPortrait"},
        {4, "UIInterfaceOrientationPortraitUpsideDown"},
        {0, "UIInterfaceOrientationLandscapeRight"},
        {1, "UIInterfaceOrientationLandscapeLeft"},
    };
    if (statusBarOrientation < 1 || statusBarOrientation > 4) return nullptr;
    return &codes[statusBarOrientation - 1];
}
}  // namespace

// Takes "V" for portrait and "H" for landscape and ignores any other text. The orientation is read
// before the notification is posted, so the decision rests on the state before the turn. Landscape
// is forced only from upright portrait; from upside down or unknown only the notification goes
// out.
void PlatformUtils::setOrientation(const std::string& type) {
    int64_t s = ui::UIApplication::sharedApplication().statusBarOrientation();
    bool portrait = type == "V";
    if (!portrait && type != "H") return;
    if (onScenePath()) {
        auto root = rootViewController();
        if (portrait) {
            post(kPortrait);
            refresh(root);
            if (isLandscape(s)) request(ui::UIInterfaceOrientationMaskPortrait, kPortraitErrorLog);
        } else {
            post(kLandscape);
            refresh(root);
            if (s == ui::UIInterfaceOrientationPortrait) request(landscapeMask(), kLandscapeErrorLog);
        }
        return;
    }
    if (portrait) {
        if (isLandscape(s)) devicePortrait(s);
        else post(kPortrait);
    } else {
        if (s == ui::UIInterfaceOrientationPortrait) deviceLandscape(kLandscape);
        else post(kLandscape);
    }
}

// Type 1 means portrait and every other number landscape, with the number itself posted as text: 0
// posts "0", 2 posts "2". These types are not the codes of getOrientation, where 1 stands for
// landscape left.
void PlatformUtils::setOrientationByType(int32_t type) {
    int64_t s = ui::UIApplication::sharedApplication().statusBarOrientation();
    std::string object = type == 1 ? kPortrait : std::to_string(type);
    if (onScenePath()) {
        auto root = rootViewController();
        post(object);
        refresh(root);
        if (type == 1) request(ui::UIInterfaceOrientationMaskPortrait, kPortraitErrorLog);
        else request(landscapeMask(), kLandscapeErrorLog);
        return;
    }
    if (type == 1) devicePortrait(s);
    else deviceLandscape(object);
}

// Returns the code stored by the last reported turn rather than asking the system.
int32_t PlatformUtils::getOrientation() {
    auto instance = getInstance();
    return instance ? instance->iOrientType : kInitialOrientType;
}

// Drops unknown orientations and repeats of the last code, so the scripts hear of each turn once.
// The new code is stored before the callback, so that a script calling getOrientation from
// onRotate already gets it.
void PlatformUtils::orientationChanged(const fnd::Notification&) {
    const Code* c = codeFor(ui::UIApplication::sharedApplication().statusBarOrientation());
    if (!c || c->code == iOrientType) return;
    fnd::NSLog(c->log);
    iOrientType = c->code;
    callJSMethodOnInstance(script::callback(script::kPlatformUtils, kOnRotate, {script::number(c->code)}, true));
}
