#pragma once
// Clocks for the run loops. The host uses the steady clock; tests install a manual clock
// on the main run loop and move it forward, which fires due timers without wall time.

#include <atomic>
#include <chrono>
#include <memory>

namespace fnd {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds
    virtual bool isManual() const { return false; }
};

class SteadyClock : public Clock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
