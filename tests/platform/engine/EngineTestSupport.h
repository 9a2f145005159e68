#pragma once
// Shared pieces of the engine tests: a fixture with a fresh bundle and home, the manual clock
// on the main run loop, a started script engine with its console lines captured, and helpers
// to read script globals. Also the test binary's own gameMain hook and test application.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Clock.h"
#include "support/TestSupport.h"

namespace enginetest {

// What the test binary's gameMain does (null: nothing); the calls are counted.
extern std::function<int()> gameMainHook;
extern int gameMainCalls;

// An application that records its status hooks and otherwise behaves as the base.
class TestApp : public cc::CocosApplication {
public:
    void onStart() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;
    std::vector<std::string> hooks;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Evaluates the text, failing the test when it throws.
    void eval(const std::string& text);
    // The value of a script expression as String(value).
    std::string str(const std::string& expression);

    lhtest::TempDir bundle{"lh-bundle"};
    lhtest::TempDir home{"lh-home"};
    std::shared_ptr<fnd::ManualClock> clock;
    std::vector<std::pair<std::string, std::string>> console;  // (level, line)
    // Starts the script engine in SetUp.
    bool startScriptEngine = true;
};

// Resets every engine singleton touched by the tests.
void resetEngine();

}  // namespace enginetest
