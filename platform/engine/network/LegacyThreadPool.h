#pragma once
// The engine's thread pool for work that may block, such as the HTTP requests of
// HttpClient::sendImmediate. It keeps a few threads and adds one, up to its limit, whenever a
// task arrives and every thread is busy; beyond the limit tasks wait in order. Threads left
// idle for a while end. Tasks may be pushed from any thread; the pool lives for the process.
// The engine's interface to the platform's fnd::ThreadPool.

#include <cstddef>
#include <utility>

#include "foundation/ThreadPool.h"

namespace cc {

class LegacyThreadPool {
public:
    using Task = fnd::ThreadPool::Task;

    static LegacyThreadPool* getDefaultThreadPool();
    // Its threads are of utility quality: a script that sends many requests in one turn hands
    // them all over before a thread takes them, instead of a thread switch per request.
    LegacyThreadPool(size_t minThreads, size_t maxThreads)
        : pool_(minThreads, maxThreads, fnd::ThreadPool::kIdleEnd, fnd::QoS::Utility) {}

    void pushTask(Task task) { pool_.push(std::move(task)); }

    // ---- test controls ----
    size_t threadCount() const { return pool_.threadCount(); }
    size_t maxThreadCount() const { return pool_.maxThreadCount(); }

private:
    fnd::ThreadPool pool_;
};

}  // namespace cc
