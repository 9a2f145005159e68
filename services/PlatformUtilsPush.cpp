// Push notifications: registration with the push client at set-up (only when "isAbroad" is
// "1"), the registration identifier for the scripts (callback onCompletePushId and
// getMTPushID), and the notification centre's calls relayed by the client: notifications
// arriving in the foreground are shown as alerts, pushed ones are handed to the client.
// Main thread, except the identifier completion, which runs where the client runs it.

#include <memory>

#include "foundation/Log.h"
#include "kits/OutsideKits.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UNUserNotificationCenter.h"

OBJC_CLASS_METHOD(PlatformUtils, "getMTPushID", &PlatformUtils::getMTPushID);

namespace {
constexpr const char* kIsAbroadKey = "isAbroad";
constexpr const char* kAppKeyKey = "mtpushAppKey";
constexpr const char* kSiteCodeKey = "siteCode";
constexpr const char* kDebugSiteCode = "317";
constexpr const char* kChannel = "12345";
constexpr bool kProduction = true;
constexpr const char* kPushIdCallback = "onCompletePushId";
constexpr const char* kPushIdLog = "getMTPushID : ";
constexpr const char* kPushIdFailLog = "getmtpushfail:";
constexpr const char* kPushIdSuccessLog = "getmtpushsuc:";
// Sound, alert and the in-app notification settings button.
constexpr int64_t kNotificationTypes = ui::UNAuthorizationOptionSound | ui::UNAuthorizationOptionAlert |
                                       ui::UNAuthorizationOptionProvidesAppNotificationSettings;

// Matches only a value held as text: a missing value or one of another type is no match, so an
// "isAbroad" stored as the number 1 leaves push off.
bool infoTextIs(const char* key, const char* text) {
    fnd::Value v = PlatformUtils::getInfoValue(key);
    return v.isString() && *v.string() == text;
}

// registerPushService and getMTPushID both ask this before they touch the shared client, so with
// the switch off neither of them calls it. The setting is read afresh on each call.
bool pushServiceOn() { return infoTextIs(kIsAbroadKey, "1"); }

// A remote notification's payload goes to the client; the app's own (local) ones do not.
void handOverPayload(const ui::UNNotification& notification) {
    const fnd::Value& userInfo = notification.request.content.userInfo;
    // A notification without a trigger casts to null and is skipped, just like one whose trigger
    // is of another kind.
    if (std::dynamic_pointer_cast<ui::UNPushNotificationTrigger>(notification.request.trigger))
        kits::PushClient::shared().handleRemoteNotification(userInfo);
}
}  // namespace

void PlatformUtils::registerPushService(const fnd::Value& launchOptions) {
    if (!pushServiceOn()) return;
    auto& client = kits::PushClient::shared();
    // The client may keep these handlers longer than this instance lives, so they hold it weakly
    // and lock it only for the length of a call. weak_from_this gives an empty pointer unless a
    // shared_ptr already owns the instance, and the handlers would then stay silent.
    std::weak_ptr<PlatformUtils> weak = weak_from_this();
    kits::PushClientDelegate delegate;
    delegate.willPresentNotification = [weak](ui::UNUserNotificationCenter& c, const ui::UNNotification& n,
                                              std::function<void(int64_t)> done) {
        if (auto self = weak.lock()) self->pushNotificationCenterWillPresentNotification(c, n, std::move(done));
    };
    delegate.didReceiveNotificationResponse = [weak](ui::UNUserNotificationCenter& c, const ui::UNNotificationResponse& r,
                                                     std::function<void()> done) {
        if (auto self = weak.lock()) self->pushNotificationCenterDidReceiveNotificationResponse(c, r, std::move(done));
    };
    delegate.openSettingsForNotification = [weak](ui::UNUserNotificationCenter& c, const ui::UNNotification* n) {
        if (auto self = weak.lock()) self->pushNotificationCenterOpenSettingsForNotification(c, n);
    };
    // The delegate is moved away here, so its handlers must all be set before this call.
    client.registerForRemoteNotificationConfig(kits::PushRegisterEntity{kNotificationTypes}, std::move(delegate));

    if (infoTextIs(kSiteCodeKey, kDebugSiteCode)) client.setDebugMode();

    // An app key that is not text is turned into text by description() rather than refused, so
    // set-up goes on whatever type the setting has.
    fnd::Value appKey = getInfoValue(kAppKeyKey);
    client.setupWithOption(launchOptions, appKey.isString() ? *appKey.string() : appKey.description(), kChannel,
                           kProduction, fnd::Value());

    client.registrationIDCompletionHandler([weak](int32_t resCode, const std::string& registrationID) {
        // Any code but 0 is logged and ends here, so the scripts get no onCompletePushId call on
        // failure.
        if (resCode != 0) {
            fnd::NSLog(kPushIdFailLog + std::to_string(resCode));
            return;
        }
        fnd::NSLog(kPushIdSuccessLog + registrationID);
        // The identifier is logged even when the instance is gone, but the script call needs the
        // instance. quoted() keeps the identifier one string in the script text: ab12 gives the
        // arguments ("ab12",1), and the final true adds the semicolon.
        if (auto self = weak.lock())
            self->callJSMethodOnInstance(script::callback(script::kPlatformUtils, kPushIdCallback,
                                                          {script::quoted(registrationID), script::number(1)}, true));
    });
}

// Gives an empty text when push is off, otherwise whatever identifier the client holds at this
// moment. The log line is written in both cases.
std::string PlatformUtils::getMTPushID() {
    std::string id = pushServiceOn() ? kits::PushClient::shared().registrationID() : std::string();
    fnd::NSLog(kPushIdLog + id);
    return id;
}

void PlatformUtils::pushNotificationCenterWillPresentNotification(ui::UNUserNotificationCenter&,
                                                                  const ui::UNNotification& notification,
                                                                  std::function<void(int64_t)> completionHandler) {
    handOverPayload(notification);
    // Only the alert option is passed back, so no sound is asked for in the foreground although
    // the registration includes it. Calling an empty std::function would throw, hence the test.
    if (completionHandler) completionHandler(ui::UNNotificationPresentationOptionAlert);
}

void PlatformUtils::pushNotificationCenterDidReceiveNotificationResponse(ui::UNUserNotificationCenter&,
                                                                         const ui::UNNotificationResponse& response,
                                                                         std::function<void()> completionHandler) {
    handOverPayload(response.notification);
    // Called after the payload has been handed over, because the system takes this call as the
    // sign that the app has finished with the response.
    if (completionHandler) completionHandler();
}

// The registration asks for the in-app settings button, so this call can arrive; it is accepted
// and opens nothing.
void PlatformUtils::pushNotificationCenterOpenSettingsForNotification(ui::UNUserNotificationCenter&, const ui::UNNotification*) {}
