/*
 * Turns each analytics call into one line of text passed to record(), and keeps just enough state
 * to answer questions about identity and timers. Calls go through the shared instance, which
 * startWithConfigOptions marks as started; the tracking methods do not check that mark, so calls
 * made earlier are recorded too. reset() brings the instance back to its initial state between
 * tests.
 */
#include "kits/AnalyticsClient.h"

#include "foundation/TestReset.h"

namespace kits {

namespace {
// Null becomes the bare word "none", which keeps absent properties distinct from an empty
// dictionary.
std::string props(const fnd::Value& properties) { return properties.isNull() ? "none" : fnd::toJSON(properties); }
}  // namespace

void AnalyticsClient::startWithConfigOptions(const AnalyticsConfigOptions& options) {
    AnalyticsClient& c = sharedInstance();
    c.started_ = true;
    c.options_ = options;
    // The event types are written as the sum of their bits, so app start and app end together give
    // "auto=3". The launch options are stored but not written to the line.
    c.record("start " + options.serverURL + " log=" + (options.enableLog ? "1" : "0") +
             " encrypt=" + (options.enableEncrypt ? "1" : "0") + " auto=" + std::to_string(options.autoTrackEventType));
}

AnalyticsClient& AnalyticsClient::sharedInstance() {
    static AnalyticsClient c;
    return c;
}

// Registered during static initialization; the instance itself is first created when something
// asks for it.
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "AnalyticsClient", [] {
    AnalyticsClient::sharedInstance().reset();
});

void AnalyticsClient::track(const std::string& event, const fnd::Value& properties) {
    record("track " + event + " " + props(properties));
}

void AnalyticsClient::login(const std::string& loginId, const fnd::Value& properties) {
    loginId_ = loginId;
    record("login " + loginId + " " + props(properties));
}

void AnalyticsClient::logout() {
    // Clearing the id is what makes distinctId() fall back to the anonymous one.
    loginId_.clear();
    record("logout");
}

void AnalyticsClient::identify(const std::string& anonymousId) {
    // Kept apart from the login id, so distinctId() does not change while someone is logged in.
    anonymousId_ = anonymousId;
    record("identify " + anonymousId);
}

void AnalyticsClient::setOnceProfile(const fnd::Value& p) { record("setOnceProfile " + props(p)); }
void AnalyticsClient::setProfile(const fnd::Value& p) { record("setProfile " + props(p)); }
void AnalyticsClient::registerSuperProperties(const fnd::Value& p) { record("registerSuperProperties " + props(p)); }
void AnalyticsClient::unregisterSuperProperty(const std::string& p) { record("unregisterSuperProperty " + p); }
void AnalyticsClient::increment(const std::string& profile, const fnd::Value& amount) {
    record("increment " + profile + " " + props(amount));
}
void AnalyticsClient::append(const fnd::Value& profile, const fnd::Value& content) {
    record("append " + props(profile) + " " + props(content));
}
void AnalyticsClient::unset(const std::string& profile) { record("unset " + profile); }
void AnalyticsClient::deleteUser() { record("deleteUser"); }
void AnalyticsClient::flush() { record("flush"); }

std::string AnalyticsClient::trackTimerStart(const std::string& event) {
    // The serial number is shared by all events: starting "buy" and then "view" gives "buy#1" and
    // "view#2". Two timers of the same event therefore get different ids.
    std::string id = event + "#" + std::to_string(++timers_);
    record("trackTimerStart " + event + " -> " + id);
    return id;
}

// Pause, resume and end only record the id they are given; they do not look up whether such a
// timer was started.
void AnalyticsClient::trackTimerPause(const std::string& id) { record("trackTimerPause " + id); }
void AnalyticsClient::trackTimerResume(const std::string& id) { record("trackTimerResume " + id); }
void AnalyticsClient::trackTimerEnd(const std::string& id, const fnd::Value& p) {
    record("trackTimerEnd " + id + " " + props(p));
}
void AnalyticsClient::trackAppInstallWithProperties(const fnd::Value& p) { record("trackAppInstall " + props(p)); }
void AnalyticsClient::trackViewScreen(const std::string& url, const fnd::Value& p) {
    record("trackViewScreen " + url + " " + props(p));
}

std::string AnalyticsClient::distinctId() const { return loginId_.empty() ? anonymousId_ : loginId_; }

fnd::Value AnalyticsClient::defaultPresetProperties() {
    // The explicit int64_t picks the integer kind of Value.
    return fnd::Value(fnd::Dictionary{{"$os", "iOS"}, {"$lib", "iOS"}, {"$screen_width", int64_t{390}}});
}

void AnalyticsClient::reset() {
    // The override hides the base version, so the base's own state has to be reset by this call.
    RecordingClient::reset();
    started_ = false;
    options_ = {};
    anonymousId_ = kDefaultAnonymousId;
    loginId_.clear();
    // Numbering starts again, so the next timer gets "#1".
    timers_ = 0;
    presetProperties_ = defaultPresetProperties();
}

}  // namespace kits
