// Identity verification for the scripts: the kit's device meta information, and a
// verification run from a transparent container screen over the game, whose outcome comes
// back as zavCompleted or zavInterrupted with the result code and the extra information as
// compact JSON. Main thread.

#include <cmath>
#include <memory>
#include <string>

#include "foundation/Log.h"
#include "kits/IdentityKit.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "services/ZolozkitViewController.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"

OBJC_CLASS_METHOD(PlatformUtils, "getZavMetaInfo", &PlatformUtils::getZavMetaInfo);
OBJC_CLASS_METHOD(PlatformUtils, "initZav:rsaPubKey:locale:", &PlatformUtils::initZavRsaPubKeyLocale);

namespace {
constexpr const char* kCompleted = "zavCompleted";
constexpr const char* kInterrupted = "zavInterrupted";
constexpr const char* kNoWindowLog = "Zoloz: no window to show the verification from";
// The result code of a verification the app ends before the kit starts: a setting is missing.
constexpr const char* kMissingSettingCode = "-1";
constexpr const char* kMissingSettingLog = "Zoloz: the verification is not started; missing: ";

// Whether the value can be written as JSON text: a dictionary or array of texts, numbers,
// booleans and nulls (no data, no dates, finite numbers only).
bool jsonWritable(const fnd::Value& v, bool top = true) {
    switch (v.kind()) {
        case fnd::Value::Kind::Dictionary:
            for (const auto& [key, member] : *v.dictionary())
                if (!jsonWritable(member, false)) return false;
            return true;
        case fnd::Value::Kind::Array:
            for (const auto& member : *v.array())
                if (!jsonWritable(member, false)) return false;
            return true;
        case fnd::Value::Kind::Data:
        case fnd::Value::Kind::Date: return false;
        case fnd::Value::Kind::Real: return !top && std::isfinite(v.numberOr());
        default: return !top;
    }
}

std::string extraInformationText(const kits::IdentityResponse& response) {
    if (!response.extInfo || !jsonWritable(*response.extInfo)) return "";
    return fnd::toJSON(*response.extInfo);
}
}  // namespace

std::string PlatformUtils::getZavMetaInfo() { return kits::IdentityKit::getMetaInfo(); }

void PlatformUtils::initZavRsaPubKeyLocale(const std::string& clientCfg, const std::string& publicKey,
                                           const std::string& locale) {
    auto report = [](bool completed, const kits::IdentityResponse& response) {
        callJSMethod(script::callback(script::kPlatformUtilsOptional, completed ? kCompleted : kInterrupted,
                                      {script::quoted(response.retCode), script::templateLiteral(extraInformationText(response))}));
    };
    // The kit needs all four settings: without one the request ends here, interrupted.
    std::string missing;
    if (!ZolozkitViewController::lookAndFeelArchivePath()) missing += " UIConfig.zip";
    if (publicKey.empty()) missing += " public key";
    if (locale.empty()) missing += " locale";
    if (!missing.empty()) {
        fnd::NSLog(kMissingSettingLog + missing.substr(1));
        report(false, kits::IdentityResponse{kMissingSettingCode, std::nullopt});
        return;
    }
    auto controller = std::make_shared<ZolozkitViewController>();
    controller->clientCfg = clientCfg;
    controller->bizCfg = {{kits::kIdentityPublicKey, fnd::Value(publicKey)}, {kits::kIdentityLocale, fnd::Value(locale)}};
    controller->resultBlock = report;
    auto nav = std::make_shared<ui::UINavigationController>();
    nav->modalPresentationStyle = ui::UIModalPresentationOverFullScreen;
    nav->viewControllers.push_back(controller);
    controller->navigationController = nav;

    auto window = ui::UIApplication::sharedApplication().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) {
        fnd::NSLog(kNoWindowLog);
        return;
    }
    root->presentViewController(nav, false);
}
