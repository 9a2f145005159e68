/*
 * Runs the host's stop thread against a main run loop that is either never run or running, and
 * checks which of the two callbacks fires: the stop handler, which needs the loop, or the report
 * of a stop nobody took up.
 */
#include "host/HostStop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

namespace {
// What the stop thread did, as seen from the test.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false, unanswered = false;
    // The predicate is checked before sleeping, so a report made before the call still counts;
    // false means the time ran out with the flag unset.
    bool waitForUnanswered(double seconds) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return unanswered; });
    }
};

class HostStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main loop is shared by the whole process, so a stop requested in one test would
        // otherwise still stand in the next.
        fnd::RunLoopTestEnvironment().reset();
        fnd::LogSink::startCapture(false);
    }
    void TearDown() override { fnd::RunLoopTestEnvironment().reset(); }
    void start(double seconds, double answerSeconds) {
        // No signal is in the set, so the stop comes from the seconds alone.
        sigset_t none;
        sigemptyset(&none);
        host::StopOptions options;
        options.seconds = seconds;
        options.answerSeconds = answerSeconds;
        host::startStopThread(
            none, options,
            [this] {
                std::lock_guard<std::mutex> lock(seen.m);
                seen.stopped = true;
            },
            [this] {
                std::lock_guard<std::mutex> lock(seen.m);
                seen.unanswered = true;
                seen.cv.notify_all();
            });
    }
    Seen seen;
};
}  // namespace

TEST_F(HostStopTest, AMainThreadThatNeverTakesTheStopUpIsReportedAfterTheAnswerTime) {
    // The stop falls due at once and goes unanswered for 0.2 s; the 10 s below is only a ceiling.
    start(0, 0.2);
    // The main thread is busy elsewhere (it never runs its loop here).
    ASSERT_TRUE(seen.waitForUnanswered(10));
    EXPECT_FALSE(seen.stopped);
    EXPECT_TRUE(fnd::RunLoop::main().stopRequested());
    EXPECT_TRUE(fnd::LogSink::contains(host::kStopNotTakenUpLog));
}

TEST_F(HostStopTest, TheEndOfTheSecondsStopsTheMainLoopThroughTheHandler) {
    start(0.05, 5);
    fnd::RunLoop::main().run();  // returns once the handler has run
    EXPECT_TRUE(seen.stopped);
    EXPECT_FALSE(seen.waitForUnanswered(0.3));
    EXPECT_FALSE(fnd::LogSink::contains(host::kStopNotTakenUpLog));
}
