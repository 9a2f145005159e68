#pragma once
// The engine an application runs: its scheduler, its frame (tick), its status changes and its
// close. The frame timer calls tick on the main thread; everything here runs there, except
// that the scheduler's queue accepts functions from any thread. Owned by its application.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/cocos/core/Scheduler.h"

namespace cc {

class BaseEngine {
public:
    enum class EngineStatus { ON_START, ON_PAUSE, ON_RESUME, ON_CLOSE, UNKNOWN };
    using StatusListener = std::function<void(EngineStatus)>;

    BaseEngine();
    virtual ~BaseEngine();

    // 0 on success; -1 when the engine cannot start (see setNextInitFailure).
    virtual int32_t init();
    // Starts the engine: reports ON_START once.
    virtual int32_t run();

    const std::shared_ptr<Scheduler>& getScheduler() const { return _scheduler; }

    // One frame: the scheduler's update, then the script work deferred to a frame (due script
    // timers, then animation frames). Does nothing once the engine has closed. A close asked for
    // during the frame is carried out at its end. True when the frame ran anything (a callback,
    // a queued function, a script, the close); false when it only counted itself.
    bool tick(double dt);

    // The engine's event bus for application events: records the event and tells the
    // application through its status listener.
    void postStatusEvent(EngineStatus status);
    // Asks the engine to close; the close is carried out at the end of the next frame.
    void close();
    bool isCloseRequested() const { return _closeRequested; }
    bool isClosed() const { return _closed; }
    // Runs frames until a requested close is done (returns at once when no close was asked for).
    void runUntilClosed();

    // The application listens here for its status hooks.
    void setStatusListener(StatusListener listener) { _statusListener = std::move(listener); }

    // ---- test controls ----
    static void setNextInitFailure(bool fail);  // the next init returns -1 (once)
    const std::vector<EngineStatus>& postedEvents() const { return _postedEvents; }
    uint64_t tickCount() const { return _tickCount; }

private:
    void finishClose();

    std::shared_ptr<Scheduler> _scheduler;
    StatusListener _statusListener;
    std::vector<EngineStatus> _postedEvents;
    bool _started = false;
    bool _closeRequested = false;
    bool _closed = false;
    uint64_t _tickCount = 0;
};

}  // namespace cc
