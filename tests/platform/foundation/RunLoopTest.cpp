#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

using fnd::ManualClock;
using fnd::RunLoop;
using fnd::RunLoopTestEnvironment;

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoopTestEnvironment().reset();
        clock = std::make_shared<ManualClock>();
        RunLoopTestEnvironment().setClock(clock);
    }
    std::shared_ptr<ManualClock> clock;
};

TEST_F(RunLoopTest, TimersFireInDueOrderAtTheirOwnTimeWhenTheClockAdvances) {
    std::vector<std::pair<std::string, double>> fired;
    auto& loop = RunLoop::main();
    double start = clock->now();
    loop.after(5.0, [&] { fired.push_back({"five", clock->now() - start}); });
    loop.after(1.0, [&] { fired.push_back({"one", clock->now() - start}); });
    loop.after(1.0, [&] { fired.push_back({"one-b", clock->now() - start}); });
    RunLoopTestEnvironment(loop).advance(4.9);
    ASSERT_EQ(fired.size(), 2u);
    RunLoopTestEnvironment(loop).advance(0.1);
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
    RunLoopTestEnvironment().advance(1.0);
    EXPECT_GE(count, 59);
    EXPECT_LE(count, 60);
    RunLoop::main().cancel(id);
    int before = count;
    RunLoopTestEnvironment().advance(1.0);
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
    t.join();
    RunLoopTestEnvironment().drain();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_FALSE(offMain);
}

namespace {
using Seconds = std::chrono::duration<double>;

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler's state of one thread of this process: 'R' running, 'S' asleep in a wait...
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');  // the name in parentheses may hold spaces
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Waits (up to the deadline) until the thread has gone to sleep: the loop is then inside its
// wait, past its last look at its queue, and only a wake-up brings it out before its time.
bool waitUntilAsleep(pid_t tid, Seconds deadline = Seconds(5)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (threadState(tid) == 'S') return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A loop asleep with a long timeout wakes for a post or a wake-up well before any time-out of
// its own could bring it out (the longest the loop ever sleeps between looks is a second).
constexpr Seconds kWokenWithin{0.4};
}  // namespace

TEST(RunLoopRealTime, RunUntilWakesForAPostFromAnotherThreadWithoutWaitingItsTimeout) {
    RunLoopTestEnvironment().reset();
    RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    const pid_t loopThread = threadId();
    std::atomic<bool> done{false}, sawAsleep{false};
    std::chrono::steady_clock::time_point postedAt, ranAt;
    std::thread t([&] {
        sawAsleep = waitUntilAsleep(loopThread);
        postedAt = std::chrono::steady_clock::now();
        RunLoop::main().post([&] {
            ranAt = std::chrono::steady_clock::now();
            done = true;
        });
    });
    bool ok = RunLoop::main().runUntil([&] { return done.load(); }, 10.0);
    t.join();
    ASSERT_TRUE(sawAsleep) << "the loop never went to sleep";
    EXPECT_TRUE(ok);
    EXPECT_LT(Seconds(ranAt - postedAt).count(), kWokenWithin.count());
}

TEST(RunLoopRealTime, WorkerLoopSleepsUntilWoken) {
    RunLoop::main();  // the main thread's loop is the test's thread's, whichever test runs first
    std::atomic<bool> flag{false};
    std::atomic<pid_t> tid{0};
    RunLoop* workerLoop = nullptr;
    std::promise<bool> result;
    auto finished = result.get_future();
    std::thread worker([&] {
        workerLoop = &RunLoop::current();
        tid = threadId();
        result.set_value(workerLoop->runUntil([&] { return flag.load(); }, 10.0));
    });
    auto end = std::chrono::steady_clock::now() + Seconds(5);
    while (tid == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // Asleep, not spinning: the thread sits in its wait until it is woken.
    bool sawAsleep = tid != 0 && waitUntilAsleep(tid);
    flag = true;
    auto wokenAt = std::chrono::steady_clock::now();
    if (sawAsleep) workerLoop->wakeUp();
    bool ended = finished.wait_for(Seconds(10)) == std::future_status::ready;
    auto endedAt = std::chrono::steady_clock::now();
    worker.join();
    ASSERT_TRUE(sawAsleep) << "the worker's loop never went to sleep";
    ASSERT_TRUE(ended);
    EXPECT_TRUE(finished.get());
    EXPECT_LT(Seconds(endedAt - wokenAt).count(), kWokenWithin.count());
}

// A closure's captures may touch the loop as they go: a captured object whose release posts
// work or cancels a timer. The loop never destroys a closure while it holds its own lock, so
// such a release finds the loop free. Run on a worker's loop, with a deadline, so that a loop
// that deadlocks fails the case instead of hanging the program.
TEST(RunLoopRealTime, ClosuresThatPostOrCancelWhenDestroyedAreDroppedOutsideTheLoopsLock) {
    struct TouchesTheLoop {
        RunLoop* loop;
        std::atomic<int>* released;
        ~TouchesTheLoop() {
            loop->post([] {});
            loop->cancel(loop->after(3600, [] {}));
            ++*released;
        }
    };
    struct Case {
        const char* name;
        // Hands the token to the loop in some form, then drops it through the loop.
        std::function<void(RunLoop&, std::shared_ptr<TouchesTheLoop>)> dropThroughTheLoop;
    };
    const std::vector<Case> cases = {
        {"a cancelled one-off timer",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             auto id = loop.after(3600, [token] {});
             token.reset();
             loop.cancel(id);
         }},
        {"a cancelled repeating timer",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             auto id = loop.every(3600, [token] {});
             token.reset();
             loop.cancel(id);
         }},
        {"a timer dropped by a reset",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             loop.after(3600, [token] {});
             token.reset();
             RunLoopTestEnvironment(loop).reset();
         }},
        {"a posted item dropped by a reset",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             loop.post([token] {});
             token.reset();
             RunLoopTestEnvironment(loop).reset();
         }},
        {"a stop handler dropped by a reset",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             loop.requestStop([token] {});
             token.reset();
             RunLoopTestEnvironment(loop).reset();
         }},
        {"a posted item dropped by a discard",
         [](RunLoop& loop, std::shared_ptr<TouchesTheLoop> token) {
             loop.post([token] {});
             token.reset();
             loop.discardPosted();
         }},
    };
    RunLoop::main();  // the main thread's loop is the test's thread's, whichever test runs first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto released = std::make_shared<std::atomic<int>>(0);
        auto left = std::make_shared<std::atomic<size_t>>(0);
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread worker([&c, released, left, done = std::move(done)]() mutable {
            RunLoop& loop = RunLoop::current();
            c.dropThroughTheLoop(loop, std::shared_ptr<TouchesTheLoop>(new TouchesTheLoop{&loop, released.get()}));
            *left = loop.discardPosted();  // what the release posted is still there
            done.set_value();
        });
        if (finished.wait_for(Seconds(5)) != std::future_status::ready) {
            worker.detach();  // stuck on the loop's lock for good
            ADD_FAILURE() << "the loop deadlocked while dropping the closure";
            continue;
        }
        worker.join();
        EXPECT_EQ(released->load(), 1);
        EXPECT_EQ(left->load(), 1u);
    }
}

