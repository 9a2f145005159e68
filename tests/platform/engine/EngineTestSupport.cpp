/*
 * Implements the shared engine fixture and the gameMain of the test binary. SetUp installs the
 * test platform, resets the engine singletons and then attaches the console capture; TearDown
 * resets them again along with the run loop. Tests reach the script engine through eval and str,
 * and steer the launch through the gameMain hook.
 */
#include "EngineTestSupport.h"

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/engine/BaseEngine.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/FileUtils.h"
#include "engine/cocos/renderer/RenderPipeline.h"
#include "engine/reflection/JavaScriptObjCBridge.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

namespace enginetest {

std::function<int()> gameMainHook;
int gameMainCalls = 0;

void TestApp::onStart() {
    hooks.push_back("start");
    cc::CocosApplication::onStart();
}
void TestApp::onPause() {
    hooks.push_back("pause");
    cc::CocosApplication::onPause();
}
void TestApp::onResume() {
    hooks.push_back("resume");
    cc::CocosApplication::onResume();
}
void TestApp::onClose() {
    hooks.push_back("close");
    cc::CocosApplication::onClose();
}

void resetEngine() {
    cc::ApplicationManager::getInstance()->releaseAllApplications();
    cc::BasePlatform::getPlatform()->resetForTest();
    cc::BaseEngine::setNextInitFailure(false);
    se::ScriptEngine::getInstance()->resetForTest();
    // The sink captures the fixture, as a test's gameMain hook may, so both are dropped before the
    // fixture is destroyed.
    se::ScriptEngine::setConsoleSink(nullptr);
    cc::FileUtils::getInstance()->resetSearchPaths();
    cc::render::resetRenderPipelineForTest();
    gameMainHook = nullptr;
    gameMainCalls = 0;
}

void EngineFixture::SetUp() {
    clock = lhtest::useTestPlatform(bundle.path(), home.path());
    resetEngine();
    // Must follow resetEngine(), which removes the sink.
    se::ScriptEngine::setConsoleSink(
        [this](const std::string& level, const std::string& line) { console.emplace_back(level, line); });
    if (startScriptEngine) {
        JavaScriptObjCBridge::registerWithScriptEngine();
        ASSERT_TRUE(se::ScriptEngine::getInstance()->start());
    }
}

void EngineFixture::TearDown() {
    resetEngine();
    fnd::RunLoopTestEnvironment().reset();
}

void EngineFixture::eval(const std::string& text) {
    // A failed ASSERT returns from eval only; the calling test carries on.
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str())) << text;
}

std::string EngineFixture::str(const std::string& expression) {
    se::Value v;
    // String() gives undefined and null a text form as well, and a throwing expression yields
    // "<threw>" instead of failing the test.
    std::string text = "String(" + expression + ")";
    if (!se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, &v)) return "<threw>";
    return v.toString();
}

}  // namespace enginetest

// The app defines this; the test binary stands in for it.
int gameMain(int argc, const char** argv) {
    // Counted before the hook runs, so a call without a hook is counted too.
    ++enginetest::gameMainCalls;
    return enginetest::gameMainHook ? enginetest::gameMainHook() : 0;
}
