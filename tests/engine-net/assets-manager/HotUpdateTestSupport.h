#pragma once
// Pieces shared by the hot-update tests: running the main run loop (on its manual clock) while
// real downloads complete, and writing manifests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AssetServer.h"
#include "foundation/Clock.h"
#include "support/TestSupport.h"

namespace amtest {

// Runs the main run loop until done() holds, for at most `seconds` of wall time (the downloads
// are real; the loop's own clock stays where the test put it).
bool runMainUntil(const std::function<bool()>& done, double seconds = 20);

struct AssetEntry {
    std::string key;
    std::string md5;
    double size = 0;
    std::string path = "";  // "" for none (the key is the path)
};

// A manifest's JSON text; an empty URL or version is left out.
std::string manifestJSON(const std::string& version, const std::string& packageUrl, const std::string& manifestUrl,
                         const std::string& versionUrl, const std::vector<AssetEntry>& assets);

// The world a hot-update test runs in: a bundle, a home and a hall folder, the manual clock,
// an origin server and a mirror server, both started by startWorld().
class HotUpdateFixture : public ::testing::Test {
protected:
    void startWorld() {
        clock = lhtest::useTestPlatform(bundle.path(), home.path());
        ASSERT_TRUE(origin.start());
        ASSERT_TRUE(mirror.start());
    }
    lhtest::TempDir bundle{"lh-bundle"};
    lhtest::TempDir home{"lh-home"};
    lhtest::TempDir root{"lh-hall"};
    std::shared_ptr<fnd::ManualClock> clock;
    AssetServer origin;
    AssetServer mirror;
    std::string localPath;
};

}  // namespace amtest
