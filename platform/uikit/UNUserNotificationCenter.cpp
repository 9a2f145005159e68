/*
 * Stands in for the notification centre: it records what the app asks for and passes
 * notifications, responses and settings requests to the delegate. The delegate's answers come back
 * through callbacks that update the records. Without a delegate, deliveries do nothing.
 */
#include "uikit/UNUserNotificationCenter.h"
#include "foundation/CallRecord.h"

#include "foundation/DispatchQueue.h"
#include "foundation/TestReset.h"

namespace ui {

namespace {
constexpr const char* kNotAllowedError = "Notifications are not allowed for this application";
}  // namespace

UNUserNotificationCenter& UNUserNotificationCenter::currentNotificationCenter() {
    static UNUserNotificationCenter center;
    return center;
}

void UNUserNotificationCenter::requestAuthorizationWithOptions(int64_t options,
                                                               std::function<void(bool, const std::string&)> completion) {
    // Recorded even when there is no completion to call.
    fnd::recordCall(authorizationRequests_, options);
    if (!completion) return;
    // Read now, so changing the flag before the queued block runs does not alter this answer.
    bool granted = grantsAuthorization;
    fnd::DispatchQueue::main()->async([completion = std::move(completion), granted] {
        completion(granted, granted ? std::string() : std::string(kNotAllowedError));
    });
}

void UNUserNotificationCenter::deliverNotification(const UNNotification& notification) {
    auto d = delegate();
    if (!d) return;
    // Copied so that the handler does not depend on the notification still existing when the
    // delegate calls it.
    std::string identifier = notification.request.identifier;
    d->userNotificationCenterWillPresentNotification(*this, notification, [this, identifier](int64_t options) {
        fnd::recordCall(presentations_, Presentation{identifier, options});
    });
}

void UNUserNotificationCenter::deliverResponse(const UNNotificationResponse& response) {
    // The count rises when the delegate calls the block, not when the response is delivered.
    if (auto d = delegate()) d->userNotificationCenterDidReceiveNotificationResponse(*this, response, [this] { ++completedResponses_; });
}

void UNUserNotificationCenter::deliverOpenSettings(const UNNotification* notification) {
    if (auto d = delegate()) d->userNotificationCenterOpenSettingsForNotification(*this, notification);
}

// Permission goes back to granted, so a test of refusal must clear the flag after the reset.
void UNUserNotificationCenter::reset() {
    delegate_.reset();
    grantsAuthorization = true;
    authorizationRequests_.clear();
    presentations_.clear();
    completedResponses_ = 0;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UNUserNotificationCenter", [] {
    UNUserNotificationCenter::currentNotificationCenter().reset();
});

}  // namespace ui
