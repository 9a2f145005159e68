/*
 * Takes an application through its life: made by the manager, initialised, run, ticked, closed and
 * released. The tests follow the path from createApplication to init, which brings up the engine
 * and then the script engine, and from there to status events and frames on the engine that the
 * application holds. The manager and the script engine are process-wide singletons, so the base
 * fixture resets them around each test. The last test reads the current application from several
 * threads while the main thread replaces it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/engine/BaseEngine.h"

namespace {

using enginetest::TestApp;

class CocosApplicationTest : public enginetest::EngineFixture {
protected:
    // Set in the constructor because SetUp, which runs after it, reads the flag. The script engine
    // must stay down here, since init is what should start it.
    CocosApplicationTest() { startScriptEngine = false; }
    cc::ApplicationManager* manager = cc::ApplicationManager::getInstance();
};

TEST_F(CocosApplicationTest, InitStartsTheScriptEngineWithItsBindingsOrFailsWithTheEngine) {
    struct Case {
        bool engineFails;
        int result;
        bool scriptEngineRuns;
    };
    const Case cases[] = {{true, -1, false}, {false, 0, true}};
    for (const auto& c : cases) {
        // Both cases share the singletons, so the second would otherwise see what the first left.
        // The reset also clears the init failure flag, so it has to come before the flag is set.
        enginetest::resetEngine();
        cc::BaseEngine::setNextInitFailure(c.engineFails);
        auto app = manager->createApplication<TestApp>(0, nullptr);
        EXPECT_EQ(app->init(), c.result);
        EXPECT_EQ(se::ScriptEngine::getInstance()->isValid(), c.scriptEngineRuns);
        if (c.scriptEngineRuns) {
            EXPECT_EQ(str("typeof jsb.reflection.callStaticMethod"), "function");
        }
    }
}

TEST_F(CocosApplicationTest, ManagerKeepsEveryApplicationAndPointsAtTheLastWithoutOwningIt) {
    const char* args[] = {"first", "second"};
    auto a = manager->createApplication<TestApp>(2, args);
    auto b = manager->createApplication<TestApp>(0, nullptr);
    EXPECT_EQ(manager->applicationCount(), 2u);
    EXPECT_EQ(manager->getCurrentApp(), b);
    EXPECT_EQ(a->getArguments(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(b->getArguments().empty());

    // Weak pointers watch the two objects without keeping them alive once a and b are reset.
    std::weak_ptr<TestApp> weakA = a, weakB = b;
    a.reset();
    b.reset();
    EXPECT_FALSE(weakA.expired()) << "the list shares ownership";
    // Both expire here although b was still the current application, so the current pointer holds
    // no share of its own.
    manager->releaseAllApplications();
    EXPECT_TRUE(weakA.expired());
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(manager->getCurrentApp(), nullptr);
    EXPECT_EQ(manager->applicationCount(), 0u);
}

TEST_F(CocosApplicationTest, StatusEventsReachTheHooksAndCloseFinishesAtTheEndOfAFrame) {
    auto app = manager->createApplication<TestApp>(0, nullptr);
    ASSERT_EQ(app->init(), 0);
    app->run(0, nullptr);
    auto engine = app->getEngine();
    engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_PAUSE);
    engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_RESUME);
    EXPECT_FALSE(engine->isCloseRequested()) << "the base pause and resume do nothing";

    bool queuedRan = false;
    // The close hook runs inside this call, as the request is visible at once, but the engine
    // counts as closed only after a frame has ended. Work queued after the request therefore still
    // gets its turn.
    engine->postStatusEvent(cc::BaseEngine::EngineStatus::ON_CLOSE);
    EXPECT_TRUE(engine->isCloseRequested()) << "the base close asks the engine to close";
    EXPECT_FALSE(engine->isClosed());
    engine->getScheduler()->performInEngineThread([&] { queuedRan = true; });
    engine->runUntilClosed();

    EXPECT_EQ(app->hooks, (std::vector<std::string>{"start", "pause", "resume", "close"}));
    EXPECT_TRUE(queuedRan) << "the closing frame still runs its queue";
    EXPECT_TRUE(engine->isClosed());
    EXPECT_FALSE(se::ScriptEngine::getInstance()->isValid());
    uint64_t ticks = engine->tickCount();
    engine->tick(1.0 / 60);
    EXPECT_EQ(engine->tickCount(), ticks) << "a closed engine runs no more frames";
}

TEST_F(CocosApplicationTest, TickRunsTheSchedulerQueueBeforeTheScriptsFrameWork) {
    auto app = manager->createApplication<TestApp>(0, nullptr);
    ASSERT_EQ(app->init(), 0);
    // The timeout and the frame callback are registered before the queued work, yet the queue
    // comes first in the tick. The expected text is an array turned into a string, which joins its
    // entries with commas.
    eval("window.order = []; setTimeout(function () { order.push('timeout'); }, 0);"
         "requestAnimationFrame(function () { order.push('frame'); });");
    app->getEngine()->getScheduler()->performInEngineThread(
        [] { se::ScriptEngine::getInstance()->evalString("order.push('queued')"); });
    app->getEngine()->tick(1.0 / 60);
    EXPECT_EQ(str("order"), "queued,timeout,frame");
}

TEST_F(CocosApplicationTest, ScriptRunKeyAndDebuggerGoThroughTheApplication) {
    auto app = manager->createApplication<TestApp>(0, nullptr);
    ASSERT_EQ(app->init(), 0);
    app->setXXTeaKey("k");
    EXPECT_EQ(se::ScriptEngine::getInstance()->getXXTeaKey(), "k");
    bundle.write("hello.js", "window.__hello = 'hi';");
    EXPECT_TRUE(app->runScript("hello.js"));
    EXPECT_EQ(str("window.__hello"), "hi");
    EXPECT_FALSE(app->runScript("missing.js"));

    // There is no debugger call to report until an address and port have been set.
    EXPECT_FALSE(app->debuggerCall().has_value());
    app->setDebugIpAndPort("0.0.0.0", 6086, false);
    ASSERT_TRUE(app->debuggerCall().has_value());
    EXPECT_EQ(app->debuggerCall()->address, "0.0.0.0");
    EXPECT_EQ(app->debuggerCall()->port, 6086u);
    EXPECT_FALSE(app->debuggerCall()->pauseOnStart);
}

TEST_F(CocosApplicationTest, CurrentApplicationIsLookedUpSafelyFromOtherThreadsWhileItChanges) {
    // Script callbacks and network responses find the current application from any thread,
    // while the main thread makes and, at terminate, releases the applications.
    std::atomic<bool> stop{false};
    // The readers only count what goes wrong; the main thread checks the total once they have
    // joined.
    std::atomic<int> withoutEngine{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The pointer held in app keeps the application alive for the check even if the
                // main thread releases the list in between. These applications are not
                // initialised, so the engine must be there from creation on.
                if (auto app = manager->getCurrentApp())
                    if (!app->getEngine()) ++withoutEngine;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        manager->createApplication<TestApp>(0, nullptr);
        // Releases at 0, 3, 6 and so on up to 1998, so the application made at 1999 stays. The
        // loop ends with one application and a current pointer that is set; the release after the
        // checks covers the empty side.
        if (i % 3 == 0) manager->releaseAllApplications();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(withoutEngine, 0);
    EXPECT_EQ(manager->getCurrentApp() != nullptr, manager->applicationCount() != 0);
    manager->releaseAllApplications();
    EXPECT_EQ(manager->getCurrentApp(), nullptr);
}

}  // namespace
