#pragma once
// The system notification centre: the player's permission for notifications, and the
// notifications that arrive for the app, handed to the centre's delegate. A notification
// arriving while the app is in the foreground is shown only with the presentation options
// the delegate answers; a response is the player opening one. Arrivals are delivered by a
// test through the deliver* controls, on the main thread, as the system would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ui {

// Authorization options (what the app asks the player to allow).
enum : int64_t {
    UNAuthorizationOptionBadge = 1,
    UNAuthorizationOptionSound = 2,
    UNAuthorizationOptionAlert = 4,
    UNAuthorizationOptionCarPlay = 8,
    UNAuthorizationOptionCriticalAlert = 16,
    UNAuthorizationOptionProvidesAppNotificationSettings = 32,
    UNAuthorizationOptionProvisional = 64,
};

// How a notification arriving in the foreground is shown; none at all is 0.
enum : int64_t {
    UNNotificationPresentationOptionBadge = 1,
    UNNotificationPresentationOptionSound = 2,
    UNNotificationPresentationOptionAlert = 4,
};

inline constexpr const char* UNNotificationDefaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";

// What made a notification arrive: a remote push, or one of the app's own (local) triggers.
class UNNotificationTrigger {
public:
    virtual ~UNNotificationTrigger() = default;
    bool repeats = false;
};
class UNPushNotificationTrigger : public UNNotificationTrigger {};
class UNTimeIntervalNotificationTrigger : public UNNotificationTrigger {
public:
    explicit UNTimeIntervalNotificationTrigger(double seconds) : timeInterval(seconds) {}
    double timeInterval = 0;
};

struct UNNotificationContent {
    std::string title;
    std::string body;
    fnd::Value userInfo;  // the payload, a dictionary
};

struct UNNotificationRequest {
    std::string identifier;
    UNNotificationContent content;
    std::shared_ptr<UNNotificationTrigger> trigger;  // none for a notification shown at once
};

struct UNNotification {
    UNNotificationRequest request;
    fnd::Date date;
};

struct UNNotificationResponse {
    UNNotification notification;
    std::string actionIdentifier = UNNotificationDefaultActionIdentifier;
};

class UNUserNotificationCenter;

class UNUserNotificationCenterDelegate {
public:
    virtual ~UNUserNotificationCenterDelegate() = default;
    // The completion takes the presentation options.
    virtual void userNotificationCenterWillPresentNotification(UNUserNotificationCenter& center, const UNNotification& notification,
                                                               std::function<void(int64_t)> completionHandler) {}
    virtual void userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter& center,
                                                                      const UNNotificationResponse& response,
                                                                      std::function<void()> completionHandler) {}
    // Without a notification when the system's settings screen asked.
    virtual void userNotificationCenterOpenSettingsForNotification(UNUserNotificationCenter& center,
                                                                   const UNNotification* notification) {}
};

class UNUserNotificationCenter {
public:
    static UNUserNotificationCenter& currentNotificationCenter();

    std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UNUserNotificationCenterDelegate>& d) { delegate_ = d; }
    // Asks the player; the completion hears the answer on the main queue (an error text when refused).
    void requestAuthorizationWithOptions(int64_t options, std::function<void(bool granted, const std::string& error)> completion);

    // ---- test controls ----
    // The player's answer to permission requests (yes at first), and the options asked, in order.
    bool grantsAuthorization = true;
    const std::vector<int64_t>& authorizationRequests() const { return authorizationRequests_; }
    // A notification arrives while the app is in the foreground: the delegate is asked how to
    // show it, and the answer is recorded (nothing is shown without a delegate or an answer).
    void deliverNotification(const UNNotification& notification);
    // The player opens a notification (or acts on it).
    void deliverResponse(const UNNotificationResponse& response);
    // The system's settings screen asks for the app's notification settings.
    void deliverOpenSettings(const UNNotification* notification);
    struct Presentation {
        std::string identifier;
        int64_t options = 0;
    };
    // Foreground arrivals the delegate answered, with the options it gave.
    const std::vector<Presentation>& presentations() const { return presentations_; }
    // Responses whose completion the delegate called.
    int completedResponses() const { return completedResponses_; }
    void reset();

private:
    std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
    std::vector<int64_t> authorizationRequests_;
    std::vector<Presentation> presentations_;
    int completedResponses_ = 0;
};

}  // namespace ui
