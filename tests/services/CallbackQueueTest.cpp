#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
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
