#pragma once
// The application delegate: the launch sequence, lifecycle forwarding to the plug-in hub and
// the engine, URL routing to the sign-in clients, the orientation mask UIKit asks for, the
// protection kit's proxy-state reports and the engine HTTP connections' domain checks.
// Made by UIKit from its class name; lives for the process. Main thread, except
// checkVellDomains, which the engine's HTTP workers call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/NotificationCenter.h"
#include "foundation/Runtime.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImage.h"
#include "uikit/UIWindow.h"
#include "kits/protection/ProtectionKit.h"
#include "cocos/network/HttpAsynConnection.h"

class AppDelegateBridge;
class ViewController;

class AppDelegate : public objc::Object,
                    public ui::UIApplicationDelegate,
                    public ProtectionKitDelegate,
                    public VellDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    // The shared application's delegate, when it is an AppDelegate.
    static std::shared_ptr<AppDelegate> shared();

    // ---- UIKit ----
    bool applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const ui::Options& options) override;
    void applicationWillResignActive(ui::UIApplication& app) override;
    void applicationDidBecomeActive(ui::UIApplication& app) override;
    void applicationDidEnterBackground(ui::UIApplication& app) override;
    void applicationWillEnterForeground(ui::UIApplication& app) override;
    void applicationWillTerminate(ui::UIApplication& app) override;
    void applicationDidReceiveMemoryWarning(ui::UIApplication& app) override;
    bool applicationOpenURLOptions(ui::UIApplication& app, const std::string& url, const ui::Options& options) override;
    bool applicationOpenURLSourceApplicationAnnotation(ui::UIApplication& app, const std::string& url,
                                                       const std::string& sourceApplication,
                                                       const fnd::Value& annotation) override;
    int64_t applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication& app, ui::UIWindow* window) override;
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::UIApplication& app, const fnd::Data& token) override;

    // ---- orientation and launch image ----
    void changeRotate(const fnd::Notification& notification);
    void hideLaunchImage();
    static bool getShouldAutoRotate();
    static void setShouldAutoRotate(bool value);

    // ---- seeding of the writable folders ----
    void copyHallCfg2WritablePath();
    void copyDataFile2WritablePath();
    void copyFile2PathToPath(const std::string& source, const std::string& destination);
    // ---- test control: runs when a seeding folder has been made, before its files are copied
    // (a test ends the process here to see the next launch complete the seeding) ----
    static std::function<void(const std::string& folder)> whileSeeding;

    // ---- protection kit and the engine's HTTP connections ----
    void vellProxyEnable(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort,
                         int32_t sourcePort, int32_t bypassPort) override;
    bool checkVellDomains(const std::string& host) override;

    // ---- forwards to the root view controller ----
    void changeStatusBarState(int32_t state);
    void showExitBtn();
    void showWebviewCloseBtn();
    void hideWebviewCloseBtn();
    void googleLogin();
    void googleLogout();
    void facebookLogin();
    void facebookLogout();

    std::shared_ptr<ui::UIWindow> window;
    std::shared_ptr<AppDelegateBridge> appDelegateBridge() const { return appDelegateBridge_; }
    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    int64_t MyInterfaceOrientationMask = 0;
    std::shared_ptr<ui::UIImageView> launchImageView;

private:
    std::shared_ptr<AppDelegateBridge> appDelegateBridge_;
    std::shared_ptr<ViewController> viewController_;
};
