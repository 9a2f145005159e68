#pragma once
// A launched app on a fixture bundle whose scripts record every PlatformUtils callback they
// receive (in window.received, as [name, ...arguments]), with helpers to call class
// operations through the reflection bridge and to run engine frames on the manual clock.

#include <string>

#include "app/LaunchFixture.h"

namespace servicestest {

class HallTest : public launchtest::LaunchTest {
protected:
    // Writes the bundle (with the extra Info.plist members) and launches.
    void launchHall(const fnd::Dictionary& extraInfo = {});
    // Evaluates the text and gives JSON.stringify of its value ("undefined" for undefined).
    std::string js(const std::string& text);
    // jsb.reflection.callStaticMethod(cls, sel, args...) as JSON text; args are script literals.
    std::string call(const std::string& cls, const std::string& selector, const std::string& args = "");
    std::string utils(const std::string& selector, const std::string& args = "") { return call("PlatformUtils", selector, args); }
    void scriptsReady() { utils("init"); }
    // A few engine frames: queued callbacks are evaluated.
    void frames();
    std::string received() { return js("window.received"); }
    void clearReceived() { js("window.received = []"); }
};

}  // namespace servicestest
