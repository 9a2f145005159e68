#include "uikit/UIApplication.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Runtime.h"
#include "uikit/UIWindow.h"

namespace ui {

UIApplication& UIApplication::sharedApplication() {
    static UIApplication* app = new UIApplication();
    return *app;
}

bool UIApplication::launch(const std::string& delegateClassName, const Options& options) {
    auto obj = objc::Registry::shared().make(delegateClassName);
    auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(obj);
    if (!delegate) {
        fnd::NSLog("UIApplicationMain: no application delegate class named " + delegateClassName);
        return false;
    }
    delegate_ = delegate;
    terminated_ = false;
    delegate_->applicationDidFinishLaunchingWithOptions(*this, options);
    return true;
}

void UIApplication::deliverWillResignActive() { if (delegate_) delegate_->applicationWillResignActive(*this); }
void UIApplication::deliverDidBecomeActive() { if (delegate_) delegate_->applicationDidBecomeActive(*this); }
void UIApplication::deliverDidEnterBackground() { if (delegate_) delegate_->applicationDidEnterBackground(*this); }
void UIApplication::deliverWillEnterForeground() { if (delegate_) delegate_->applicationWillEnterForeground(*this); }
void UIApplication::deliverMemoryWarning() { if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this); }

bool UIApplication::deliverOpenURL(const std::string& url, const Options& options) {
    return delegate_ ? delegate_->applicationOpenURLOptions(*this, url, options) : false;
}

void UIApplication::terminate() {
    if (!terminated_) {
        terminated_ = true;
        if (delegate_) delegate_->applicationWillTerminate(*this);
    }
    fnd::RunLoop::main().stop();
}

void UIApplication::reset() {
    delegate_.reset();
    keyWindow_.reset();
    terminated_ = false;
    applicationIconBadgeNumber = 0;
}

int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName) {
    (void)argc;
    (void)argv;
    (void)principalClassName;
    auto& app = UIApplication::sharedApplication();
    if (!app.launch(delegateClassName ? delegateClassName : "")) return 1;
    if (!app.isTerminated()) fnd::RunLoop::main().run();
    return 0;
}

}  // namespace ui
