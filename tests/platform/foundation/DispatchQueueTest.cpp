/*
 * Checks that a serial queue keeps its order and its thread, that blocked tasks on a global queue
 * do not hold up others, and that work runs under the scheduling policy of its queue's quality.
 * Results come back through sync calls or futures, so no test has to guess how long work takes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sched.h>
#include <vector>

#include "foundation/DispatchQueue.h"

TEST(DispatchQueueTest, SerialQueueRunsInOrderOnItsOwnThread) {
    auto q = fnd::DispatchQueue::makeSerial("test.serial");
    std::vector<int> seen;
    std::atomic<bool> allCurrent{true};
    for (int i = 0; i < 50; ++i)
        q->async([&, i] {
            if (!q->isCurrent()) allCurrent = false;
            seen.push_back(i);
        });
    // The queue is serial, so this empty task runs after the fifty before it. Only then may seen
    // be read without a lock.
    q->sync([] {});
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allCurrent);
    EXPECT_FALSE(q->isCurrent());
}

TEST(DispatchQueueTest, GlobalQueueGrowsSoBlockedTasksDoNotStarveOthers) {
    auto g = fnd::DispatchQueue::global(fnd::QoS::UserInteractive);
    // The tasks may outlive the test body, so what they touch is shared, not on its stack.
    struct State {
        std::promise<void> release;
        // Shared, because eight tasks wait on the same promise.
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> ran;
    };
    auto state = std::make_shared<State>();
    for (int i = 0; i < 8; ++i) g->async([state] { state->released.wait(); });
    auto ran = state->ran.get_future();
    g->async([state] { state->ran.set_value(); });
    // Ready only if the ninth task gets a thread while the other eight still wait.
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    state->release.set_value();
}

// Each queue's threads run with its quality (utility and background: SCHED_BATCH).
TEST(DispatchQueueTest, QueuesRunTheirWorkWithTheirQuality) {
    auto policyOn = [](const std::shared_ptr<fnd::DispatchQueue>& q) {
        int policy = -1;
        // Zero means the calling thread, so the question must be asked from inside the task.
        q->sync([&] { policy = sched_getscheduler(0); });
        return policy;
    };
    EXPECT_EQ(policyOn(fnd::DispatchQueue::makeSerial("test.default")), SCHED_OTHER);
    EXPECT_EQ(policyOn(fnd::DispatchQueue::makeSerial("test.utility", fnd::QoS::Utility)), SCHED_BATCH);
    EXPECT_EQ(policyOn(fnd::DispatchQueue::global(fnd::QoS::UserInitiated)), SCHED_OTHER);
    EXPECT_EQ(policyOn(fnd::DispatchQueue::global(fnd::QoS::Default)), SCHED_OTHER);
    EXPECT_EQ(policyOn(fnd::DispatchQueue::global(fnd::QoS::Utility)), SCHED_BATCH);
    EXPECT_EQ(policyOn(fnd::DispatchQueue::global(fnd::QoS::Background)), SCHED_BATCH);
}

