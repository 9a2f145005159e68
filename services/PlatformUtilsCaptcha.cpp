// The captcha checks for the scripts: each operation is passed on, unchanged, to the root view
// controller of the single instance, which runs the check and sends geetestSuccess or
// geetestFailure. Before the instance is set up there is no controller: the call is logged
// and does nothing. Main thread.

#include <string>

#include "app/ViewController.h"
#include "foundation/Log.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "startGeetest:lang:", &PlatformUtils::startGeetest);
OBJC_CLASS_METHOD(PlatformUtils, "destroyGeetest", &PlatformUtils::destroyGeetest);
OBJC_CLASS_METHOD(PlatformUtils, "startBotion:lang:params:", &PlatformUtils::startBotion);
OBJC_CLASS_METHOD(PlatformUtils, "destroyBotion", &PlatformUtils::destroyBotion);

namespace {
constexpr const char* kNotSetUpLog = "captcha: PlatformUtils is not set up yet; nothing is done: ";

template <typename Forward>
void toViewController(const char* operation, Forward forward) {
    auto instance = PlatformUtils::getInstance();
    auto controller = instance ? instance->viewController() : nullptr;
    if (!controller) {
        fnd::NSLog(std::string(kNotSetUpLog) + operation);
        return;
    }
    forward(*controller);
}
}  // namespace

void PlatformUtils::startGeetest(const std::string& captchaId, const std::string& lang) {
    toViewController("startGeetest:lang:", [&](ViewController& vc) { vc.startGeetest(captchaId, lang); });
}

void PlatformUtils::destroyGeetest() {
    toViewController("destroyGeetest", [](ViewController& vc) { vc.cancelGeetest(); });
}

void PlatformUtils::startBotion(const std::string& captchaId, const std::string& lang, const objc::Id& params) {
    toViewController("startBotion:lang:params:", [&](ViewController& vc) { vc.startBotion(captchaId, lang, params); });
}

void PlatformUtils::destroyBotion() {
    toViewController("destroyBotion", [](ViewController& vc) { vc.cancelBotion(); });
}
