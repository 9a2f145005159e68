// Google and Facebook sign-in and the Facebook link share for the scripts. The sign-ins are
// passed on through the application delegate to the root view controller, which does the work
// and answers the scripts; the share shows the Facebook share dialog over the root view
// controller with the single instance as its delegate, whose outcome is only logged.
// Main thread; the dialog's delegate calls come where the Facebook client makes them.

#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "kits/SignInKits.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "googleLogin", &PlatformUtils::googleLogin);
OBJC_CLASS_METHOD(PlatformUtils, "googleLogout", &PlatformUtils::googleLogout);
OBJC_CLASS_METHOD(PlatformUtils, "facebookLogin", &PlatformUtils::facebookLogin);
OBJC_CLASS_METHOD(PlatformUtils, "facebookLogout", &PlatformUtils::facebookLogout);
OBJC_CLASS_METHOD(PlatformUtils, "facebookShare:", &PlatformUtils::facebookShare);

namespace {
constexpr const char* kShareLog = "fbshare:";
constexpr const char* kShareResultsLog = "--fbshareresults:";
constexpr const char* kShareErrorLog = "--fbshareerror";
constexpr const char* kShareCancelLog = "--fbsharecancel";
constexpr const char* kNoDelegateLog = "sign-in: the application delegate is not an AppDelegate; nothing is done";
constexpr const char* kNoInstanceLog = "facebookShare: PlatformUtils is not set up yet; nothing is shared";

template <typename Forward>
void toAppDelegate(Forward forward) {
    auto app = AppDelegate::shared();
    if (!app) {
        fnd::NSLog(kNoDelegateLog);
        return;
    }
    forward(*app);
}
}  // namespace

void PlatformUtils::googleLogin() { toAppDelegate([](AppDelegate& app) { app.googleLogin(); }); }
void PlatformUtils::googleLogout() { toAppDelegate([](AppDelegate& app) { app.googleLogout(); }); }
void PlatformUtils::facebookLogin() { toAppDelegate([](AppDelegate& app) { app.facebookLogin(); }); }
void PlatformUtils::facebookLogout() { toAppDelegate([](AppDelegate& app) { app.facebookLogout(); }); }

void PlatformUtils::facebookShare(const std::string& link) {
    fnd::NSLog(kShareLog + link);
    auto instance = getInstance();
    if (!instance) {
        fnd::NSLog(kNoInstanceLog);
        return;
    }
    instance->facebookShare1(link);
}

void PlatformUtils::facebookShare1(const std::string& link) {
    fnd::NSLog(kShareLog + link);
    kits::FacebookShareLinkContent content;
    content.contentURL = fnd::URL::URLWithString(link);
    std::weak_ptr<PlatformUtils> weak = shared_from_this();
    kits::FacebookSharingDelegate delegate;
    delegate.didCompleteWithResults = [weak](const fnd::Value& results) {
        if (auto self = weak.lock()) self->sharerDidCompleteWithResults(results);
    };
    delegate.didFailWithError = [weak](const std::string& error) {
        if (auto self = weak.lock()) self->sharerDidFailWithError(error);
    };
    delegate.didCancel = [weak] {
        if (auto self = weak.lock()) self->sharerDidCancel();
    };
    kits::FacebookShareDialog::showFromViewController(viewController(), content, std::move(delegate));
}

void PlatformUtils::sharerDidCompleteWithResults(const fnd::Value& results) {
    fnd::NSLog(kShareResultsLog + results.description());
}

// The error itself is not logged.
void PlatformUtils::sharerDidFailWithError(const std::string&) { fnd::NSLog(kShareErrorLog); }

void PlatformUtils::sharerDidCancel() { fnd::NSLog(kShareCancelLog); }
