#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SessionManager.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

namespace {

// Both texts are compared whole with the captured log, so a change of the manager's wording has to
// be made here as well.
constexpr const char* kChanged = "网络代理变化了~~~~~";
constexpr const char* kSessionSet = "设置了维尔请求session对象!!!!";

// Holds the arguments of one report in call order, so that a table row can give them as a plain
// brace list.
struct Report {
    bool enabled;
    std::string ip;
    int32_t proxyPort, sourcePort, bypassPort;
};

// Waits (on wall time, for another thread, not for a behaviour's timing) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
    // Up to 5000 sleeps of at least a millisecond, so it gives up after five seconds or somewhat
    // more. The condition may run thousands of times and must bear that, also when it drains a
    // loop.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more look after the last sleep, so that a condition which came true during it still
    // counts.
    return condition();
}

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = SessionManager::sharedManager();
        manager->resetForTesting();
        fnd::RunLoopTestEnvironment().reset();
        clock = std::make_shared<fnd::ManualClock>(base_);
        fnd::RunLoopTestEnvironment().setClock(clock);
        fnd::LogSink::startCapture();
        fnd::LogSink::clearCaptured();
    }
    void TearDown() override {
        // Let any wait still running end before the next test.
        clock->set(clock->now() + 10);
        eventually([&] { return manager->waitsRunning() == 0 || (fnd::RunLoopTestEnvironment().drain(), false); });
        fnd::RunLoopTestEnvironment().drain();
        manager->resetForTesting();
        fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    }
    void report(const Report& r) { manager->vellProxyEnable(r.enabled, r.ip, r.proxyPort, r.sourcePort, r.bypassPort); }
    // Moves the manual clock on in steps of 0.1 s, letting the waiting thread check after each.
    void advanceInPolls(int polls) {
        for (int i = 0; i < polls; ++i) {
            uint64_t before = manager->availabilityChecks();
            ++polls_;
            clock->set(base_ + polls_ * 0.1);  // exact multiples, no drift from adding
            // The wait either checks again or, at its timeout, hands over.
            eventually([&] { return manager->availabilityChecks() > before || handedOver(); });
        }
    }
    bool handedOver() {
        fnd::RunLoopTestEnvironment().drain();
        return handed != nullptr;
    }

    SessionManager* manager = nullptr;
    std::shared_ptr<fnd::ManualClock> clock;
    const double base_ = 1000.0;
    int polls_ = 0;
    // Written by a test's callback during a drain and read on the same thread, so it needs no
    // lock.
    std::shared_ptr<net::URLSession> handed;
};

