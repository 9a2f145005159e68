#pragma once
// Waiting on work that runs outside the test clock (a real web engine, a real server): the
// main run loop serves its queue and GLib's sources until the condition holds or the wall
// time runs out. Works whatever clock the main run loop has.

#include <chrono>
#include <functional>

#include "foundation/RunLoop.h"

namespace lhtest {

inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    fnd::RunLoop::main().runUntil([&] { return done() || std::chrono::steady_clock::now() >= end; }, 1e9);
    return done();
}

// Runs the main run loop for the wall time (to see that nothing more happens).
inline void settle(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    fnd::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= end; }, 1e9);
}

}  // namespace lhtest
