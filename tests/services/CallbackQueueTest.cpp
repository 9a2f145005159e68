#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Trace.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "support/TestSupport.h"

namespace {
// A class operation that keeps the text the scripts gave it and answers it back.
struct TextEcho {
    static std::string last;
    static std::string keep(const std::string& text) {
        last = text;
        return text;
    }
};
std::string TextEcho::last;
OBJC_CLASS_METHOD(TextEcho, "keep:", &TextEcho::keep);

// A started engine application with its script engine, and PlatformUtils set up, without
// the rest of the launch. Scripts record the callbacks they receive in window.received.
class CallbackQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = lhtest::useTestPlatform(bundle.path(), home.path());
        app = cc::ApplicationManager::getInstance()->createApplication<cc::CocosApplication>(0, nullptr);
        ASSERT_EQ(app->init(), 0);
        app->run(0, nullptr);
        eval("window.received = []; window.G = { PlatformUtils: { got: function () {"
             " window.received.push(Array.prototype.slice.call(arguments)); } } };");
    }
    void TearDown() override { PlatformUtils::resetForTesting(); }
    void eval(const std::string& text) { ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str())); }
    std::string evalString(const std::string& text) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, &v));
        return v.toString();
    }
    // One engine frame: the scheduler's queue runs.
    void frame() { app->getEngine()->tick(1.0 / 60); }
    std::string received() { return evalString("JSON.stringify(window.received)"); }
    void setUpUtils() { PlatformUtils::setupWithOptions(nullptr, fnd::Value(fnd::Dictionary{})); }
    std::string got(const std::string& literal) { return std::string(script::kPlatformUtils) + "got(" + literal + ")"; }

    lhtest::TempDir bundle{"bundle"}, home{"home"};
    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<cc::CocosApplication> app;
};
}  // namespace

TEST_F(CallbackQueueTest, TextsBeforeTheScriptsAreReadyAreDroppedForGood) {
    setUpUtils();
    PlatformUtils::callJSMethod(got("1"));
    frame();
    PlatformUtils::init();
    frame();
    EXPECT_EQ(received(), "[]");
    PlatformUtils::callJSMethod(got("2"));
    frame();
    EXPECT_EQ(received(), "[[2]]");
}

TEST_F(CallbackQueueTest, ReadinessGivenBeforeTheInstanceExistsIsHonoured) {
    PlatformUtils::callJSMethod(got("0"));  // no instance yet: nothing happens
    PlatformUtils::init();                  // "main.js" calls init during the launch
    setUpUtils();
    EXPECT_TRUE(PlatformUtils::getInstance()->bDidJSInit());
    PlatformUtils::callJSMethod(got("1"));
    frame();
    EXPECT_EQ(received(), "[[1]]");
}

TEST_F(CallbackQueueTest, QueuedTextsRunAtTheNextUpdateInOrderAndNestedOnesOneUpdateLater) {
    setUpUtils();
    PlatformUtils::init();
    // The first callback queues another one from inside the scripts.
    eval("window.G.PlatformUtils.requeue = function () { window.received.push(['requeue']);"
         " jsb.reflection.callStaticMethod('PlatformUtils', 'callJSMethod:', \"window['G'].PlatformUtils.got('nested')\"); };");
    PlatformUtils::callJSMethod(std::string(script::kPlatformUtils) + "requeue()");
    PlatformUtils::callJSMethod(got("'second'"));
    EXPECT_EQ(received(), "[]");  // nothing runs before the update
    frame();
    EXPECT_EQ(received(), R"([["requeue"],["second"]])");
    frame();
    EXPECT_EQ(received(), R"([["requeue"],["second"],["nested"]])");
}

