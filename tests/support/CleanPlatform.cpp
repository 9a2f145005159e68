#include "support/CleanPlatform.h"

#include <gtest/gtest.h>

#include "foundation/TestReset.h"

namespace lhtest {

// Each single instance and piece of class-level state registers its own reset where it is
// defined (foundation/TestReset.h): the app's first, then the engine's, the platform pieces'
// and the foundation's last.
void resetPlatform() { fnd::runTestResets(); }

namespace {
// Runs before each test is made, so before its fixture's set-up.
class CleanPlatformListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resetPlatform(); }
};

const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanPlatformListener);
    return true;
}();
}  // namespace

}  // namespace lhtest
