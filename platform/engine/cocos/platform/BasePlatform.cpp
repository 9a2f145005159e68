#include "engine/cocos/platform/BasePlatform.h"

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/platform/IOSPlatform.h"
#include "engine/cocos/platform/SystemWindow.h"
#include "engine/ios/MyTimer.h"
#include "foundation/TestReset.h"

namespace cc {
namespace {
bool g_hasNextInitResult = false;
int32_t g_nextInitResult = 0;

// Each frame ticks the engine of the current application, when there is one. A frame that ran
// nothing tells the main run loop so, which then need not ask GLib for its sources again.
[[gnu::hot]] void tickCurrentApplication(double dt) {
    bool ran = false;
    if (auto app = ApplicationManager::getInstance()->getCurrentApp())
        if (auto engine = app->getEngine()) ran = engine->tick(dt);
    if (!ran) fnd::RunLoop::main().markWorkIdle();
}
}  // namespace

BasePlatform::BasePlatform() = default;
BasePlatform::~BasePlatform() = default;

BasePlatform* BasePlatform::getPlatform() {
    static BasePlatform* platform = new IOSPlatform();  // lives for the process
    return platform;
}

void BasePlatform::setNextInitResult(int32_t result) {
    g_hasNextInitResult = true;
    g_nextInitResult = result;
}

void BasePlatform::makeFrameTimer() {
    // An existing timer is kept, so init followed by loop shares one timer and its frame count.
    if (!_frameTimer) _frameTimer = std::make_unique<MyTimer>(tickCurrentApplication);
}

int32_t BasePlatform::init() {
    if (g_hasNextInitResult) {
        g_hasNextInitResult = false;
        // A forced 0 falls through to the normal work; another value returns before the timer is
        // made.
        if (g_nextInitResult != 0) return g_nextInitResult;
    }
    makeFrameTimer();
    getSystemWindow();
    _modulesRegistered = true;
    return 0;
}

int32_t BasePlatform::run(int argc, const char** argv) { return 0; }

void BasePlatform::loop() {
    (void)gameMain(0, nullptr);
    makeFrameTimer();  // when the loop step comes without an init, the frames still run
    _frameTimer->start();
}

SystemWindow* BasePlatform::getSystemWindow() {
    if (!_systemWindow) _systemWindow = std::make_unique<SystemWindow>();
    return _systemWindow.get();
}

bool BasePlatform::isFrameTimerRunning() const { return _frameTimer && _frameTimer->isRunning(); }
bool BasePlatform::isFrameTimerPaused() const { return _frameTimer && _frameTimer->isPaused(); }
uint64_t BasePlatform::frameCount() const { return _frameTimer ? _frameTimer->frameCount() : 0; }

void BasePlatform::resetForTest() {
    if (_frameTimer) _frameTimer->stop();
    _frameTimer.reset();
    _systemWindow.reset();
    _modulesRegistered = false;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Engine, "BasePlatform", [] {
    BasePlatform::getPlatform()->resetForTest();
});

}  // namespace cc
