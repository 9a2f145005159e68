/*
 * Binds selector names to static methods and forwards the calls to the shared analytics client,
 * keeping no state of its own. JSON arguments pass through one of two helpers: track, timer-end
 * and screen-view calls also get the plugin version added, while profile, super-property and
 * install calls are only parsed. initSA is the one place where the client's options are set, and
 * it starts the client with them. Timers run through an id: the start call returns it and the
 * later timer calls take it.
 */
#include "services/CCSensorsDataAPI.h"

#include "kits/AnalyticsClient.h"
#include "services/CCSensorsDataUtil.h"

// The selector text is the name callers use, so it must stay as it is even if the C++ method is
// renamed. Each colon stands for one argument: "track:properties:" has two, "logout" none.
OBJC_CLASS_METHOD(CCSensorsDataAPI, "initSA:", &CCSensorsDataAPI::initSA);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "track:properties:", &CCSensorsDataAPI::trackProperties);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "login:", &CCSensorsDataAPI::login);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "logout", &CCSensorsDataAPI::logout);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "identify:", &CCSensorsDataAPI::identify);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "setOnceProfile:", &CCSensorsDataAPI::setOnceProfile);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "setProfile:", &CCSensorsDataAPI::setProfile);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "registerSuperProperties:", &CCSensorsDataAPI::registerSuperProperties);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "unregisterSuperProperty:", &CCSensorsDataAPI::unregisterSuperProperty);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "increment:by:", &CCSensorsDataAPI::incrementBy);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "profileAppend:", &CCSensorsDataAPI::profileAppend);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "profileUnset:", &CCSensorsDataAPI::profileUnset);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "profileDelete", &CCSensorsDataAPI::profileDelete);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "flush", &CCSensorsDataAPI::flush);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackTimerStart:", &CCSensorsDataAPI::trackTimerStart);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackTimerPause:", &CCSensorsDataAPI::trackTimerPause);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackTimerResume:", &CCSensorsDataAPI::trackTimerResume);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackTimerEnd:withProperties:", &CCSensorsDataAPI::trackTimerEndWithProperties);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackAppInstall:", &CCSensorsDataAPI::trackAppInstall);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "trackAppViewScreen:withProperties:", &CCSensorsDataAPI::trackAppViewScreenWithProperties);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "getDistinctId", &CCSensorsDataAPI::getDistinctId);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "getAnonymousId", &CCSensorsDataAPI::getAnonymousId);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "getLoginId", &CCSensorsDataAPI::getLoginId);
OBJC_CLASS_METHOD(CCSensorsDataAPI, "getPresetProperties", &CCSensorsDataAPI::getPresetProperties);

namespace {
// These names must match the keys in the configuration text exactly; a misspelled key reads as a
// missing one.
constexpr const char* kServerUrlKey = "serverUrl";
constexpr const char* kAppStartKey = "appStart";
constexpr const char* kAppEndKey = "appEnd";
constexpr const char* kEnableLogKey = "enableLog";
constexpr const char* kEnableEncryptKey = "enableEncrypt";

kits::AnalyticsClient& client() { return kits::AnalyticsClient::sharedInstance(); }
objc::Id properties(const objc::Id& json) { return CCSensorsDataUtil::jsonObjectWithString(json); }
// The version is added to the parsed object, not to the text, so parsing has to come first.
objc::Id withVersion(const objc::Id& json) { return CCSensorsDataUtil::appendPluginVersion(properties(json)); }
}  // namespace

// A configuration that does not parse to an object ends here, and the client is not started.
void CCSensorsDataAPI::initSA(const objc::Id& configuration) {
    objc::Id c = CCSensorsDataUtil::jsonObjectWithString(configuration);
    if (c.isNull()) return;
    kits::AnalyticsConfigOptions options;
    // A missing address, or one that is not a string, becomes an empty text.
    options.serverURL = c[kServerUrlKey].stringOr("");
    options.enableLog = CCSensorsDataUtil::boolValue(c[kEnableLogKey]);
    options.enableEncrypt = CCSensorsDataUtil::boolValue(c[kEnableEncryptKey]);
    // The event types are bit flags: with both settings on, both bits are set; with both off, the
    // options keep their default.
    if (CCSensorsDataUtil::boolValue(c[kAppStartKey])) options.autoTrackEventType |= kits::AnalyticsAutoTrackEventTypeAppStart;
    if (CCSensorsDataUtil::boolValue(c[kAppEndKey])) options.autoTrackEventType |= kits::AnalyticsAutoTrackEventTypeAppEnd;
    kits::AnalyticsClient::startWithConfigOptions(options);
}

