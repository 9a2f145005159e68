// The push client's registration, set-up, identifier requests and notification relays
// (its shared instance and device-token hand-over are with the other clients).

#include <utility>

#include "foundation/Log.h"
#include "kits/OutsideKits.h"
#include "uikit/UIApplication.h"
#include "uikit/UNUserNotificationCenter.h"

namespace kits {

namespace {
// Stands as the notification centre's delegate and hands every call to the app's delegate.
class NotificationRelay : public ui::UNUserNotificationCenterDelegate {
public:
    explicit NotificationRelay(PushClientDelegate app) : app_(std::move(app)) {}
    void userNotificationCenterWillPresentNotification(ui::UNUserNotificationCenter& center, const ui::UNNotification& n,
                                                       std::function<void(int64_t)> completion) override {
        // The completion moves on to the app's member, which then decides when to run it; the
        // relay itself does not call it.
        if (app_.willPresentNotification) app_.willPresentNotification(center, n, std::move(completion));
    }
    void userNotificationCenterDidReceiveNotificationResponse(ui::UNUserNotificationCenter& center,
                                                              const ui::UNNotificationResponse& r,
                                                              std::function<void()> completion) override {
        if (app_.didReceiveNotificationResponse) app_.didReceiveNotificationResponse(center, r, std::move(completion));
    }
    void userNotificationCenterOpenSettingsForNotification(ui::UNUserNotificationCenter& center,
                                                           const ui::UNNotification* n) override {
        if (app_.openSettingsForNotification) app_.openSettingsForNotification(center, n);
    }

private:
    // Held by value, so the app's functions live as long as the relay does.
    PushClientDelegate app_;
};
}  // namespace

// Installs the relay first and then asks for permission, so the app's delegate is in place before
// the player answers. With types 7 and a grant, the records read "register types 7",
// "authorization granted", "registerForRemoteNotifications"; a refusal ends after "authorization
// refused".
void PushClient::registerForRemoteNotificationConfig(const PushRegisterEntity& entity, PushClientDelegate delegate) {
    record("register types " + std::to_string(entity.types));
    auto& center = ui::UNUserNotificationCenter::currentNotificationCenter();
    // The client keeps its own reference so that reset can recognise this relay. Registering again
    // replaces it with one for the new delegate.
    relay_ = std::make_shared<NotificationRelay>(std::move(delegate));
    center.setDelegate(relay_);
    // The callback captures this, so the client must outlive the player's answer; the shared
    // instance does.
    center.requestAuthorizationWithOptions(entity.types, [this](bool granted, const std::string&) {
        record(std::string("authorization ") + (granted ? "granted" : "refused"));
        if (!granted) return;
        record("registerForRemoteNotifications");
        ui::UIApplication::sharedApplication().registerForRemoteNotifications();
    });
}

void PushClient::setDebugMode() {
    debugMode_ = true;
    record("debug");
}

void PushClient::setupWithOption(const fnd::Value&, const std::string& appKey, const std::string& channel,
                                 bool apsForProduction, const fnd::Value& advertisingIdentifier) {
    record("setup " + appKey + " channel " + channel + " production " + (apsForProduction ? "1" : "0") + " idfa " +
           (advertisingIdentifier.isNull() ? "none" : advertisingIdentifier.description()));
}

// Holds the handler until answerRegistrationIDRequests runs, even when an identifier is already
// known. An empty handler is recorded but not held, so it does not count as pending.
void PushClient::registrationIDCompletionHandler(RegistrationIDHandler handler) {
    record("registrationID request");
    if (handler) pending_.push_back(std::move(handler));
}

void PushClient::handleRemoteNotification(const fnd::Value& userInfo) {
    record("handleRemoteNotification " + fnd::toJSON(userInfo));
    fnd::NSLog("push: remote notification handled: " + fnd::toJSON(userInfo));
}

void PushClient::answerRegistrationIDRequests(int32_t resCode, const std::string& registrationID) {
    // A failing code leaves any earlier identifier in place.
    if (resCode == 0) registrationID_ = registrationID;
    // The handlers run right here, so the list is taken out first. A handler that asks again joins
    // the emptied pending_ and waits for the next answer instead of growing the list being walked.
    auto handlers = std::move(pending_);
    pending_.clear();
    // The identifier is passed on only with code 0: an answer of 5 with "abc" reaches the handlers
    // as 5 and an empty text.
    for (auto& h : handlers) h(resCode, resCode == 0 ? registrationID : std::string());
}

void PushClient::reset() {
    RecordingClient::reset();
    token_ = {};
    debugMode_ = false;
    registrationID_.clear();
    pending_.clear();
    // The centre's delegate is removed only while it is still this relay, so one installed by
    // other code stays. The check has to come before relay_ is released, as it compares against
    // it.
    if (relay_ && ui::UNUserNotificationCenter::currentNotificationCenter().delegate() == relay_)
        ui::UNUserNotificationCenter::currentNotificationCenter().setDelegate(nullptr);
    relay_.reset();
}

}  // namespace kits
