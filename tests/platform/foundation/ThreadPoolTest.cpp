#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>
#include <vector>

#include "foundation/ThreadPool.h"

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or the deadline passes.
template <typename F>
bool within(std::chrono::milliseconds deadline, F&& condition) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Pools live for the process (their threads are detached): each test makes its own, never
// freed, and kept where the leak checker sees them held.
fnd::ThreadPool& newPool(size_t kept, size_t max, std::chrono::milliseconds idleEnd, fnd::QoS qos = fnd::QoS::Default) {
    static auto* pools = new std::vector<std::unique_ptr<fnd::ThreadPool>>;
    pools->push_back(std::make_unique<fnd::ThreadPool>(kept, max, idleEnd, qos));
    return *pools->back();
}

}  // namespace

TEST(ThreadPoolTest, GrowsToItsLimitThenQueuesAndLetsAllButTheKeptThreadsEnd) {
    fnd::ThreadPool& pool = newPool(1, 2, 100ms);
    struct State {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> started{0}, finished{0};
        std::atomic<bool> allCurrent{true};
        std::mutex m;
        std::set<int> numbers;
    };
    auto state = std::make_shared<State>();
    for (int i = 0; i < 3; ++i)
        pool.push([state, &pool](int number) {
            if (!pool.isCurrent()) state->allCurrent = false;
            {
                std::lock_guard<std::mutex> lock(state->m);
                state->numbers.insert(number);
            }
            ++state->started;
            state->released.wait();
            ++state->finished;
        });
    ASSERT_TRUE(within(5000ms, [&] { return state->started == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(state->started, 2) << "a third thread started past the limit";
    EXPECT_EQ(pool.threadCount(), 2u);
    EXPECT_EQ(pool.maxThreadCount(), 2u);
    EXPECT_FALSE(pool.isCurrent());

    state->release.set_value();
    ASSERT_TRUE(within(5000ms, [&] { return state->finished == 3; }));
    EXPECT_TRUE(state->allCurrent);
    {
        std::lock_guard<std::mutex> lock(state->m);
        EXPECT_EQ(state->numbers, (std::set<int>{0, 1}));
    }
    // The thread beyond the kept one ends once idle; the kept one stays.
    ASSERT_TRUE(within(5000ms, [&] { return pool.threadCount() == 1; })) << pool.threadCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(ThreadPoolTest, ATaskIsDestroyedOutsideThePoolsLockBeforeItsThreadTakesTheNext) {
    fnd::ThreadPool& pool = newPool(1, 1, 100ms);
    auto next = std::make_shared<std::promise<void>>();
    auto ran = next->get_future();
    // What the first task holds pushes the second when it is destroyed, as a closure holding
    // the last reference to an object that queues more work would.
    struct PushesWhenDestroyed {
        PushesWhenDestroyed(fnd::ThreadPool* p, std::shared_ptr<std::promise<void>> n) : pool(p), next(std::move(n)) {}
        fnd::ThreadPool* pool;
        std::shared_ptr<std::promise<void>> next;
        ~PushesWhenDestroyed() {
            auto n = next;
            pool->push([n](int) { n->set_value(); });
        }
    };
    auto holder = std::make_shared<PushesWhenDestroyed>(&pool, next);
    pool.push([holder = std::move(holder)](int) {});
    EXPECT_EQ(ran.wait_for(5s), std::future_status::ready);
}

TEST(ThreadPoolTest, MaxBelowKeptCountsAsKept) {
    EXPECT_EQ(newPool(4, 2, 100ms).maxThreadCount(), 4u);
    EXPECT_EQ(newPool(0, 0, 100ms).maxThreadCount(), 1u);
    EXPECT_EQ(newPool(0, fnd::ThreadPool::kNoLimit, 100ms).maxThreadCount(), fnd::ThreadPool::kNoLimit);
}

// A pool's threads run with its quality: utility and background work never preempts the
// thread that hands it over (SCHED_BATCH); other work is scheduled as any thread.
TEST(ThreadPoolTest, ThreadsRunWithThePoolsQuality) {
    struct Row {
        fnd::QoS qos;
        int policy;
    };
    for (Row row : {Row{fnd::QoS::Default, SCHED_OTHER}, Row{fnd::QoS::UserInteractive, SCHED_OTHER},
                    Row{fnd::QoS::Utility, SCHED_BATCH}, Row{fnd::QoS::Background, SCHED_BATCH}}) {
        SCOPED_TRACE(static_cast<int>(row.qos));
        fnd::ThreadPool& pool = newPool(1, 2, 10s, row.qos);
        // Two at once, so that both threads (the kept one and one that ends) say.
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> open = gate->get_future().share();
        std::vector<std::future<int>> policies;
        for (int i = 0; i < 2; ++i) {
            auto policy = std::make_shared<std::promise<int>>();
            policies.push_back(policy->get_future());
            pool.push([policy, open](int) {
                policy->set_value(sched_getscheduler(0));
                open.wait();
            });
        }
        for (auto& p : policies) EXPECT_EQ(p.get(), row.policy);
        gate->set_value();
        EXPECT_EQ(pool.threadCount(), 2u);
    }
}
