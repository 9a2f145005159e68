/*
 * Runs queued tasks on detached threads that share one queue, one mutex and one condition
 * variable. A push either queues for existing threads or also starts a worker, which loops taking
 * the oldest task. A thread-local pointer marks which pool a thread belongs to.
 */
#include "foundation/ThreadPool.h"

#include <algorithm>
#include <thread>

namespace fnd {
namespace {
thread_local const ThreadPool* t_pool = nullptr;
}  // namespace

ThreadPool::ThreadPool(size_t keptThreads, size_t maxThreads, std::chrono::milliseconds idleEnd, QoS qos)
    : kept_(keptThreads), max_(std::max(maxThreads, std::max<size_t>(keptThreads, 1))), idleEnd_(idleEnd), qos_(qos) {}

void ThreadPool::push(Task task) {
    std::unique_lock<std::mutex> lock(m_);
    tasks_.push_back(std::move(task));
    if (idle_ > 0 || threads_ >= max_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    int number = nextNumber_++;
    // With kept_ at 2, the third thread sees threads_ at 3 and may end when idle.
    bool kept = threads_ <= kept_;
    std::thread([this, number, kept] { worker(number, kept); }).detach();
}

bool ThreadPool::isCurrent() const { return t_pool == this; }

size_t ThreadPool::threadCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return threads_;
}

void ThreadPool::worker(int number, bool kept) {
    t_pool = this;
    setCurrentThreadQoS(qos_);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        while (tasks_.empty()) {
            ++idle_;
            bool got = kept ? (cv_.wait(lock, [this] { return !tasks_.empty(); }), true)
                            : cv_.wait_for(lock, idleEnd_, [this] { return !tasks_.empty(); });
            --idle_;
            // The wait returns the predicate's value, so a task queued right at the timeout is
            // still taken.
            if (!got) {
                --threads_;
                return;
            }
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task(number);
        // Destroys the closure while unlocked, so captures may push as they go.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace fnd
