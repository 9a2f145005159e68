#include "foundation/RunLoop.h"

#include <glib.h>

#include <poll.h>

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

// One round of GLib's context (acquired by the caller) that sleeps at most the seconds: its
// sources prepared, its fds polled with the earlier of its own timeout and ours, what is ready
// dispatched. The steps of g_main_context_iteration, with a poll that keeps nanoseconds.
void waitInGLib(GMainContext* ctx, double seconds) {
    static std::vector<GPollFD> fds(16);  // main thread only
    gint maxPriority = 0;
    const bool ready = g_main_context_prepare(ctx, &maxPriority);
    gint timeoutMs = -1;
    gint n = 0;
    for (;;) {
        n = g_main_context_query(ctx, maxPriority, &timeoutMs, fds.data(), static_cast<gint>(fds.size()));
        if (n <= static_cast<gint>(fds.size())) break;
        fds.resize(static_cast<size_t>(n));
    }
    double wait = ready ? 0.0 : std::min(seconds, 60.0);
    if (timeoutMs >= 0) wait = std::min(wait, timeoutMs / 1000.0);
    timespec timeout{};
    const double whole = std::floor(wait);
    timeout.tv_sec = static_cast<time_t>(whole);
    timeout.tv_nsec = static_cast<long>(std::ceil((wait - whole) * 1e9));
    if (timeout.tv_nsec >= 1000000000L) {
        timeout.tv_sec += 1;
        timeout.tv_nsec -= 1000000000L;
    }
    static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents),
                  "GLib's poll records are the system's");
    ::ppoll(reinterpret_cast<pollfd*>(fds.data()), static_cast<nfds_t>(n), &timeout, nullptr);
    if (g_main_context_check(ctx, maxPriority, fds.data(), n)) g_main_context_dispatch(ctx);
}
}  // namespace

RunLoop::RunLoop(bool isMain) : isMain_(isMain), clock_(std::make_shared<SteadyClock>()), owner_(std::this_thread::get_id()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    std::call_once(g_mainOnce, [] {
        g_mainThread = std::this_thread::get_id();
        g_main = new RunLoop(true);  // lives for the process
        // GLib's default context (and its wakeup fd), made before any thread can reach the
        // main loop to wake it.
        g_main_context_default();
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
        order_[{due, id}] = id;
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
        order_[{due, id}] = id;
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
    order_.erase({it->second.due, id});
    dropped = std::move(it->second.fn);
    timers_.erase(it);
}

bool RunLoop::isScheduled(TimerId id) const {
    std::lock_guard<std::mutex> lock(m_);
    return timers_.count(id) != 0;
}

double RunLoop::now() const {
    std::lock_guard<std::mutex> lock(m_);
    return clock_->now();
}

std::shared_ptr<Clock> RunLoop::clock() const {
    std::lock_guard<std::mutex> lock(m_);
    return clock_;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(m_);
    // Keep pending timers at the same distance from now on the new clock.
    double oldNow = clock_->now(), newNow = clock->now();
    std::map<std::pair<double, TimerId>, TimerId> order;
    for (auto& [id, t] : timers_) {
        t.due = t.due - oldNow + newNow;
        order[{t.due, id}] = id;
    }
    order_ = std::move(order);
    clock_ = std::move(clock);
}

bool RunLoop::runPosted(bool stopBetween) {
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
        fn();
        ran = true;
    }
    return ran;
}

void RunLoop::updateInterrupt() { interrupt_.store(stop_ || stopPending_, std::memory_order_release); }

void RunLoop::requestStop(std::function<void()> onStop) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopRequested_.load()) return;
        stopRequested_.store(true);
        onStop_ = std::move(onStop);
        stopPending_ = true;
        updateInterrupt();
    }
    wakeUp();
}

void RunLoop::serveStopRequest() {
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
    if (fn) fn();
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

bool RunLoop::fireOneDueTimer(double upTo) {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (order_.empty()) return false;
        auto first = order_.begin();
        if (first->first.first > upTo) return false;
        TimerId id = first->second;
        auto entry = order_.extract(first);  // a repeating timer's entry goes back in: no allocation
        Timer& t = timers_[id];
        if (t.interval > 0) {
            fn = t.fn;
            double next = t.due + t.interval;
            double now = clock_->now();
            if (next < now - t.interval) next = now + t.interval;  // fell far behind: skip missed fires
            t.due = next;
            entry.key() = {next, id};
            order_.insert(std::move(entry));
        } else {
            fn = std::move(t.fn);
            timers_.erase(id);
        }
    }
    fn();
    return true;
}

