// Handing the player over to other apps for the scripts: WeChat, Alipay, a QQ chat, the
// link of an outside app by type, and the first usable link of a list. Each asks the
// application whether an installed app takes a link before it opens it; when none does,
// most tell the player with the one-button message. Main thread; no state.

#include <optional>
#include <string>

#include "foundation/Log.h"
#include "foundation/URL.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIApplication.h"

OBJC_CLASS_METHOD(PlatformUtils, "wxOpen", &PlatformUtils::wxOpen);
OBJC_CLASS_METHOD(PlatformUtils, "alipayOpen", &PlatformUtils::alipayOpen);
OBJC_CLASS_METHOD(PlatformUtils, "isAliPayInstalled", &PlatformUtils::isAliPayInstalled);
OBJC_CLASS_METHOD(PlatformUtils, "contactQQ:", &PlatformUtils::contactQQ);
OBJC_CLASS_METHOD(PlatformUtils, "openAPP:imId:url:", &PlatformUtils::openAPPImIdUrl);
OBJC_CLASS_METHOD(PlatformUtils, "findUsOpenUrl:", &PlatformUtils::findUsOpenUrl);

namespace {
constexpr const char* kWeChatLink = "weixin://";
constexpr const char* kAlipayLink = "alipays://";
constexpr const char* kQQLink = "mqq://";
constexpr const char* kQQChatLinkHead = "mqq://im/chat?chat_type=wpa&uin=";
constexpr const char* kQQChatLinkTail = "&version=1&src_type=web";

constexpr const char* kNotFoundWeChatTextKey = "not_found_wechat";
constexpr const char* kNotFoundAlipayTextKey = "not_found_alipay";
constexpr const char* kNotFoundQQTextKey = "not_found_qq";

constexpr const char* kQQAppType = "1";
constexpr const char* kWeChatAppType = "2";
constexpr const char* kOpenAppCallback = "openAppCallback";

constexpr const char* kEmptyLinkListLog = "jsonString为空了！～～";
constexpr const char* kNotJSONLog = "findUsOpenUrl: the text is not JSON; nothing is opened";
constexpr const char* kNotALinkListLog = "findUsOpenUrl: not a JSON array of links; nothing is opened";
constexpr const char* kNotALinkLog = "findUsOpenUrl: a list element is not a text; it is skipped";
constexpr const char* kBadQQChatLinkLog = "contactQQ: the number does not make a chat link; nothing is opened: ";

std::optional<fnd::URL> urlFrom(const std::string& text) { return fnd::URL::URLWithString(text); }

bool canOpen(const std::optional<fnd::URL>& url) {
    return url && ui::UIApplication::sharedApplication().canOpenURL(*url);
}

void open(const fnd::URL& url) {
    ui::UIApplication::sharedApplication().openURL(url, fnd::Value(fnd::Dictionary{}));
}

// Opens the link when an installed app takes it; a text that makes no URL is a link that
// cannot be opened.
bool openIfPossible(const std::string& text) {
    auto url = urlFrom(text);
    if (!canOpen(url)) return false;
    open(*url);
    return true;
}

void showNotFound(const char* key) { PlatformUtils::showMsg(PlatformUtils::i18nText(key)); }
}  // namespace

void PlatformUtils::wxOpen() {
    if (!openIfPossible(kWeChatLink)) showNotFound(kNotFoundWeChatTextKey);
}

void PlatformUtils::alipayOpen() {
    if (!openIfPossible(kAlipayLink)) showNotFound(kNotFoundAlipayTextKey);
}

bool PlatformUtils::isAliPayInstalled() { return canOpen(urlFrom(kAlipayLink)); }

void PlatformUtils::contactQQ(const objc::Id& number) {
    if (!canOpen(urlFrom(kQQLink))) {
        showNotFound(kNotFoundQQTextKey);
        return;
    }
    // The number goes into the link as the scripts gave it; the chat link itself is not
    // asked about.
    std::string link = kQQChatLinkHead + (number.isNull() ? std::string("(null)") : number.description()) + kQQChatLinkTail;
    if (auto url = urlFrom(link)) open(*url);
    else fnd::NSLog(kBadQQChatLinkLog + link);
}

void PlatformUtils::openAPPImIdUrl(const std::string& type, const objc::Id& imId, const std::string& link) {
    (void)imId;
    const char* key = type == kQQAppType ? kNotFoundQQTextKey : type == kWeChatAppType ? kNotFoundWeChatTextKey : nullptr;
    if (openIfPossible(link)) return;
    if (key) showNotFound(key);
    callJSMethod(script::callback(script::kPlatformUtils, kOpenAppCallback, {script::quoted(type)}));
}

void PlatformUtils::findUsOpenUrl(const std::string& json) {
    if (json.empty()) {
        fnd::NSLog(kEmptyLinkListLog);
        return;
    }
    auto parsed = fnd::parseJSON(json);
    if (!parsed) {
        fnd::NSLog(kNotJSONLog);
        return;
    }
    const fnd::Array* links = parsed->array();
    if (!links) {
        fnd::NSLog(kNotALinkListLog);
        return;
    }
    for (const fnd::Value& element : *links) {
        const std::string* text = element.string();
        if (!text) {
            fnd::NSLog(kNotALinkLog);
            continue;
        }
        if (openIfPossible(*text)) return;
    }
}
