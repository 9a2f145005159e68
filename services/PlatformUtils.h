#pragma once
// PlatformUtils: the class whose class operations the game scripts call by name through the
// reflection bridge, and the one road by which native code calls back into the scripts
// (callJSMethod). One instance, made by the application delegate at the end of its launch
// and kept for the process. Script-facing operations run on the main (script) thread;
// callJSMethod may be called from any thread.
//
// The class's operations are spread over several files by service; each file registers the
// operations it defines with the class registry.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/NotificationCenter.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

class ViewController;
namespace ui { class UIViewController; }

class PlatformUtils : public objc::Object, public std::enable_shared_from_this<PlatformUtils> {
public:
    // ---- the single instance ----
    static void setupWithOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& launchOptions);
    static std::shared_ptr<PlatformUtils> getInstance();

    // ---- readiness and the callback queue ----
    static void init();                             // "init": the scripts are ready for callbacks
    static void callJSMethod(const std::string& text);  // "callJSMethod:"

    // ---- launch image ----
    static void hideLaunchImage();  // "hideLaunchImage"

    // ---- app facts ----
    static objc::Id getInfoValue(const std::string& key);  // "getInfoValue:": the Info.plist value as stored
    static int32_t getEnterGameTime();                     // "getEnterGameTime": the web game line-test wait
    static void setEnterGameTime(int32_t seconds);         // set by each web game request
    static void showMsg(const std::string& message);       // "showMsg:": the one-button message
    static objc::Id getGateServers();                      // "getGateServers": "serverCfg" as stored
    static bool hasNotch();                                // "hasNotch"
    static int32_t getTopNotchHeight();                    // "getTopNotchHeight": pixels
    static int32_t getBottomNotchHeight();                 // "getBottomNotchHeight": pixels
    static void copy(const objc::Id& text);                // "copy:": a text to the pasteboard
    static objc::Id getHallVersion();                      // "getHallVersion": the bundle manifest's "version"
    static objc::Id getVersionCode();                      // "getVersionCode"
    static void copyHallCfg2WritablePath();                // "copyHallCfg2WritablePath"
    static void unzipSubGames();                           // "unzipSubGames": does nothing
    static void contactWithUrlUidRechargeId(const std::string& url, const std::string& uid,
                                            const std::string& rechargeId);  // "contactWithUrl:_uid:_rechargeId:": does nothing
    static int32_t getMemorySize();                        // "getMemorySize": GiB, rounded up
    static int32_t getRestMemorySize();                    // "getRestMemorySize": MiB available to the app, rounded down
    static std::string getSystemVersion();                 // "getSystemVersion"
    static std::string getDeviceBrand();                   // "getDeviceBrand"
    static void changeStatusBarState(int32_t state);       // "changeStatusBarState:"
    static objc::Id getPackageName();                      // "getPackageName": "CFBundleDisplayName"
    static objc::Id getBundleName();                       // "getBundleName": "CFBundleIdentifier"
    static objc::Id getClip();                             // "getClip": the pasteboard's text, or nothing
    static void clearClipboard();                          // "clearClipboard"

    // ---- texts and language ----
    static void selectLangI18nstr(const objc::Id& language, const objc::Id& json);  // "selectLang:i18nstr:"
    static objc::Id getI18nStr(const std::string& key);                              // "getI18nStr:"
    // getI18nStr as a text for native screens (a value that is not a text shows as its description).
    static std::string i18nText(const std::string& key);

    // ---- orientation ----
    static void setOrientation(const std::string& type);  // "setOrientation:": "V" or "H"
    static void setOrientationByType(int32_t type);       // "setOrientationByType:": 1 portrait, else landscape
    static int32_t getOrientation();                      // "getOrientation": the last code sent

    // ---- share sheet ----
    static void clickShare(const std::string& request);  // "clickShare:": a JSON share request
    static std::shared_ptr<ui::UIViewController> jsd_rootViewController();
    static std::shared_ptr<ui::UIViewController> jsd_findVisibleViewController();

    // ---- proxied host list ----
    static void setFrontDomains(const std::string& json);  // "setFrontDomains:"
    static bool checkVellDomains(const std::string& host);  // "checkVellDomains:"; any thread

    // ---- instance ----
    PlatformUtils();
    void initWithViewControllerAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    void callJSMethodOnInstance(const std::string& text);
    void AddObserverKeyboard();
    void keyboardWillShow(const fnd::Notification& notification);
    void keyboardWillHide(const fnd::Notification& notification);
    void orientationChanged(const fnd::Notification& notification);

    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    bool bDidJSInit() const { return bDidJSInit_.load(); }
    int32_t iOrientType = 1;
    fnd::Value preLandscapeType = fnd::Value(int64_t{4});
    std::string networkType = "NONE";
    int32_t networkStrength = 0;

    // ---- test control: forget the instance and the scripts' readiness ----
    static void resetForTesting();

private:
    void initPlatformAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    std::shared_ptr<ViewController> viewController_;
    std::atomic<bool> bDidJSInit_{false};
};
