// Exceptions caught in the scripts, reported to the crash reporter as events with the
// script's stack and a metadata section, and the device-risk token of the captcha kit.
// Main thread; the event callback runs where the crash reporter runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "kits/DeviceRiskClient.h"
#include "kits/OutsideKits.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "logException:msg:stack:customData:", &PlatformUtils::logExceptionMsgStackCustomData);
OBJC_CLASS_METHOD(PlatformUtils, "getgeeGuardToken:data:", &PlatformUtils::getgeeGuardTokenData);

namespace {
constexpr const char* kExceptionName = "JSException";
constexpr const char* kMetadataSection = "CustomMetadata";
constexpr const char* kSiteCodeKey = "siteCode";
constexpr const char* kTokenLog = "GeeToken: received, ";
constexpr const char* kTokenLengthLog = " characters";
constexpr const char* kNoReceiptLog = "获取设备风险令牌失败：未能取得回执，请确认该 appId 是否已在设备风险客户端注册：";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

// {"siteCode":"<site code>"[,<fragment>]}. The site code is written as a JSON string; the
// fragment is the scripts' own members, pasted in as they come.
std::string metadataText(const std::string& fragment) {
    fnd::Value siteCode = PlatformUtils::getInfoValue(kSiteCodeKey);
    std::string text = "{\"" + std::string(kSiteCodeKey) + "\":" + fnd::toJSON(fnd::Value(siteCode.isString() ? *siteCode.string() : siteCode.description()));
    if (!fragment.empty()) text += "," + fragment;
    return text + "}";
}
}  // namespace

void PlatformUtils::logExceptionMsgStackCustomData(const objc::Id&, const std::string& message, const objc::Id& stack,
                                                   const objc::Id& customData) {
    kits::CrashException exception{kExceptionName, message, fnd::Value()};
    std::vector<std::string> frames = stack.isNull() ? std::vector<std::string>{} : lines(stack.isString() ? *stack.string() : stack.description());
    std::string fragment = customData.isString() ? *customData.string() : customData.isNull() ? "" : customData.description();
    kits::CrashReporter::shared().notify(exception, [message, frames, fragment](kits::CrashEvent& event) {
        event.context = message;
        std::vector<kits::CrashStackFrame> trace;
        for (const auto& line : frames) trace.push_back(kits::CrashStackFrame{line, ""});
        if (!event.errors.empty()) event.errors.front().stacktrace = std::move(trace);
        std::optional<fnd::Value> metadata = fnd::parseJSON(metadataText(fragment));
        event.addMetadataSection(kMetadataSection, metadata.value_or(fnd::Value()));
        return true;
    });
}

std::string PlatformUtils::getgeeGuardTokenData(const std::string& appId, const std::string& data) {
    std::vector<uint8_t> bytes(data.begin(), data.end());
    auto receipt = kits::DeviceRiskClient::fetchReceipt(appId, bytes);
    if (!receipt) {
        fnd::NSLog(kNoReceiptLog + appId);
        return "";
    }
    // The token is a secret: only its length goes to the log.
    fnd::NSLog(kTokenLog + std::to_string(receipt->token.size()) + kTokenLengthLog);
    return receipt->token;
}
