#include "engine/cocos/core/Scheduler.h"

namespace cc {

void Scheduler::performInEngineThread(std::function<void()> fn) {
    if (!fn) return;
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(Entry{std::move(fn), nullptr, {}});
    _queued.store(true, std::memory_order_release);
    _queuedChanged.notify_one();  // no system call while nobody waits
}

void Scheduler::performInEngineThread(TextFunction fn, std::string text) {
    if (!fn) return;
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(Entry{{}, fn, std::move(text)});
    _queued.store(true, std::memory_order_release);
    _queuedChanged.notify_one();
}

Scheduler::TimerId Scheduler::schedule(Callback callback, float interval) {
    if (!callback) return 0;
    TimerId id = _nextTimerId++;
    _timers[id] = Timer{std::move(callback), interval < 0 ? 0 : interval, 0};
    return id;
}

void Scheduler::unschedule(TimerId id) { _timers.erase(id); }
bool Scheduler::isScheduled(TimerId id) const { return _timers.count(id) != 0; }
void Scheduler::unscheduleAll() { _timers.clear(); }

size_t Scheduler::queuedCount() const {
    std::lock_guard<std::mutex> lock(_performMutex);
    return _functionsToPerform.size();
}

bool Scheduler::waitForQueued(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_performMutex);
    return _queuedChanged.wait_for(lock, timeout, [this] { return !_functionsToPerform.empty(); });
}

[[gnu::hot]] bool Scheduler::update(float dt) {
    bool ran = false;
    // Timers first. A timer may unschedule itself or others, so walk the ids taken now (into
    // the vector of the last update, so that no frame allocates them anew).
    if (!_timers.empty()) {
        std::vector<TimerId> ids = std::move(_spareIds);
        ids.clear();
        for (const auto& [id, timer] : _timers) ids.push_back(id);
        for (TimerId id : ids) {
            auto it = _timers.find(id);
            if (it == _timers.end()) continue;
            Timer& timer = it->second;
            timer.elapsed += dt;
            if (timer.elapsed < timer.interval) continue;
            float elapsed = timer.elapsed;
            timer.elapsed = 0;
            Callback callback = timer.callback;  // the timer may be gone once it has run
            callback(elapsed);
            ran = true;
        }
        _spareIds = std::move(ids);
    }

    // Then the queued functions: taken whole under the lock, run without it. The queue takes
    // the emptied batch of the last update, so neither grows again from nothing.
    if (!_queued.load(std::memory_order_acquire)) return ran;
    std::vector<Entry> batch = std::move(_spare);
    batch.clear();
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        batch.swap(_functionsToPerform);
        _queued.store(false, std::memory_order_relaxed);
    }
    for (auto& entry : batch) {
        if (entry.textFn) entry.textFn(entry.text);
        else entry.fn();
        ran = true;
    }
    batch.clear();
    _spare = std::move(batch);
    return ran;
}

}  // namespace cc
