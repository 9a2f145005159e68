#include "host/HostStop.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace host {
namespace {

// Whether the main thread has taken the stop up; shared by the stop thread and the handler.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    bool taken = false;
};

// Libraries may start threads before main (the web engine's allocator does), and those
// threads do not block the stop signals: a signal the kernel hands to one of them runs this
// handler there, which passes it on to the stop thread (or, before that thread exists,
// leaves it for the thread to find when it starts).
std::atomic<bool> g_stopThreadKnown{false};
pthread_t g_stopThread;
volatile sig_atomic_t g_earlySignal = 0;

void passOnStopSignal(int sig) {
    if (g_stopThreadKnown.load()) pthread_kill(g_stopThread, sig);
    else g_earlySignal = sig;
}

// Waits for SIGINT or SIGTERM, or for the end of the seconds when they are given (< 0: none).
void waitForStop(const sigset_t& signals, double seconds) {
    g_stopThread = pthread_self();
    g_stopThreadKnown = true;
    if (g_earlySignal != 0) return;
    if (seconds < 0) {
        int sig = 0;
        while (sigwait(&signals, &sig) != 0) {}
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        timespec ts;
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        if (sigtimedwait(&signals, nullptr, &ts) > 0) return;
        // EAGAIN (the time is up) and EINTR both go round to look at the clock.
    }
}

}  // namespace

sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    struct sigaction action {};
    action.sa_handler = passOnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void startStopThread(const sigset_t& signals, const StopOptions& options, std::function<void()> onStop,
                     std::function<void()> onUnanswered) {
    fnd::RunLoop::main();  // made on the main thread, before the stop thread can ask for it
    auto answer = std::make_shared<Answer>();
    std::thread([signals, options, answer, onStop = std::move(onStop), onUnanswered = std::move(onUnanswered)] {
        waitForStop(signals, options.seconds);
        fnd::RunLoop::main().requestStop([answer, onStop] {
            {
                std::lock_guard<std::mutex> lock(answer->m);
                answer->taken = true;
            }
            answer->cv.notify_all();
            if (onStop) onStop();
        });
        std::unique_lock<std::mutex> lock(answer->m);
        if (answer->cv.wait_for(lock, std::chrono::duration<double>(options.answerSeconds), [&] { return answer->taken; }))
            return;
        fnd::NSLog(kStopNotTakenUpLog);
        if (onUnanswered) onUnanswered();
    }).detach();
}

}  // namespace host
