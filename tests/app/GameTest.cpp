/*
 * Starts the game through the engine's application manager and checks what init leaves behind: the
 * settings, the search paths, the scripts that ran and the key given to the script engine.
 * ExposedGame opens the settings of Game for reading, while PlainBaseGame shows what the engine's
 * own defaults do. The application manager, script engine and file utilities are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Game.h"
#include "engine/ScriptKey.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/engine/BaseEngine.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Log.h"
#include "support/TestSupport.h"

namespace {

// The game with its start settings in view.
class ExposedGame : public Game {
public:
    // These return references into the game, valid only while the application lives.
    const std::string& key() const { return _xxteaKey; }
    const DebuggerInfo& debugger() const { return _debuggerInfo; }
    const cc::ISystemWindowInfo& window() const { return _windowInfo; }
};

// The engine's game application as the engine makes it, without the app's settings.
class PlainBaseGame : public cc::BaseGame {};

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::useTestPlatform(bundle.path(), home.path());
        reset();
    }
    // Without this, an application or a forced failure left over here would carry into the next
    // test.
    void TearDown() override { reset(); }
    static void reset() {
        cc::ApplicationManager::getInstance()->releaseAllApplications();
        cc::BaseEngine::setNextInitFailure(false);
        se::ScriptEngine::getInstance()->resetForTest();
        cc::FileUtils::getInstance()->resetSearchPaths();
    }
    // The scripts record their runs in window.runs.
    void writeScripts(bool withAdapter) {
        // Whichever script runs first starts the record, so the text shows both presence and
        // order: "adapter,main," for both, "main," for the second alone.
        if (withAdapter) bundle.write("jsb-adapter/web-adapter.js", "window.runs = (window.runs || '') + 'adapter,';\n");
        bundle.write("main.js", "window.runs = (window.runs || '') + 'main,';\n");
    }
    std::string runs() {
        se::Value v;
        // Evaluation fails when no script engine is running. That keeps this case apart from an
        // engine that ran neither script, where the result would be "undefined".
        if (!se::ScriptEngine::getInstance()->evalString("String(window.runs)", 0, &v)) return "<no engine>";
        return v.toString();
    }

    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

TEST_F(GameTest, InitFillsInTheSettingsAndReturnsZeroWhateverTheEngineGives) {
    struct Case {
        bool engineFails;
        size_t searchPaths;  // after init
        const char* runs;    // what the scripts recorded ("<no engine>" when none could run)
        bool keyHandedOver;
    } cases[] = {
        {false, 4, "adapter,main,", true},
        {true, 3, "<no engine>", false},
    };
    for (const auto& c : cases) {
        // The second case would otherwise still see the search paths and the key of the first.
        reset();
        writeScripts(true);
        cc::BaseEngine::setNextInitFailure(c.engineFails);
        auto game = cc::ApplicationManager::getInstance()->createApplication<ExposedGame>(0, nullptr);
        // The result is 0 for the failed start too, so a caller cannot learn of it from here; it
        // shows only in the paths, the scripts and the key checked below.
        EXPECT_EQ(game->init(), 0) << c.engineFails;

        EXPECT_EQ(game->window().title, "Lanternhall-mobile");
        EXPECT_EQ(game->window().x, -1);
        EXPECT_EQ(game->window().y, -1);
        EXPECT_EQ(game->window().width, -1);
        EXPECT_EQ(game->window().height, -1);
        EXPECT_EQ(game->window().flags, -1);
        EXPECT_EQ(game->window().externalHandle, nullptr);
        EXPECT_FALSE(game->debugger().enabled);
        EXPECT_EQ(game->debugger().port, 6086);
        EXPECT_EQ(game->debugger().address, "0.0.0.0");
        EXPECT_FALSE(game->debugger().pauseOnStart);
        EXPECT_EQ(game->key(), std::string(kScriptKey));
        EXPECT_FALSE(game->debuggerCall().has_value()) << "the debugger is off";

        EXPECT_EQ(cc::FileUtils::getInstance()->getSearchPaths().size(), c.searchPaths) << c.engineFails;
        EXPECT_EQ(runs(), c.runs) << c.engineFails;
        // The game holds the key in both cases, but passes it to the script engine only after a
        // successful start.
        EXPECT_EQ(se::ScriptEngine::getInstance()->getXXTeaKey() == std::string(kScriptKey), c.keyHandedOver);
    }
}

TEST_F(GameTest, EngineDefaultsOpenTheDebuggerBeforeTheEngineStartsAndPassOnItsFailure) {
    // With the engine's own settings the debugger flag is on: it is opened first, even when
    // the engine then fails to start, whose result comes back unchanged.
    cc::BaseEngine::setNextInitFailure(true);
    auto game = cc::ApplicationManager::getInstance()->createApplication<PlainBaseGame>(0, nullptr);
    // The engine's -1 comes through here, whereas Game::init answers 0 to the same failure.
    EXPECT_EQ(game->init(), -1);
    ASSERT_TRUE(game->debuggerCall().has_value());
    EXPECT_EQ(game->debuggerCall()->address, "0.0.0.0");
    EXPECT_EQ(game->debuggerCall()->port, 6086u);
    EXPECT_FALSE(game->debuggerCall()->pauseOnStart);
    EXPECT_EQ(cc::FileUtils::getInstance()->getSearchPaths().size(), 3u);
}

TEST_F(GameTest, MissingAdapterScriptIsLoggedAndMainStillRuns) {
    writeScripts(false);
    auto game = cc::ApplicationManager::getInstance()->createApplication<ExposedGame>(0, nullptr);
    // A missing adapter does not make init fail; it leaves a log line, and the next script goes
    // ahead.
    EXPECT_EQ(game->init(), 0);
    EXPECT_EQ(runs(), "main,");
    EXPECT_TRUE(fnd::LogSink::contains("jsb-adapter/web-adapter.js"));
}

TEST_F(GameTest, HallFolderIsPutFirstEvenWhenTheEngineListHoldsItAlready) {
    // The entry is added without looking for an equal one, whether or not the folder exists.
    writeScripts(true);
    std::string hall = cc::FileUtils::getInstance()->getWritablePath() + "update/hall/";
    auto before = cc::FileUtils::getInstance()->getSearchPaths();
    before.push_back(hall);
    cc::FileUtils::getInstance()->setSearchPaths(before);
    auto game = cc::ApplicationManager::getInstance()->createApplication<ExposedGame>(0, nullptr);
    ASSERT_EQ(game->init(), 0);
    auto after = cc::FileUtils::getInstance()->getSearchPaths();
    // The list set above has four entries with the hall folder last, so five are expected, with
    // that folder both first and last.
    std::vector<std::string> expected{hall};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(after, expected);
    // Putting the path in the list does not create the folder.
    EXPECT_FALSE(std::filesystem::exists(hall));
}

}  // namespace
