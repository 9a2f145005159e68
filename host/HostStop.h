#pragma once
// The host's stop: SIGINT, SIGTERM or the end of --seconds, taken by a thread of its own so
// that it is seen whatever the main thread is doing. The stop thread asks the main run loop
// to stop (RunLoop::requestStop), which runs the stop handler on the main thread before its
// next piece of work; a script still running then is ended by the script engine. When the
// main thread has not taken the stop up within the answer time (stuck in native code), the
// stop thread logs a line and runs the unanswered handler (the host ends the process).
// The stop thread is detached and owns what it uses, so it never holds up the exit.

#include <csignal>
#include <functional>

namespace host {

struct StopOptions {
    double seconds = -1;         // stop after this many seconds of wall time; < 0: only on a signal
    double answerSeconds = 2.0;  // the time the main thread has to take the stop up
};

inline constexpr const char* kStopNotTakenUpLog =
    "lanternhall: the main thread did not take up the stop in time; ending the process";

// Blocks SIGINT and SIGTERM in the calling thread (and in threads it starts later) and
// returns them as a set for the stop thread. Called first thing in main. Threads a library
// started before main, which do not block them, pass them on to the stop thread. Programs
// the host starts do not inherit the block: they begin with the default mask
// (foundation/ChildProcess.h).
sigset_t blockStopSignals();

// Starts the stop thread. onStop runs on the main thread (the host terminates the app);
// onUnanswered runs on the stop thread, after the log line.
void startStopThread(const sigset_t& signals, const StopOptions& options, std::function<void()> onStop,
                     std::function<void()> onUnanswered);

}  // namespace host
