/*
 * Checks two kinds of dispatch queue: a serial one that runs its tasks in order on its own thread,
 * and a global one that must add threads when its tasks block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
    // On a serial queue this empty task runs after the 50 before it, so once sync returns, seen
    // can be read here without a lock.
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
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> ran;
    };
    auto state = std::make_shared<State>();
    // Eight tasks wait on one shared future; the ninth can run only if the queue gives it another
    // thread.
    for (int i = 0; i < 8; ++i) g->async([state] { state->released.wait(); });
    auto ran = state->ran.get_future();
    g->async([state] { state->ran.set_value(); });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Reached even when the check above fails, since EXPECT does not return, so the blocked tasks
    // are let go.
    state->release.set_value();
}
