#pragma once
// Stand-in of the analytics client compiled into the app: started once from its options,
// then addressed through its shared instance for tracking, identity, profile,
// super-property, timer and flush calls. Every call is recorded ("kit.analytics: <call>",
// properties as compact JSON or "none"); identities and timers behave as a client's would,
// the preset properties are a test control. Main thread.

#include <cstdint>
#include <string>

#include "foundation/Value.h"
#include "kits/OutsideKits.h"

namespace kits {

// Automatic event types, as bits.
enum : int64_t {
    AnalyticsAutoTrackEventTypeAppStart = 1,
    AnalyticsAutoTrackEventTypeAppEnd = 2,
};

struct AnalyticsConfigOptions {
    std::string serverURL;
    fnd::Value launchOptions;  // none
    bool enableLog = false;
    bool enableEncrypt = false;
    int64_t autoTrackEventType = 0;
};

class AnalyticsClient : public RecordingClient {
public:
    // The class call that starts the client; the shared instance takes the options.
    static void startWithConfigOptions(const AnalyticsConfigOptions& options);
    static AnalyticsClient& sharedInstance();
    AnalyticsClient() : RecordingClient("analytics") {}

    // Properties are a dictionary, or none (null).
    void track(const std::string& event, const fnd::Value& properties);
    void login(const std::string& loginId, const fnd::Value& properties);
    void logout();
    void identify(const std::string& anonymousId);
    void setOnceProfile(const fnd::Value& properties);
    void setProfile(const fnd::Value& properties);
    void registerSuperProperties(const fnd::Value& properties);
    void unregisterSuperProperty(const std::string& property);
    void increment(const std::string& profile, const fnd::Value& amount);
    void append(const fnd::Value& profile, const fnd::Value& content);
    void unset(const std::string& profile);
    void deleteUser();
    void flush();
    // The timer's event id: the event name and a serial number.
    std::string trackTimerStart(const std::string& event);
    void trackTimerPause(const std::string& eventId);
    void trackTimerResume(const std::string& eventId);
    void trackTimerEnd(const std::string& eventId, const fnd::Value& properties);
    void trackAppInstallWithProperties(const fnd::Value& properties);
    void trackViewScreen(const std::string& url, const fnd::Value& properties);
    // The login id once logged in, else the anonymous id.
    std::string distinctId() const;
    const std::string& anonymousId() const { return anonymousId_; }
    const std::string& loginId() const { return loginId_; }
    const fnd::Value& presetProperties() const { return presetProperties_; }

    // ---- test controls ----
    bool started() const { return started_; }
    const AnalyticsConfigOptions& options() const { return options_; }
    // What presetProperties answers; a dictionary of the device's facts at first.
    void setPresetProperties(fnd::Value properties) { presetProperties_ = std::move(properties); }
    void reset() override;

private:
    bool started_ = false;
    AnalyticsConfigOptions options_;
    std::string anonymousId_ = kDefaultAnonymousId;
    std::string loginId_;
    int64_t timers_ = 0;
    fnd::Value presetProperties_ = defaultPresetProperties();

    static constexpr const char* kDefaultAnonymousId = "anonymous-device";
    static fnd::Value defaultPresetProperties();
};

}  // namespace kits
