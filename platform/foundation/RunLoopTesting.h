#pragma once
// The controls a test has over a run loop, which the program itself never uses: the clock its
// timers run on (a ManualClock for time that moves only when told), running what is ready,
// moving manual time forward, and dropping everything between tests. A handle: any number may
// stand for the same loop. The main loop's reset is one of the registered test resets.
//
//   fnd::RunLoopTestEnvironment env;  // the main loop
//   auto clock = env.useManualClock();
//   ... fnd::RunLoop::main().after(5.0, fire) ...
//   env.advance(5.0);                 // fires it, at its due time on the clock

#include <cstddef>
#include <memory>

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

namespace fnd {

class RunLoopTestEnvironment {
public:
    // The main thread's loop unless told otherwise.
    RunLoopTestEnvironment() : loop_(RunLoop::main()) {}
    explicit RunLoopTestEnvironment(RunLoop& loop) : loop_(loop) {}

    RunLoop& loop() const { return loop_; }

    // Installs a clock for the loop's timers; pending timers keep their distance from now.
    void setClock(std::shared_ptr<Clock> clock);
    // Installs a new manual clock (starting at the given time) and returns it.
    std::shared_ptr<ManualClock> useManualClock(double start = 1000.0);
    // The loop's clock when it is a manual one, else null.
    std::shared_ptr<ManualClock> manualClock() const;
    // Runs posted work and every timer already due (and, on the main loop, what GLib has
    // ready), until nothing is left to run now.
    void drain();
    // On a manual clock, moves time forward by the seconds, firing every timer due on the way
    // at its own due time and draining after each; on another clock, runs the loop for the
    // seconds.
    void advance(double seconds);
    // The timers pending.
    size_t timerCount() const;
    // Drops every posted item, timer and stop request (between tests); the clock stays.
    void reset();

private:
    RunLoop& loop_;
};

}  // namespace fnd
