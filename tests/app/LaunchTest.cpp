#include <gtest/gtest.h>

#include <filesystem>

#include "LaunchFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/FileUtils.h"
#include "engine/ios/View.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/Trace.h"
#include "kits/OutsideKits.h"
#include "services/PlatformUtils.h"
#include "app/main.h"
#include "engine/ScriptKey.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/renderer/RenderPipeline.h"
#include "uikit/UIScreen.h"
#include <fstream>

using launchtest::LaunchTest;
using launchtest::marks;
using launchtest::onPluginEvent;
namespace fs = std::filesystem;

TEST_F(LaunchTest, LaunchRunsItsStepsInOrder) {
    writeBundle();
    launch();
    auto app = AppDelegate::shared();
    ASSERT_TRUE(app);

    // The hub comes first, before the engine bridge exists.
    ASSERT_FALSE(marks().empty());
    EXPECT_EQ(marks().front(), "plugin:launch");
    // The adapter runs before main.js, each once; both while the window is key and the launch
    // image is up, before the seeding and before PlatformUtils exists, with the mask still 0.
    int adapter = markIndex("script:web-adapter"), mainJs = markIndex("script:main");
    ASSERT_GE(adapter, 0);
    ASSERT_GT(mainJs, adapter);
    EXPECT_EQ(std::count(marks().begin(), marks().end(), "script:web-adapter"), 1);
    EXPECT_EQ(std::count(marks().begin(), marks().end(), "script:main"), 1);
    std::vector<std::string> seenAtMain(marks().begin() + mainJs + 1, marks().end());
    EXPECT_EQ(seenAtMain, (std::vector<std::string>{"seen:window-key", "seen:launch-image", "seen:mask=0"}));

    // After the launch: seeded, PlatformUtils set up with the root view controller, portrait.
    EXPECT_TRUE(fs::exists(writable() + "update/hall/project.manifest"));
    EXPECT_EQ(lhtest::readFile(writable() + "data/siteInfo"), "site-info");
    auto utils = PlatformUtils::getInstance();
    ASSERT_TRUE(utils);
    EXPECT_EQ(utils->viewController(), app->viewController());
    EXPECT_EQ(app->MyInterfaceOrientationMask, 2);
    EXPECT_EQ(app->applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication::sharedApplication(), nullptr), 2);

    // The window shows the root view controller, whose view is the engine's view with the
    // launch image on top; the outside clients were called after the engine started.
    ASSERT_TRUE(app->window);
    EXPECT_EQ(app->window->rootViewController(), app->viewController());
    auto view = app->viewController()->view();
    EXPECT_TRUE(std::dynamic_pointer_cast<View>(view));
    EXPECT_TRUE(view->multipleTouchEnabled);
    ASSERT_FALSE(view->subviews().empty());
    EXPECT_EQ(view->subviews().back(), app->launchImageView);
    ASSERT_TRUE(app->launchImageView->image);
    EXPECT_EQ(app->launchImageView->image->name(), "launch_page");
    EXPECT_EQ(app->launchImageView->frame(), ui::UIScreen::mainScreen().bounds());
    auto trace = fnd::Trace::events();
    EXPECT_LT(fnd::Trace::indexOf("kit.facebook: launch"), fnd::Trace::indexOf("kit.crash: start"));
    EXPECT_LT(fnd::Trace::indexOf("kit.crash: start"), fnd::Trace::indexOf("kit.line: setup 1234"));
    EXPECT_EQ(ui::UIApplication::sharedApplication().applicationIconBadgeNumber, 0);
    // The frame timer runs and the engine ticks once the launch has returned.
    EXPECT_TRUE(cc::BasePlatform::getPlatform()->isFrameTimerRunning());
    clock->set(clock->now());
    fnd::RunLoopTestEnvironment().advance(1.0);
    EXPECT_GE(cc::BasePlatform::getPlatform()->frameCount(), 59u);
}

TEST_F(LaunchTest, SearchPathsPutTheWritableHallFolderFirstAndItsFilesWin) {
    writeBundle();
    // A hot-updated main.js already in the writable hall folder is run instead of the bundle's.
    std::string docs = home.path() + "/Documents/";
    // This has to exist before the launch, because main.js runs during it. The path is built from
    // home by hand, since it is launch() that points the file utilities at this home.
    fs::create_directories(docs + "update/hall");
    std::ofstream(docs + "update/hall/main.js") << "jsb.reflection.callStaticMethod('LaunchProbe', 'mark:', 'updated-main');\n";
    launch();
    auto paths = cc::FileUtils::getInstance()->getSearchPaths();
    // The search paths hold resolved paths, while the temporary folder may be reached through a
    // symbolic link, so the canonical form is compared.
    std::string b = fs::canonical(bundle.path()).string();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], writable() + "update/hall/");
    EXPECT_EQ(paths[1], b + "/data/");
    EXPECT_EQ(paths[2], b + "/Resources/");
    EXPECT_EQ(paths[3], b + "/");
    // The first folder that has the file wins: main.js is found under paths[0], and the bundle's
    // copy under paths[3] is not run. The adapter exists only in the bundle and is still found
    // there.
    EXPECT_TRUE(marked("script:updated-main"));
    EXPECT_FALSE(marked("script:main"));
    EXPECT_TRUE(marked("script:web-adapter"));
}

