#pragma once
// The engine's scheduler: repeating timers and the queue of functions to run on the engine
// thread (script callbacks, network responses). performInEngineThread may be called from any
// thread; everything else, and every queued function, runs on the engine (main) thread inside
// update(). The scheduler owns its timers and each queued function until it has run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cc {

class Scheduler {
public:
    using TimerId = uint64_t;
    using Callback = std::function<void(float dt)>;

    // Appends the function to the queue under the scheduler's lock; it runs at the next update.
    void performInEngineThread(std::function<void()> fn);
    // The same for a plain function and the text it works on, moved into the queue: no
    // function object is made, and the text is handed to the function when it runs.
    using TextFunction = void (*)(std::string& text);
    void performInEngineThread(TextFunction fn, std::string text);

    // A repeating timer: the callback runs at the first update on which at least the interval
    // (seconds) has passed since the last run. An interval of 0 runs it at every update.
    TimerId schedule(Callback callback, float interval);
    void unschedule(TimerId id);
    bool isScheduled(TimerId id) const;

    // One frame: the timers first, then every function queued before this update, in queue
    // order. A function queued while they run waits for the next update. True when a timer's
    // callback or a queued function ran; an update with no timers and nothing queued touches
    // nothing but the scheduler's own fields.
    bool update(float dt);

    // ---- test controls ----
    size_t queuedCount() const;
    // Blocks until a function is queued or the timeout has passed; true when one is queued.
    // Lets a driver take the queue as soon as it fills, without frames and without spinning.
    bool waitForQueued(std::chrono::milliseconds timeout) const;
    void unscheduleAll();

private:
    struct Timer {
        Callback callback;
        float interval = 0;
        float elapsed = 0;
    };
    struct Entry {
        std::function<void()> fn;
        TextFunction textFn = nullptr;
        std::string text;
    };
    mutable std::mutex _performMutex;
    mutable std::condition_variable _queuedChanged;  // only ever waited on by waitForQueued
    std::vector<Entry> _functionsToPerform;
    // Something may be queued: set under the lock with each function, cleared under it when an
    // update takes the queue; read without it, so that an update with nothing queued takes no lock.
    std::atomic<bool> _queued{false};
    std::vector<TimerId> _spareIds;  // the timer ids of the last update, for the next one
    // The batch of the last update, emptied but keeping its capacity for the next one.
    std::vector<Entry> _spare;
    std::map<TimerId, Timer> _timers;  // engine thread only
    TimerId _nextTimerId = 1;
};

}  // namespace cc
