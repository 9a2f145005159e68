#pragma once
// A fixture app bundle and home for launch tests, a probe class the fixture scripts call
// to record what they see, and a plug-in that records the lifecycle events it hears.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "support/TestSupport.h"

namespace launchtest {

// What the fixture scripts and the probe plug-in recorded, in order.
std::vector<std::string>& marks();
// Called by the probe plug-in as it hears each event, with the event's name ("resign", ...),
// so a test can look at what the rest of the app has done by then. Cleared before each test.
std::function<void(const std::string&)>& onPluginEvent();

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Writes the fixture bundle; extra Info.plist members are added to the defaults.
    void writeBundle(const fnd::Dictionary& extraInfo = {});
    // Initialises the platform and delivers the launch to "AppDelegate".
    void launch();
    std::string writable() const;  // the engine's writable path
    bool marked(const std::string& m) const;
    int markIndex(const std::string& m) const;

    lhtest::TempDir bundle{"bundle"}, home{"home"};
    std::shared_ptr<fnd::ManualClock> clock;
};

}  // namespace launchtest
