/*
 * Launches the app on a bundle whose main.js records calls to PlatformUtils, and runs script text
 * in its engine. The Proxy answers to every function name and stores the name followed by the
 * arguments.
 */
#include "HallFixture.h"

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

namespace servicestest {

void HallTest::launchHall(const fnd::Dictionary& extraInfo) {
    writeBundle(extraInfo);
    bundle.write("main.js",
                 "window.received = [];\n"
                 "window.G = { PlatformUtils: new Proxy({}, { get: function (t, name) { return function () {"
                 " window.received.push([name].concat(Array.prototype.slice.call(arguments))); }; } }) };\n");
    launch();
}

std::string HallTest::js(const std::string& text) {
    se::Value v;
    // JSON.stringify yields no text for undefined, so that is spelled out; a returned text keeps
    // its JSON quotes and stays distinct from it.
    std::string wrapped = "(function () { var v = (" + text + "); return v === undefined ? 'undefined' : JSON.stringify(v); })()";
    EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(wrapped.c_str(), 0, &v)) << text;
    return v.toString();
}

std::string HallTest::call(const std::string& cls, const std::string& selector, const std::string& args) {
    return js("jsb.reflection.callStaticMethod('" + cls + "', '" + selector + "'" + (args.empty() ? "" : ", " + args) + ")");
}

void HallTest::frames() { fnd::RunLoopTestEnvironment().advance(0.05); }

}  // namespace servicestest
