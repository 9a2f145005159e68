#pragma once
// The engine's application with the scripts' XMLHttpRequest on a clean test platform, for
// the tests of the scripts' requests; and a script expression's value as text.

#include <memory>
#include <string>

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/XMLHttpRequest.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"

namespace lhtest {

// Points the platform at the folders (the manual clock goes to clock) and starts the
// application; none when its start fails.
inline std::shared_ptr<cc::CocosApplication> startScriptApp(const TempDir& bundle, const TempDir& home,
                                                             std::shared_ptr<fnd::ManualClock>& clock) {
    clock = useTestPlatform(bundle.path(), home.path());
    fnd::RunLoopTestEnvironment().reset();
    cc::network::registerXMLHttpRequest();
    auto app = cc::ApplicationManager::getInstance()->createApplication<cc::CocosApplication>(0, nullptr);
    return app->init() == 0 ? app : nullptr;
}

// String(expression) in the scripts; "<threw>" when it throws.
inline std::string scriptString(const std::string& expression) {
    se::Value v;
    std::string text = "String(" + expression + ")";
    if (!se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, &v)) return "<threw>";
    return v.toString();
}

}  // namespace lhtest
