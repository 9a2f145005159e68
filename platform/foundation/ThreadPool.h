#pragma once
// A pool of threads for work that may block: the one implementation behind the global
// dispatch queues and the engine's LegacyThreadPool. A task that arrives while no thread is
// idle starts a new one, up to the pool's limit; beyond it tasks wait, in order. The first
// keptThreads threads stay for the process; any other ends once idle for idleEnd. Each thread
// has a number (0, 1, 2, ... in the order they start) that its tasks are given, and runs with
// the pool's quality of service (ThreadQoS.h). A task's closure is destroyed on its thread,
// outside the pool's lock, before that thread takes the next one.
//
// Tasks may be pushed from any thread. The threads are detached and use the pool, so a pool
// lives for the process: make it once and never destroy it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "foundation/ThreadQoS.h"

namespace fnd {

class ThreadPool {
public:
    using Task = std::function<void(int threadNumber)>;
    static constexpr size_t kNoLimit = SIZE_MAX;
    static constexpr std::chrono::milliseconds kIdleEnd = std::chrono::seconds(10);

    // maxThreads below keptThreads, or 0, counts as keptThreads (at least one).
    ThreadPool(size_t keptThreads, size_t maxThreads, std::chrono::milliseconds idleEnd = kIdleEnd,
               QoS qos = QoS::Default);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void push(Task task);
    // Is the calling thread one of this pool's?
    bool isCurrent() const;
    size_t threadCount() const;
    size_t maxThreadCount() const { return max_; }

private:
    void worker(int number, bool kept);
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    const size_t kept_, max_;
    const std::chrono::milliseconds idleEnd_;
    const QoS qos_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    int nextNumber_ = 0;
};

}  // namespace fnd