TEST_F(SessionManagerTest, ReportsChangeTheStateOnlyWhenTheRecordDiffers) {
    struct Step {
        Report report;
        std::vector<std::string> lines;  // log lines of this report, in order
        bool sessionAfter;
        bool sameSessionAsBefore;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first report off", {{{false, "127.0.0.1", 1, 2, 3}, {kChanged, "proxy enable [0], changed [1]"}, false, false}}},
        {"first report on", {{{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false}}},
        {"same report twice",
         {{{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false},
          {{true, "127.0.0.1", 1, 2, 3}, {"proxy enable [1], changed [0]"}, true, true}}},
        {"new port while on",
         {{{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false},
          {{true, "127.0.0.1", 7, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false}}},
        {"only the source port differs",
         {{{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false},
          {{true, "127.0.0.1", 1, 9, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false}}},
        {"on then off",
         {{{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false},
          {{false, "127.0.0.1", 1, 2, 3}, {kChanged, "proxy enable [0], changed [1]"}, false, false}}},
        {"enabled without an address makes no session; the same report again is no change",
         {{{true, "", 1, 2, 3},
           {kChanged, "proxy enabled without an address: no proxied session", "proxy enable [1], changed [1]"}, false, false},
          {{true, "", 1, 2, 3}, {"proxy enable [1], changed [0]"}, false, false}}},
        {"off without an address twice: one change",
         {{{false, "", 0, 0, 0}, {kChanged, "proxy enable [0], changed [1]"}, false, false},
          {{false, "", 0, 0, 0}, {"proxy enable [0], changed [0]"}, false, false}}},
        {"without an address, then a port changes: a change",
         {{{true, "", 1, 2, 3},
           {kChanged, "proxy enabled without an address: no proxied session", "proxy enable [1], changed [1]"}, false, false},
          {{true, "", 1, 9, 3},
           {kChanged, "proxy enabled without an address: no proxied session", "proxy enable [1], changed [1]"}, false, false}}},
        {"without an address, then with one: a change that makes the session",
         {{{true, "", 1, 2, 3},
           {kChanged, "proxy enabled without an address: no proxied session", "proxy enable [1], changed [1]"}, false, false},
          {{true, "127.0.0.1", 1, 2, 3}, {kChanged, kSessionSet, "proxy enable [1], changed [1]"}, true, false},
          {{true, "", 1, 2, 3},
           {kChanged, "proxy enabled without an address: no proxied session", "proxy enable [1], changed [1]"}, false, false}}},
    };
    for (const auto& c : cases) {
        manager->resetForTesting();
        std::shared_ptr<net::URLSession> previous;
        for (const auto& step : c.steps) {
            fnd::LogSink::clearCaptured();
            report(step.report);
            EXPECT_EQ(fnd::LogSink::captured(), step.lines) << c.name;
            auto session = manager->vellSession();
            EXPECT_EQ(session != nullptr, step.sessionAfter) << c.name;
            EXPECT_EQ(manager->isVellSessionAvailable(), step.sessionAfter) << c.name;
            if (step.sameSessionAsBefore) {
                EXPECT_EQ(session, previous) << c.name;
            } else if (session) {
                EXPECT_NE(session, previous) << c.name;
            }
            if (previous && session != previous) {
                EXPECT_TRUE(previous->isInvalidated()) << c.name;
            }
            auto info = manager->proxyInfo();
            ASSERT_TRUE(info) << c.name;
            EXPECT_EQ(info->enabled, step.report.enabled);
            EXPECT_EQ(info->proxyPort, step.report.proxyPort);
            EXPECT_EQ(info->sourcePort, step.report.sourcePort);
            previous = session;
        }
    }
}

// Three different ports show which one goes where: 4001 serves HTTPS, 4003 serves HTTP, and the
// source port 4002 appears nowhere in the dictionary.
TEST_F(SessionManagerTest, ProxiedSessionRoutesHttpsToTheProxyPortAndHttpToTheBypassPort) {
    report({true, "127.0.0.1", 4001, 4002, 4003});
    auto session = manager->vellSession();
    ASSERT_TRUE(session);
    const fnd::Value& d = session->configuration().connectionProxyDictionary;
    EXPECT_EQ(d, fnd::Value(fnd::Dictionary{{"HTTPSEnable", true},
                                            {"HTTPSProxy", "127.0.0.1"},
                                            {"HTTPSPort", int64_t{4001}},
                                            {"HTTPEnable", true},
                                            {"HTTPProxy", "127.0.0.1"},
                                            {"HTTPPort", int64_t{4003}}}));
    EXPECT_EQ(session->delegate().get(), static_cast<net::URLSessionDelegate*>(manager));
}

// Asks from a worker thread while nobody drains the main loop, so an answer queued there would
// leave `got` empty.
TEST_F(SessionManagerTest, PlainHostIsAnsweredAtOnceOnTheCallingThread) {
    report({true, "127.0.0.1", 1, 2, 3});
    std::thread::id calledOn;
    std::shared_ptr<net::URLSession> got;
    std::thread worker([&] {
        manager->checkForVellSessionWithTimeout(2.0, false, [&](std::shared_ptr<net::URLSession> s) {
            got = s;
            calledOn = std::this_thread::get_id();
        });
        EXPECT_TRUE(got);  // before returning
        EXPECT_EQ(calledOn, std::this_thread::get_id());
    });
    worker.join();
    EXPECT_EQ(got, net::URLSession::sharedSession());
    EXPECT_EQ(manager->availabilityChecks(), 0u);
}

TEST_F(SessionManagerTest, ProxiedHostBeforeAnyReportGetsThePlainSessionAfterTwentyChecksAndTwoSeconds) {
    manager->checkForVellSessionWithTimeout(2.0, true, [&](std::shared_ptr<net::URLSession> s) {
        EXPECT_TRUE(fnd::RunLoop::isMainThread());
        handed = s;
    });
    ASSERT_TRUE(eventually([&] { return manager->availabilityChecks() == 1; }));  // the first check is immediate
    advanceInPolls(19);  // 1.9 s
    EXPECT_EQ(manager->availabilityChecks(), 20u);
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_FALSE(handed);
    advanceInPolls(1);  // 2.0 s: no more checks, hand-over on the main queue
    ASSERT_TRUE(eventually([&] { return handedOver(); }));
    EXPECT_EQ(handed, net::URLSession::sharedSession());
    EXPECT_EQ(manager->availabilityChecks(), 20u);
}

// The first check comes before any sleep, so a session that already exists is handed over while
// the clock still stands at 1000.
TEST_F(SessionManagerTest, ProxiedHostIsHandedTheProxiedSessionOnTheMainQueueWithoutASleep) {
    report({true, "127.0.0.1", 1, 2, 3});
    manager->checkForVellSessionWithTimeout(2.0, true, [&](std::shared_ptr<net::URLSession> s) { handed = s; });
    ASSERT_TRUE(eventually([&] { return handedOver(); }));  // the clock never moved
    EXPECT_EQ(handed, manager->vellSession());
    EXPECT_EQ(manager->availabilityChecks(), 1u);
}

// Checks at 0.0 to 0.4 s make five and find nothing. Then the report arrives, and the sixth, at
// 0.5 s, finds the session.
TEST_F(SessionManagerTest, ProxyTurnedOnDuringTheWaitIsFoundAtTheNextCheck) {
    manager->checkForVellSessionWithTimeout(2.0, true, [&](std::shared_ptr<net::URLSession> s) { handed = s; });
    ASSERT_TRUE(eventually([&] { return manager->availabilityChecks() == 1; }));
    advanceInPolls(4);
    report({true, "127.0.0.1", 1, 2, 3});
    advanceInPolls(1);
    ASSERT_TRUE(eventually([&] { return handedOver(); }));
    EXPECT_EQ(handed, manager->vellSession());
    EXPECT_EQ(manager->availabilityChecks(), 6u);
}

// What is handed over is settled when the hand-over runs on the main thread, not when the check
// succeeds.
TEST_F(SessionManagerTest, SessionDroppedBeforeTheHandOverGivesThePlainSession) {
    report({true, "127.0.0.1", 1, 2, 3});
    manager->checkForVellSessionWithTimeout(2.0, true, [&](std::shared_ptr<net::URLSession> s) { handed = s; });
    // Waits on the count alone; handedOver() would drain the loop and deliver the session before
    // it is dropped.
    ASSERT_TRUE(eventually([&] { return manager->availabilityChecks() == 1; }));
    // The disabled report runs on the main thread before the queued hand-over.
    report({false, "127.0.0.1", 1, 2, 3});
    ASSERT_TRUE(eventually([&] { return handedOver(); }));
    EXPECT_EQ(handed, net::URLSession::sharedSession());
}

TEST_F(SessionManagerTest, ZeroTimeoutMakesNoCheckAndAWaitWithoutABlockStillEnds) {
    report({true, "127.0.0.1", 1, 2, 3});
    manager->checkForVellSessionWithTimeout(0, true, [&](std::shared_ptr<net::URLSession> s) { handed = s; });
    ASSERT_TRUE(eventually([&] { return handedOver(); }));
    EXPECT_EQ(handed, net::URLSession::sharedSession());
    EXPECT_EQ(manager->availabilityChecks(), 0u);

    manager->checkForVellSessionWithTimeout(2.0, true, nullptr);
    ASSERT_TRUE(eventually([&] {
        fnd::RunLoopTestEnvironment().drain();
        return manager->waitsRunning() == 0;
    }));
    EXPECT_EQ(manager->availabilityChecks(), 1u);
}

TEST_F(SessionManagerTest, OnWallTimeAProxyReportedDuringTheWaitIsHandedOver) {
    fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    manager->checkForVellSessionWithTimeout(2.0, true, [&](std::shared_ptr<net::URLSession> s) { handed = s; });
    ASSERT_TRUE(eventually([&] { return manager->availabilityChecks() >= 2; }));  // it slept 0.1 s at least once
    report({true, "127.0.0.1", 1, 2, 3});
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return handed != nullptr; }, 5.0));
    EXPECT_EQ(handed, manager->vellSession());
    fnd::RunLoopTestEnvironment().setClock(clock);
}

}  // namespace
