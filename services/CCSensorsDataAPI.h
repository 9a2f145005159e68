#pragma once
// The analytics client for the game scripts: starts the client from a JSON configuration and
// hands tracking, identity, profile, super-property, timer and flush calls to its shared
// instance. Properties travel as JSON object texts; a text that is not one reaches the client
// as no properties. Class operations only, called by the scripts on the main thread.

#include <cstdint>
#include <string>

#include "foundation/Runtime.h"

class CCSensorsDataAPI : public objc::Object {
public:
    static void initSA(const objc::Id& configuration);                                 // "initSA:"
    static void trackProperties(const std::string& event, const objc::Id& json);       // "track:properties:"
    static void login(const std::string& loginId);                                     // "login:"
    static void logout();                                                              // "logout"
    static void identify(const std::string& anonymousId);                              // "identify:"
    static void setOnceProfile(const objc::Id& json);                                  // "setOnceProfile:"
    static void setProfile(const objc::Id& json);                                      // "setProfile:"
    static void registerSuperProperties(const objc::Id& json);                         // "registerSuperProperties:"
    static void unregisterSuperProperty(const std::string& property);                  // "unregisterSuperProperty:"
    static void incrementBy(const std::string& profile, const objc::Id& amount);       // "increment:by:"
    static void profileAppend(const objc::Id& json);                                   // "profileAppend:"
    static void profileUnset(const std::string& profile);                              // "profileUnset:"
    static void profileDelete();                                                       // "profileDelete"
    static void flush();                                                               // "flush"
    static objc::Id trackTimerStart(const std::string& event);                         // "trackTimerStart:"
    static void trackTimerPause(const std::string& eventId);                           // "trackTimerPause:"
    static void trackTimerResume(const std::string& eventId);                          // "trackTimerResume:"
    static void trackTimerEndWithProperties(const objc::Id& eventId, const objc::Id& json);  // "trackTimerEnd:withProperties:"
    static void trackAppInstall(const objc::Id& json);                                 // "trackAppInstall:"
    static void trackAppViewScreenWithProperties(const std::string& url, const objc::Id& json);  // "trackAppViewScreen:withProperties:"
    static std::string getDistinctId();                                                // "getDistinctId"
    static std::string getAnonymousId();                                               // "getAnonymousId"
    static std::string getLoginId();                                                   // "getLoginId"
    static objc::Id getPresetProperties();                                             // "getPresetProperties"
};
