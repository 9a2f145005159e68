/*
 * Runs frames one by one and carries out the close. Each tick updates the scheduler, then runs the
 * deferred script work, and last does a requested close, so a callback that asks for it returns
 * before the script context is dropped.
 */
#include "engine/cocos/engine/BaseEngine.h"

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"

namespace cc {
namespace {
bool g_failNextInit = false;
constexpr double kCloseFrameSeconds = 1.0 / 60.0;
}  // namespace

BaseEngine::BaseEngine() : _scheduler(std::make_shared<Scheduler>()) {}
BaseEngine::~BaseEngine() = default;

void BaseEngine::setNextInitFailure(bool fail) { g_failNextInit = fail; }

int32_t BaseEngine::init() {
    if (g_failNextInit) {
        g_failNextInit = false;
        return -1;
    }
    return 0;
}

int32_t BaseEngine::run() {
    if (!_started) {
        _started = true;
        postStatusEvent(EngineStatus::ON_START);
    }
    return 0;
}

[[gnu::hot]] bool BaseEngine::tick(double dt) {
    if (_closed) return false;
    ++_tickCount;
    bool ran = _scheduler->update(static_cast<float>(dt));
    // Called whatever the scheduler returned, so script work is not skipped on a frame that
    // already ran something.
    if (se::ScriptEngine::getInstance()->runFrameWork()) ran = true;
    if (_closeRequested) {
        finishClose();
        ran = true;
    }
    return ran;
}

void BaseEngine::postStatusEvent(EngineStatus status) {
    _postedEvents.push_back(status);
    if (_statusListener) {
        StatusListener listener = _statusListener;  // the listener may replace itself
        listener(status);
    }
}

void BaseEngine::close() { _closeRequested = true; }

void BaseEngine::runUntilClosed() {
    while (_closeRequested && !_closed) tick(kCloseFrameSeconds);
}

void BaseEngine::finishClose() {
    // Set first, so that a tick made from a before-cleanup callback returns at once instead of
    // closing again.
    _closed = true;
    _scheduler->unscheduleAll();
    se::ScriptEngine::getInstance()->cleanup();
}

}  // namespace cc