TEST_F(RunLoopTest, AStopAskedDuringABacklogRunsBeforeTheNextItemAndLeavesTheRestInOrder) {
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    loop.post([&] {
        ran.push_back("first");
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
    RunLoopTestEnvironment(loop).drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "stop", "waiting 0", "waiting 1", "waiting 2", "posted by the stop",
                                             "timer"}));
    RunLoopTestEnvironment(loop).reset();
    EXPECT_FALSE(loop.stopRequested());
}

TEST_F(RunLoopTest, AStopIsTakenBetweenTimersAndWhatIsLeftIsDroppedTogether) {
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    loop.after(0, [&] {
        ran.push_back("timer 1");
        loop.requestStop([&] { ran.push_back("stop"); });
        loop.post([&] { ran.push_back("posted"); });
    });
    loop.after(0, [&] { ran.push_back("timer 2"); });
    loop.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"timer 1", "stop"}));
    EXPECT_EQ(loop.discardPosted(), 1u);
    EXPECT_EQ(loop.discardPosted(), 0u);
    EXPECT_EQ(RunLoopTestEnvironment(loop).timerCount(), 1u);
}

// The main loop serves GLib's default context between frames that do nothing without asking
// it again each time, yet what GLib is given is served on time: a timeout added from another
// thread while only idle frames run, one added by work on the main thread, and one added on the
// main thread before the loop runs. A source that counts GLib's questions shows that idle frames
// do not ask, and that other work does.
namespace {
struct CountingSource {
    GSource source;
    std::atomic<int>* prepared;
};

gboolean countPrepare(GSource* s, gint* timeout) {
    ++*reinterpret_cast<CountingSource*>(s)->prepared;
    *timeout = -1;
    return FALSE;
}
gboolean neverReady(GSource*) { return FALSE; }
gboolean noDispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs g_countingFuncs = {countPrepare, neverReady, noDispatch, nullptr, nullptr, nullptr};

// A GLib timeout on the default context that sets the flag when it fires.
guint addGLibTimeout(int ms, std::atomic<bool>* fired) {
    return g_timeout_add(ms, [](gpointer flag) -> gboolean {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return G_SOURCE_REMOVE;
    }, fired);
}
}  // namespace