void CCSensorsDataAPI::trackProperties(const std::string& event, const objc::Id& json) { client().track(event, withVersion(json)); }
// The caller passes no properties here, so the version is added to an empty value.
void CCSensorsDataAPI::login(const std::string& loginId) { client().login(loginId, CCSensorsDataUtil::appendPluginVersion({})); }
void CCSensorsDataAPI::logout() { client().logout(); }
void CCSensorsDataAPI::identify(const std::string& anonymousId) { client().identify(anonymousId); }
void CCSensorsDataAPI::setOnceProfile(const objc::Id& json) { client().setOnceProfile(properties(json)); }
void CCSensorsDataAPI::setProfile(const objc::Id& json) { client().setProfile(properties(json)); }
void CCSensorsDataAPI::registerSuperProperties(const objc::Id& json) { client().registerSuperProperties(properties(json)); }
void CCSensorsDataAPI::unregisterSuperProperty(const std::string& property) { client().unregisterSuperProperty(property); }
// The amount goes on as it came, without being parsed or checked for being a number.
void CCSensorsDataAPI::incrementBy(const std::string& profile, const objc::Id& amount) { client().increment(profile, amount); }

// The client's append takes one name and one value, so only the first member, in the dictionary's
// own order, is sent. {"tags":["x"]} gives the name tags and the value ["x"].
void CCSensorsDataAPI::profileAppend(const objc::Id& json) {
    objc::Id p = properties(json);
    const fnd::Dictionary* members = p.dictionary();
    // Covers a text that is no dictionary as well as an empty one, and must come before begin() is
    // read. The client is still called, with two empty values.
    if (!members || members->empty()) {
        client().append({}, {});
        return;
    }
    // Both names refer into p, which therefore has to live until the call below is done.
    const auto& [name, value] = *members->begin();
    client().append(fnd::Value(name), value);
}

void CCSensorsDataAPI::profileUnset(const std::string& profile) { client().unset(profile); }
void CCSensorsDataAPI::profileDelete() { client().deleteUser(); }
void CCSensorsDataAPI::flush() { client().flush(); }
// The script must keep the returned id, as pausing, resuming and ending the timer are done with
// it.
objc::Id CCSensorsDataAPI::trackTimerStart(const std::string& event) { return fnd::Value(client().trackTimerStart(event)); }
void CCSensorsDataAPI::trackTimerPause(const std::string& eventId) { client().trackTimerPause(eventId); }
void CCSensorsDataAPI::trackTimerResume(const std::string& eventId) { client().trackTimerResume(eventId); }

// The id comes untyped, so a null or other non-string value can be told apart and ignored; no
// event is then sent.
void CCSensorsDataAPI::trackTimerEndWithProperties(const objc::Id& eventId, const objc::Id& json) {
    const std::string* id = eventId.string();
    if (!id) return;
    client().trackTimerEnd(*id, withVersion(json));
}

// Unlike the screen view below, the install event goes out without the plugin version.
void CCSensorsDataAPI::trackAppInstall(const objc::Id& json) { client().trackAppInstallWithProperties(properties(json)); }
void CCSensorsDataAPI::trackAppViewScreenWithProperties(const std::string& url, const objc::Id& json) {
    client().trackViewScreen(url, withVersion(json));
}
std::string CCSensorsDataAPI::getDistinctId() { return client().distinctId(); }
std::string CCSensorsDataAPI::getAnonymousId() { return client().anonymousId(); }
std::string CCSensorsDataAPI::getLoginId() { return client().loginId(); }
// The reverse of the way in: the client's object is turned into JSON text for the script.
objc::Id CCSensorsDataAPI::getPresetProperties() { return CCSensorsDataUtil::jsonStringWithObject(client().presetProperties()); }
