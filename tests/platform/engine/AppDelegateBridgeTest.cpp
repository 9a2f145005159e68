/*
 * Drives the iOS launch, pause, resume and terminate callbacks against a manual clock and checks
 * the window, the frame timer and the application that result. The fixture installs a gameMain
 * hook that creates the application and a self-rescheduling script counter, so frames can be
 * counted from the platform, the engine and the script alike. Tests that need a running
 * application call launch() first, then move time by draining or advancing the main run loop. Two
 * tests skip the launch and use the frame timer and the engine view directly.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/SystemWindow.h"
#include "engine/ios/AppDelegateBridge.h"
#include "engine/ios/MyTimer.h"
#include "engine/ios/View.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"

namespace {

using Status = cc::BaseEngine::EngineStatus;

// The launch through the bridge, with a gameMain that makes and starts a test application.
class AppDelegateBridgeTest : public enginetest::EngineFixture {
protected:
    // SetUp reads this flag, so it has to be set in the constructor. The eval in the hook below
    // runs after app->init(), which must have the script engine running by then.
    AppDelegateBridgeTest() { startScriptEngine = false; }
    void SetUp() override {
        EngineFixture::SetUp();
        // Installed after the base SetUp, because resetEngine() there clears the hook.
        enginetest::gameMainHook = [this] {
            app = cc::ApplicationManager::getInstance()->createApplication<enginetest::TestApp>(0, nullptr);
            if (app->init() != 0) return -1;
            // The function counts once when defined and once per animation frame, so frames is 1
            // before the first frame and stays one ahead of the platform's frame count.
            eval("window.frames = 0; (function f() { frames++; requestAnimationFrame(f); })();");
            return app->run(0, nullptr);
        };
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
        ui::UIScreen::mainScreen().setScale(3.0);
    }
    // The platform has to be initialized before the bridge gets the launch call. A failed ASSERT
    // here leaves launch() but not the calling test.
    void launch() {
        ASSERT_EQ(platform->init(), 0);
        bridge.applicationDidFinishLaunchingWithOptions(&ui::UIApplication::sharedApplication(), fnd::Value());
    }
    int scriptFrames() { return std::stoi(str("frames")); }

    cc::BasePlatform* platform = cc::BasePlatform::getPlatform();
    AppDelegateBridge bridge;
    std::shared_ptr<enginetest::TestApp> app;
    fnd::RunLoop& loop = fnd::RunLoop::main();
};

TEST_F(AppDelegateBridgeTest, PlatformInitMakesTheFrameTimerStoppedOrReturnsTheForcedResult) {
    // The forced result holds for one init, so the second call takes the normal path.
    cc::BasePlatform::setNextInitResult(3);
    EXPECT_EQ(platform->init(), 3);
    EXPECT_FALSE(platform->hasFrameTimer());
    EXPECT_EQ(platform->init(), 0);
    EXPECT_TRUE(platform->hasFrameTimer());
    EXPECT_TRUE(platform->modulesRegistered());
    EXPECT_FALSE(platform->isFrameTimerRunning());
    EXPECT_EQ(platform->run(0, nullptr), 0);
    EXPECT_EQ(enginetest::gameMainCalls, 0);
}

TEST_F(AppDelegateBridgeTest, LaunchMakesTheWindowAtScreenSizeRunsGameMainThenStartsTheFrames) {
    launch();
    EXPECT_EQ(enginetest::gameMainCalls, 1);
    ASSERT_TRUE(app);
    EXPECT_TRUE(platform->getSystemWindow()->isCreated());
    EXPECT_EQ(platform->getSystemWindow()->width(), 390);
    EXPECT_EQ(platform->getSystemWindow()->height(), 844);
    EXPECT_FLOAT_EQ(bridge.getPixelRatio(), 3.0f);
    EXPECT_TRUE(platform->isFrameTimerRunning());
    EXPECT_EQ(scriptFrames(), 1) << "no frame runs inside the launch call";
    EXPECT_EQ(platform->frameCount(), 0u);

    // The first frame comes at the next turn of the run loop, without waiting an interval,
    // and runs the script work deferred to it.
    eval("window.zeroTimeout = 0; setTimeout(function () { zeroTimeout++; }, 0);");
    fnd::RunLoopTestEnvironment(loop).drain();
    EXPECT_EQ(platform->frameCount(), 1u);
    EXPECT_EQ(scriptFrames(), 2);
    EXPECT_EQ(str("zeroTimeout"), "1");
    fnd::RunLoopTestEnvironment(loop).drain();
    EXPECT_EQ(platform->frameCount(), 1u) << "one early frame only";

    fnd::RunLoopTestEnvironment(loop).advance(1.0);
    // The early frame plus 60 in one second gives 61; the script counter, one ahead, gives 62. The
    // tolerance allows for a frame falling on the edge of the interval.
    EXPECT_NEAR(static_cast<double>(platform->frameCount()), 61, 1);
    EXPECT_NEAR(scriptFrames(), 62, 1);
    EXPECT_EQ(app->getEngine()->tickCount(), platform->frameCount());
}

TEST_F(AppDelegateBridgeTest, ResignActivePausesTheFramesAndBecomeActiveResumesThem) {
    launch();
    auto* application = &ui::UIApplication::sharedApplication();
    fnd::RunLoopTestEnvironment(loop).advance(0.5);
    uint64_t before = platform->frameCount();

    bridge.applicationWillResignActive(application);
    EXPECT_TRUE(platform->isFrameTimerPaused());
    // At 60 frames a second this would add about 120 frames if the timer were still firing.
    fnd::RunLoopTestEnvironment(loop).advance(2.0);
    EXPECT_EQ(platform->frameCount(), before);

    bridge.applicationDidBecomeActive(application);
    EXPECT_FALSE(platform->isFrameTimerPaused());
    fnd::RunLoopTestEnvironment(loop).advance(0.5);
    EXPECT_NEAR(static_cast<double>(platform->frameCount() - before), 30, 1);

    EXPECT_EQ(app->getEngine()->postedEvents(), (std::vector<Status>{Status::ON_START, Status::ON_PAUSE, Status::ON_RESUME}));
    EXPECT_EQ(app->hooks, (std::vector<std::string>{"start", "pause", "resume"}));
}

// Four steps are expected: one from the drain, two from the advance by 2/60, none during the pause
// and one after the resume.
TEST_F(AppDelegateBridgeTest, FrameTimeStepFollowsTheClockAcrossAPause) {
    std::vector<double> steps;
    MyTimer timer([&](double dt) { steps.push_back(dt); });
    timer.start();
    fnd::RunLoopTestEnvironment(loop).drain();  // the first frame, at once
    fnd::RunLoopTestEnvironment(loop).advance(2.0 / 60);
    timer.pause();
    fnd::RunLoopTestEnvironment(loop).advance(5.0);
    timer.resume();
    fnd::RunLoopTestEnvironment(loop).advance(1.0 / 60);
    ASSERT_EQ(steps.size(), 4u);
    // The first frame has no earlier one to measure from, so its step is zero.
    EXPECT_NEAR(steps[0], 0, 1e-9);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_NEAR(steps[i], 1.0 / 60, 1e-9) << "a resumed timer does not count the pause";
    timer.stop();
    fnd::RunLoopTestEnvironment(loop).advance(1.0);
    EXPECT_EQ(steps.size(), 4u);
}

TEST_F(AppDelegateBridgeTest, TerminateClosesTheEngineAndReleasesTheApplications) {
    launch();
    fnd::RunLoopTestEnvironment(loop).advance(0.1);
    std::weak_ptr<enginetest::TestApp> weak = app;
    // Held separately so the engine can still be queried once the application is gone.
    auto engine = app->getEngine();
    // Drops the test's own reference; otherwise weak could not expire however well the manager
    // releases its applications.
    app.reset();

    bridge.applicationWillTerminate(&ui::UIApplication::sharedApplication());

    EXPECT_TRUE(engine->isClosed());
    EXPECT_EQ(engine->postedEvents().back(), Status::ON_CLOSE);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(cc::ApplicationManager::getInstance()->getCurrentApp(), nullptr);
    EXPECT_FALSE(se::ScriptEngine::getInstance()->isValid());
    fnd::RunLoopTestEnvironment(loop).advance(0.5);  // the frame timer finds no application to tick
    EXPECT_EQ(cc::ApplicationManager::getInstance()->applicationCount(), 0u);
}

TEST_F(AppDelegateBridgeTest, EngineViewKeepsItsDrawableSizeInPixels) {
    View view(ui::CGRectMake(0, 0, 390, 844));
    // Points times the screen scale of 3 set in SetUp: 390 * 3 = 1170 and 844 * 3 = 2532. Swapping
    // the frame's sides must swap the pixels too.
    EXPECT_EQ(view.drawableSize(), (ui::CGSize{1170, 2532}));
    view.setFrame(ui::CGRectMake(0, 0, 844, 390));
    EXPECT_EQ(view.drawableSize(), (ui::CGSize{2532, 1170}));
}

}  // namespace
