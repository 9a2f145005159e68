#include "engine/ios/MyTimer.h"

MyTimer::MyTimer(FrameCallback onFrame) : _onFrame(std::move(onFrame)) {}

MyTimer::~MyTimer() { unscheduleTimer(); }

void MyTimer::start() {
    if (_started) return;
    _started = true;
    _paused = false;
    schedule();
    // The first frame does not wait an interval: it comes at the next turn of the main run
    // loop, that is once the work that started the timer (the launch) has returned.
    std::weak_ptr<bool> alive = _alive;
    const uint64_t timer = _timer;
    fnd::RunLoop::main().post([this, alive, timer] {
        if (alive.expired() || !isRunning() || _timer != timer || _frames != 0) return;
        fire();
    });
}

void MyTimer::pause() {
    if (!_started || _paused) return;
    _paused = true;
    unscheduleTimer();
}

void MyTimer::resume() {
    if (!_started || !_paused) return;
    _paused = false;
    schedule();
}

void MyTimer::stop() {
    _started = false;
    _paused = false;
    unscheduleTimer();
}

void MyTimer::schedule() {
    fnd::RunLoop& loop = fnd::RunLoop::main();
    _lastFrame = loop.now();
    _timer = loop.every(1.0 / kFramesPerSecond, [this] { fire(); });
}

void MyTimer::unscheduleTimer() {
    if (_timer) fnd::RunLoop::main().cancel(_timer);
    _timer = 0;
}

[[gnu::hot]] void MyTimer::fire() {
    double now = fnd::RunLoop::main().now();
    double dt = now - _lastFrame;
    _lastFrame = now;
    ++_frames;
    if (_onFrame) _onFrame(dt);
}