TEST_F(CallbackQueueTest, TextsFromOtherThreadsAreEvaluatedOnTheEngineThreadInQueueOrder) {
    setUpUtils();
    PlatformUtils::init();
    std::thread t([&] {
        for (int i = 0; i < 50; ++i) PlatformUtils::callJSMethod(got(script::number(i)));
    });
    t.join();
    frame();
    std::string expected = "[";
    for (int i = 0; i < 50; ++i) expected += (i ? ",[" : "[") + std::to_string(i) + "]";
    expected += "]";
    EXPECT_EQ(received(), expected);
}

TEST_F(CallbackQueueTest, TextIsCutAtItsFirstZeroByte) {
    setUpUtils();
    PlatformUtils::init();
    std::string withZero = got("'kept'") + ";";
    withZero.push_back('\0');
    withZero += got("'lost'");
    PlatformUtils::callJSMethod(withZero);
    frame();
    EXPECT_EQ(received(), R"([["kept"]])");
}

TEST_F(CallbackQueueTest, ScriptErrorsInACallbackAreLoggedAndLaterCallbacksStillRun) {
    setUpUtils();
    PlatformUtils::init();
    PlatformUtils::callJSMethod(std::string(script::kPlatformUtils) + "missing()");
    PlatformUtils::callJSMethod(got("1"));
    frame();
    EXPECT_EQ(received(), "[[1]]");
    EXPECT_TRUE(fnd::LogSink::contains("ScriptEngine::evalString catch exception:"));
}

// Every hostile value arrives in the scripts exactly as sent, in both literal forms.
TEST_F(CallbackQueueTest, HostileValuesArriveUnchangedThroughBothLiteralForms) {
    setUpUtils();
    PlatformUtils::init();
    const std::string values[] = {
        "plain",
        "double \" quote",
        "single ' quote",
        "back\\slash\\",
        "back`tick",
        "${window.pwned = 1}",
        "$ alone and $$ and {}",
        "line\nbreak",
        "carriage\rreturn\r\n",
        "ls\u2028ps\u2029",
        std::string("zero\0byte", 9),
        "\")); window.pwned = 1; ((\"",
        "`); window.pwned = 1; (`",
        "</script><script>",
        "non-ASCII: é 中文 😀",
        "\t\b\f\v\x01\x1f",
    };
    eval("window.pwned = 0; window.values = [];"
         "window.G.PlatformUtils.both = function (a, b) { window.values.push([a, b]); };");
    for (const auto& v : values)
        PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, "both", {script::quoted(v), script::templateLiteral(v)}));
    frame();
    ASSERT_EQ(evalString("String(window.values.length)"), std::to_string(std::size(values)));
    EXPECT_EQ(evalString("String(window.pwned)"), "0");
    for (size_t i = 0; i < std::size(values); ++i) {
        // JSON.stringify and nlohmann's writer escape the same way, so the received value
        // equals the sent one exactly when the two JSON texts are equal.
        std::string index = std::to_string(i);
        std::string expected = nlohmann::json(values[i]).dump();
        EXPECT_EQ(evalString("JSON.stringify(window.values[" + index + "][0])"), expected) << "quoted #" << i;
        EXPECT_EQ(evalString("JSON.stringify(window.values[" + index + "][1])"), expected) << "template #" << i;
    }
    // The zero byte and the carriage return are really there.
    EXPECT_EQ(evalString("String(window.values[10][0].charCodeAt(4))"), "0");
    EXPECT_EQ(evalString("String(window.values[8][1].charCodeAt(8))"), "13");
}

TEST_F(CallbackQueueTest, InvalidUtf8IsReplacedNotPassedOn) {
    setUpUtils();
    PlatformUtils::init();
    PlatformUtils::callJSMethod(got(script::quoted("a\xff" "b")));
    frame();
    EXPECT_EQ(received(), "[[\"a\xEF\xBF\xBD" "b\"]]");
}

