/*
 * Checks how PlatformUtils finds the network type and signal strength and reports them to the
 * scripts as onNetworkChanged. Two paths lead to a report while listening: a reachability change
 * computes the type anew and sends it with the strength stored last, and a timer firing every 4.0
 * s measures the strength from the status bar and sends it only if it differs from the stored one.
 * Type and strength stay on the shared instance between reports, also across a stop and a new
 * start. The tests feed both paths through fake reachability, radio technology and status bar
 * values, which are global and therefore reset around each test. Time passes only on the manual
 * clock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "HallFixture.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "net/CTTelephonyNetworkInfo.h"
#include "net/Reachability.h"
#include "services/PlatformUtils.h"
#include "uikit/UIStatusBar.h"

using servicestest::HallTest;

namespace {

// Builds a view that goes by a system class name and answers one key, which is how the strength
// code recognises an item view and reads its bars.
std::shared_ptr<ui::PrivateView> itemView(const std::string& className, const std::string& key, fnd::Value bars) {
    auto view = std::make_shared<ui::PrivateView>(className);
    view->setValueForKey(bars, key);
    return view;
}
std::shared_ptr<ui::PrivateView> wifiItem(int64_t bars) {
    return itemView("UIStatusBarDataNetworkItemView", "wifiStrengthBars", fnd::Value(bars));
}
std::shared_ptr<ui::PrivateView> signalItem(int64_t bars) {
    return itemView("UIStatusBarSignalStrengthItemView", "signalStrengthBars", fnd::Value(bars));
}

// A legacy status bar whose foreground view holds the item views in order.
std::shared_ptr<ui::UIView> legacyStatusBar(const std::vector<std::shared_ptr<ui::UIView>>& items) {
    auto bar = std::make_shared<ui::PrivateView>("UIStatusBar");
    auto foreground = std::make_shared<ui::PrivateView>("UIStatusBarForegroundView");
    for (const auto& item : items) foreground->addSubview(item);
    bar->setViewForKey(foreground, "foregroundView");
    return bar;
}
std::shared_ptr<ui::UIView> modernStatusBar() { return std::make_shared<ui::PrivateView>("UIStatusBar_Modern"); }

class NetworkMonitorTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        net::Reachability::resetNetwork();
        net::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt);
        ui::UIApplicationStatusBar::setStatusBar(nullptr);
    }
    // A test may end while it is still listening, so listening is stopped here, before the fakes
    // are put back. The instance is checked because there may be none.
    void TearDown() override {
        if (auto utils = PlatformUtils::getInstance()) utils->stopListenNetworkOnInstance();
        ui::UIApplicationStatusBar::setStatusBar(nullptr);
        net::Reachability::resetNetwork();
    }
    // The order matters: the callbacks can be recorded only once the scripts are ready, and
    // clearing last drops whatever the start-up itself sent.
    void launchReady() {
        launchHall();
        scriptsReady();
        clearReceived();
    }
    // The device's network changes; the change report runs on the main run loop.
    void network(net::NetworkStatus status, std::optional<std::string> technology = std::nullopt) {
        // The radio technology has to be in place before the status changes, because the status
        // change sets off the report and the report reads the technology.
        net::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::move(technology));
        net::Reachability::setNetworkStatus(status);
        frames();
    }
    // Advancing the clock fires the timers; the frames afterwards let the scripts evaluate the
    // callbacks that those fires queued.
    void wait(double seconds) {
        fnd::RunLoopTestEnvironment().advance(seconds);
        frames();
    }
    std::shared_ptr<PlatformUtils> instance() { return PlatformUtils::getInstance(); }
};

TEST_F(NetworkMonitorTest, TheTypeIsComputedAtEachAskFromReachabilityAndTheRadioAndIsNotStored) {
    launchReady();
    struct Case {
        net::NetworkStatus status;
        std::optional<std::string> technology;
        const char* type;
        const char* logged;
    };
    // Reachability decides first: with LTE set, no network still gives NONE and Wi-Fi still gives
    // WIFI. Only on the mobile network does the technology count, and NR or a missing technology
    // gives UNKNOWN. CDMA1x belongs to 2G, while the EVDO revisions and eHRPD belong to 3G.
    const Case cases[] = {
        {net::NotReachable, net::CTRadioAccessTechnologyLTE, "NONE", "没有网络"},
        {net::ReachableViaWiFi, net::CTRadioAccessTechnologyLTE, "WIFI", "wifi"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyGPRS, "2G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyEdge, "2G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyWCDMA, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyHSDPA, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyHSUPA, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyCDMA1x, "2G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyCDMAEVDORev0, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyCDMAEVDORevA, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyCDMAEVDORevB, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyeHRPD, "3G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyLTE, "4G", "mobile"},
        {net::ReachableViaWWAN, net::CTRadioAccessTechnologyNR, "UNKNOWN", "mobile"},
        {net::ReachableViaWWAN, std::nullopt, "UNKNOWN", "mobile"},
    };
    for (const auto& c : cases) {
        network(c.status, c.technology);
        // Cleared after the network change and right before the question, so the single captured
        // line is the one logged by getNetworkType.
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("getNetworkType"), std::string("\"") + c.type + "\"") << c.technology.value_or("none");
        EXPECT_EQ(fnd::LogSink::captured(), std::vector<std::string>{c.logged}) << c.type;
        // The answer is computed and handed back without being stored; the stored type stays NONE
        // as long as nobody listens.
        EXPECT_EQ(instance()->networkType, "NONE") << c.type;
    }
    // Flags that cannot be read count as no network.
    network(net::ReachableViaWiFi);
    // The status is Wi-Fi at this point, so NONE can come only from the unreadable flags.
    net::Reachability::setFlagsReadable(false);
    EXPECT_EQ(utils("getNetworkType"), "\"NONE\"");
    frames();
    EXPECT_EQ(received(), "[]") << "nobody listened";
}

TEST_F(NetworkMonitorTest, WhileListeningChangesAndChangedStrengthsAreReportedAndNothingAfterStop) {
    launchReady();
    ui::UIApplicationStatusBar::setStatusBar(legacyStatusBar({wifiItem(3), signalItem(2)}));
    utils("startListenNetwork");
    // Nothing at the start; the stored type is NONE, so every measurement is 0 as stored.
    wait(12.0);
    EXPECT_EQ(received(), "[]");

    // The change report does not measure: it sends the stored strength 0, although the Wi-Fi item
    // would already give 4.
    network(net::ReachableViaWiFi);
    EXPECT_EQ(received(), R"([["onNetworkChanged","WIFI",0]])");
    clearReceived();
    // The timer has fired at 4.0, 8.0 and 12.0 s; the next fire, at 16.0 s, measures 3 + 1 bars.
    wait(3.8);
    EXPECT_EQ(received(), "[]");
    // frames() moves the manual clock a little as well, so the fire due at 16.0 s is reached
    // although the waits add up to 15.9 s.
    wait(0.1);
    EXPECT_EQ(received(), R"([["onNetworkChanged","WIFI",4]])");
    clearReceived();
    // Covers two more fires, at 20.0 and 24.0 s. Both measure 4 again, which equals the stored
    // strength.
    wait(8.0);
    EXPECT_EQ(received(), "[]") << "an equal strength is not sent";

    // On the mobile network the signal item's bars count; the change report carries the last strength.
    network(net::ReachableViaWWAN, net::CTRadioAccessTechnologyLTE);
    wait(4.0);
    // The first entry is the change report with the old strength 4; the second comes from the next
    // fire, which measures the signal item's 2 bars.
    EXPECT_EQ(received(), R"([["onNetworkChanged","4G",4],["onNetworkChanged","4G",2]])");
    EXPECT_EQ(instance()->networkType, "4G");
    EXPECT_EQ(instance()->networkStrength, 2);
    clearReceived();

    utils("stopListenNetwork");
    // 0 is the token for no timer.
    EXPECT_EQ(instance()->networkTimer(), 0u);
    network(net::ReachableViaWiFi);
    // Long enough for five fires, had the timer lived on. The switch to Wi-Fi just before would
    // have set off a change report too.
    wait(20.0);
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(instance()->networkType, "4G") << "kept from before the stop";
    EXPECT_EQ(instance()->networkStrength, 2);

    // Started again, the first fire compares against the kept values: the type is still 4G,
    // so the signal item's 2 bars equal the stored 2 and nothing is sent until the network changes.
    utils("startListenNetwork");
    wait(4.0);
    EXPECT_EQ(received(), "[]");
    // A real change brings the stored type up to date again; the strength sent with it is still
    // the kept 2.
    network(net::ReachableViaWWAN, net::CTRadioAccessTechnologyWCDMA);
    EXPECT_EQ(received(), R"([["onNetworkChanged","3G",2]])");
}

// The start itself measures nothing and sends nothing, even where a measurement would differ
// from the stored strength: the first measurement comes with the first fire, 4.0 s later.
TEST_F(NetworkMonitorTest, NothingIsMeasuredOrSentAtTheStartItselfOnlyAtTheFirstFire) {
    launchReady();
    utils("startListenNetwork");
    network(net::ReachableViaWiFi);
    ASSERT_EQ(received(), R"([["onNetworkChanged","WIFI",0]])");
    // The first listening period ends well before its 4.0 s fire. It leaves WIFI and strength 0
    // stored, so the bars set next (3 + 1 = 4) differ from the stored value and a measurement made
    // at the start would show up as a callback.
    utils("stopListenNetwork");
    clearReceived();
    ui::UIApplicationStatusBar::setStatusBar(legacyStatusBar({wifiItem(3)}));  // would measure 4

    utils("startListenNetwork");
    frames();
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(instance()->networkStrength, 0);
    wait(3.9);
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(instance()->networkStrength, 0);
    wait(0.1);
    EXPECT_EQ(received(), R"([["onNetworkChanged","WIFI",4]])");
    EXPECT_EQ(instance()->networkStrength, 4);
}

TEST_F(NetworkMonitorTest, StrengthIsReadFromTheStatusBarItemViewOfTheStoredType) {
    launchReady();
    auto subclassed = [] {
        // The subclass is registered with its parent so that the class lookup can follow the
        // inheritance; the view itself carries only the subclass name.
        ui::UIApplicationStatusBar::registerClass("UIStatusBarSignalStrengthItemView_Sub", "UIStatusBarSignalStrengthItemView");
        return itemView("UIStatusBarSignalStrengthItemView_Sub", "signalStrengthBars", fnd::Value(int64_t{1}));
    };
    auto noForeground = std::make_shared<ui::PrivateView>("UIStatusBar");
    struct Case {
        const char* what;
        const char* storedType;
        std::shared_ptr<ui::UIView> statusBar;
        int32_t strength;
    };
    // The rules are tried in order. A stored type of NONE gives 0 whatever the bar shows. Without
    // a foreground view to search (modern bar, no bar, bare bar), or without an item of the wanted
    // class, the result is 4. Otherwise the first matching item gives its bars, with 1 added for
    // Wi-Fi only: wifiItem(3) gives 4, signalItem(3) gives 3. A text "2" is read as 2, and a
    // missing value as 0.
    const Case cases[] = {
        {"no network, modern bar", "NONE", modernStatusBar(), 0},
        {"no network, bars shown", "NONE", legacyStatusBar({signalItem(3)}), 0},
        {"modern bar, Wi-Fi", "WIFI", modernStatusBar(), 4},
        {"modern bar, 4G", "4G", modernStatusBar(), 4},
        {"modern bar, unknown", "UNKNOWN", modernStatusBar(), 4},
        {"Wi-Fi item reads bars + 1", "WIFI", legacyStatusBar({wifiItem(3)}), 4},
        {"Wi-Fi item with 0 bars", "WIFI", legacyStatusBar({wifiItem(0)}), 1},
        {"signal item for 4G", "4G", legacyStatusBar({signalItem(3)}), 3},
        {"signal item for 2G", "2G", legacyStatusBar({signalItem(1)}), 1},
        {"signal item for unknown", "UNKNOWN", legacyStatusBar({signalItem(2)}), 2},
        {"only Wi-Fi uses the Wi-Fi item", "3G", legacyStatusBar({wifiItem(3)}), 4},
        {"Wi-Fi does not use the signal item", "WIFI", legacyStatusBar({signalItem(3)}), 4},
        {"the first matching item wins", "4G", legacyStatusBar({wifiItem(2), signalItem(1), signalItem(3)}), 1},
        {"plain views are passed over", "WIFI",
         legacyStatusBar({std::make_shared<ui::UIView>(), itemView("UIStatusBarBatteryItemView", "capacity", 80), wifiItem(2)}), 3},
        {"a subclass of the item class matches", "4G", legacyStatusBar({subclassed()}), 1},
        {"bars as a text", "4G", legacyStatusBar({itemView("UIStatusBarSignalStrengthItemView", "signalStrengthBars", "2")}), 2},
        {"bars missing", "4G", legacyStatusBar({itemView("UIStatusBarSignalStrengthItemView", "other", 3)}), 0},
        {"no status bar", "WIFI", nullptr, 4},
        {"no foreground view", "4G", noForeground, 4},
    };
    for (const auto& c : cases) {
        ui::UIApplicationStatusBar::setStatusBar(c.statusBar);
        // Set directly because getNetworkStrength goes by the stored type and not by the current
        // reachability.
        instance()->networkType = c.storedType;
        EXPECT_EQ(instance()->getNetworkStrength(), c.strength) << c.what;
    }
    // A system without the item class matches nothing there.
    ui::UIApplicationStatusBar::removeClass("UIStatusBarSignalStrengthItemView");
    ui::UIApplicationStatusBar::setStatusBar(legacyStatusBar({signalItem(3)}));
    instance()->networkType = "4G";
    // The bar does hold a signal item with 3 bars, so 4 shows that the item was not matched and
    // the default was used.
    EXPECT_EQ(instance()->getNetworkStrength(), 4);
    // Class registrations are global; without putting this one back, later tests would find no
    // signal item.
    ui::UIApplicationStatusBar::registerClass("UIStatusBarSignalStrengthItemView", "UIStatusBarItemView");
}

TEST_F(NetworkMonitorTest, RepeatedStartsLeaveOneTimerFiringEveryFourSeconds) {
    launchReady();
    network(net::ReachableViaWiFi);  // not listening: not reported, not stored
    EXPECT_EQ(instance()->networkType, "NONE");
    // The launched app may have timers of its own, so the test compares with this count instead of
    // expecting exactly one.
    size_t timersBefore = fnd::RunLoopTestEnvironment().timerCount();
    utils("startListenNetwork");
    auto first = instance()->networkTimer();
    utils("startListenNetwork");
    EXPECT_EQ(fnd::RunLoopTestEnvironment().timerCount(), timersBefore + 1);
    // A second start takes the earlier timer off the run loop before it puts in its own; otherwise
    // both would go on firing.
    EXPECT_FALSE(fnd::RunLoop::main().isScheduled(first));
    auto second = instance()->networkTimer();
    // The pause sets the timers 2 s apart. A surviving older timer would fire 2 s before the
    // newest one and be noticed in the wait of 3.75 s below.
    wait(2.0);
    utils("startListenNetwork");
    EXPECT_FALSE(fnd::RunLoop::main().isScheduled(second));
    EXPECT_TRUE(fnd::RunLoop::main().isScheduled(instance()->networkTimer()));

    // Each fire of the one timer that measures a new strength sends one callback.
    network(net::ReachableViaWWAN, net::CTRadioAccessTechnologyLTE);
    // Drops the change report that the switch to 4G has just sent, leaving only callbacks from the
    // timer to be counted.
    clearReceived();
    auto bar = legacyStatusBar({signalItem(1)});
    ui::UIApplicationStatusBar::setStatusBar(bar);
    wait(3.75);  // a replaced timer would have fired by now
    EXPECT_EQ(received(), "[]");
    // Takes the clock past 4.0 s after the last start. The fire measures 1 bar against the stored
    // 0 and sends it once.
    wait(0.2);
    EXPECT_EQ(received(), R"([["onNetworkChanged","4G",1]])");
    ui::UIApplicationStatusBar::setStatusBar(legacyStatusBar({signalItem(2)}));
    wait(4.0);
    EXPECT_EQ(received(), R"([["onNetworkChanged","4G",1],["onNetworkChanged","4G",2]])");
}

TEST_F(NetworkMonitorTest, AnyReachabilityReportRunsTheChangeReportAndUnreadyScriptsMissIt) {
    launchHall();
    // Before the scripts are ready the callback is dropped, but the stored values follow.
    utils("startListenNetwork");
    network(net::ReachableViaWiFi);
    EXPECT_EQ(instance()->networkType, "WIFI");
    ui::UIApplicationStatusBar::setStatusBar(modernStatusBar());
    wait(4.0);
    EXPECT_EQ(instance()->networkStrength, 4);
    scriptsReady();
    // What was sent before the scripts were ready is lost, not queued: getting ready does not
    // replay it.
    EXPECT_EQ(received(), "[]");
    utils("stopListenNetwork");

    // A report from another watch reaches the observer too, listening or not.
    auto other = net::Reachability::reachabilityWithHostName("other.example");
    ASSERT_TRUE(other);
    other->startNotifier();
    fnd::LogSink::clearCaptured();
    // The instance has stopped listening, yet its observer stays registered and runs for the other
    // watch's report. It computes the type as usual and adds the strength 4 stored earlier.
    network(net::ReachableViaWWAN, net::CTRadioAccessTechnologyEdge);
    EXPECT_EQ(received(), R"([["onNetworkChanged","2G",4]])");
    EXPECT_TRUE(fnd::LogSink::contains("onNetworkChanged"));
    other->stopNotifier();
}

TEST_F(NetworkMonitorTest, WithoutAReachabilityWatchTheTypeIsNoneAndNothingIsSent) {
    // Must come before the launch, because the refusal has to be in force when the instance asks
    // for its reachability watch.
    net::Reachability::setRefusesHostNames(true);
    launchReady();
    EXPECT_FALSE(instance()->reachability);
    network(net::ReachableViaWiFi);
    EXPECT_EQ(utils("getNetworkType"), "\"NONE\"");
    ui::UIApplicationStatusBar::setStatusBar(modernStatusBar());
    utils("startListenNetwork");
    // Three fires pass. The modern bar would give 4 for any other type, but the stored type stays
    // NONE, so each measurement is 0 and equals the stored strength.
    wait(12.0);
    utils("stopListenNetwork");
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(instance()->networkStrength, 0);
}

}  // namespace