TEST_F(LaunchTest, FirstLaunchHasTheHallFolderFirstInTheSearchPathsBeforeItExists) {
    writeBundle();
    launch();
    // The path is listed before the folder is there, so files seeded into it later are found
    // without changing the list.
    EXPECT_EQ(cc::FileUtils::getInstance()->getSearchPaths().front(), writable() + "update/hall/");
    EXPECT_FALSE(marked("seen:hall-seeded"));  // main.js ran before the seeding
}

TEST_F(LaunchTest, LaunchImageGoesAfterFiveSecondsOfTheClock) {
    writeBundle();
    launch();
    auto app = AppDelegate::shared();
    auto view = app->viewController()->view();
    fnd::RunLoopTestEnvironment().advance(4.9);
    ASSERT_TRUE(app->launchImageView);
    EXPECT_EQ(view->subviews().back(), app->launchImageView);
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_FALSE(app->launchImageView);
    for (const auto& v : view->subviews()) EXPECT_NE(v->typeName(), "UIImageView");
}

TEST_F(LaunchTest, ScriptsCanHideTheLaunchImageEarlyAndLaterRequestsChangeNothing) {
    writeBundle();
    launch();
    auto app = AppDelegate::shared();
    size_t before = app->viewController()->view()->subviews().size();
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(
        "jsb.reflection.callStaticMethod('PlatformUtils', 'hideLaunchImage')"));
    EXPECT_TRUE(fnd::LogSink::contains("PlatformUtils hideLaunchImage"));
    EXPECT_FALSE(app->launchImageView);
    EXPECT_EQ(app->viewController()->view()->subviews().size(), before - 1);
    PlatformUtils::hideLaunchImage();
    fnd::RunLoopTestEnvironment().advance(5.0);
    EXPECT_EQ(app->viewController()->view()->subviews().size(), before - 1);
}

TEST_F(LaunchTest, LifecycleEventsReachThePluginsFirstAndOnlySomeReachTheEngine) {
    writeBundle();
    launch();
    auto& uiapp = ui::UIApplication::sharedApplication();
    auto* platform = cc::BasePlatform::getPlatform();
    auto engine = cc::ApplicationManager::getInstance()->getCurrentApp()->getEngine();
    using S = cc::BaseEngine::EngineStatus;

    marks().clear();
    size_t events = engine->postedEvents().size();
    // What the engine had been told when the plug-ins heard each event: they hear it first.
    std::vector<std::string> engineAtPlugin;
    onPluginEvent() = [&](const std::string& event) {
        engineAtPlugin.push_back(event + ": events " + std::to_string(engine->postedEvents().size() - events) +
                                 (platform->isFrameTimerPaused() ? ", paused" : ", running") +
                                 (engine->isClosed() ? ", closed" : ""));
    };
    uiapp.deliverDidEnterBackground();
    uiapp.deliverWillEnterForeground();
    EXPECT_EQ(marks(), (std::vector<std::string>{"plugin:background", "plugin:foreground"}));
    EXPECT_EQ(engine->postedEvents().size(), events);
    EXPECT_TRUE(platform->isFrameTimerRunning());

    uiapp.deliverWillResignActive();
    EXPECT_EQ(marks().back(), "plugin:resign");
    EXPECT_TRUE(platform->isFrameTimerPaused());
    ASSERT_EQ(engine->postedEvents().size(), events + 1);
    EXPECT_EQ(engine->postedEvents().back(), S::ON_PAUSE);

    uiapp.deliverDidBecomeActive();
    EXPECT_EQ(marks().back(), "plugin:active");
    EXPECT_TRUE(platform->isFrameTimerRunning());
    EXPECT_EQ(engine->postedEvents().back(), S::ON_RESUME);

    uiapp.terminate();
    EXPECT_EQ(marks().back(), "plugin:terminate");
    EXPECT_TRUE(engine->isClosed());
    EXPECT_EQ(cc::ApplicationManager::getInstance()->applicationCount(), 0u);
    onPluginEvent() = nullptr;
    EXPECT_EQ(engineAtPlugin, (std::vector<std::string>{"background: events 0, running", "foreground: events 0, running",
                                                        "resign: events 0, running", "active: events 1, paused",
                                                        "terminate: events 2, running"}));
}

