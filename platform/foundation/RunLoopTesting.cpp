#include "foundation/RunLoopTesting.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "foundation/TestReset.h"

namespace fnd {
// The main run loop's timers, posted work and stop request. Named by the registry's own file,
// so that every program that walks the registry links this one in.
extern const bool g_runLoopTestReset;
const bool g_runLoopTestReset =
    addTestReset(TestResetLayer::Foundation, "RunLoop", [] { RunLoopTestEnvironment().reset(); });

void RunLoopTestEnvironment::setClock(std::shared_ptr<Clock> clock) {
    RunLoop& l = loop_;
    std::lock_guard<std::mutex> lock(l.m_);
    // Keep pending timers at the same distance from now on the new clock.
    double oldNow = l.clock_->now(), newNow = clock->now();
    l.order_.clear();
    for (auto& [id, t] : l.timers_) {
        t.due = t.due - oldNow + newNow;
        l.order_.push_back({t.due, id});
    }
    std::sort(l.order_.begin(), l.order_.end(), RunLoop::dueLater);
    l.clock_ = std::move(clock);
}

std::shared_ptr<ManualClock> RunLoopTestEnvironment::useManualClock(double start) {
    auto clock = std::make_shared<ManualClock>(start);
    setClock(clock);
    return clock;
}

std::shared_ptr<ManualClock> RunLoopTestEnvironment::manualClock() const {
    return std::dynamic_pointer_cast<ManualClock>(loop_.clock());
}

void RunLoopTestEnvironment::drain() { loop_.runReady(); }

void RunLoopTestEnvironment::advance(double seconds) {
    if (auto manual = manualClock()) loop_.advanceManualClock(*manual, seconds);
    else loop_.runUntil([] { return false; }, seconds);
}

size_t RunLoopTestEnvironment::timerCount() const {
    std::lock_guard<std::mutex> lock(loop_.m_);
    return loop_.timers_.size();
}

void RunLoopTestEnvironment::reset() {
    RunLoop& l = loop_;
    // Everything dropped is destroyed after the lock is released (declared before the guard),
    // so a closure whose captures post, cancel or reset on this loop as they go finds it free.
    // What they post meanwhile stays queued.
    std::deque<std::function<void()>> posted;
    std::map<RunLoop::TimerId, RunLoop::Timer> timers;
    std::function<void()> onStop;
    std::lock_guard<std::mutex> lock(l.m_);
    posted.swap(l.posted_);
    timers.swap(l.timers_);
    l.order_.clear();
    onStop.swap(l.onStop_);
    l.stop_ = false;
    l.stopPending_ = false;
    l.stopRequested_.store(false);
    l.updateInterrupt();
}

}  // namespace fnd
