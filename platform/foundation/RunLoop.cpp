#include "foundation/RunLoop.h"

#include <glib.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <vector>

namespace fnd {
namespace {
std::thread::id g_mainThread;
std::once_flag g_mainOnce;
RunLoop* g_main = nullptr;
std::atomic<RunLoop*> g_mainMade{nullptr};  // g_main once made: the common case takes no once-flag
GMainContext* g_context = nullptr;         // GLib's default context, made with the main loop

// The main loop's service of GLib's default context (main thread only).
//
// The context is held by the main thread from the loop's first wait on and never let go: a
// source that another thread adds, readies or gives an fd then signals the context's wakeup,
// which is among the fds polled. So only the main thread itself can change what GLib waits
// for without the loop seeing it, and the main thread does so only from work it runs.
//
// A round asks GLib everything: its sources prepared, its fds and timeout queried, polled
// (together with the loop's own time to its next timer, to the nanosecond), checked, and what
// is ready dispatched. When a round ran nothing and no fd had an event, its fds and GLib's next
// due time are kept: the following waits poll those fds alone and ask GLib nothing, for as long
// as the only work the main thread has run is work that did nothing (markWorkIdle: a frame with
// nothing to run), no fd has an event and GLib's next due time lies beyond the wait. Anything
// else (other work, an event, a wake-up, a new run of the loop) makes the next wait a round.
struct GLibService {
    std::vector<GPollFD> fds = std::vector<GPollFD>(16);
    gint count = 0;           // fds of the last round
    gint64 dueUs = 0;         // GLib's next timeout, monotonic microseconds; G_MAXINT64 for none
    bool known = false;       // the last round's fds and due time still stand
    bool held = false;        // the context is the main thread's
};
GLibService g_glib;

[[gnu::hot]] gint64 monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // GLib's monotonic time is this clock
    return static_cast<gint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The seconds (0 to 60) as a poll timeout, rounded up to the nanosecond.
[[gnu::hot]] timespec timeoutFor(double seconds) {
    const double exact = std::min(std::max(seconds, 0.0), 60.0) * 1e9;
    auto ns = static_cast<long long>(exact);
    if (static_cast<double>(ns) < exact) ++ns;
    return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents),
              "GLib's poll records are the system's");

[[gnu::hot]] int pollFor(std::vector<GPollFD>& fds, gint n, double seconds) {
    const timespec timeout = timeoutFor(seconds);
    return ::ppoll(reinterpret_cast<pollfd*>(fds.data()), static_cast<nfds_t>(n), &timeout, nullptr);
}

// Holds GLib's default context for the main thread; false while another thread holds it.
bool holdGLib(GMainContext* ctx) {
    if (!g_glib.held) g_glib.held = g_main_context_acquire(ctx);
    return g_glib.held;
}

// One round of GLib's context (held by the caller) that sleeps at most the seconds. The steps
// of g_main_context_iteration, with a poll that keeps nanoseconds.
void roundOfGLib(GMainContext* ctx, double seconds) {
    GLibService& g = g_glib;
    g.known = false;
    const gint64 askedAt = monotonicMicros();  // at or before GLib's own look at the time
    gint maxPriority = 0;
    const bool ready = g_main_context_prepare(ctx, &maxPriority);
    gint timeoutMs = -1;
    gint n = 0;
    for (;;) {
        n = g_main_context_query(ctx, maxPriority, &timeoutMs, g.fds.data(), static_cast<gint>(g.fds.size()));
        if (n <= static_cast<gint>(g.fds.size())) break;
        g.fds.resize(static_cast<size_t>(n));
    }
    double wait = ready ? 0.0 : std::min(seconds, 60.0);
    if (timeoutMs >= 0) wait = std::min(wait, timeoutMs / 1000.0);
    const int events = pollFor(g.fds, n, wait);
    if (g_main_context_check(ctx, maxPriority, g.fds.data(), n)) {
        g_main_context_dispatch(ctx);
        return;
    }
    if (ready || events != 0) return;  // asked again at the next wait
    g.count = n;
    g.dueUs = timeoutMs < 0 ? G_MAXINT64 : askedAt + static_cast<gint64>(timeoutMs) * 1000;
    g.known = true;
}

// A wait that GLib's last round still answers for: true when it can be had.
[[gnu::hot]] bool glibAnswerStands(double seconds) {
    const GLibService& g = g_glib;
    if (!g.known) return false;
    return g.dueUs == G_MAXINT64 || static_cast<double>(g.dueUs - monotonicMicros()) > seconds * 1e6;
}

// Sleeps on the last round's fds alone; any event (or a failed poll) sends the next wait to GLib.
[[gnu::hot]] void waitOnKnownFds(double seconds) {
    if (pollFor(g_glib.fds, g_glib.count, seconds) != 0) g_glib.known = false;
}
}  // namespace

RunLoop::RunLoop(bool isMain) : isMain_(isMain), clock_(std::make_shared<SteadyClock>()), owner_(std::this_thread::get_id()) {}
RunLoop::~RunLoop() = default;