// A lone surrogate in a script string is one U+FFFD on the native side, and the rest of the
// string follows it there, back as the result, and back again through both callback literals.
TEST_F(CallbackQueueTest, LoneSurrogatesBecomeReplacementCharactersAndTheRestArrives) {
    setUpUtils();
    PlatformUtils::init();
    eval("window.values = []; window.G.PlatformUtils.both = function (a, b) { window.values.push([a, b]); };");
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* script;  // a script string literal
        std::string native;  // what the operation receives
        const char* back;    // JSON of what the scripts get back
    } cases[] = {
        {"'x\\udc00y'", "x" + fffd + "y", "\"x\\ufffdy\""},
        {"'\\ud800'", fffd, "\"\\ufffd\""},
        {"'a\\ud800\\ud800b'", "a" + fffd + fffd + "b", "\"a\\ufffd\\ufffdb\""},
        {"'\\udc00\\ud800'", fffd + fffd, "\"\\ufffd\\ufffd\""},
        {"'pair \\ud83d\\ude00 kept'", "pair \xF0\x9F\x98\x80 kept", "\"pair \xF0\x9F\x98\x80 kept\""},
    };
    for (const auto& c : cases) {
        std::string result = evalString(std::string("JSON.stringify(jsb.reflection.callStaticMethod('TextEcho', 'keep:', ") +
                                        c.script + ")).replace(/\\ufffd/g, '\\\\ufffd')");
        EXPECT_EQ(TextEcho::last, c.native) << c.script;
        EXPECT_EQ(result, c.back) << c.script;
        PlatformUtils::callJSMethod(
            script::callback(script::kPlatformUtils, "both", {script::quoted(TextEcho::last), script::templateLiteral(TextEcho::last)}));
    }
    frame();
    ASSERT_EQ(evalString("String(window.values.length)"), std::to_string(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string at = "window.values[" + std::to_string(i) + "]";
        EXPECT_EQ(evalString("JSON.stringify(" + at + "[0]).replace(/\\ufffd/g, '\\\\ufffd')"), cases[i].back) << i;
        EXPECT_EQ(evalString("JSON.stringify(" + at + "[1]).replace(/\\ufffd/g, '\\\\ufffd')"), cases[i].back) << i;
    }
}

namespace {
// One queue entry, sent either as the writer's callback (a call of its function) or as the
// same callback's text (an evaluation).
struct Entry {
    enum Kind { Callback, Response } kind = Callback;
    std::string prefix, name;
    std::vector<std::string> literals;
    bool semicolon = false;
};

script::Callback make(const Entry& e) {
    std::initializer_list<std::string> none;
    switch (e.literals.size()) {
        case 0: return script::callback(e.prefix, e.name, none, e.semicolon);
        case 1: return script::callback(e.prefix, e.name, {e.literals[0]}, e.semicolon);
        default: return script::callback(e.prefix, e.name, {e.literals[0], e.literals[1]}, e.semicolon);
    }
}
}  // namespace

