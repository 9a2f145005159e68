/*
 * Drives the run loop through its timers, posted work, waiting and stop requests, and checks the
 * order in which callbacks run. The fixture's tests use a clock that moves only when told to, so
 * they measure due times without sleeping; the two real-time tests check that a sleeping loop
 * wakes for another thread. The main loop is one object for the whole process, so what a test
 * leaves in it would reach the next one unless it is reset first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"

using fnd::ManualClock;
using fnd::RunLoop;

// Resets the main loop before giving it a new clock, so that timers and posted items of an earlier
// test are gone when time starts again.
class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().reset();
        clock = std::make_shared<ManualClock>();
        RunLoop::main().setClock(clock);
    }
    // Shared with the loop, so a callback that reads it sees the time the loop has advanced to.
    std::shared_ptr<ManualClock> clock;
};

TEST_F(RunLoopTest, TimersFireInDueOrderAtTheirOwnTimeWhenTheClockAdvances) {
    std::vector<std::pair<std::string, double>> fired;
    auto& loop = RunLoop::main();
    double start = clock->now();
    // Added out of due order on purpose. The two timers due at 1.0 must keep the order in which
    // they were added.
    loop.after(5.0, [&] { fired.push_back({"five", clock->now() - start}); });
    loop.after(1.0, [&] { fired.push_back({"one", clock->now() - start}); });
    loop.after(1.0, [&] { fired.push_back({"one-b", clock->now() - start}); });
    // Passes 1.0 but not 5.0; the next 0.1 reaches the last timer. The first callback must read
    // 1.0 and not 4.9, so the clock has to stop at each due time on the way.
    loop.advance(4.9);
    ASSERT_EQ(fired.size(), 2u);
    loop.advance(0.1);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].first, "one");
    EXPECT_EQ(fired[1].first, "one-b");
    EXPECT_EQ(fired[2].first, "five");
    EXPECT_DOUBLE_EQ(fired[0].second, 1.0);
    EXPECT_DOUBLE_EQ(fired[2].second, 5.0);
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerIntervalAndStopsWhenCancelled) {
    int count = 0;
    auto id = RunLoop::main().every(1.0 / 60, [&] { ++count; });
    RunLoop::main().advance(1.0);
    // 1/60 has no exact binary form, so the sixtieth due time may fall just past 1.0; 59 is
    // therefore accepted too.
    EXPECT_GE(count, 59);
    EXPECT_LE(count, 60);
    RunLoop::main().cancel(id);
    int before = count;
    RunLoop::main().advance(1.0);
    EXPECT_EQ(count, before);
}

TEST_F(RunLoopTest, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    std::vector<int> seen;
    std::atomic<bool> offMain{false};
    std::thread t([&] {
        for (int i = 0; i < 100; ++i)
            RunLoop::main().post([&, i] {
                if (!RunLoop::isMainThread()) offMain = true;
                seen.push_back(i);
            });
    });
    // Joined before draining, so the hundred items are queued by then and run on this thread,
    // which is why seen needs no lock.
    t.join();
    RunLoop::main().drain();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_FALSE(offMain);
}

TEST(RunLoopRealTime, RunUntilWakesForAPostFromAnotherThreadWithoutWaitingItsTimeout) {
    RunLoop::main().reset();
    RunLoop::main().setClock(std::make_shared<fnd::SteadyClock>());
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunLoop::main().post([&] { done = true; });
    });
    // The post comes after about 50 ms and the timeout is 10 s. The 3 s bound below tells a
    // wake-up from a timeout and leaves room for a slow machine.
    bool ok = RunLoop::main().runUntil([&] { return done.load(); }, 10.0);
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(RunLoopRealTime, WorkerLoopSleepsUntilWoken) {
    std::atomic<bool> flag{false};
    std::atomic<bool> result{false};
    // A plain pointer is enough: it is set before ready, and this thread reads it only after
    // seeing ready become true.
    RunLoop* workerLoop = nullptr;
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        workerLoop = &RunLoop::current();
        ready = true;
        result = workerLoop->runUntil([&] { return flag.load(); }, 10.0);
    });
    while (!ready) std::this_thread::yield();
    // Gives the worker time to fall asleep in runUntil. Setting the flag does not wake it; wakeUp
    // makes it look at the condition again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag = true;
    workerLoop->wakeUp();
    worker.join();
    EXPECT_TRUE(result);
}

TEST_F(RunLoopTest, AStopAskedDuringABacklogRunsBeforeTheNextItemAndLeavesTheRestInOrder) {
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    loop.post([&] {
        ran.push_back("first");
        // The request comes from another thread, which is joined inside the first item. The stop
        // is thus pending before that item returns, with three items and a timer still waiting.
        std::thread([&] {
            loop.requestStop([&] {
                ran.push_back("stop");
                loop.post([&] { ran.push_back("posted by the stop"); });
            });
        }).join();
    });
    for (int i = 0; i < 3; ++i) loop.post([&, i] { ran.push_back("waiting " + std::to_string(i)); });
    loop.after(0, [&] { ran.push_back("timer"); });
    EXPECT_FALSE(loop.stopRequested());
    loop.run();  // returns once the stop has run
    EXPECT_TRUE(loop.stopRequested());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "stop"}));

    // A second request is ignored; the waiting items run in their order if the loop goes on.
    loop.requestStop([&] { ran.push_back("second stop"); });
    loop.drain();
    // What the stop posted goes behind the three items already queued, and the timer that was due
    // runs after the posted items.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "stop", "waiting 0", "waiting 1", "waiting 2", "posted by the stop",
                                             "timer"}));
    loop.reset();
    EXPECT_FALSE(loop.stopRequested());
}

TEST_F(RunLoopTest, AStopIsTakenBetweenTimersAndWhatIsLeftIsDroppedTogether) {
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    // With the stop pending, neither the item posted here nor the second timer, due at the same
    // time, may run before run() returns.
    loop.after(0, [&] {
        ran.push_back("timer 1");
        loop.requestStop([&] { ran.push_back("stop"); });
        loop.post([&] { ran.push_back("posted"); });
    });
    loop.after(0, [&] { ran.push_back("timer 2"); });
    loop.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"timer 1", "stop"}));
    // The result is the number of posted items dropped, so a second call gives 0. Timers are not
    // touched: the second one is still counted.
    EXPECT_EQ(loop.discardPosted(), 1u);
    EXPECT_EQ(loop.discardPosted(), 0u);
    EXPECT_EQ(loop.timerCount(), 1u);
}