[[gnu::hot]] RunLoop& RunLoop::main() {
    if (RunLoop* made = g_mainMade.load(std::memory_order_acquire)) return *made;
    std::call_once(g_mainOnce, [] {
        g_mainThread = std::this_thread::get_id();
        g_main = new RunLoop(true);  // lives for the process
        // GLib's default context (and its wakeup fd), made before any thread can reach the
        // main loop to wake it.
        g_context = g_main_context_default();
        g_mainMade.store(g_main, std::memory_order_release);
    });
    return *g_main;
}

RunLoop& RunLoop::current() {
    RunLoop& m = main();
    if (std::this_thread::get_id() == g_mainThread) return m;
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop(false));
    return *loop;
}

bool RunLoop::isMainThread() {
    main();
    return std::this_thread::get_id() == g_mainThread;
}

void RunLoop::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_);
        posted_.push_back(std::move(fn));
    }
    wakeUp();
}

RunLoop::TimerId RunLoop::after(double seconds, std::function<void()> fn) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(m_);
        id = nextId_++;
        double due = clock_->now() + std::max(0.0, seconds);
        timers_[id] = Timer{due, 0, std::move(fn)};
        addDue({due, id});
    }
    wakeUp();
    return id;
}

RunLoop::TimerId RunLoop::every(double interval, std::function<void()> fn) {
    TimerId id;
    interval = std::max(interval, 1e-6);
    {
        std::lock_guard<std::mutex> lock(m_);
        id = nextId_++;
        double due = clock_->now() + interval;
        timers_[id] = Timer{due, interval, std::move(fn)};
        addDue({due, id});
    }
    wakeUp();
    return id;
}

void RunLoop::cancel(TimerId id) {
    // The timer's closure is destroyed once the lock is released: what it holds may post or
    // cancel on this loop as it goes.
    std::function<void()> dropped;
    std::lock_guard<std::mutex> lock(m_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    removeDue({it->second.due, id});
    dropped = std::move(it->second.fn);
    timers_.erase(it);
}

bool RunLoop::isScheduled(TimerId id) const {
    std::lock_guard<std::mutex> lock(m_);
    return timers_.count(id) != 0;
}

[[gnu::hot]] double RunLoop::now() const {
    std::lock_guard<std::mutex> lock(m_);
    return clock_->now();
}

[[gnu::hot]] std::shared_ptr<Clock> RunLoop::clock() const {
    std::lock_guard<std::mutex> lock(m_);
    return clock_;
}

[[gnu::hot]] void RunLoop::addDue(Due d) { order_.insert(std::lower_bound(order_.begin(), order_.end(), d, dueLater), d); }

void RunLoop::removeDue(Due d) {
    auto at = std::lower_bound(order_.begin(), order_.end(), d, dueLater);
    if (at != order_.end() && at->id == d.id) order_.erase(at);
}

[[gnu::hot]] bool RunLoop::runPosted(bool stopBetween) {
    std::unique_lock<std::mutex> taking(m_);
    if (posted_.empty()) return false;  // the usual case between frames: nothing made, nothing freed
    std::deque<std::function<void()>> batch;
    batch.swap(posted_);
    taking.unlock();
    bool ran = false;
    while (!batch.empty()) {
        if (stopBetween && interrupted()) {
            // Stop asked: what is left goes back in front of anything posted meanwhile.
            std::lock_guard<std::mutex> lock(m_);
            for (auto& fn : posted_) batch.push_back(std::move(fn));
            posted_.swap(batch);
            break;
        }
        auto fn = std::move(batch.front());
        batch.pop_front();
        runWork(fn);
        ran = true;
    }
    return ran;
}

void RunLoop::updateInterrupt() { interrupt_.store(stop_ || stopPending_, std::memory_order_release); }

void RunLoop::requestStop(std::function<void()> onStop) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // The flag stays set after the request is served, so a second request is dropped until
        // reset().
        if (stopRequested_.load()) return;
        stopRequested_.store(true);
        onStop_ = std::move(onStop);
        stopPending_ = true;
        updateInterrupt();
    }
    wakeUp();
}

[[gnu::hot]] void RunLoop::serveStopRequest() {
    if (!interrupted()) return;  // no stop asked (a request sets the flag before it wakes the loop)
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!stopPending_) return;
        stopPending_ = false;
        fn = std::move(onStop_);
        onStop_ = nullptr;
        updateInterrupt();
    }
    if (fn) runWork(fn);
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    updateInterrupt();
}

size_t RunLoop::discardPosted() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_);
        dropped.swap(posted_);
    }
    return dropped.size();  // destroyed here, outside the lock
}