double RunLoop::nextDue() const {
    std::lock_guard<std::mutex> lock(m_);
    if (order_.empty()) return std::numeric_limits<double>::infinity();
    return order_.begin()->first.first;
}

void RunLoop::wakeUp() {
    bool isMain = false;
    {
        // Notified under the lock: a worker thread's loop may end, and be destroyed with its
        // thread, as soon as it has woken, so nothing of it is touched once the lock is released.
        std::lock_guard<std::mutex> lock(m_);
        woken_ = true;
        cv_.notify_all();
        isMain = isMain_;
    }
    if (isMain) g_main_context_wakeup(nullptr);
}

void RunLoop::wait(double seconds) {
    if (seconds < 0) seconds = 0;
    if (isMain_) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (woken_ || !posted_.empty()) { woken_ = false; seconds = 0; }
        }
        // Serve GLib's default context too; our own wake-ups reach it through its wakeup call.
        GMainContext* ctx = g_main_context_default();
        if (!g_main_context_acquire(ctx)) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 0.01)));
            woken_ = false;
            return;
        }
        if (seconds > 0) {
            // One wake-up, at the deadline: GLib's sources and fds are polled together with
            // the time to the deadline to the nanosecond, so the wait never ends short of it
            // only to wait again for the rest (a millisecond timeout rounded down would,
            // several times a frame). A post from another thread ends it at once through the
            // context's wakeup, which is among the fds.
            waitInGLib(ctx, seconds);
        } else {
            // Work is waiting: serve what GLib has ready now, without sleeping.
            while (g_main_context_iteration(ctx, FALSE)) {}
        }
        g_main_context_release(ctx);
        std::lock_guard<std::mutex> lock(m_);
        woken_ = false;
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    if (!woken_ && posted_.empty())
        cv_.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 3600.0)));
    woken_ = false;
}

void RunLoop::run() {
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
        serveStopRequest();
        if (interrupted()) {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) { stop_ = false; updateInterrupt(); return; }
        }
        double wake = nextDue() - clock->now();
        if (clock->isManual()) wake = std::min(wake, 0.01);
        wait(std::min(wake, 1.0));
    }
}

void RunLoop::runFor(double seconds) {
    if (clock()->isManual()) advance(seconds);
    else runUntil([] { return false; }, seconds);
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    double end = clock()->now() + timeoutSeconds;
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = false;
        updateInterrupt();
    }
    for (;;) {
        serveStopRequest();
        runPosted();
        while (!interrupted() && fireOneDueTimer(clock()->now())) runPosted();
        if (done()) return true;
        serveStopRequest();
        double now = clock()->now();
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) { stop_ = false; updateInterrupt(); return done(); }
        }
        if (now >= end) return done();
        double wake = std::min(nextDue(), end) - now;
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

void RunLoop::drain() {
    for (int guard = 0; guard < 100000; ++guard) {
        bool did = runPosted(false);
        did = fireOneDueTimer(clock()->now()) || did;
        if (isMain_) {
            GMainContext* ctx = g_main_context_default();
            if (g_main_context_acquire(ctx)) {
                while (g_main_context_iteration(ctx, FALSE)) did = true;
                g_main_context_release(ctx);
            }
        }
        if (!did) return;
    }
}

void RunLoop::advance(double seconds) {
    auto manual = std::dynamic_pointer_cast<ManualClock>(clock());
    if (!manual) {
        runUntil([] { return false; }, seconds);
        return;
    }
    double target = manual->now() + seconds;
    drain();
    for (;;) {
        double due = nextDue();
        if (due > target) break;
        if (due > manual->now()) manual->set(due);
        fireOneDueTimer(due);
        drain();
    }
    manual->set(target);
    drain();
}

size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return timers_.size();
}

void RunLoop::reset() {
    // Everything dropped is destroyed after the lock is released (declared before the guard),
    // so a closure whose captures post, cancel or reset on this loop as they go finds it free.
    // What they post meanwhile stays queued.
    std::deque<std::function<void()>> posted;
    std::map<TimerId, Timer> timers;
    std::function<void()> onStop;
    std::lock_guard<std::mutex> lock(m_);
    posted.swap(posted_);
    timers.swap(timers_);
    order_.clear();
    onStop.swap(onStop_);
    stop_ = false;
    stopPending_ = false;
    stopRequested_.store(false);
    updateInterrupt();
}

}  // namespace fnd
