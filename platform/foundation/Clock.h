#pragma once
// Clocks for the run loops. The host uses the steady clock; tests install a manual clock
// on the main run loop and move it forward, which fires due timers without wall time.

#include <time.h>

#include <atomic>
#include <memory>

namespace fnd {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds
    virtual bool isManual() const { return false; }
};

// The steady clock's time (CLOCK_MONOTONIC), read straight from the C library.
class SteadyClock : public Clock {
public:
    [[gnu::hot]] double now() const override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : t_(start) {}
    double now() const override { return t_.load(); }
    bool isManual() const override { return true; }
    void set(double t) { t_.store(t); }

private:
    std::atomic<double> t_;
};

}  // namespace fnd