TEST_F(LaunchTest, MemoryWarningReachesPluginsThenTheScriptsOnlyOnceTheyAreReady) {
    writeBundle();
    launch();
    auto& uiapp = ui::UIApplication::sharedApplication();
    marks().clear();
    uiapp.deliverMemoryWarning();  // the scripts have not called init: the callback is dropped
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_EQ(marks(), std::vector<std::string>{"plugin:memory"});
    PlatformUtils::init();
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_FALSE(marked("script:memoryWarning"));  // not kept for a later delivery
    uiapp.deliverMemoryWarning();
    EXPECT_FALSE(marked("script:memoryWarning"));  // evaluated at the next frame, not at once
    fnd::RunLoopTestEnvironment().advance(0.1);
    ASSERT_GE(marks().size(), 3u);
    EXPECT_EQ(std::vector<std::string>(marks().begin(), marks().begin() + 3),
              (std::vector<std::string>{"plugin:memory", "plugin:memory", "script:memoryWarning"}));
    EXPECT_EQ(std::count(marks().begin(), marks().end(), "script:memoryWarning"), 1);
}

TEST_F(LaunchTest, EngineApplicationInitFailureLeavesPathsKeyAndScriptsUntouched) {
    writeBundle();
    // This must come before launch(), since the engine is started inside it.
    cc::BaseEngine::setNextInitFailure(true);
    launch();
    EXPECT_FALSE(marked("script:web-adapter"));
    EXPECT_FALSE(marked("script:main"));
    // A normal launch leaves four; the missing one is the hall folder, which is added only after
    // the engine has started.
    EXPECT_EQ(cc::FileUtils::getInstance()->getSearchPaths().size(), 3u);
    EXPECT_TRUE(se::ScriptEngine::getInstance()->getXXTeaKey().empty());
    // The game's init still succeeded, so the frame timer runs and the launch completed.
    EXPECT_TRUE(cc::BasePlatform::getPlatform()->isFrameTimerRunning());
    EXPECT_TRUE(PlatformUtils::getInstance());
}

TEST_F(LaunchTest, GameSettingsAreFilledInAndTheDebuggerIsNeverOpened) {
    writeBundle();
    launch();
    // This application was created by the launch and not by the test, so the checks show that the
    // launch uses the app's settings. With the engine's defaults the debugger would be opened.
    auto app = cc::ApplicationManager::getInstance()->getCurrentApp();
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->debuggerCall().has_value());
    EXPECT_EQ(se::ScriptEngine::getInstance()->getXXTeaKey(), std::string(kScriptKey));
    EXPECT_TRUE(cc::render::setupRenderPipelineCount() > 0);
}

TEST(ProcessEntry, FailedPlatformInitEndsWithMinusOneBeforeUIKitStarts) {
    lhtest::TempDir bundle, home;
    lhtest::useTestPlatform(bundle.path(), home.path());
    // Any result other than 0 would do as a failure; appMain does not pass the 3 on but answers
    // -1.
    cc::BasePlatform::setNextInitResult(3);
    // A writable array, because argv takes char* and a string literal is const. The null pointer
    // that ends argv follows the C convention.
    char arg0[] = "lanternhall";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(appMain(1, argv), -1);
    // A launch would have made a delegate, so its absence shows that UIKit was not started.
    EXPECT_FALSE(ui::UIApplication::sharedApplication().delegate());
}

TEST_F(LaunchTest, LaunchOperationsAreReachableFromTheScripts) {
    writeBundle();
    launch();
    // EXPECT is used because an ASSERT can only return from a function without a result, and this
    // one returns the value. After a failure the test goes on with whatever v holds.
    auto eval = [](const std::string& text) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, &v)) << text;
        return v;
    };
    // Methods are named by their Objective-C selectors: no colon without an argument, as here, and
    // a trailing colon for one argument, as in "setShouldAutoRotate:".
    se::Value v = eval("jsb.reflection.callStaticMethod('AppDelegate', 'getShouldAutoRotate')");
    ASSERT_TRUE(v.isBoolean());
    EXPECT_TRUE(v.toBoolean());
    EXPECT_TRUE(eval("jsb.reflection.callStaticMethod('AppDelegate', 'setShouldAutoRotate:', false)").isUndefined());
    // Script and native code share one setting, so the change made by the script is visible from
    // both sides.
    EXPECT_FALSE(AppDelegate::getShouldAutoRotate());
    EXPECT_FALSE(eval("jsb.reflection.callStaticMethod('AppDelegate', 'getShouldAutoRotate')").toBoolean());
    // The launch alone does not mark the scripts as ready; their init call does.
    EXPECT_FALSE(PlatformUtils::getInstance()->bDidJSInit());
    eval("jsb.reflection.callStaticMethod('PlatformUtils', 'init')");
    EXPECT_TRUE(PlatformUtils::getInstance()->bDidJSInit());
    EXPECT_EQ(eval("jsb.reflection.callStaticMethod('PlatformUtils', 'getInfoValue:', 'CFBundleIdentifier')").toString(),
              "com.example.hall");
    // A key that is not in Info.plist gives the script an empty text, not an error.
    EXPECT_EQ(eval("jsb.reflection.callStaticMethod('PlatformUtils', 'getInfoValue:', 'noSuchKey')").toString(), "");
}
