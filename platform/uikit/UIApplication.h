#pragma once
// The shared application, its delegate protocol and UIApplicationMain. Lifecycle events are
// delivered by the host or by a test through the deliver* controls, on the main thread,
// exactly as the platform would call the delegate. The application also keeps the
// interface (status-bar) orientation, which follows a turn of the device only where the
// delegate's orientation mask for the key window allows it, its connected window scene,
// posts the keyboard's will-show and will-hide notifications, and hands links to the other
// apps installed on the device (which ones there are is a test control).

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/URL.h"
#include "foundation/Value.h"
#include "uikit/Geometry.h"

namespace ui {

class UIWindow;
class UIApplication;
class UIScene;
class UIWindowScene;

// Interface orientations; the mask of one is 1 << its value.
enum : int64_t {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4,
};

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
// The link to the app's own page in the settings app.
inline constexpr const char* UIApplicationOpenSettingsURLString = "app-settings:";

// The keyboard's notifications; the end frame is a rectangle value in the user info.
inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
// A rectangle as a property-list value ({"x", "y", "width", "height"}) and back; a value
// that is not such a dictionary gives the empty rectangle.
fnd::Value valueWithCGRect(CGRect rect);
CGRect CGRectValue(const fnd::Value& value);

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

    // ---- orientation and scenes ----
    int64_t statusBarOrientation() const { return statusBarOrientation_; }
    // The connected scenes, the window scene first.
    std::vector<std::shared_ptr<UIScene>> connectedScenes() const;
    std::shared_ptr<UIWindowScene> windowScene() const { return scene_; }
    // The delegate's mask for the key window; all orientations without a delegate.
    int64_t supportedInterfaceOrientations();
    // The platform's own: a device turn, and the interface turning (the screen's bounds swap
    // between portrait and landscape, the key window, its root view and the views presented
    // over it take the new size, every shown controller hears of it through one transition
    // coordinator, the window is laid out, then the coordinator's blocks run).
    void deviceDidTurn(int64_t deviceOrientation);
    void rotateInterfaceTo(int64_t interfaceOrientation);

    // ---- links to other apps ----
    // Whether an installed app takes the link (its scheme, in any case, is an openable one).
    bool canOpenURL(const fnd::URL& url);
    // Hands the link to the app that takes it; the completion, if any, hears on the main
    // queue whether one did.
    void openURL(const fnd::URL& url, const Options& options, std::function<void(bool)> completion = nullptr);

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
    // The keyboard will show with the height in points at the bottom of the screen / will hide.
    void deliverKeyboardWillShow(double height);
    void deliverKeyboardWillHide();
    // No scene at all (connectedScenes is empty) / the window scene back.
    void setSceneConnected(bool connected) { sceneConnected_ = connected; }
    // Delivers applicationWillTerminate once and stops the main run loop.
    void terminate();
    bool isTerminated() const { return terminated_; }
    void reset();  // forgets the delegate and windows (between tests)

    // ---- test controls: other apps ----
    // The schemes (lower case, without ":") that installed apps take; none at first.
    std::set<std::string> openableSchemes;
    struct OpenURLRequest {
        std::string url;
        Options options;
        bool opened = false;  // an installed app took it
    };
    // The links asked about with canOpenURL, and those handed to openURL, in order.
    const std::vector<std::string>& canOpenURLQueries() const { return canOpenURLQueries_; }
    const std::vector<OpenURLRequest>& openURLRequests() const { return openURLRequests_; }

private:
    UIApplication();
    std::shared_ptr<UIApplicationDelegate> delegate_;
    std::weak_ptr<UIWindow> keyWindow_;
    bool terminated_ = false;
    int64_t statusBarOrientation_ = UIInterfaceOrientationPortrait;
    std::shared_ptr<UIWindowScene> scene_;
    bool sceneConnected_ = true;
    std::vector<std::string> canOpenURLQueries_;
    std::vector<OpenURLRequest> openURLRequests_;
};

// Starts the application with the delegate class and runs the main run loop until the
// application terminates. Returns 0, or 1 when the delegate class cannot be made.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

}  // namespace ui
