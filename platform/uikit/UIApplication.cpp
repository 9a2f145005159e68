/*
 * Plays the application object: it makes the delegate from a class name, passes life-cycle events
 * to it, answers URL requests from a list of schemes, turns the interface and announces the
 * keyboard. UIApplicationMain launches the delegate and then runs the main run loop, which
 * terminate stops. The state lives in one shared instance, which reset returns to its starting
 * values for the next test.
 */
#include "uikit/UIApplication.h"
#include "foundation/Ascii.h"
#include "foundation/CallRecord.h"

#include <algorithm>
#include <cctype>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Runtime.h"
#include "foundation/TestReset.h"
#include "uikit/UIScene.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace ui {

namespace {
bool isLandscape(int64_t o) { return o == UIInterfaceOrientationLandscapeLeft || o == UIInterfaceOrientationLandscapeRight; }

// URL schemes do not depend on case, so "HTTPS" and "https" must reach the lookup in
// openableSchemes as the same text.
std::string lowerScheme(const fnd::URL& url) { return fnd::ascii::lower(url.scheme()); }
}  // namespace

fnd::Value valueWithCGRect(CGRect r) {
    return fnd::Value(fnd::Dictionary{{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}});
}

// Reads the four keys that valueWithCGRect writes, so the two must change together. A member
// without a number counts as 0.
CGRect CGRectValue(const fnd::Value& v) {
    return CGRectMake(v["x"].numberOr(0), v["y"].numberOr(0), v["width"].numberOr(0), v["height"].numberOr(0));
}

UIApplication::UIApplication() : scene_(std::make_shared<UIWindowScene>()) {}

UIApplication& UIApplication::sharedApplication() {
    static UIApplication* app = new UIApplication();
    return *app;
}

bool UIApplication::launch(const std::string& delegateClassName, const Options& options) {
    auto obj = objc::Registry::shared().make(delegateClassName);
    // The cast gives null both for an unknown class name and for a class that is not a delegate. A
    // failed launch leaves any earlier delegate in place.
    auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(obj);
    if (!delegate) {
        fnd::NSLog("UIApplicationMain: no application delegate class named " + delegateClassName);
        return false;
    }
    delegate_ = delegate;
    // Cleared before the delegate is called, so that a terminate() made during the launch callback
    // still stands when UIApplicationMain checks for it.
    terminated_ = false;
    delegate_->applicationDidFinishLaunchingWithOptions(*this, options);
    return true;
}

// Without a delegate, before a launch or after reset, these events are dropped.
void UIApplication::deliverWillResignActive() { if (delegate_) delegate_->applicationWillResignActive(*this); }
void UIApplication::deliverDidBecomeActive() { if (delegate_) delegate_->applicationDidBecomeActive(*this); }
void UIApplication::deliverDidEnterBackground() { if (delegate_) delegate_->applicationDidEnterBackground(*this); }
void UIApplication::deliverWillEnterForeground() { if (delegate_) delegate_->applicationWillEnterForeground(*this); }
void UIApplication::deliverMemoryWarning() { if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this); }

bool UIApplication::deliverOpenURL(const std::string& url, const Options& options) {
    return delegate_ ? delegate_->applicationOpenURLOptions(*this, url, options) : false;
}

bool UIApplication::canOpenURL(const fnd::URL& url) {
    // Recorded before the answer is known, so refused queries are listed as well.
    fnd::recordCall(canOpenURLQueries_, url.absoluteString());
    std::string scheme = lowerScheme(url);
    return !scheme.empty() && openableSchemes.count(scheme) > 0;
}

void UIApplication::openURL(const fnd::URL& url, const Options& options, std::function<void(bool)> completion) {
    std::string scheme = lowerScheme(url);
    bool opened = !scheme.empty() && openableSchemes.count(scheme) > 0;
    fnd::recordCall(openURLRequests_, OpenURLRequest{url.absoluteString(), options, opened});
    // The completion is queued and does not run inside openURL, so the caller's own code finishes
    // first. The result is captured by value; a later change of openableSchemes does not alter it.
    if (completion) fnd::DispatchQueue::main()->async([completion = std::move(completion), opened] { completion(opened); });
}

std::vector<std::shared_ptr<UIScene>> UIApplication::connectedScenes() const {
    if (!sceneConnected_) return {};
    return {scene_};
}

int64_t UIApplication::supportedInterfaceOrientations() {
    if (!delegate_) return UIInterfaceOrientationMaskAll;
    // The delegate is handed a null window when there is no key window.
    return delegate_->applicationSupportedInterfaceOrientationsForWindow(*this, keyWindow().get());
}

void UIApplication::deviceDidTurn(int64_t deviceOrientation) {
    // Device and interface orientations share their numbers for the four upright ones
    // (device landscape left is interface landscape right); face up and down turn nothing.
    if (deviceOrientation < UIInterfaceOrientationPortrait || deviceOrientation > UIInterfaceOrientationLandscapeLeft) return;
    // The mask has one bit for each orientation, at the position of its number: orientation 3
    // tests the bit of value 8. The range check above keeps the shift small and positive.
    if (!(supportedInterfaceOrientations() & (int64_t{1} << deviceOrientation))) return;
    rotateInterfaceTo(deviceOrientation);
}

