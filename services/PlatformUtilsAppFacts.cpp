// App and device facts for the scripts: Info.plist values, the notch, memory, the system
// version and device brand, the clipboard, the one-button message, the status bar, the
// web game line-test wait, and the keyboard height callbacks.

#include <atomic>
#include <cmath>
#include <exception>
#include <typeinfo>

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryInfo.h"
#include "foundation/TestReset.h"
#include "services/DeviceUtils.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"

// Answers script calls from system objects on demand, so nearly every value is read afresh; the
// line-test wait is the one setting stored here. The members are registered by selector name, and
// most need no set-up. The message box needs the single instance with its view controller, the
// notch figures need the app's window, and the config copy and status bar calls are handed to the
// app delegate. The keyboard runs the other way: observers registered on the instance send heights
// back to the scripts.
OBJC_CLASS_METHOD(PlatformUtils, "getEnterGameTime", &PlatformUtils::getEnterGameTime);
OBJC_CLASS_METHOD(PlatformUtils, "showMsg:", &PlatformUtils::showMsg);
OBJC_CLASS_METHOD(PlatformUtils, "getGateServers", &PlatformUtils::getGateServers);
OBJC_CLASS_METHOD(PlatformUtils, "hasNotch", &PlatformUtils::hasNotch);
OBJC_CLASS_METHOD(PlatformUtils, "getTopNotchHeight", &PlatformUtils::getTopNotchHeight);
OBJC_CLASS_METHOD(PlatformUtils, "getBottomNotchHeight", &PlatformUtils::getBottomNotchHeight);
OBJC_CLASS_METHOD(PlatformUtils, "copy:", &PlatformUtils::copy);
OBJC_CLASS_METHOD(PlatformUtils, "getHallVersion", &PlatformUtils::getHallVersion);
OBJC_CLASS_METHOD(PlatformUtils, "getVersionCode", &PlatformUtils::getVersionCode);
OBJC_CLASS_METHOD(PlatformUtils, "copyHallCfg2WritablePath", &PlatformUtils::copyHallCfg2WritablePath);
OBJC_CLASS_METHOD(PlatformUtils, "unzipSubGames", &PlatformUtils::unzipSubGames);
OBJC_CLASS_METHOD(PlatformUtils, "contactWithUrl:_uid:_rechargeId:", &PlatformUtils::contactWithUrlUidRechargeId);
OBJC_CLASS_METHOD(PlatformUtils, "getMemorySize", &PlatformUtils::getMemorySize);
OBJC_CLASS_METHOD(PlatformUtils, "getRestMemorySize", &PlatformUtils::getRestMemorySize);
OBJC_CLASS_METHOD(PlatformUtils, "getSystemVersion", &PlatformUtils::getSystemVersion);
OBJC_CLASS_METHOD(PlatformUtils, "getDeviceBrand", &PlatformUtils::getDeviceBrand);
OBJC_CLASS_METHOD(PlatformUtils, "changeStatusBarState:", &PlatformUtils::changeStatusBarState);
OBJC_CLASS_METHOD(PlatformUtils, "getPackageName", &PlatformUtils::getPackageName);
OBJC_CLASS_METHOD(PlatformUtils, "getBundleName", &PlatformUtils::getBundleName);
OBJC_CLASS_METHOD(PlatformUtils, "getClip", &PlatformUtils::getClip);
OBJC_CLASS_METHOD(PlatformUtils, "clearClipboard", &PlatformUtils::clearClipboard);

namespace {
constexpr int32_t kDefaultEnterGameTime = 15;
constexpr const char* kServerCfgKey = "serverCfg";
constexpr const char* kVersionCodeKey = "versionCode";
constexpr const char* kDisplayNameKey = "CFBundleDisplayName";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
constexpr const char* kTipTitleTextKey = "tip_title";
constexpr const char* kOkTextKey = "ok";
constexpr const char* kManifestName = "project";
constexpr const char* kManifestType = "manifest";
constexpr const char* kManifestFolder = "data";
constexpr const char* kVersionKey = "version";
constexpr const char* kGetKeyBoardHeight = "GetKeyBoardHeight";

constexpr const char* kCopySuccessLog = "copy success";
constexpr const char* kCopyNoTextLog = "copy: the value is not a text; nothing was copied";
constexpr const char* kRestMemoryLog = "PlatformUtils getRestMemorySize: ";
constexpr const char* kPackageNameLog = "app名称: ";
constexpr const char* kClearClipboardLog = "清除剪切板内容";
constexpr const char* kExceptionCaughtLog = "NSException caught";
constexpr const char* kFinallyLog = "In finally block";
constexpr const char* kNoInstanceLog = "showMsg: PlatformUtils is not set up yet; the message is not shown: ";
constexpr const char* kManifestUnreadableLog = "getHallVersion: the bundle's hall manifest is missing or not a JSON object";

std::atomic<int32_t> g_enterGameTime{kDefaultEnterGameTime};
const bool g_enterGameTimeReset = fnd::addTestReset(fnd::TestResetLayer::App, "PlatformUtilsAppFacts", [] {
    g_enterGameTime = kDefaultEnterGameTime;
});


// Null while there is no app delegate or it has no window yet, so callers test the result before
// reading insets.
std::shared_ptr<ui::UIWindow> appWindow() {
    auto app = AppDelegate::shared();
    return app ? app->window : nullptr;
}

// The window's inset in pixels, fraction dropped; 0 without a notch.
int32_t notchPixels(double insetPoints) {
    // The guard matters for the top inset: a phone without a notch still has one for its status
    // bar, and 20 points at scale 2 would otherwise be reported as 40. With a notch, 44 points at
    // scale 3 give 132.
    if (!PlatformUtils::hasNotch()) return 0;
    return objc::numberToInteger<int32_t>(insetPoints * ui::UIScreen::mainScreen().scale());
}
}  // namespace

