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
    q->sync([] {});
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allCurrent);
    EXPECT_FALSE(q->isCurrent());
}

TEST(DispatchQueueTest, GlobalQueueGrowsSoBlockedTasksDoNotStarveOthers) {
    auto g = fnd::DispatchQueue::global(fnd::QoS::UserInteractive);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < 8; ++i)
        g->async([&, released] {
            ++blocked;
            released.wait();
        });
    std::promise<void> ran;
    g->async([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
}
