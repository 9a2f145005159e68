#pragma once
// The shared application, its delegate protocol and UIApplicationMain. Lifecycle events are
// delivered by the host or by a test through the deliver* controls, on the main thread,
// exactly as the platform would call the delegate.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ui {

class UIWindow;
class UIApplication;

// Interface-orientation masks.
enum : int64_t {
    UIInterfaceOrientationMaskPortrait = 2,
    UIInterfaceOrientationMaskLandscapeLeft = 16,
    UIInterfaceOrientationMaskLandscapeRight = 8,
    UIInterfaceOrientationMaskPortraitUpsideDown = 4,
    UIInterfaceOrientationMaskLandscape = 24,
    UIInterfaceOrientationMaskAll = 30,
};

// Launch options and open-URL options are dictionaries of property-list values.
using Options = fnd::Value;
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication& app, const Options& options) { return true; }
    virtual void applicationWillResignActive(UIApplication& app) {}
    virtual void applicationDidBecomeActive(UIApplication& app) {}
    virtual void applicationDidEnterBackground(UIApplication& app) {}
    virtual void applicationWillEnterForeground(UIApplication& app) {}
    virtual void applicationWillTerminate(UIApplication& app) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication& app) {}
    virtual bool applicationOpenURLOptions(UIApplication& app, const std::string& url, const Options& options) { return false; }
    virtual bool applicationOpenURLSourceApplicationAnnotation(UIApplication& app, const std::string& url,
                                                               const std::string& sourceApplication,
                                                               const fnd::Value& annotation) { return false; }
    virtual int64_t applicationSupportedInterfaceOrientationsForWindow(UIApplication& app, UIWindow* window) {
        return UIInterfaceOrientationMaskAll;
    }
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication& app, const fnd::Data& token) {}
};

class UIApplication {
public:
    static UIApplication& sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }
    void setKeyWindow(const std::shared_ptr<UIWindow>& w) { keyWindow_ = w; }
    int64_t applicationIconBadgeNumber = 0;

    // ---- the process entry's and the host's/test's controls ----
    // Makes the delegate from its class name through the class registry and delivers the
    // launch; false when no such class exists or it is not an application delegate.
    bool launch(const std::string& delegateClassName, const Options& options = fnd::Value(fnd::Dictionary{}));
    void deliverWillResignActive();
    void deliverDidBecomeActive();
    void deliverDidEnterBackground();
    void deliverWillEnterForeground();
    void deliverMemoryWarning();
    bool deliverOpenURL(const std::string& url, const Options& options = fnd::Value(fnd::Dictionary{}));
    // Delivers applicationWillTerminate once and stops the main run loop.
    void terminate();
    bool isTerminated() const { return terminated_; }
    void reset();  // forgets the delegate and windows (between tests)

private:
    std::shared_ptr<UIApplicationDelegate> delegate_;
    std::weak_ptr<UIWindow> keyWindow_;
    bool terminated_ = false;
};

// Starts the application with the delegate class and runs the main run loop until the
// application terminates. Returns 0, or 1 when the delegate class cannot be made.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

}  // namespace ui