int32_t PlatformUtils::getEnterGameTime() { return g_enterGameTime.load(); }
// The number is stored as given, with no range check, and the next getEnterGameTime returns it.
void PlatformUtils::setEnterGameTime(int32_t seconds) { g_enterGameTime = seconds; }

// Shows the message over the instance's view controller. Without an instance or its controller
// there is nothing to present from, so the text goes to the log instead and the call returns
// normally.
void PlatformUtils::showMsg(const std::string& message) {
    auto instance = getInstance();
    if (!instance || !instance->viewController()) {
        fnd::NSLog(kNoInstanceLog + message);
        return;
    }
    auto alert = ui::UIAlertController::alertControllerWithTitle(i18nText(kTipTitleTextKey), message,
                                                                 ui::UIAlertControllerStyle::Alert);
    // No handler is given: a tap just closes the alert, and the scripts are not told of it.
    alert->addAction(ui::UIAlertAction::actionWithTitle(i18nText(kOkTextKey), ui::UIAlertActionStyle::Default));
    instance->viewController()->presentViewController(alert, true);
}

objc::Id PlatformUtils::getGateServers() { return fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kServerCfgKey); }

// Judges by the bottom inset, the home indicator's strip, because the top inset is also present
// with a plain status bar. iPads are ruled out first, since those without a home button have a
// bottom inset too. Until the window exists the answer is false.
bool PlatformUtils::hasNotch() {
    if (ui::UIDevice::currentDevice().userInterfaceIdiom() != ui::UIUserInterfaceIdiom::Phone) return false;
    auto window = appWindow();
    return window && window->safeAreaInsets().bottom > 0;
}

int32_t PlatformUtils::getTopNotchHeight() {
    // The window is tested here because its inset has to be read before notchPixels can apply the
    // notch test; with no window the height is 0.
    auto window = appWindow();
    return window ? notchPixels(window->safeAreaInsets().top) : 0;
}

int32_t PlatformUtils::getBottomNotchHeight() {
    auto window = appWindow();
    return window ? notchPixels(window->safeAreaInsets().bottom) : 0;
}

// Takes any script value and accepts only a string; a number or null leaves the clipboard as it
// was. An empty string counts as text and replaces the contents.
void PlatformUtils::copy(const objc::Id& text) {
    if (!text.isString()) {
        fnd::NSLog(kCopyNoTextLog);
        return;
    }
    ui::UIPasteboard::generalPasteboard().setString(*text.string());
    fnd::NSLog(kCopySuccessLog);
}

objc::Id PlatformUtils::getHallVersion() {
    // Looks up data/project.manifest inside the app bundle, so a manifest in the writable folder
    // has no effect on the answer.
    auto path = fnd::Bundle::mainBundle().pathForResource(kManifestName, kManifestType, kManifestFolder);
    // Each step runs only if the one before gave a value, so a missing file, an unreadable one and
    // bad JSON all end in the single check below, with one log line and a null result.
    auto bytes = path ? fnd::FileManager::defaultManager().contentsAtPath(*path) : std::nullopt;
    auto manifest = bytes ? fnd::parseJSON(*bytes) : std::nullopt;
    if (!manifest || !manifest->isDictionary()) {
        fnd::NSLog(kManifestUnreadableLog);
        return objc::Id();
    }
    return (*manifest)[kVersionKey];
}

objc::Id PlatformUtils::getVersionCode() { return getInfoValue(kVersionCodeKey); }

void PlatformUtils::copyHallCfg2WritablePath() {
    if (auto app = AppDelegate::shared()) app->copyHallCfg2WritablePath();
}

void PlatformUtils::unzipSubGames() {}

void PlatformUtils::contactWithUrlUidRechargeId(const std::string&, const std::string&, const std::string&) {}