// The two ways of running a callback side by side on the same entries: what the scripts
// receive, the order among other queued work and promise jobs, and every log line of a
// failure are the same.
TEST_F(CallbackQueueTest, ACallOfTheFunctionHasTheEffectOfEvaluatingTheText) {
    setUpUtils();
    PlatformUtils::init();
    const std::string p(script::kPlatformUtils), o(script::kPlatformUtilsOptional);
    const std::string hostile = "\"`${x}\\\n\r\u2028" + std::string("\0z", 2) + "é😀";
    const std::vector<Entry> entries = {
        {Entry::Callback, p, "got", {script::quoted("a"), script::templateLiteral(hostile)}},
        {Entry::Response, {}, {}, {}},
        {Entry::Callback, p, "got", {script::number(-42), script::quoted(hostile)}, true},
        {Entry::Callback, p, "withJob", {script::quoted("job")}},
        {Entry::Callback, p, "got", {script::quoted("after job")}},
        {Entry::Callback, p, "missing", {script::quoted("m")}},
        {Entry::Callback, p, "throwsError", {}},
        {Entry::Callback, p, "throwsText", {}},
        {Entry::Callback, p, "notAFunction", {}},
        {Entry::Callback, o, "got", {script::quoted("optional")}},
        {Entry::Callback, p, "requeue", {}},
        {Entry::Response, {}, {}, {}},
        {Entry::Callback, p, "got", {script::number(9007199254740993)}},
    };
    auto runAll = [&](bool asCall, const std::string& setUp) {
        eval("window.received = []; window.G = { PlatformUtils: {"
             " got: function () { window.received.push(Array.prototype.slice.call(arguments)); },"
             " withJob: function (v) { Promise.resolve().then(function () { window.received.push(['then ' + v]); }); },"
             " throwsError: function () { throw new Error('boom'); },"
             " throwsText: function () { throw 'plain'; },"
             " notAFunction: 5,"
             " requeue: function () { jsb.reflection.callStaticMethod('PlatformUtils', 'callJSMethod:',"
             "   \"window['G'].PlatformUtils.got('nested')\"); window.received.push(['requeue']); } } };" +
             setUp);
        fnd::LogSink::clearCaptured();
        int responses = 0;
        for (const auto& e : entries) {
            if (e.kind == Entry::Response) {
                app->getEngine()->getScheduler()->performInEngineThread(
                    [n = ++responses] { se::ScriptEngine::getInstance()->evalString(("window.received.push(['response " + std::to_string(n) + "'])").c_str()); });
                continue;
            }
            script::Callback cb = make(e);
            if (e.name == "got" || e.name == "withJob") {
                EXPECT_FALSE(cb.packed().empty()) << cb.text();
            }
            if (asCall) PlatformUtils::callJSMethod(std::move(cb));
            else PlatformUtils::callJSMethod(cb.text());
        }
        frame();
        std::string first = received();
        frame();
        return std::make_pair(first + " / " + received(), fnd::LogSink::captured());
    };
    for (const char* setUp : {"", "window.G = undefined;", "window.G = { PlatformUtils: null };"}) {
        auto called = runAll(true, setUp);
        auto evaluated = runAll(false, setUp);
        EXPECT_EQ(called.first, evaluated.first) << setUp;
        EXPECT_EQ(called.second, evaluated.second) << setUp;
        if (*setUp == '\0') {
            // The order: entries and responses as queued, the promise job right after its
            // entry, the nested entry one update later.
            EXPECT_NE(called.first.find(R"(["response 1"],[-42,)"), std::string::npos) << called.first;
            EXPECT_NE(called.first.find(R"(],["then job"],["after job"],)"), std::string::npos) << called.first;
            EXPECT_NE(called.first.find(R"(["requeue"],["response 2"],[9007199254740992]] / )"), std::string::npos) << called.first;
            EXPECT_NE(called.first.find(R"(["nested"]])"), std::string::npos) << called.first;
            size_t failures = 0;
            for (const auto& line : called.second) failures += line.find("ScriptEngine::evalString script (no filename), failed!") != std::string::npos;
            EXPECT_EQ(failures, 4u);  // missing, the Error, the text, not a function
        }
    }
}

// Work on other threads may still be running as the program ends: what it reaches (the
// instance, the log, the paths, the trace) is never taken down by the end of the program. The
// program ends while another thread calls back without pause; a sanitizer build reports a
// use of what the end destroyed, which ends the program with another code.
TEST_F(CallbackQueueTest, AThreadStillCallingBackAsTheProgramEndsFindsItsStateIntact) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setUpUtils();
            PlatformUtils::init();
            fnd::LogSink::startCapture(false);
            std::atomic<int> rounds{0};
            std::thread([&rounds] {
                for (;;) {
                    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, "got", {"1"}));
                    fnd::NSLog("still working");
                    fnd::Trace::record(fnd::Environment::documentsPath());
                    rounds.fetch_add(1);
                }
            }).detach();
            while (rounds.load() < 100) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
