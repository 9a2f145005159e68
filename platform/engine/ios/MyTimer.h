#pragma once
// The frame timer: a repeating timer at 60 frames a second on the main run loop (so it follows
// the loop's clock); each fire hands the time since the previous frame to its callback, which
// ticks the current application's engine. The first frame after start comes at the next turn
// of the main run loop, without waiting an interval. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/RunLoop.h"

class MyTimer {
public:
    using FrameCallback = std::function<void(double dt)>;
    static constexpr int kFramesPerSecond = 60;

    explicit MyTimer(FrameCallback onFrame);
    ~MyTimer();
    MyTimer(const MyTimer&) = delete;
    MyTimer& operator=(const MyTimer&) = delete;

    // Adds the timer to the main run loop; nothing when it runs already.
    void start();
    // Stops the frames until resume (only while started).
    void pause();
    void resume();
    // Removes the timer from the run loop.
    void stop();

    bool isRunning() const { return _started && !_paused; }
    bool isStarted() const { return _started; }
    bool isPaused() const { return _paused; }
    uint64_t frameCount() const { return _frames; }

private:
    void schedule();
    void unscheduleTimer();
    void fire();

    FrameCallback _onFrame;
    fnd::RunLoop::TimerId _timer = 0;
    bool _started = false;
    bool _paused = false;
    double _lastFrame = 0;
    uint64_t _frames = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // for the first frame's post
};