[[gnu::hot]] bool RunLoop::fireOneDueTimer(double upTo) {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (order_.empty() || order_.back().due > upTo) return false;
        const TimerId id = order_.back().id;
        order_.pop_back();
        Timer& t = timers_.find(id)->second;
        if (t.interval > 0) {
            fn = t.fn;
            double next = t.due + t.interval;
            double now = clock_->now();
            if (next < now - t.interval) next = now + t.interval;  // fell far behind: skip missed fires
            t.due = next;
            addDue({next, id});  // back where it was when it is still the next one due
        } else {
            fn = std::move(t.fn);
            timers_.erase(id);
        }
    }
    runWork(fn);
    return true;
}

[[gnu::hot]] void RunLoop::runWork(const std::function<void()>& fn) {
    // Saved and restored: work may run a loop of its own, whose idle frames say nothing of it.
    const bool outer = workIdle_;
    workIdle_ = false;
    fn();
    if (!workIdle_ && isMain_) g_glib.known = false;  // it may have added to GLib's context
    workIdle_ = outer;
}

[[gnu::hot]] void RunLoop::markWorkIdle() { workIdle_ = true; }

[[gnu::hot]] double RunLoop::nextDue() const {
    std::lock_guard<std::mutex> lock(m_);
    if (order_.empty()) return std::numeric_limits<double>::infinity();
    return order_.back().due;
}

void RunLoop::wakeUp() {
    bool isMain = false;
    {
        // Notified under the lock: a worker thread's loop may end, and be destroyed with its
        // thread, as soon as it has woken, so nothing of it is touched once the lock is released.
        std::lock_guard<std::mutex> lock(m_);
        // Remembered until wait() clears it, so a wake-up sent while the loop is still working is
        // not lost.
        woken_ = true;
        cv_.notify_all();
        isMain = isMain_;
    }
    if (isMain) g_main_context_wakeup(nullptr);
}

[[gnu::hot]] void RunLoop::wait(double seconds) {
    if (seconds < 0) seconds = 0;
    if (isMain_) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (woken_ || !posted_.empty()) { woken_ = false; seconds = 0; }
        }
        // Serve GLib's default context too; our own wake-ups reach it through its wakeup call.
        if (!holdGLib(g_context)) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 0.01)));
            woken_ = false;
            return;
        }
        if (seconds > 0) {
            // One wake-up, at the deadline: the fds are polled with the time to the deadline
            // to the nanosecond, so the wait never ends short of it only to wait again for the
            // rest (a millisecond timeout rounded down would, several times a frame). A post
            // from another thread ends it at once through the context's wakeup, among the fds.
            if (glibAnswerStands(seconds)) waitOnKnownFds(seconds);
            else roundOfGLib(g_context, seconds);
        } else {
            // Work is waiting: serve what GLib has ready now, without sleeping.
            g_glib.known = false;
            while (g_main_context_iteration(g_context, FALSE)) {}
        }
        std::lock_guard<std::mutex> lock(m_);
        woken_ = false;
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    if (!woken_ && posted_.empty())
        cv_.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 3600.0)));
    woken_ = false;
}

[[gnu::hot]] void RunLoop::run() { runLoop(nullptr, std::numeric_limits<double>::infinity()); }

void RunLoop::runFor(double seconds) {
    const std::shared_ptr<Clock> clock = this->clock();
    if (auto* manual = dynamic_cast<ManualClock*>(clock.get())) advanceManualClock(*manual, seconds);
    else runUntil([] { return false; }, seconds);
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    return runLoop(&done, clock()->now() + timeoutSeconds);
}

[[gnu::hot]] bool RunLoop::runLoop(const std::function<bool()>* done, double end) {
    if (isMain_) g_glib.known = false;  // the main thread may have added to GLib's context since
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = false;
        updateInterrupt();
    }
    for (;;) {
        const std::shared_ptr<Clock> clock = this->clock();
        serveStopRequest();
        runPosted();
        while (!interrupted() && fireOneDueTimer(clock->now())) runPosted();
        if (done && (*done)()) return true;
        serveStopRequest();
        if (interrupted()) {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) { stop_ = false; updateInterrupt(); return done && (*done)(); }
        }
        const double now = clock->now();
        if (now >= end) return done && (*done)();
        double wake = std::min(nextDue(), end) - now;
        // A manual clock moves without waking the loop: look again soon.
        if (clock->isManual()) wake = std::min(wake, 0.01);
        wait(std::min(wake, 1.0));
    }
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        updateInterrupt();
    }
    wakeUp();
}

void RunLoop::runReady() {
    for (int guard = 0; guard < 100000; ++guard) {
        bool did = runPosted(false);
        did = fireOneDueTimer(clock()->now()) || did;
        if (isMain_ && holdGLib(g_context)) {
            g_glib.known = false;
            while (g_main_context_iteration(g_context, FALSE)) did = true;
        }
        if (!did) return;
    }
}

void RunLoop::advanceManualClock(ManualClock& manual, double seconds) {
    double target = manual.now() + seconds;
    runReady();
    for (;;) {
        double due = nextDue();
        if (due > target) break;
        if (due > manual.now()) manual.set(due);
        fireOneDueTimer(due);
        runReady();
    }
    manual.set(target);
    runReady();
}

}  // namespace fnd
