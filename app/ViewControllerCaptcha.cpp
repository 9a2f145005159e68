// The captcha sessions of the root view controller: it starts and cancels the GeeTest and
// Botion checks for the scripts, is the delegate of both clients' sessions, and turns every
// result into geetestSuccess("<status>",`<result JSON>`) and every error, the player's close
// included, into geetestFailure(`<error JSON>`). Main thread; both clients report on the
// main queue.

#include <memory>
#include <optional>
#include <string>

#include "app/ViewController.h"
#include "foundation/Log.h"
#include "kits/CaptchaKits.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"

namespace {
constexpr const char* kGeetestSuccess = "geetestSuccess";
constexpr const char* kGeetestFailure = "geetestFailure";
constexpr const char* kApiServersKey = "apiServers";
constexpr const char* kStaticServersKey = "staticServers";
constexpr const char* kCodeKey = "code";
constexpr const char* kMsgKey = "msg";
constexpr const char* kDescKey = "desc";
constexpr const char* kResultLog = "captcha result: status ";
constexpr const char* kErrorLog = "captcha error: ";

// The result as compact JSON, or "" when it is absent or has no entries.
std::string resultJSON(const std::optional<fnd::Dictionary>& result) {
    if (!result || result->empty()) return "";
    return fnd::toJSON(fnd::Value(*result));
}

// {"code":..,"msg":..,"desc":..}, filled in that order up to the first value the error lacks.
fnd::Dictionary errorObject(const kits::CaptchaError& error) {
    fnd::Dictionary object;
    if (!error.code) return object;
    object[kCodeKey] = *error.code;
    if (!error.msg) return object;
    object[kMsgKey] = *error.msg;
    if (!error.desc) return object;
    object[kDescKey] = fnd::Value(*error.desc);
    return object;
}

// A server list is an array of texts; any other value leaves the client's default.
std::optional<fnd::Value> serverList(const char* key, const fnd::Value& value) {
    bool texts = value.isArray();
    if (texts)
        for (const auto& item : *value.array()) texts = texts && item.isString();
    if (texts) return value;
    fnd::NSLog(std::string("startBotion: ") + key + " is not an array of texts; the client's default servers stay");
    return std::nullopt;
}

void reportResult(const std::string& status, const std::optional<fnd::Dictionary>& result) {
    // The result carries the pass token, a secret: the log says only that it came, its
    // status and how long it is.
    const std::string json = resultJSON(result);
    fnd::NSLog(kResultLog + status + ", token " + std::to_string(json.size()) + " characters");
    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, kGeetestSuccess,
                                                 {script::quoted(status), script::templateLiteral(json)}));
}

void reportError(const kits::CaptchaError& error) {
    const fnd::Value object(errorObject(error));
    fnd::NSLog(kErrorLog + object.description());
    PlatformUtils::callJSMethod(
        script::callback(script::kPlatformUtils, kGeetestFailure, {script::templateLiteral(fnd::toJSON(object))}));
}
}  // namespace

void ViewController::startGeetest(const std::string& captchaId, const std::string& lang) {
    kits::CaptchaConfiguration configuration = kits::GeeTestClient::shared().defaultConfiguration();
    configuration.language = lang;
    // A start replaces the stored session; the one before is released without a cancel.
    captchaSession = kits::GeeTestSession::sessionWithCaptchaID(captchaId, configuration);
    captchaSession->delegate = std::static_pointer_cast<ViewController>(shared_from_this());
    captchaSession->verify();
}

void ViewController::cancelGeetest() {
    if (captchaSession) captchaSession->cancel();
}

void ViewController::startBotion(const std::string& captchaId, const std::string& lang, const fnd::Value& params) {
    kits::CaptchaConfiguration configuration = kits::BotionClient::shared().defaultConfiguration();
    configuration.language = lang;
    // Parameters that are not a JSON object leave the client's own servers.
    if (const std::string* text = params.string()) {
        if (auto parsed = fnd::parseJSON(*text); parsed && parsed->isDictionary()) {
            const fnd::Dictionary& object = *parsed->dictionary();
            if (auto it = object.find(kApiServersKey); it != object.end()) configuration.apiServers = serverList(kApiServersKey, it->second);
            if (auto it = object.find(kStaticServersKey); it != object.end())
                configuration.staticServers = serverList(kStaticServersKey, it->second);
        }
    }
    botionSession = kits::BotionSession::sessionWithCaptchaID(captchaId, configuration);
    botionSession->delegate = std::static_pointer_cast<ViewController>(shared_from_this());
    botionSession->verify();
}

void ViewController::cancelBotion() {
    if (botionSession) botionSession->cancel();
}

void ViewController::geetestSessionDidReceive(kits::GeeTestSession&, const std::string& status,
                                              const std::optional<fnd::Dictionary>& result) {
    reportResult(status, result);
}

void ViewController::geetestSessionDidReceiveError(kits::GeeTestSession&, const kits::CaptchaError& error) {
    reportError(error);
}

void ViewController::botionSessionDidReceive(kits::BotionSession&, const std::string& status,
                                             const std::optional<fnd::Dictionary>& result) {
    reportResult(status, result);
}

void ViewController::botionSessionDidReceiveError(kits::BotionSession&, const kits::CaptchaError& error) {
    reportError(error);
}
