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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Runtime.h"
#include "foundation/URL.h"
#include "services/ScriptLiteral.h"
#include "foundation/Value.h"

class ViewController;
class WebGameViewController;
namespace ui { class UIViewController; }
namespace net { class Reachability; }
namespace photos { class Bitmap; class UIActionSheet; class UIImagePickerController; struct PickerInfo; }
namespace ui { class UNUserNotificationCenter; struct UNNotification; struct UNNotificationResponse; }

class PlatformUtils : public objc::Object, public std::enable_shared_from_this<PlatformUtils> {
public:
    // ---- the single instance ----
    static void setupWithOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& launchOptions);
    static std::shared_ptr<PlatformUtils> getInstance();

    // ---- readiness and the callback queue ----
    static void init();                             // "init": the scripts are ready for callbacks
    static void callJSMethod(const std::string& text);  // "callJSMethod:"
    // A callback of the literal writer: run by calling its function with its values when it
    // travels as those, to the same effect as evaluating its text; else queued as its text.
    static void callJSMethod(script::Callback callback);
    // The queue entry of such a callback, run on the engine thread: packed is the callback's
    // packed form (script::Callback::packed).
    static void runCallbackEntry(std::string& packed);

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

    // ---- web games of other providers ----
    static void openWebGame(const std::string& json);  // "openWebGame:": a JSON request
    // The timed tip over a container; native only (it takes a controller).
    static void showTipTimeMsgVc(int32_t seconds, const std::string& message, std::shared_ptr<WebGameViewController> vc);

    // ---- proxied host list ----
    static void setFrontDomains(const std::string& json);  // "setFrontDomains:"
    static bool checkVellDomains(const std::string& host);  // "checkVellDomains:"; any thread

    // ---- outside apps and links ----
    static void wxOpen();                                  // "wxOpen"
    static void alipayOpen();                              // "alipayOpen"
    static bool isAliPayInstalled();                       // "isAliPayInstalled"
    static void contactQQ(const objc::Id& number);         // "contactQQ:": a text or a number
    static void openAPPImIdUrl(const std::string& type, const objc::Id& imId,
                               const std::string& link);   // "openAPP:imId:url:"
    static void findUsOpenUrl(const std::string& json);    // "findUsOpenUrl:": a JSON array of links

    // ---- LINE sign-in ----
    static void lineLogin();  // "lineLogin": the outcome comes back as onLineLoginResult

    // ---- Google and Facebook sign-in, Facebook link share ----
    // The sign-ins go through the application delegate to the root view controller.
    static void googleLogin();     // "googleLogin": the outcome comes back as onGoogleLoginResult
    static void googleLogout();    // "googleLogout"
    static void facebookLogin();   // "facebookLogin": the outcome comes back as onFacebookLoginResult
    static void facebookLogout();  // "facebookLogout"
    static void facebookShare(const std::string& link);  // "facebookShare:": the outcome is only logged
    void facebookShare1(const std::string& link);        // shows the share dialog; the instance is its delegate
    void sharerDidCompleteWithResults(const fnd::Value& results);
    void sharerDidFailWithError(const std::string& error);
    void sharerDidCancel();

    // ---- captcha checks (passed on to the root view controller, which answers the scripts) ----
    static void startGeetest(const std::string& captchaId, const std::string& lang);  // "startGeetest:lang:"
    static void destroyGeetest();                                                     // "destroyGeetest"
    static void startBotion(const std::string& captchaId, const std::string& lang,
                            const objc::Id& params);  // "startBotion:lang:params:": params a JSON object text or none
    static void destroyBotion();                      // "destroyBotion"

    // ---- customer chat (the instance answers the chat client's delegate calls) ----
    static void initLiveChatGroupId(const std::string& licenseId, const std::string& groupId);  // "initLiveChat:_groupId:"
    static void serviceChat();                       // "serviceChat": shows the chat window
    static void clearSession(const objc::Id& unused);  // "clearSession:": the argument is not read
    void receivedWithMessage(const std::string& text);
    void chatPresented();
    void chatDismissed();
    void chatLoadingFailedWithError(const std::string& localizedDescription);
    void handleWithURL(const fnd::URL& url);

    // ---- voice recorder (the folder, recorder and audio session are the class's) ----
    static void setStorageDir(const std::string& folder);  // "setStorageDir:": made when missing
    static void prepare(const std::string& fileName);      // "prepare:": records into folder + name, as ".caf"
    static void stopRecord();                              // "stopRecord"
    static void stopRecord_cancel();                       // "stopRecord_cancel": also the session back to playback
    void setAudioSession();                                // the session part of prepare:, not kept
    fnd::Dictionary getAudioSetting();                     // MPEG layer 3 settings

    // ---- identity verification ----
    static std::string getZavMetaInfo();  // "getZavMetaInfo": the kit's device meta information
    // "initZav:rsaPubKey:locale:": the outcome comes back as zavCompleted or zavInterrupted
    static void initZavRsaPubKeyLocale(const std::string& clientCfg, const std::string& publicKey, const std::string& locale);

    // ---- device identifier ----
    static std::string getUniq();  // "getUniq": the stored device identifier

    // ---- network type and strength ----
    static std::string getNetworkType();  // "getNetworkType": the type now ("NONE", "WIFI", "2G", "3G", "4G", "UNKNOWN")
    static void startListenNetwork();     // "startListenNetwork": change reports and the strength timer on
    static void stopListenNetwork();      // "stopListenNetwork": both off

    // ---- crash reports of script exceptions and the device-risk token ----
    static void logExceptionMsgStackCustomData(const objc::Id& unused, const std::string& message, const objc::Id& stack,
                                               const objc::Id& customData);  // "logException:msg:stack:customData:"
    static std::string getgeeGuardTokenData(const std::string& appId, const std::string& data);  // "getgeeGuardToken:data:"

    // ---- push notifications (the instance is the push client's delegate) ----
    static std::string getMTPushID();  // "getMTPushID": the registration identifier, or ""
    // Set-up: registers with the push client and starts it, only when "isAbroad" is "1".
    void registerPushService(const fnd::Value& launchOptions);
    void pushNotificationCenterWillPresentNotification(ui::UNUserNotificationCenter& center, const ui::UNNotification& notification,
                                                       std::function<void(int64_t)> completionHandler);
    void pushNotificationCenterDidReceiveNotificationResponse(ui::UNUserNotificationCenter& center,
                                                              const ui::UNNotificationResponse& response,
                                                              std::function<void()> completionHandler);
    void pushNotificationCenterOpenSettingsForNotification(ui::UNUserNotificationCenter& center,
                                                           const ui::UNNotification* notification);

    // ---- photo picking and saving (the instance answers the action sheet and the picker) ----
    static void pickImage();                                   // "pickImage": forwards to the instance
    static void saveImageToAlbum(const std::string& path);     // "saveImageToAlbum:": no access question
    static void findUsSaveImageToAlbum(const std::string& path);  // "findUsSaveImageToAlbum:": asks for access first
    static void showAlert();                                   // "showAlert": the guide to the settings page
    void pickImageOnInstance();                                // shows the source choice
    void actionSheetClickedButtonAtIndex(photos::UIActionSheet& actionSheet, int64_t buttonIndex);
    void imagePickerControllerDidFinishPickingMediaWithInfo(photos::UIImagePickerController& picker,
                                                            const photos::PickerInfo& info);
    void imagePickerControllerDidCancel(photos::UIImagePickerController& picker);
    void saveImage(std::shared_ptr<photos::Bitmap> image);     // stores it fitted into the canvas, as JPEG
    std::shared_ptr<photos::Bitmap> thumbnailWithImageWithoutScaleSize(std::shared_ptr<photos::Bitmap> image, double width,
                                                                       double height);
    std::shared_ptr<photos::Bitmap> scaleFromImageToSize(std::shared_ptr<photos::Bitmap> image, double width, double height);
    void imageDidFinishSavingWithErrorContextInfo(std::shared_ptr<photos::Bitmap> image,
                                                  const std::optional<std::string>& error);
    std::string return8LetterAndNumber();

    // ---- animated-image frames ----
    static void loadGif(const std::string& source);  // "loadGif:": a web address, or the bundle's picture
    // "setUpGifForPictures:url:": writes the frames and "gifInfo.json", then loadGifOver
    static void setUpGifForPicturesUrl(const std::string& data, const std::string& url);

    // ---- instance ----
    PlatformUtils();
    void initWithViewControllerAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    void callJSMethodOnInstance(const std::string& text);
    void callJSMethodOnInstance(script::Callback callback);
    void AddObserverKeyboard();
    void keyboardWillShow(const fnd::Notification& notification);
    void keyboardWillHide(const fnd::Notification& notification);
    void orientationChanged(const fnd::Notification& notification);
    // network type and strength (the class operations forward to these)
    void setUpNetworkMonitor();  // observes the reachability changes, makes the watch (notifier off)
    std::string getNetworkTypeOnInstance();
    int32_t getNetworkStrength();
    void onNetworkChanged(const fnd::Notification& notification);
    void startListenNetworkOnInstance();
    void stopListenNetworkOnInstance();
    fnd::RunLoop::TimerId networkTimer() const { return networkTimer_; }  // 0: none
    void setNetworkTimer(fnd::RunLoop::TimerId timer) { networkTimer_ = timer; }
    std::shared_ptr<net::Reachability> reachability;

    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    bool bDidJSInit() const { return bDidJSInit_.load(); }
    int32_t iOrientType = 1;
    fnd::Value preLandscapeType = fnd::Value(int64_t{4});
    std::string networkType = "NONE";
    int32_t networkStrength = 0;

    // ---- test controls ----
    // Forgets the instance and the scripts' readiness, as a new process would start. The
    // service files register how to forget their own class-level state (texts, proxied
    // hosts, recorder, ...) with fnd::addTestReset.
    static void resetForTesting();

private:
    void initPlatformAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    std::shared_ptr<ViewController> viewController_;
    std::atomic<bool> bDidJSInit_{false};
    fnd::RunLoop::TimerId networkTimer_ = 0;  // the repeating strength timer on the main run loop
};