void UIApplication::rotateInterfaceTo(int64_t o) {
    if (o == statusBarOrientation_) return;
    // Width and height change places only between upright and sideways. A turn from one landscape
    // to the other, or from portrait to upside down, records the new orientation and stops there,
    // without telling the controllers.
    bool swap = isLandscape(o) != isLandscape(statusBarOrientation_);
    statusBarOrientation_ = o;
    if (!swap) return;
    auto& screen = UIScreen::mainScreen();
    CGRect b = screen.bounds();
    // A screen of 390 by 844 becomes 844 by 390. The screen is turned even when there is no key
    // window to resize.
    CGRect turned = CGRectMake(0, 0, b.height(), b.width());
    screen.setBounds(turned);
    auto window = keyWindow();
    if (!window) return;
    // The window and its root view take the size, then the root view controller hears of
    // it (so that what it sets on its view, such as a drawable size, stands).
    auto root = window->rootViewController();
    window->setFrame(turned);
    // A view that is not loaded yet is left alone, so that turning the device does not cause it to
    // load.
    if (root && root->isViewLoaded()) root->view()->setFrame(turned);
    // Each shown controller hears of it through one coordinator (presented ones after their
    // presenter, their views taking the window's size); then the window is laid out and the
    // transition runs.
    UIViewControllerTransitionCoordinator coordinator;
    for (auto vc = root; vc; vc = vc->presentedViewController()) {
        if (vc != root && vc->isViewLoaded()) vc->view()->setFrame(turned);
        vc->viewWillTransitionToSize(turned.size, &coordinator);
    }
    window->layoutIfNeeded();  // the new size is laid out as the transition runs
    // The coordinator is a local object, so what the controllers gave it has to run before this
    // method returns, and a pointer to it must not be kept beyond that.
    coordinator.runTransition();
}

void UIApplication::deliverKeyboardWillShow(double height) {
    CGRect screen = UIScreen::mainScreen().bounds();
    // The keyboard sits at the bottom edge over the full width: a height of 336 on a screen 844
    // high gives a frame from y 508 to 844.
    CGRect frame = CGRectMake(0, screen.height() - height, screen.width(), height);
    fnd::NotificationCenter::defaultCenter().post(UIKeyboardWillShowNotification, fnd::Value(),
                                                  fnd::Value(fnd::Dictionary{{UIKeyboardFrameEndUserInfoKey, valueWithCGRect(frame)}}));
}

void UIApplication::deliverKeyboardWillHide() {
    CGRect screen = UIScreen::mainScreen().bounds();
    // A hidden keyboard is a frame of no height at the bottom edge, so an observer that works out
    // the overlap with its view from this frame gets 0.
    CGRect frame = CGRectMake(0, screen.height(), screen.width(), 0);
    fnd::NotificationCenter::defaultCenter().post(UIKeyboardWillHideNotification, fnd::Value(),
                                                  fnd::Value(fnd::Dictionary{{UIKeyboardFrameEndUserInfoKey, valueWithCGRect(frame)}}));
}

void UIApplication::terminate() {
    if (!terminated_) {
        // Set before the delegate is told, so a terminate() called from its handler does not
        // notify it a second time. The run loop is asked to stop on each call.
        terminated_ = true;
        if (delegate_) delegate_->applicationWillTerminate(*this);
    }
    fnd::RunLoop::main().stop();
}

void UIApplication::registerForRemoteNotifications() {
    ++remoteRegistrations_;
    fnd::DispatchQueue::main()->async([this] {
        // The delegate and the token are read when the block runs, not when registration was asked
        // for, so a change made in between counts.
        if (delegate_) delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*this, remoteNotificationDeviceToken);
    });
}

void UIApplication::reset() {
    remoteRegistrations_ = 0;
    remoteNotificationDeviceToken = fnd::Data{std::vector<uint8_t>(32, 0xab)};
    // The delegate is let go without being told that the application terminates.
    delegate_.reset();
    keyWindow_.reset();
    terminated_ = false;
    applicationIconBadgeNumber = 0;
    statusBarOrientation_ = UIInterfaceOrientationPortrait;
    // A new scene object, so a scene still held from before is no longer the connected one.
    scene_ = std::make_shared<UIWindowScene>();
    sceneConnected_ = true;
    openableSchemes.clear();
    canOpenURLQueries_.clear();
    openURLRequests_.clear();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIApplication", [] {
    UIApplication::sharedApplication().reset();
});

int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName) {
    (void)argc;
    (void)argv;
    (void)principalClassName;
    auto& app = UIApplication::sharedApplication();
    if (!app.launch(delegateClassName ? delegateClassName : "")) return 1;
    // If the delegate terminated during launch, the stop came before the loop had begun, so the
    // loop is not entered and the result is still 0. Only a failed launch returns 1.
    if (!app.isTerminated()) fnd::RunLoop::main().run();
    return 0;
}

}  // namespace ui
