/*
 * Passes application delegate calls on to the platform and the current application's engine.
 * Launch sizes the window before the loop step, so gameMain already finds it created. Going
 * inactive stops the frames before the engine is told, and becoming active restarts them before it
 * is told. Without a current engine the timer still changes state and only the event is left out.
 */
#include "engine/ios/AppDelegateBridge.h"

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/SystemWindow.h"
#include "engine/ios/MyTimer.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"

namespace {
std::shared_ptr<cc::BaseEngine> currentEngine() {
    auto app = cc::ApplicationManager::getInstance()->getCurrentApp();
    return app ? app->getEngine() : nullptr;
}
}  // namespace

void AppDelegateBridge::applicationDidFinishLaunchingWithOptions(ui::UIApplication* application, const fnd::Value& options) {
    cc::BasePlatform* platform = cc::BasePlatform::getPlatform();
    ui::CGRect bounds = ui::UIScreen::mainScreen().bounds();
    platform->getSystemWindow()->createWindow(bounds.width(), bounds.height());
    platform->loop();
}

void AppDelegateBridge::applicationWillResignActive(ui::UIApplication* application) {
    if (MyTimer* timer = cc::BasePlatform::getPlatform()->getFrameTimer()) timer->pause();
    if (auto engine = currentEngine()) engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_PAUSE);
}

void AppDelegateBridge::applicationDidBecomeActive(ui::UIApplication* application) {
    if (MyTimer* timer = cc::BasePlatform::getPlatform()->getFrameTimer()) timer->resume();
    if (auto engine = currentEngine()) engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_RESUME);
}

void AppDelegateBridge::applicationWillTerminate(ui::UIApplication* application) {
    if (auto engine = currentEngine()) {
        engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_CLOSE);
        // The post above calls the status listener directly, so a close it asks for is already
        // visible here. The remaining frames run inside this call; with no close requested it
        // returns at once.
        engine->runUntilClosed();
    }
    // The local engine reference has gone out of scope by now, so it does not prolong the engine's
    // life.
    cc::ApplicationManager::getInstance()->releaseAllApplications();
}

float AppDelegateBridge::getPixelRatio() const { return static_cast<float>(ui::UIScreen::mainScreen().scale()); }

void AppDelegateBridge::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator*) {
    cc::SystemWindow* window = cc::BasePlatform::getPlatform()->getSystemWindow();
    if (window) window->resize(size.width, size.height, static_cast<int>(ui::UIDevice::currentDevice().orientation()));
}
