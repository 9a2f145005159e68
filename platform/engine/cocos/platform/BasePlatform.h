#pragma once
// The engine's platform object: one per process, made on first use (on this device an
// IOSPlatform). The process entry initialises it and calls its run step; the application
// delegate bridge calls its loop step, which starts the game through the app's gameMain and
// then the frame timer. Main thread only. It owns the frame timer and the platform's modules
// (the system window).

#include <cstdint>
#include <memory>

// The app's entry function, defined by the app; the platform's loop step calls it.
int gameMain(int argc, const char** argv);

class MyTimer;

namespace cc {

class SystemWindow;

class BasePlatform {
public:
    virtual ~BasePlatform();

    static BasePlatform* getPlatform();

    // 0 on success: makes the frame timer (not started) and registers the platform's modules.
    virtual int32_t init();
    // Nothing to do on this platform; returns 0.
    virtual int32_t run(int argc, const char** argv);
    // Calls gameMain(0, nullptr), ignores its result, then starts the frame timer.
    virtual void loop();

    MyTimer* getFrameTimer() const { return _frameTimer.get(); }
    // The window module (made at init, or on first use when the loop step comes without one).
    SystemWindow* getSystemWindow();

    // ---- test controls ----
    // The next init returns this value (once) instead of doing its work.
    static void setNextInitResult(int32_t result);
    bool hasFrameTimer() const { return _frameTimer != nullptr; }
    bool isFrameTimerRunning() const;
    bool isFrameTimerPaused() const;
    uint64_t frameCount() const;
    bool modulesRegistered() const { return _modulesRegistered; }
    // Stops and drops the frame timer and the modules (between tests).
    void resetForTest();

protected:
    BasePlatform();
    void makeFrameTimer();

    std::unique_ptr<MyTimer> _frameTimer;
    std::unique_ptr<SystemWindow> _systemWindow;
    bool _modulesRegistered = false;
};

}  // namespace cc
