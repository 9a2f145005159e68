// LINE sign-in for the scripts: a login over the root view controller whose outcome reaches
// the scripts as onLineLoginResult, with the ID token or, for every failure, an empty one.
// Main thread; the login's completion may come on any thread (the callback queue takes it).

#include <string>

#include "app/ViewController.h"
#include "foundation/Log.h"
#include "services/LineLogin.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"

OBJC_CLASS_METHOD(PlatformUtils, "lineLogin", &PlatformUtils::lineLogin);

namespace {
constexpr const char* kOnLineLoginResult = "onLineLoginResult";
constexpr const char* kEmptyTokenResult = "{id_token:''}";
constexpr const char* kNoInstanceLog = "lineLogin: PlatformUtils is not set up yet; no login is started";

std::string tokenResult(const std::string& token) { return "{id_token:" + script::quoted(token) + "}"; }
}  // namespace

void PlatformUtils::lineLogin() {
    auto instance = getInstance();
    if (!instance) {
        fnd::NSLog(kNoInstanceLog);
        return;
    }
    LineLogin::getSharedInstance()->loginLineFromControllerCompleteWithError(
        instance->viewController(),
        [](LoginResultStatus status, const std::string& token, const std::string&, const std::string&) {
            std::string result = status == LoginResultStatus::Success ? tokenResult(token) : kEmptyTokenResult;
            callJSMethod(script::callback(script::kPlatformUtils, kOnLineLoginResult, {result}));
        });
}
