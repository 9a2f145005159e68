#include "engine/ios/MyTimer.h"

MyTimer::MyTimer(FrameCallback onFrame) : _onFrame(std::move(onFrame)) {}

MyTimer::~MyTimer() { unscheduleTimer(); }

void MyTimer::start() {
    if (_started) return;
    _started = true;
    _paused = false;
    schedule();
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

void MyTimer::fire() {
    double now = fnd::RunLoop::main().now();
    double dt = now - _lastFrame;
    _lastFrame = now;
    ++_frames;
    if (_onFrame) _onFrame(dt);
}
