/*
 * Runs queued tasks on detached threads that share one queue, one mutex and one condition
 * variable. pushTask leaves a task to an existing thread or starts a new one; worker takes tasks
 * in order and unlocks while one runs. The first threads stay for good, the later ones end after a
 * stretch without work.
 */
#include "engine/network/LegacyThreadPool.h"

#include <chrono>
#include <thread>

namespace cc {
namespace {
constexpr size_t kDefaultMinThreads = 4;
constexpr size_t kDefaultMaxThreads = 64;
constexpr auto kIdleEnd = std::chrono::seconds(10);
}  // namespace

LegacyThreadPool* LegacyThreadPool::getDefaultThreadPool() {
    static auto* pool = new LegacyThreadPool(kDefaultMinThreads, kDefaultMaxThreads);
    return pool;
}

LegacyThreadPool::LegacyThreadPool(size_t minThreads, size_t maxThreads)
    : min_(minThreads), max_(std::max(maxThreads, std::max<size_t>(minThreads, 1))) {}

void LegacyThreadPool::pushTask(Task task) {
    std::unique_lock<std::mutex> lock(m_);
    tasks_.push_back(std::move(task));
    if (idle_ > 0 || threads_ >= max_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    int id = nextId_++;
    // With a minimum of 4, the first four threads are core and wait without limit; a fifth ends
    // after ten idle seconds.
    bool core = threads_ <= min_;
    std::thread([this, id, core] { worker(id, core); }).detach();
}

void LegacyThreadPool::worker(int id, bool core) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        while (tasks_.empty()) {
            ++idle_;
            bool got = core ? (cv_.wait(lock, [this] { return !tasks_.empty(); }), true)
                            : cv_.wait_for(lock, kIdleEnd, [this] { return !tasks_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task(id);
        // Destroys what the task captured while the mutex is free, so a destructor that pushes a
        // task cannot deadlock.
        task = nullptr;
        lock.lock();
    }
}

size_t LegacyThreadPool::threadCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return threads_;
}

size_t LegacyThreadPool::maxThreadCount() const { return max_; }

}  // namespace cc
