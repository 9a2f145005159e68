#pragma once
// Run loops. Each thread has one (RunLoop::current()); the main thread's is RunLoop::main(),
// which also carries the main queue and the timers of the app and the engine. Its wait
// also serves GLib's default main context, where the script engine keeps its own timers.
//
// post(), after(), every(), cancel(), stop() and requestStop() may be called from any thread;
// the loop's work runs only on its own thread. Timers fire in due-time order (ties in
// creation order). A stop is looked at between any two items of work, so a backlog of posted
// items never delays it; the items still waiting keep their order.
//
// A closure the loop drops (a cancelled timer, what discardPosted() or a test reset drops) is
// destroyed after the loop's lock is released, so what it holds may post, cancel or wake
// this loop as it goes. The main loop sleeps once per frame: until its next timer is due
// (to the nanosecond, GLib's fds polled together), or until a post or wakeUp(). GLib's
// context is held by the main thread from the first wait on; it is asked for its sources'
// state before a wait unless nothing but idle work (markWorkIdle) has run since it last had
// nothing to do, none of its fds has had an event and its next timeout lies beyond the wait.
// Tests control a loop's clock and time through RunLoopTestEnvironment (RunLoopTesting.h).
// What an idle frame runs (here and in the engine's frame) is marked [[gnu::hot]]: the linker
// keeps those functions together, so a frame that wakes with cold caches touches few pages.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <deque>
#include <vector>

#include "foundation/Clock.h"

namespace fnd {

class RunLoop {
public:
    using TimerId = uint64_t;

    static RunLoop& main();
    static RunLoop& current();
    static bool isMainThread();

    // Work for this loop's thread, run in the order posted.
    void post(std::function<void()> fn);
    // A one-off call after the delay (seconds, on this loop's clock).
    TimerId after(double seconds, std::function<void()> fn);
    // A repeating call every interval, the first one interval from now.
    TimerId every(double interval, std::function<void()> fn);
    void cancel(TimerId id);
    bool isScheduled(TimerId id) const;

    // Runs until stop(). Only on the loop's own thread.
    void run();
    // Runs for the given seconds of this loop's clock (wall time on the steady clock).
    void runFor(double seconds);
    // Runs until the predicate holds (checked after each piece of work or wake-up) or the
    // timeout passes; sleeps between. Returns the predicate's last value.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    void stop();
    // Asks for the end of the loop from any thread (a signal, a deadline): before its next
    // item of work the loop runs onStop on its own thread, once, and then stops. Later
    // requests are ignored. Items still waiting stay queued, in order.
    void requestStop(std::function<void()> onStop);
    // Has an end been asked with requestStop (until a test reset)? Any thread; lock-free.
    bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    // Drops every posted item still waiting, together; returns how many there were. For the
    // end of the process, once the loop has stopped.
    size_t discardPosted();
    // Wakes the loop from its wait without giving it work.
    void wakeUp();
    // Said by the work running now on this loop (a timer's or a posted item's) when it has done
    // nothing but look: no script, no GLib, nothing added anywhere (a frame with nothing to
    // run). The main loop's next wait may then rely on what GLib's context told it last,
    // instead of asking it again. Loop's own thread only; any work that does not say so makes
    // the next wait ask GLib afresh.
    void markWorkIdle();

    double now() const;
    std::shared_ptr<Clock> clock() const;

    ~RunLoop();

private:
    // The controls tests have over a loop: its clock, draining, manual time, a reset.
    friend class RunLoopTestEnvironment;
    RunLoop(bool isMain);
    struct Timer {
        double due;
        double interval;  // 0 for one-off
        std::function<void()> fn;
    };
    // Runs the posted items in order; with stopBetween, only until a stop is asked.
    bool runPosted(bool stopBetween = true);
    // Runs the pending stop request's handler, if any, and marks the loop stopped.
    void serveStopRequest();
    bool interrupted() const { return interrupt_.load(std::memory_order_acquire); }
    void updateInterrupt();  // with m_ held
    bool fireOneDueTimer(double upTo);
    // Runs one item of work, noting whether it said it did nothing (markWorkIdle).
    void runWork(const std::function<void()>& fn);
    double nextDue() const;  // infinity when none
    void wait(double seconds);
    // The loop body of run() and runUntil(): until stop(), done (when given) holds or end
    // passes on this loop's clock. Returns done's last value (false without one).
    bool runLoop(const std::function<bool()>* done, double end);
    // Runs posted work, timers already due and what GLib has ready, until nothing is left.
    void runReady();
    // Moves the manual clock forward by the seconds, firing every timer due on the way at its
    // own due time and running what is ready after each.
    void advanceManualClock(ManualClock& clock, double seconds);

    const bool isMain_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> posted_;
    // The pending timers by due time (ties by id, that is creation order), latest first: the
    // next one due is at the back, where a repeating timer that stays next after its fire goes
    // back without anything else moving.
    struct Due {
        double due;
        TimerId id;
    };
    std::vector<Due> order_;
    static bool dueLater(const Due& a, const Due& b) { return a.due > b.due || (a.due == b.due && a.id > b.id); }
    void addDue(Due d);     // with m_ held
    void removeDue(Due d);  // with m_ held
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    bool stop_ = false;
    std::function<void()> onStop_;  // a stop request not yet served
    bool stopPending_ = false;
    std::atomic<bool> interrupt_{false};  // stop_ || stopPending_: checked between items
    std::atomic<bool> stopRequested_{false};
    bool woken_ = false;
    bool workIdle_ = false;  // the work running now has said it did nothing (loop's thread only)
    std::shared_ptr<Clock> clock_;
    std::thread::id owner_;
};

}  // namespace fnd
