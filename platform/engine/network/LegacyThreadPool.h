#pragma once
// The engine's thread pool for work that may block, such as the HTTP requests of
// HttpClient::sendImmediate. It keeps a few threads and adds one, up to its limit, whenever a
// task arrives and every thread is busy; beyond the limit tasks wait in order. Threads left
// idle for a while end. Tasks may be pushed from any thread; the pool lives for the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace cc {

class LegacyThreadPool {
public:
    using Task = std::function<void(int threadId)>;

    static LegacyThreadPool* getDefaultThreadPool();
    LegacyThreadPool(size_t minThreads, size_t maxThreads);

    void pushTask(Task task);

    // ---- test controls ----
    size_t threadCount() const;
    size_t maxThreadCount() const;

private:
    void worker(int id, bool core);
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    size_t min_, max_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    int nextId_ = 0;
};

}  // namespace cc