TEST(RunLoopRealTime, GLibIsServedOnTimeBetweenIdleFramesAndAskedOnlyAfterOtherWork) {
    auto& loop = RunLoop::main();
    RunLoopTestEnvironment(loop).reset();
    RunLoopTestEnvironment(loop).setClock(std::make_shared<fnd::SteadyClock>());
    std::atomic<int> prepared{0};
    GSource* counter = g_source_new(&g_countingFuncs, sizeof(CountingSource));
    reinterpret_cast<CountingSource*>(counter)->prepared = &prepared;
    g_source_attach(counter, nullptr);
    int frames = 0;
    std::function<void()> addFromThreadInFrame;
    auto frame = loop.every(1.0 / 60, [&] {
        ++frames;
        if (addFromThreadInFrame) std::exchange(addFromThreadInFrame, nullptr)();
        loop.markWorkIdle();
    });
    auto runFrames = [&](int n) {
        int until = frames + n;
        return loop.runUntil([&] { return frames >= until; }, 5.0);
    };

    // Idle frames: GLib is asked once (after the run starts), then not again.
    ASSERT_TRUE(runFrames(3));
    int before = prepared.load();
    ASSERT_TRUE(runFrames(20));
    EXPECT_LE(prepared.load() - before, 1) << "idle frames asked GLib for its sources";

    // A timeout added from another thread while idle frames run fires on time.
    // Added by another thread while an idle frame runs on the main thread (the frame waits
    // for it), so that nothing but the context's wakeup can tell the loop.
    std::atomic<bool> fromThread{false};
    std::chrono::steady_clock::time_point addedAt;
    addFromThreadInFrame = [&] {
        std::thread([&] {
            addedAt = std::chrono::steady_clock::now();
            addGLibTimeout(30, &fromThread);
        }).join();
    };
    EXPECT_TRUE(loop.runUntil([&] { return fromThread.load(); }, 2.0));
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - addedAt).count(), 0.3);

    // Work that is not idle: the next wait asks GLib, which serves what the work added.
    ASSERT_TRUE(runFrames(3));
    before = prepared.load();
    std::atomic<bool> fromWork{false};
    loop.post([&] { addGLibTimeout(30, &fromWork); });
    addedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return fromWork.load(); }, 2.0));
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - addedAt).count(), 0.3);
    EXPECT_GT(prepared.load(), before);

    // Added on the main thread between runs of the loop (with idle frames before and after).
    ASSERT_TRUE(runFrames(3));
    std::atomic<bool> beforeRun{false};
    addGLibTimeout(30, &beforeRun);
    addedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return beforeRun.load(); }, 2.0));
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - addedAt).count(), 0.3);

    loop.cancel(frame);
    g_source_destroy(counter);
    g_source_unref(counter);
}

// Between idle frames the main loop makes one system call a frame: its wait. Counted from the
// thread's own wake-ups: one voluntary sleep a frame, and a post still ends the wait at once.
TEST(RunLoopRealTime, IdleFramesSleepOnceEachAndAPostStillWakesTheLoop) {
    auto& loop = RunLoop::main();
    RunLoopTestEnvironment(loop).reset();
    RunLoopTestEnvironment(loop).setClock(std::make_shared<fnd::SteadyClock>());
    int frames = 0;
    auto frame = loop.every(1.0 / 60, [&] {
        ++frames;
        loop.markWorkIdle();
    });
    auto switches = [] {
        std::ifstream status("/proc/thread-self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
        return -1L;
    };
    ASSERT_TRUE(loop.runUntil([&] { return frames >= 3; }, 5.0));
    long before = switches();
    int first = frames;
    ASSERT_TRUE(loop.runUntil([&] { return frames >= first + 30; }, 5.0));
    long slept = switches() - before;
    EXPECT_LE(slept, 30 + 3) << "more than one sleep a frame";

    loop.cancel(frame);

    // Idle work only, seldom (so that a wait that is not woken shows): a post ends the wait at once.
    auto slow = loop.every(0.5, [&] { loop.markWorkIdle(); });
    ASSERT_TRUE(loop.runUntil([] { return false; }, 0.6) == false);  // past one idle fire
    const pid_t loopThread = threadId();
    std::atomic<bool> ran{false}, sawAsleep{false};
    std::chrono::steady_clock::time_point postedAt, ranAt;
    std::thread t([&] {
        sawAsleep = waitUntilAsleep(loopThread);
        postedAt = std::chrono::steady_clock::now();
        loop.post([&] {
            ranAt = std::chrono::steady_clock::now();
            ran = true;
        });
    });
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 5.0));
    t.join();
    ASSERT_TRUE(sawAsleep) << "the loop never went to sleep";
    EXPECT_LT(Seconds(ranAt - postedAt).count(), 0.2);
    loop.cancel(slow);
}
