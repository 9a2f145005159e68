/*
 * Runs scripts in the process-wide script engine and checks what they leave behind. Scripts come
 * from strings or from files found through the search paths; results are read back as text with
 * str, as values, from the captured log or from the captured console lines. Timers and animation
 * frames run only when a frame is ticked, so those tests move a clock and tick an engine
 * themselves. Other tests cross between native code and script, with native functions called by
 * scripts and script objects held natively, up to cleanup, after which the engine refuses work.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/cocos/base/xxtea.h"
#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/engine/BaseEngine.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"

namespace {

using enginetest::EngineFixture;
using fnd::LogSink;

se::ScriptEngine* engine() { return se::ScriptEngine::getInstance(); }

// The enciphered text is binary and may hold zero bytes, so it is copied by its length into a
// string that the tests write out as a .jsc file.
std::string sealed(const std::string& text, const std::string& key) {
    auto out = xxtea_encrypt(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key);
    return std::string(out.begin(), out.end());
}

class ScriptEngineTest : public EngineFixture {};

// ---- evalString ----

TEST_F(ScriptEngineTest, EvalStringOffTheMainThreadEvaluatesNothing) {
    // Starts as true, so the false expected below must have been written by the refused call.
    bool result = true;
    std::thread([&] { result = engine()->evalString("window.__ran = 1;"); }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(str("typeof window.__ran"), "undefined");
    EXPECT_TRUE(engine()->evalString("window.__ran = 2;"));
    EXPECT_EQ(str("window.__ran"), "2");
}

TEST_F(ScriptEngineTest, EvalStringLengthZeroStopsAtTheFirstZeroByte) {
    // Were the part after the zero byte evaluated, __a would end as 'after'; 'x' shows that
    // evaluation stopped before it.
    const char text[] = "window.__a = 'x'; window.__b = 1;\0 window.__a = 'after';";
    struct Case {
        ptrdiff_t length;
        std::string a;
    };
    const Case cases[] = {
        {0, "x"},   // up to the zero byte
        {16, "x"},  // "window.__a = 'x'" exactly
    };
    for (const auto& c : cases) {
        eval("window.__a = 'unset';");
        EXPECT_TRUE(engine()->evalString(text, c.length));
        EXPECT_EQ(str("window.__a"), c.a) << c.length;
    }
    // A length reaching past the zero byte takes the bytes as given: a zero byte inside a
    // string literal stays a character of that string.
    const char inString[] = "window.__z = 'a\0b';";
    EXPECT_TRUE(engine()->evalString(inString, sizeof(inString) - 1));
    EXPECT_EQ(str("window.__z.length"), "3");
}

TEST_F(ScriptEngineTest, FailingScriptsAreLoggedWithTheExceptionAndTheFileName) {
    struct Case {
        const char* script;
        const char* fileName;
        const char* exceptionText;
        const char* failedLine;
    };
    // A thrown error, an unknown name, a text that does not parse and a thrown plain number all
    // give the same pair of log lines. A null file name is logged as "(no filename)".
    const Case cases[] = {
        {"throw new Error('boom');", nullptr, "Error: boom", "ScriptEngine::evalString script (no filename), failed!"},
        {"noSuchFunction();", "hall/main.js", "ReferenceError", "ScriptEngine::evalString script hall/main.js, failed!"},
        {"var = ;", "broken.js", "SyntaxError", "ScriptEngine::evalString script broken.js, failed!"},
        {"throw 42;", nullptr, "42", "ScriptEngine::evalString script (no filename), failed!"},
    };
    for (const auto& c : cases) {
        LogSink::clearCaptured();
        // Starts as a number, so finding it undefined shows that a failed script clears the result
        // instead of leaving the old value.
        se::Value ret(1.0);
        EXPECT_FALSE(engine()->evalString(c.script, 0, &ret, c.fileName)) << c.script;
        EXPECT_TRUE(ret.isUndefined());
        auto lines = LogSink::captured();
        ASSERT_EQ(lines.size(), 2u) << c.script;
        EXPECT_EQ(lines[0].rfind("ScriptEngine::evalString catch exception: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.exceptionText), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], c.failedLine);
    }
    // The engine carries on after a failure.
    EXPECT_EQ(str("1 + 1"), "2");
}

TEST_F(ScriptEngineTest, EvalStringGivesTheResultAsAValue) {
    struct Case {
        const char* script;
        se::Value::Type type;
        std::string text;
    };
    const Case cases[] = {
        {"undefined", se::Value::Type::Undefined, ""}, {"null", se::Value::Type::Null, ""},
        {"1.5", se::Value::Type::Number, ""},          {"true", se::Value::Type::Boolean, ""},
        {"'h\\u00e9llo'", se::Value::Type::String, "h\xc3\xa9llo"}, {"({})", se::Value::Type::Object, ""},
        {"Symbol('s')", se::Value::Type::Other, ""},
    };
    for (const auto& c : cases) {
        se::Value v;
        ASSERT_TRUE(engine()->evalString(c.script, 0, &v)) << c.script;
        EXPECT_EQ(v.getType(), c.type) << c.script;
        if (c.type == se::Value::Type::String) {
            EXPECT_EQ(v.toString(), c.text);
        }
    }
}

TEST_F(ScriptEngineTest, WindowIsTheGlobalObjectAndJsbExists) {
    // Other tests lean on this: they set window.order and then push to plain order.
    EXPECT_EQ(str("window === globalThis"), "true");
    EXPECT_EQ(str("typeof jsb"), "object");
    EXPECT_EQ(str("typeof jsb.reflection.callStaticMethod"), "function");
}

TEST_F(ScriptEngineTest, NativeFunctionsAreFunctionsWithCallApplyAndBind) {
    // An object can be callable without having Function.prototype in its chain; scripts could then
    // call it but not use apply or bind on it.
    EXPECT_EQ(str("jsb.reflection.callStaticMethod instanceof Function"), "true");
    EXPECT_EQ(str("typeof jsb.reflection.callStaticMethod.apply"), "function");
    EXPECT_EQ(str("typeof console.log.bind(console)"), "function");
}

// ---- runScript ----

class RunScriptTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The key under which the readable .jsc files below are enciphered; it has to be set
        // before runScript meets one.
        engine()->setXXTeaKey("7");
    }
};

TEST_F(RunScriptTest, CompiledScriptIsPreferredAndDeciphered) {
    // Both copies share a base name. The script is asked for as game.js, yet game.jsc beside it
    // wins, and its text differs so that the result tells which one ran.
    bundle.write("data/game.js", "window.__src = 'plain';");
    bundle.write("data/game.jsc", sealed("window.__src = 'compiled';", "7"));
    EXPECT_TRUE(engine()->runScript("game.js"));
    EXPECT_EQ(str("window.__src"), "compiled");
}

TEST_F(RunScriptTest, PlainScriptIsUsedWhenNoCompiledOneExists) {
    bundle.write("data/jsb-adapter/web-adapter.js", "window.__src = 'adapter';");
    EXPECT_TRUE(engine()->runScript("jsb-adapter/web-adapter.js"));
    EXPECT_EQ(str("window.__src"), "adapter");
}

TEST_F(RunScriptTest, SearchPathOrderDecidesWhichCopyRuns) {
    lhtest::TempDir update("lh-update");
    update.write("main.js", "window.__src = 'update';");
    bundle.write("data/main.js", "window.__src = 'bundle';");
    auto* files = cc::FileUtils::getInstance();
    EXPECT_TRUE(engine()->runScript("main.js"));
    EXPECT_EQ(str("window.__src"), "bundle");

    auto paths = files->getSearchPaths();
    paths.insert(paths.begin(), update.path() + "/");
    files->setSearchPaths(paths);
    // The same name is looked up afresh and run again: a remembered first lookup would still give
    // 'bundle'. The update folder now wins because it was put at the front of the list.
    EXPECT_TRUE(engine()->runScript("main.js"));
    EXPECT_EQ(str("window.__src"), "update");
}

TEST_F(RunScriptTest, MissingEmptyOrUndecipherableScriptsAreLoggedAndFail) {
    bundle.write("data/empty.js", "");
    bundle.write("data/emptyc.jsc", "");
    bundle.write("data/wrongkey.jsc", sealed("window.__src = 'wrong';", "8"));
    struct Case {
        const char* path;
        const char* logged;
    };
    // Asking for emptyc.js finds the empty emptyc.jsc, which is reported as empty, not as
    // undecipherable. The file wrongkey.jsc was enciphered under "8" while the engine holds "7".
    // The last three messages go on after the text given here, so only their beginning is matched.
    const Case cases[] = {
        {"nothing.js", "ScriptEngine::runScript: file not found: nothing.js"},
        {"empty.js", "ScriptEngine::runScript: file is empty: "},
        {"emptyc.js", "ScriptEngine::runScript: file is empty: "},
        {"wrongkey.js", "ScriptEngine::runScript: cannot decipher "},
    };
    for (const auto& c : cases) {
        LogSink::clearCaptured();
        EXPECT_FALSE(engine()->runScript(c.path)) << c.path;
        EXPECT_TRUE(LogSink::contains(c.logged)) << c.path;
    }
    EXPECT_EQ(str("typeof window.__src"), "undefined");
}

TEST_F(RunScriptTest, ScriptEncipheredByTheToolRunsUnderTheSameKey) {
    std::string plain = bundle.write("tool/src.js", "window.__src = 'from the tool';");
    std::string out = bundle.path() + "/tooled.jsc";  // the bundle root is a search path
    // The separate tool takes the key, the input and the output in that order. Running its output
    // ties the tool and the engine to one file format, which sealed alone cannot show.
    std::string command = std::string(LH_JSC_ENCRYPT) + " 7 " + plain + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(engine()->runScript("tooled.js"));
    EXPECT_EQ(str("window.__src"), "from the tool");
}

TEST_F(RunScriptTest, ThrowingScriptIsLoggedUnderItsPath) {
    std::string path = bundle.write("data/bad.js", "throw new Error('bad');");
    EXPECT_FALSE(engine()->runScript("bad.js"));
    EXPECT_TRUE(LogSink::contains("ScriptEngine::evalString script " + path + ", failed!"));
}

// ---- console ----

TEST_F(ScriptEngineTest, EachConsoleCallIsOneLineOfItsValuesJoinedBySpaces) {
    struct Case {
        const char* call;
        const char* level;
        const char* line;
    };
    // Values are turned to text as the script language does it, so an array becomes "1,2" with
    // commas inside one argument. No arguments still give one empty line, and a newline inside a
    // value does not split the call into two.
    const Case cases[] = {
        {"console.log('a', 1, true, null, undefined)", "log", "a 1 true null undefined"},
        {"console.info({}, [1, 2])", "info", "[object Object] 1,2"},
        {"console.warn('careful')", "warn", "careful"},
        {"console.error('bad', 'thing')", "error", "bad thing"},
        {"console.debug()", "debug", ""},
        {"console.log('two\\nlines')", "log", "two\nlines"},
    };
    for (const auto& c : cases) {
        console.clear();
        eval(c.call);
        ASSERT_EQ(console.size(), 1u) << c.call;
        EXPECT_EQ(console[0].first, c.level);
        EXPECT_EQ(console[0].second, c.line);
    }
}

TEST_F(ScriptEngineTest, ConsoleValueWhoseTextThrowsStillGivesALine) {
    // The middle value becomes empty text but keeps its place, so the spaces on both sides of it
    // remain: "x", two spaces, "y".
    eval("console.log('x', { toString() { throw new Error('no'); } }, 'y');");
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].second, "x  y");
}

// ---- frame-deferred work ----

class FrameWorkTest : public EngineFixture {
protected:
    // One engine frame at the clock's current time.
    void frame() { tickEngine.tick(1.0 / 60); }
    // The clock moves before the tick, so timers that became due are found in this very frame. The
    // step given to tick stays 1/60 however far the clock moves, since script timers follow the
    // clock.
    void advance(double seconds) {
        clock->set(clock->now() + seconds);
        frame();
    }
    cc::BaseEngine tickEngine;
};

TEST_F(FrameWorkTest, TimersFireOnFramesInDueOrderFollowingTheRunLoopClock) {
    eval("window.order = [];"
         "setTimeout(function () { order.push('t100'); }, 100);"
         "setTimeout(function () { order.push('t50'); }, 50);"
         "setTimeout(function () { order.push('t50b'); }, 50);"
         "setTimeout(function (a, b) { order.push('t0:' + a + b); }, 0, 'x', 'y');");
    EXPECT_EQ(str("order"), "") << "nothing runs before a frame";
    frame();
    EXPECT_EQ(str("order"), "t0:xy");
    // One millisecond short of the 50 ms timers, so this frame must run nothing.
    advance(0.049);
    EXPECT_EQ(str("order"), "t0:xy");
    advance(0.1);  // both later timers are due in this one frame: due order
    // The clock is now 149 ms on. The 100 ms timer was set first but is due last, and the two 50
    // ms timers keep the order in which they were set.
    EXPECT_EQ(str("order"), "t0:xy,t50,t50b,t100");
    EXPECT_EQ(engine()->pendingTimerCount(), 0u);
}

TEST_F(FrameWorkTest, AnimationFramesRunAfterTimersAndOneAskedForInAFrameWaitsForTheNext) {
    // The animation frame is asked for before the timeout, yet the timeout runs first. The inner
    // request must wait, or a script that asks for its next frame in each callback, the usual
    // animation loop, would never let the frame end.
    eval("window.order = [];"
         "requestAnimationFrame(function (t) { order.push('raf1:' + (typeof t));"
         "  requestAnimationFrame(function () { order.push('raf2'); }); });"
         "setTimeout(function () { order.push('timeout'); }, 0);");
    frame();
    EXPECT_EQ(str("order"), "timeout,raf1:number");
    frame();
    EXPECT_EQ(str("order"), "timeout,raf1:number,raf2");
    frame();
    EXPECT_EQ(str("order.length"), "3");
}

TEST_F(FrameWorkTest, IntervalsRepeatUntilClearedAndClearedTimeoutsNeverRun) {
    // The interval clears itself from inside its own third run, reading its id from the global iv.
    // Ten frames follow, so a failed clear would push n past 3.
    eval("window.n = 0; window.cancelled = false;"
         "window.iv = setInterval(function () { if (++n === 3) clearInterval(iv); }, 100);"
         "var t = setTimeout(function () { cancelled = true; }, 50); clearTimeout(t);");
    for (int i = 0; i < 10; ++i) advance(0.1);
    EXPECT_EQ(str("n"), "3");
    EXPECT_EQ(str("cancelled"), "false");
    EXPECT_EQ(engine()->pendingTimerCount(), 0u);
}

TEST_F(FrameWorkTest, ThrowingCallbackIsLoggedAndTheNextOneStillRuns) {
    eval("window.after = false;"
         "setTimeout(function () { throw new Error('in timer'); }, 0);"
         "setTimeout(function () { after = true; }, 0);");
    frame();
    EXPECT_EQ(str("after"), "true");
    EXPECT_TRUE(LogSink::contains("in timer"));
}

TEST_F(FrameWorkTest, TimerWithoutAFunctionThrowsInTheScript) {
    // Browsers accept a string here and evaluate it as code; this engine throws instead, before
    // anything is registered, so no timer is left pending.
    eval("window.caught = ''; try { setTimeout('code', 10); } catch (e) { caught = e.message; }");
    EXPECT_EQ(str("caught"), "setTimeout needs a function as its first argument");
    EXPECT_EQ(engine()->pendingTimerCount(), 0u);
}

TEST_F(FrameWorkTest, CleanupDropsPendingTimersAndFrames) {
    eval("setTimeout(function () {}, 10); requestAnimationFrame(function () {});");
    EXPECT_EQ(engine()->pendingTimerCount(), 1u);
    EXPECT_EQ(engine()->pendingAnimationFrameCount(), 1u);
    engine()->cleanup();
    EXPECT_FALSE(engine()->isValid());
    EXPECT_EQ(engine()->pendingTimerCount(), 0u);
    EXPECT_EQ(engine()->pendingAnimationFrameCount(), 0u);
    EXPECT_FALSE(engine()->evalString("1"));
}

// ---- objects held from native code ----

TEST_F(ScriptEngineTest, NativeFunctionsAndHeldObjectsWorkUntilCleanup) {
    auto* global = engine()->getGlobalObject();
    ASSERT_NE(global, nullptr);
    std::vector<std::string> received;
    // Strings are joined and anything else becomes "?", so ('a', 'b', 3) gives "ab?" and the
    // script receives "ab?!" through rval.
    ASSERT_TRUE(global->defineFunction("nativeJoin", [&](const se::ValueArray& args, se::Object*, se::Value* rval) {
        std::string joined;
        for (const auto& a : args) joined += a.isString() ? a.toString() : "?";
        received.push_back(joined);
        *rval = se::Value(joined + "!");
        return true;
    }));
    // Returning false reaches the script as an exception that it can catch, with the function's
    // name in the message.
    ASSERT_TRUE(global->defineFunction("nativeFails", [](const se::ValueArray&, se::Object*, se::Value*) { return false; }));
    EXPECT_EQ(str("nativeJoin('a', 'b', 3)"), "ab?!");
    EXPECT_EQ(str("(function () { try { nativeFails(); return 'no throw'; } catch (e) { return e.message; } })()"),
              "nativeFails: native function failed");

    se::Value fn;
    eval("window.held = function (x) { return x * 2; };");
    ASSERT_TRUE(global->getProperty("held", &fn));
    ASSERT_TRUE(fn.isObject() && fn.toObject()->isFunction());
    // Takes a share of the function that outlives the script's own reference, which is set to null
    // next. The call below, 21 doubled to 42, shows that the native share alone keeps the function
    // usable.
    auto kept = fn.toObjectPtr();
    eval("window.held = null;");
    se::Value out;
    ASSERT_TRUE(kept->call({se::Value(21.0)}, nullptr, &out));
    EXPECT_EQ(out.toNumber(), 42);

    engine()->cleanup();
    // The handle itself survives cleanup but no longer leads to a script object, so code that
    // still holds one gets false from call.
    EXPECT_FALSE(kept->isAlive());
    EXPECT_FALSE(kept->call({}, nullptr, &out));
}

TEST_F(ScriptEngineTest, ObjectReleasedOnAnotherThreadIsReleasedOnTheMainThread) {
    eval("window.obj = { v: 1 };");
    se::Value v;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("obj", &v));
    auto held = v.toObjectPtr();
    // Gives up this value's share, leaving held as the only native owner; otherwise the reset on
    // the other thread would not be the last release.
    v.setUndefined();
    std::thread([p = std::move(held)]() mutable { p.reset(); }).join();
    fnd::RunLoopTestEnvironment().drain();  // the release runs here, on the main thread
    EXPECT_EQ(str("obj.v"), "1");
}

}  // namespace

// ---- the end of a script at a stop ----

TEST_F(ScriptEngineTest, ScriptsRunToTheirEndUntilAStopIsAskedThenOneStillRunningIsEnded) {
    LogSink::startCapture(false);
    // Well past the engine's look at running scripts: without a stop it finishes.
    EXPECT_TRUE(engine()->evalString("var t = Date.now(); while (Date.now() - t < 400) {} window.__done = 1;", 0, nullptr,
                                     "long.js"));
    EXPECT_EQ(str("window.__done"), "1");
    EXPECT_FALSE(LogSink::contains("ended a script"));

    fnd::RunLoop::main().requestStop(nullptr);
    // Returns only because the engine ends the script; the loop has no end of its own.
    EXPECT_FALSE(engine()->evalString("for (;;) {}", 0, nullptr, "endless.js"));
    EXPECT_TRUE(LogSink::contains("ScriptEngine: ended a script still running when the app was asked to stop: endless.js"));
    // The engine goes on: short scripts still run while the app terminates.
    EXPECT_TRUE(engine()->evalString("window.__after = 2;"));
    EXPECT_EQ(str("window.__after"), "2");
    // The stop was asked of the main run loop, which the whole process shares, so it must not
    // carry over into the tests that follow.
    fnd::RunLoopTestEnvironment().reset();
}

// The owner of a native script string: text as made (a name stops at its zero byte, UTF-8
// text keeps it), and one owner at a time (moving leaves the source empty, so the string is
// released once; a sanitizer build shows a second release). Made with the engine started, as
// in the program: a script string made before the engine's first context would start the
// script library on its own, without the engine's set-up of the main thread.
TEST_F(ScriptEngineTest, OwnedStringHoldsTheTextItWasMadeFromAndMovesItsOneReference) {
    using se::jsc::OwnedString;
    const std::string withZero("a\0b\xC3\xA9", 5);
    OwnedString text = OwnedString::fromUtf8(withZero);
    OwnedString name = OwnedString::fromName(withZero.c_str());
    ASSERT_TRUE(text && name);
    EXPECT_EQ(se::jsc::toStdString(text.get()), withZero);
    EXPECT_EQ(se::jsc::toStdString(name.get()), "a");

    OwnedString moved = std::move(text);
    EXPECT_FALSE(text);
    EXPECT_EQ(se::jsc::toStdString(moved.get()), withZero);
    // Assigns over an owner that already holds a string: that one has to be released as the new
    // one is taken, or it would leak.
    moved = std::move(name);
    EXPECT_EQ(se::jsc::toStdString(moved.get()), "a");
    EXPECT_FALSE(OwnedString::adopt(nullptr));
    EXPECT_FALSE(OwnedString());
}

// A frame tells whether it ran anything: the main loop trusts a frame that says it ran nothing
// not to have touched GLib. Each kind of frame work counts; a pending timer not yet due, an
// interval between its fires and a scheduler timer short of its interval do not.
TEST_F(FrameWorkTest, AFrameSaysWhetherItRanAnything) {
    struct Case {
        const char* name;
        std::function<void()> give;  // what the frame then finds
        bool ran;
    };
    auto scheduler = tickEngine.getScheduler();
    // The cases share one script engine, so the 10 second timeout stays pending through the later
    // ones and must not make their frames count as work. Its id is kept in window.later to clear
    // it at the end. The scheduler interval of 100 is far beyond the single 1/60 step of its
    // frame.
    const std::vector<Case> cases = {
        {"nothing", [] {}, false},
        {"a timeout due", [&] { eval("setTimeout(function () {}, 0);"); }, true},
        {"a timeout not yet due", [&] { eval("window.later = setTimeout(function () {}, 10000);"); }, false},
        {"an animation frame", [&] { eval("requestAnimationFrame(function () {});"); }, true},
        {"a queued function", [&] { scheduler->performInEngineThread([] {}); }, true},
        {"a scheduler timer short of its interval", [&] { scheduler->schedule([](float) {}, 100); }, false},
        {"a scheduler timer every frame", [&] { scheduler->schedule([](float) {}, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->unscheduleAll();
        c.give();
        EXPECT_EQ(tickEngine.tick(1.0 / 60), c.ran);
    }
    // The timer that runs on each frame is still scheduled after the last case and would make the
    // next tick report work.
    scheduler->unscheduleAll();
    eval("clearTimeout(later);");
    EXPECT_FALSE(tickEngine.tick(1.0 / 60));
    // Closing is carried out by the next tick, not by this call, which is why that tick reports
    // work and the one after it does not.
    tickEngine.close();
    EXPECT_TRUE(tickEngine.tick(1.0 / 60)) << "the close is work";
    EXPECT_FALSE(tickEngine.tick(1.0 / 60)) << "a closed engine runs nothing";
}