int32_t PlatformUtils::getMemorySize() {
    // Multiplying by 2 to the power -30 turns bytes into GiB, and rounding up hides the part the
    // system keeps back: 3,972,844,748 bytes are about 3.7 GiB and give 4, while exactly
    // 4,294,967,296 bytes stay 4.
    double bytes = static_cast<double>(fnd::MemoryInfo::source()->physicalMemory());
    return objc::numberToInteger<int32_t>(std::ceil(bytes * std::ldexp(1.0, -30)));
}

int32_t PlatformUtils::getRestMemorySize() {
    // The shift divides by 1,048,576 and drops the remainder, so this result is in MiB while
    // getMemorySize answers in GiB: 1,610,612,735 bytes, one short of 1536 MiB, give 1535.
    uint64_t mebibytes = fnd::MemoryInfo::source()->availableToProcess() >> 20;
    fnd::NSLog(kRestMemoryLog + std::to_string(mebibytes));
    // Keeps the low 32 bits of the count, which leaves it unchanged up to 2,147,483,647 MiB; the
    // log line above has the full 64-bit number.
    return static_cast<int32_t>(static_cast<uint32_t>(mebibytes));
}

std::string PlatformUtils::getSystemVersion() { return ui::UIDevice::currentDevice().systemVersion(); }

std::string PlatformUtils::getDeviceBrand() { return DeviceUtils::getDeviceBrand(); }

void PlatformUtils::changeStatusBarState(int32_t state) {
    // The state is passed on unchecked; without an app delegate the call does nothing.
    if (auto app = AppDelegate::shared()) app->changeStatusBarState(state);
}

// Returns the display name shown under the app's icon, not the bundle identifier; that one comes
// from getBundleName. The value is logged and handed back as it was read, null included.
objc::Id PlatformUtils::getPackageName() {
    fnd::Value name = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kDisplayNameKey);
    fnd::NSLog(kPackageNameLog + (name.isNull() ? std::string("(null)") : name.description()));
    return name;
}

objc::Id PlatformUtils::getBundleName() { return fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kBundleIdentifierKey); }

// Null means the clipboard offers no text, which scripts can tell apart from an empty string.
objc::Id PlatformUtils::getClip() {
    auto text = ui::UIPasteboard::generalPasteboard().string();
    return text ? objc::Id(*text) : objc::Id();
}

void PlatformUtils::clearClipboard() {
    fnd::NSLog(kClearClipboardLog);
    // An exception derived from std::exception stops here and is only logged, so it does not reach
    // the script call. The last log line is written after success and after a caught exception
    // alike.
    try {
        ui::UIPasteboard::generalPasteboard().setString(std::string());
    } catch (const std::exception& e) {
        fnd::NSLog(kExceptionCaughtLog);
        // The reference is to a polymorphic type, so typeid names the class actually thrown, in
        // the compiler's own spelling.
        fnd::NSLog(std::string("Name: ") + typeid(e).name());
        fnd::NSLog(std::string("Reason: ") + e.what());
    }
    fnd::NSLog(kFinallyLog);
}

// ---- keyboard ----

void PlatformUtils::AddObserverKeyboard() {
    // The callbacks outlive this call, so they hold a weak pointer: a strong one would keep the
    // instance alive through the notification center, and a plain pointer could dangle. The
    // instance must already be owned by a shared_ptr; in a constructor the weak pointer would be
    // empty and both callbacks would do nothing. Call once per instance, as each call adds another
    // pair of observers.
    std::weak_ptr<PlatformUtils> weak = weak_from_this();
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(ui::UIKeyboardWillShowNotification, [weak](const fnd::Notification& n) {
        if (auto self = weak.lock()) self->keyboardWillShow(n);
    });
    center.addObserver(ui::UIKeyboardWillHideNotification, [weak](const fnd::Notification& n) {
        if (auto self = weak.lock()) self->keyboardWillHide(n);
    });
}

void PlatformUtils::keyboardWillShow(const fnd::Notification& notification) {
    // The end frame is the keyboard's final place, so the height is right before the animation
    // starts. It stays in points, unlike the notch heights, and goes out as text: 335.5 is sent as
    // "335".
    ui::CGRect frame = ui::CGRectValue(notification.userInfo[ui::UIKeyboardFrameEndUserInfoKey]);
    int32_t height = objc::numberToInteger<int32_t>(frame.height());
    callJSMethodOnInstance(script::callback(script::kPlatformUtils, kGetKeyBoardHeight, {script::quoted(std::to_string(height))}));
}

void PlatformUtils::keyboardWillHide(const fnd::Notification&) {
    // Sends a fixed 0 through the same callback, because the end frame of a hiding keyboard still
    // has its full height and only lies off the screen.
    callJSMethodOnInstance(script::callback(script::kPlatformUtils, kGetKeyBoardHeight, {script::quoted("0")}));
}
