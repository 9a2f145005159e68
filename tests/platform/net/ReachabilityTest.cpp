/*
 * Drives net::Reachability with a simulated network state and records the notifications it posts.
 * State changes are queued on the main run loop, so the tests drain that loop by hand before they
 * count reports. The network state and the notification centre are shared by the process, which is
 * why the fixture resets the one and unregisters from the other.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "net/Reachability.h"

using net::Reachability;

namespace {

class ReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoopTestEnvironment().reset();
        Reachability::resetNetwork();
        token = fnd::NotificationCenter::defaultCenter().addObserver(
            net::kNetworkReachabilityChangedNotification, [this](const fnd::Notification& n) {
                // One entry names the watch and the thread it was delivered on, such as
                // "a.example@main".
                reports.push_back(n.object.stringOr("?") + (fnd::RunLoop::isMainThread() ? "@main" : "@other"));
            });
    }
    void TearDown() override {
        // The observer captures this fixture, so it must be gone before the fixture is destroyed.
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
        Reachability::resetNetwork();
    }
    fnd::NotificationCenter::Token token = 0;
    std::vector<std::string> reports;
};

TEST_F(ReachabilityTest, OnlyStartedWatchesReportAChangeOnTheirRunLoop) {
    auto started = Reachability::reachabilityWithHostName("a.example");
    auto idle = Reachability::reachabilityWithHostName("b.example");
    ASSERT_TRUE(started && idle);
    EXPECT_TRUE(started->startNotifier());

    // Set from another thread: the report waits for the main run loop.
    std::thread([] { Reachability::setNetworkStatus(net::ReachableViaWiFi); }).join();
    EXPECT_TRUE(reports.empty());
    fnd::RunLoopTestEnvironment().drain();
    // One entry means that the watch that was never started stayed silent, though it can still be
    // asked for the status.
    EXPECT_EQ(reports, std::vector<std::string>{"a.example@main"});
    EXPECT_EQ(idle->currentReachabilityStatus(), net::ReachableViaWiFi);

    // No change, no report; unreadable flags are a change and read as not reachable.
    Reachability::setNetworkStatus(net::ReachableViaWiFi);
    Reachability::setFlagsReadable(false);
    fnd::RunLoopTestEnvironment().drain();
    // Two reports in all: the first one and the unreadable flags. Setting WiFi again would have
    // made a third.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(started->currentReachabilityStatus(), net::NotReachable);

    // A change reported while started but delivered after the stop is not posted.
    Reachability::setFlagsReadable(true);
    // Stopping comes before the drain on purpose, while the change from the line above is still
    // queued.
    started->stopNotifier();
    fnd::RunLoopTestEnvironment().drain();
    Reachability::setNetworkStatus(net::ReachableViaWWAN);
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(started->isNotifierStarted());
}

TEST_F(ReachabilityTest, NoWatchIsMadeForAnEmptyNameOrWhileNamesAreRefused) {
    EXPECT_FALSE(Reachability::reachabilityWithHostName(""));
    Reachability::setRefusesHostNames(true);
    EXPECT_FALSE(Reachability::reachabilityWithHostName("a.example"));
    Reachability::setRefusesHostNames(false);
    EXPECT_TRUE(Reachability::reachabilityWithHostName("a.example"));
}

}  // namespace
