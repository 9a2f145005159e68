/*
 * Drives a scheduler by hand and checks when its work runs. Timers and functions are registered
 * first, then update is called with a time step, and what ran is read from local records.
 * Registering runs nothing by itself: update runs the due timers, then the functions already
 * queued. Functions may be queued from other threads, and waitForQueued lets a driver sleep until
 * that happens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/cocos/core/Scheduler.h"

namespace {

TEST(SchedulerTest, TimersRunBeforeQueuedFunctionsWhichRunInQueueOrder) {
    cc::Scheduler scheduler;
    std::vector<std::string> order;
    scheduler.performInEngineThread([&] { order.push_back("a"); });
    scheduler.performInEngineThread([&] { order.push_back("b"); });
    // An interval of 0 makes the timer due at each update. It is registered after a and b yet runs
    // before them.
    scheduler.schedule([&](float) { order.push_back("timer"); }, 0);
    scheduler.performInEngineThread([&] { order.push_back("c"); });

    scheduler.update(1.0f / 60);

    EXPECT_EQ(order, (std::vector<std::string>{"timer", "a", "b", "c"}));
    EXPECT_EQ(scheduler.queuedCount(), 0u);
}

TEST(SchedulerTest, FunctionQueuedWhileTheQueueRunsWaitsForTheNextUpdate) {
    cc::Scheduler scheduler;
    std::vector<std::string> order;
    scheduler.performInEngineThread([&] {
        order.push_back("first");
        // Queued from inside update. Were it run in the same pass, a function that queues itself
        // again would keep update from ever returning.
        scheduler.performInEngineThread([&] { order.push_back("queued-by-first"); });
    });
    scheduler.performInEngineThread([&] { order.push_back("second"); });

    scheduler.update(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(scheduler.queuedCount(), 1u);

    scheduler.update(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "queued-by-first"}));
}

TEST(SchedulerTest, FunctionsQueuedFromOtherThreadsRunOnTheUpdatingThreadInEachThreadsOrder) {
    cc::Scheduler scheduler;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offThread{0};
    const auto updater = std::this_thread::get_id();

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                scheduler.performInEngineThread([&, t, i] {
                    if (std::this_thread::get_id() != updater) ++offThread;
                    seen[t].push_back(i);
                });
        });
    }
    // Joined first, so all 2000 functions (4 times 500) are in the queue and a single update has
    // to run them.
    for (auto& p : producers) p.join();
    for (const auto& s : seen) EXPECT_TRUE(s.empty()) << "nothing runs before the update";

    scheduler.update(0);

    EXPECT_EQ(offThread.load(), 0);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
    }
}

TEST(SchedulerTest, TimerRunsOnceItsIntervalHasPassedAndStopsWhenUnscheduled) {
    cc::Scheduler scheduler;
    std::vector<float> runs;
    auto id = scheduler.schedule([&](float elapsed) { runs.push_back(elapsed); }, 0.5f);

    struct Step {
        float dt;
        size_t runsAfter;
    };
    // The time adds up to 0.4, then 0.6, which passes 0.5 and runs the timer with 0.6. Counting
    // then restarts from zero: 0.4 is too little, while a carried-over 0.1 would have made it 0.5
    // and run the timer one step early.
    const Step steps[] = {{0.2f, 0}, {0.2f, 0}, {0.2f, 1}, {0.4f, 1}, {0.1f, 2}};
    for (const auto& step : steps) {
        scheduler.update(step.dt);
        EXPECT_EQ(runs.size(), step.runsAfter);
    }
    EXPECT_FLOAT_EQ(runs[0], 0.6f);
    EXPECT_FLOAT_EQ(runs[1], 0.5f);

    scheduler.unschedule(id);
    scheduler.update(10);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(scheduler.isScheduled(id));
}

TEST(SchedulerTest, TimerMayUnscheduleItselfAndAnotherWhileRunning) {
    cc::Scheduler scheduler;
    int firstRuns = 0, secondRuns = 0;
    // Declared before the timers because the first callback captures both by reference and reads
    // them during update, when schedule has already filled them in.
    cc::Scheduler::TimerId first = 0, second = 0;
    first = scheduler.schedule([&](float) {
        ++firstRuns;
        scheduler.unschedule(first);
        // The second timer is due in this same update, so removing it must take effect at once,
        // not at the next update.
        scheduler.unschedule(second);
    }, 0);
    second = scheduler.schedule([&](float) { ++secondRuns; }, 0);

    scheduler.update(0.1f);
    scheduler.update(0.1f);

    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 0);
}

// A driver that takes the queue as soon as it fills sleeps until something is queued, from
// any thread, with either kind of function; with nothing queued it gives up at its timeout.
TEST(SchedulerTest, WaitForQueuedWakesWhenAnotherThreadQueuesAndEndsAtItsTimeoutOtherwise) {
    using namespace std::chrono;
    cc::Scheduler scheduler;
    auto began = steady_clock::now();
    EXPECT_FALSE(scheduler.waitForQueued(milliseconds(30)));
    EXPECT_GE(steady_clock::now() - began, milliseconds(30));

    // Static so that the lambdas below can name it without a capture; cleared because it would
    // keep its text if the test ran again in the same process.
    static std::string seen;
    seen.clear();
    for (bool textFunction : {false, true}) {
        SCOPED_TRACE(textFunction ? "text function" : "function object");
        std::atomic<bool> waiting{false};
        std::thread producer([&] {
            while (!waiting) std::this_thread::yield();
            std::this_thread::sleep_for(milliseconds(20));  // the waiter is asleep by now
            if (textFunction) scheduler.performInEngineThread([](std::string& text) { seen += text; }, "t");
            else scheduler.performInEngineThread([] { seen += "f"; });
        });
        waiting = true;
        began = steady_clock::now();
        EXPECT_TRUE(scheduler.waitForQueued(seconds(10)));
        // Half the timeout: a missed wake-up would return only after 10 seconds and fail here,
        // even with a function queued.
        EXPECT_LT(steady_clock::now() - began, seconds(5));
        producer.join();
        EXPECT_TRUE(scheduler.update(0));
    }
    EXPECT_EQ(seen, "ft");

    // Something already queued: no wait at all.
    scheduler.performInEngineThread([] {});
    began = steady_clock::now();
    EXPECT_TRUE(scheduler.waitForQueued(seconds(10)));
    EXPECT_LT(steady_clock::now() - began, seconds(1));
}

}  // namespace
