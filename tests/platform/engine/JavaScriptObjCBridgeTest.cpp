/*
 * Checks how scripts call registered class operations through jsb.reflection.callStaticMethod:
 * name lookup, argument conversion, the call itself and the conversion of the result. BridgeProbe
 * supplies operations with many parameter and result types, and the fixture's call() turns a
 * script argument list into one "typeof:value" text. Most tests are tables of such calls, where
 * runTable compares both the script's result and the captured log. The operation registry outlives
 * a single test, while g_calls is cleared before each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/reflection/JavaScriptObjCBridge.h"
#include "foundation/Log.h"
#include "foundation/Runtime.h"

namespace {

using fnd::LogSink;

// Test classes the scripts call by name. Each operation records what it received.
std::vector<std::string> g_calls;

// Puts the kind in front of the value, so a test can tell which object the bridge built and not
// just how it prints. A script's 3 arrives as "real:3", which "integer:3" would contradict.
std::string kindOf(const objc::Id& v) {
    switch (v.kind()) {
        case fnd::Value::Kind::Null: return "nil";
        case fnd::Value::Kind::String: return "text:" + *v.string();
        case fnd::Value::Kind::Real: return "real:" + v.description();
        case fnd::Value::Kind::Integer: return "integer:" + v.description();
        case fnd::Value::Kind::Bool: return std::string("bool:") + (v.boolOr() ? "YES" : "NO");
        default: return "other";
    }
}

// Operations with typed parameters mostly return their argument as text, so the script sees
// exactly what the native side received. Only some of them write to g_calls; a test that relies on
// an empty list has to use those, as the numeric ones leave no trace there.
struct BridgeProbe {
    static std::string objectArg(objc::Id v) {
        g_calls.push_back("objectArg");
        return kindOf(v);
    }
    static std::string textArg(const std::string& s) {
        g_calls.push_back("textArg");
        return "[" + s + "]";
    }
    static std::string boolArg(bool b) {
        g_calls.push_back("boolArg");
        return b ? "YES" : "NO";
    }
    static std::string intArg(int i) { return std::to_string(i); }
    static std::string shortArg(short i) { return std::to_string(i); }
    static std::string charArg(signed char i) { return std::to_string(static_cast<int>(i)); }
    static std::string ucharArg(unsigned char i) { return std::to_string(static_cast<int>(i)); }
    static std::string uintArg(unsigned int i) { return std::to_string(i); }
    static std::string longLongArg(long long i) { return std::to_string(i); }
    static std::string ulongLongArg(unsigned long long i) { return std::to_string(i); }
    // Returns double so that the script sees the value after its narrowing to float: 0.5 survives
    // unchanged, while 1e300 comes back as Infinity.
    static double floatArg(float f) { return f; }
    static double doubleArg(double d) { return d; }
    static std::string join(const std::string& a, const std::string& b) {
        g_calls.push_back("join");
        return a + "+" + b;
    }
    static void nothing() { g_calls.push_back("nothing"); }
    static bool yes() { return true; }
    static int seven() { return 7; }
    // 1 << 40 is 1099511627776, too large for 32 bits but exactly representable in a script
    // number, so a result cut to an int would show.
    static unsigned long long big() { return 1ull << 40; }
    static float half() { return 0.5f; }
    // The operations from here on all declare an object result, so the bridge has to choose the
    // script type from the kind of value held: text, boolean, number, nothing, dictionary or
    // array.
    static objc::Id text() { return objc::Id("t"); }
    static objc::Id boolObject() { return objc::Id(true); }
    static objc::Id numberObject() { return objc::Id(2.5); }
    static objc::Id integerObject() { return objc::Id(int64_t{12}); }
    static objc::Id nil() { return objc::Id(); }
    static objc::Id dictionary() { return objc::Id(fnd::Dictionary{{"k", objc::Id("v")}}); }
    static objc::Id array() { return objc::Id(fnd::Array{objc::Id("a"), objc::Id(1)}); }
};

// The selector text is what scripts pass as the second argument, and it has one colon per
// parameter. "join:with:" therefore takes two values and "nothing" takes none. These registrations
// happen once for the program, not per test.
OBJC_CLASS_METHOD(BridgeProbe, "objectArg:", &BridgeProbe::objectArg);
OBJC_CLASS_METHOD(BridgeProbe, "textArg:", &BridgeProbe::textArg);
OBJC_CLASS_METHOD(BridgeProbe, "boolArg:", &BridgeProbe::boolArg);
OBJC_CLASS_METHOD(BridgeProbe, "intArg:", &BridgeProbe::intArg);
OBJC_CLASS_METHOD(BridgeProbe, "shortArg:", &BridgeProbe::shortArg);
OBJC_CLASS_METHOD(BridgeProbe, "charArg:", &BridgeProbe::charArg);
OBJC_CLASS_METHOD(BridgeProbe, "ucharArg:", &BridgeProbe::ucharArg);
OBJC_CLASS_METHOD(BridgeProbe, "uintArg:", &BridgeProbe::uintArg);
OBJC_CLASS_METHOD(BridgeProbe, "longLongArg:", &BridgeProbe::longLongArg);
OBJC_CLASS_METHOD(BridgeProbe, "ulongLongArg:", &BridgeProbe::ulongLongArg);
OBJC_CLASS_METHOD(BridgeProbe, "floatArg:", &BridgeProbe::floatArg);
OBJC_CLASS_METHOD(BridgeProbe, "doubleArg:", &BridgeProbe::doubleArg);
OBJC_CLASS_METHOD(BridgeProbe, "join:with:", &BridgeProbe::join);
OBJC_CLASS_METHOD(BridgeProbe, "nothing", &BridgeProbe::nothing);
OBJC_CLASS_METHOD(BridgeProbe, "yes", &BridgeProbe::yes);
OBJC_CLASS_METHOD(BridgeProbe, "seven", &BridgeProbe::seven);
OBJC_CLASS_METHOD(BridgeProbe, "big", &BridgeProbe::big);
OBJC_CLASS_METHOD(BridgeProbe, "half", &BridgeProbe::half);
OBJC_CLASS_METHOD(BridgeProbe, "text", &BridgeProbe::text);
OBJC_CLASS_METHOD(BridgeProbe, "boolObject", &BridgeProbe::boolObject);
OBJC_CLASS_METHOD(BridgeProbe, "numberObject", &BridgeProbe::numberObject);
OBJC_CLASS_METHOD(BridgeProbe, "integerObject", &BridgeProbe::integerObject);
OBJC_CLASS_METHOD(BridgeProbe, "nil", &BridgeProbe::nil);
OBJC_CLASS_METHOD(BridgeProbe, "dictionary", &BridgeProbe::dictionary);
OBJC_CLASS_METHOD(BridgeProbe, "array", &BridgeProbe::array);

// Uses the base fixture's default, so the script engine is started and the bridge registered with
// it before a test body runs.
class JavaScriptObjCBridgeTest : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // g_calls is shared by the whole test binary, so calls left over from an earlier test
        // would spoil the checks for an empty or exact list.
        g_calls.clear();
    }
    // "typeof:String(result)" of a call with the given argument list text.
    std::string call(const std::string& args) {
        // The arguments are pasted into the script as source text, so strings need their own
        // quotes. Adding typeof separates results that print alike: 'BridgeProbe', 'seven' gives
        // "number:7", whereas a text result of 7 would give "string:7".
        return str("(function () { var r = jsb.reflection.callStaticMethod(" + args +
                   "); return typeof r + ':' + String(r); })()");
    }
};

// The fields are plain pointers that own nothing, so a text built at run time has to outlive the
// rows that point to it.
struct Row {
    const char* args;      // the script's arguments to callStaticMethod
    const char* result;    // typeof:String of what the script gets
    const char* logged;    // a line that must be logged ("" for none)
};

// Runs each row through the given call and compares its result and log output. A row with an empty
// logged text demands complete silence; a row with a text needs that text to appear, and other
// lines may appear beside it.
void runTable(JavaScriptObjCBridgeTest* t, const std::vector<Row>& rows,
              const std::function<std::string(const std::string&)>& call) {
    for (const auto& row : rows) {
        // Cleared per row, so a line logged by one row can neither satisfy nor fail the next.
        LogSink::clearCaptured();
        // This check makes the call, so it has to come before the log is inspected.
        EXPECT_EQ(call(row.args), row.result) << row.args;
        if (*row.logged) EXPECT_TRUE(LogSink::contains(row.logged)) << row.args << " should log " << row.logged;
        else EXPECT_TRUE(LogSink::captured().empty()) << row.args << " logged " << LogSink::captured().front();
    }
}

// The outcome depends on the pair of script kind and declared type. The number 3 is accepted for
// int and object parameters but refused for a BOOL, and true is accepted for a BOOL but refused
// for int, double and object. Null and undefined are accepted everywhere they are tried and leave
// the empty value: nil, 0 or NO. A refused argument gives the script undefined rather than an
// exception, because call() would otherwise return "<threw>".
TEST_F(JavaScriptObjCBridgeTest, ArgumentsConvertByScriptKindAndDeclaredType) {
    const char* unsupported = "call (BridgeProbe.";
    std::vector<Row> rows = {
        // string: a text for object parameters
        {"'BridgeProbe', 'objectArg:', 'h\u00e9'", "string:text:h\u00e9", ""},
        {"'BridgeProbe', 'textArg:', 'a\"b`c'", "string:[a\"b`c]", ""},
        // number: an object parameter gets a number object holding the double
        {"'BridgeProbe', 'objectArg:', 3", "string:real:3", ""},
        {"'BridgeProbe', 'objectArg:', 3.25", "string:real:3.25", ""},
        // number: the number converted to the parameter's type
        {"'BridgeProbe', 'intArg:', 42", "string:42", ""},
        {"'BridgeProbe', 'doubleArg:', 0.1", "number:0.1", ""},
        {"'BridgeProbe', 'floatArg:', 0.5", "number:0.5", ""},
        // boolean: YES or NO for a BOOL
        {"'BridgeProbe', 'boolArg:', true", "string:YES", ""},
        {"'BridgeProbe', 'boolArg:', false", "string:NO", ""},
        // undefined or null: nothing set
        {"'BridgeProbe', 'objectArg:', null", "string:nil", ""},
        {"'BridgeProbe', 'objectArg:', undefined", "string:nil", ""},
        {"'BridgeProbe', 'intArg:', undefined", "string:0", ""},
        {"'BridgeProbe', 'boolArg:', null", "string:NO", ""},
        // the failures
        {"'BridgeProbe', 'boolArg:', 1", "undefined:undefined", "Unsupported argument type: B"},
        {"'BridgeProbe', 'intArg:', true", "undefined:undefined", "Unsupported argument type: i"},
        {"'BridgeProbe', 'objectArg:', false", "undefined:undefined", "Unsupported argument type: @"},
        {"'BridgeProbe', 'doubleArg:', true", "undefined:undefined", "Unsupported argument type: d"},
        {"'BridgeProbe', 'objectArg:', {}", "undefined:undefined", "Unsupported argument type, se::Value::Type: 5"},
        {"'BridgeProbe', 'objectArg:', [1]", "undefined:undefined", "Unsupported argument type, se::Value::Type: 5"},
        {"'BridgeProbe', 'intArg:', function () {}", "undefined:undefined", "Unsupported argument type, se::Value::Type: 5"},
        {"'BridgeProbe', 'objectArg:', Symbol()", "undefined:undefined", "Unsupported argument type, se::Value::Type: 6"},
        // a text is no number: refused rather than reinterpreted
        {"'BridgeProbe', 'intArg:', '5'", "undefined:undefined", "Unsupported argument type: i"},
        {"'BridgeProbe', 'boolArg:', 'true'", "undefined:undefined", "Unsupported argument type: B"},
    };
    // The lambda forwards to the fixture's protected call(), which a free function such as
    // runTable cannot reach by itself.
    runTable(this, rows, [this](const std::string& a) { return call(a); });
    // Every refused argument also logs the failed call with code -1.
    LogSink::clearCaptured();
    // A row can check a single line, so this repeats one refused call to look for the second line
    // that it logs.
    call("'BridgeProbe', 'intArg:', true");
    EXPECT_TRUE(LogSink::contains(std::string(unsupported) + "intArg:) failed, result code: -1"));
}

// Fractions are cut toward zero, so 3.9 becomes 3 and -3.9 becomes -3, and values outside the
// range stop at its nearer end instead of wrapping. For an unsigned char, 300 gives 255, where
// wrapping would give 44, and -1 gives 0. Float parameters have no such limit: 1e300 turns into
// Infinity and NaN stays NaN.
TEST_F(JavaScriptObjCBridgeTest, NumbersBecomeIntegersTruncatedWithNaNAsZeroAndRangeEndsAsLimits) {
    // The literal -9007199254740993 has no exact double, so the script itself already holds
    // -9007199254740992 and the bridge passes that on unchanged. The 64-bit limits are returned as
    // text because a script number could not show all their digits.
    std::vector<Row> rows = {
        {"'BridgeProbe', 'intArg:', 3.9", "string:3", ""},
        {"'BridgeProbe', 'intArg:', -3.9", "string:-3", ""},
        {"'BridgeProbe', 'intArg:', NaN", "string:0", ""},
        {"'BridgeProbe', 'intArg:', Infinity", "string:2147483647", ""},
        {"'BridgeProbe', 'intArg:', -Infinity", "string:-2147483648", ""},
        {"'BridgeProbe', 'intArg:', 1e20", "string:2147483647", ""},
        {"'BridgeProbe', 'intArg:', 2147483648", "string:2147483647", ""},
        {"'BridgeProbe', 'shortArg:', 40000", "string:32767", ""},
        {"'BridgeProbe', 'charArg:', -200", "string:-128", ""},
        {"'BridgeProbe', 'ucharArg:', 300", "string:255", ""},
        {"'BridgeProbe', 'ucharArg:', -1", "string:0", ""},
        {"'BridgeProbe', 'uintArg:', -5", "string:0", ""},
        {"'BridgeProbe', 'uintArg:', 4294967296", "string:4294967295", ""},
        {"'BridgeProbe', 'longLongArg:', 1e300", "string:9223372036854775807", ""},
        {"'BridgeProbe', 'longLongArg:', -9007199254740993", "string:-9007199254740992", ""},
        {"'BridgeProbe', 'ulongLongArg:', Infinity", "string:18446744073709551615", ""},
        {"'BridgeProbe', 'floatArg:', 1e300", "number:Infinity", ""},
        {"'BridgeProbe', 'floatArg:', -1e300", "number:-Infinity", ""},
        {"'BridgeProbe', 'floatArg:', NaN", "number:NaN", ""},
    };
    runTable(this, rows, [this](const std::string& a) { return call(a); });
}

// Scalar results convert by their declared type, object results by the value they hold. Both nil
// and a dictionary reach the script as undefined, and the log line is what tells them apart: nil
// is silent, a dictionary is reported as unsupported. An array arrives as a string.
TEST_F(JavaScriptObjCBridgeTest, ResultsConvertByTheDeclaredResultType) {
    // The expected text comes from description() itself, so the test does not fix the array's
    // print format. It needs a named variable because the table keeps a pointer into it until
    // runTable has finished.
    const std::string arrayText = "string:" + objc::Id(fnd::Array{objc::Id("a"), objc::Id(1)}).description();
    std::vector<Row> rows = {
        {"'BridgeProbe', 'nothing'", "undefined:undefined", ""},
        {"'BridgeProbe', 'yes'", "boolean:true", ""},
        {"'BridgeProbe', 'seven'", "number:7", ""},
        {"'BridgeProbe', 'big'", "number:1099511627776", ""},
        {"'BridgeProbe', 'half'", "number:0.5", ""},
        {"'BridgeProbe', 'text'", "string:t", ""},
        {"'BridgeProbe', 'boolObject'", "boolean:true", ""},
        {"'BridgeProbe', 'numberObject'", "number:2.5", ""},
        {"'BridgeProbe', 'integerObject'", "number:12", ""},
        {"'BridgeProbe', 'nil'", "undefined:undefined", ""},
        {"'BridgeProbe', 'dictionary'", "undefined:undefined", "JavaScriptObjCBridge doesn't support to bind NSDictionary!"},
        {"'BridgeProbe', 'array'", arrayText.c_str(), ""},
    };
    runTable(this, rows, [this](const std::string& a) { return call(a); });
}

// The result code names the step that failed: -5 for an unknown class, -3 for an unknown selector
// and -2 for a wrong number of values. The selector is looked up before the values are counted,
// since 'join:' without any value reports -3 and not -2.
TEST_F(JavaScriptObjCBridgeTest, WrongNumberOfValuesOrUnknownNamesFailWithoutCalling) {
    std::vector<Row> rows = {
        {"'BridgeProbe', 'join:with:', 'a'", "undefined:undefined", "call (BridgeProbe.join:with:) failed, result code: -2"},
        {"'BridgeProbe', 'join:with:', 'a', 'b', 'c'", "undefined:undefined",
         "call (BridgeProbe.join:with:) failed, result code: -2"},
        {"'BridgeProbe', 'nothing', 1", "undefined:undefined", "call (BridgeProbe.nothing) failed, result code: -2"},
        {"'BridgeProbe', 'nope:', 1", "undefined:undefined", "BridgeProbe.nope: method isn't found!"},
        {"'BridgeProbe', 'join:'", "undefined:undefined", "call (BridgeProbe.join:) failed, result code: -3"},
        {"'NoSuchClass', 'join:with:', 'a', 'b'", "undefined:undefined",
         "call (NoSuchClass.join:with:) failed, result code: -5"},
        {"'BridgeProbe'", "undefined:undefined", "needs a class name and a selector"},
        {"", "undefined:undefined", "needs a class name and a selector"},
        // the second argument cannot convert: the first is not handed over either
        {"'BridgeProbe', 'join:with:', 'a', true", "undefined:undefined", "Unsupported argument type: @"},
    };
    runTable(this, rows, [this](const std::string& a) { return call(a); });
    // join and nothing both record themselves, so an empty list shows that no row got as far as
    // the native call, including the last one, whose first argument was convertible. The message
    // after << is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(g_calls.empty()) << g_calls.front();

    // The same operation with two proper values is recorded once, which shows that the empty list
    // above was not due to a probe that fails to record.
    EXPECT_EQ(call("'BridgeProbe', 'join:with:', 'a', 'b'"), "string:a+b");
    EXPECT_EQ(g_calls, std::vector<std::string>{"join"});
}

// The bridge keeps what it found for the names of the last call; a class or an operation
// registered (or replaced) after a call is found by the very next call of the same names.
TEST_F(JavaScriptObjCBridgeTest, AClassOrOperationRegisteredAfterACallIsFoundByTheNextCall) {
    // When the tests are repeated in one process, the class of the previous run is still
    // registered and the first call would no longer fail with -5. Counting up gives LateProbe1,
    // LateProbe2 and so on.
    static int run = 0;  // the registry lives for the program: a new class each run
    const std::string cls = "LateProbe" + std::to_string(++run);
    // One function, so each call hands the bridge the same name strings.
    eval("var late = function () { var r = jsb.reflection.callStaticMethod('" + cls +
         "', 'greet:', 'x'); return typeof r + ':' + String(r); };");
    auto late = [&] { return str("late()"); };
    LogSink::clearCaptured();
    // Called twice so that the second call meets whatever the bridge kept from the first failure;
    // it must fail in the same way.
    EXPECT_EQ(late(), "undefined:undefined");
    EXPECT_EQ(late(), "undefined:undefined");
    EXPECT_TRUE(LogSink::contains("call (" + cls + ".greet:) failed, result code: -5"));

    // The class now exists without any operation, so the failure moves on from the class (-5) to
    // the selector (-3). A remembered "no such class" would still log -5.
    objc::Registry::shared().registerClass(cls, nullptr);
    LogSink::clearCaptured();
    EXPECT_EQ(late(), "undefined:undefined");
    EXPECT_TRUE(LogSink::contains("call (" + cls + ".greet:) failed, result code: -3"));

    // The unary plus turns the lambda into a plain function pointer.
    objc::Registry::shared().addClassMethod(cls, "greet:", +[](const std::string& s) { return "hello " + s; });
    // The first call has to find the new operation despite the earlier failures, and the second
    // repeats it with nothing changed in between.
    EXPECT_EQ(late(), "string:hello x");
    EXPECT_EQ(late(), "string:hello x");
    // Another operation called in between, then the first again: each finds its own.
    EXPECT_EQ(call("'BridgeProbe', 'join:with:', 'a', 'b'"), "string:a+b");
    // The call to join has replaced the names of the last call, so this one must not run join or
    // fail for lack of a second value.
    EXPECT_EQ(late(), "string:hello x");

    // Replaced while the bridge holds the old one: the next call takes the new one.
    objc::Registry::shared().addClassMethod(cls, "greet:", +[](const std::string& s) { return "bye " + s; });
    // A result of "hello x" here would mean that the bridge still used the operation it had kept.
    EXPECT_EQ(late(), "string:bye x");
    // A registration of anything else moves the registry on too; the found operation stays.
    objc::Registry::shared().registerClass(cls + "Other", nullptr);
    EXPECT_EQ(late(), "string:bye x");
}

// A selector registered for instances must look exactly like a missing one to scripts: the class
// is found, the lookup ends with -3 and nothing is called.
TEST_F(JavaScriptObjCBridgeTest, OnlyClassOperationsAreReachable) {
    objc::Registry::shared().addInstanceSelectors("BridgeProbe", {"instanceOnly:"});
    EXPECT_EQ(call("'BridgeProbe', 'instanceOnly:', 'x'"), "undefined:undefined");
    EXPECT_TRUE(LogSink::contains("BridgeProbe.instanceOnly: method isn't found!"));
    EXPECT_TRUE(LogSink::contains("call (BridgeProbe.instanceOnly:) failed, result code: -3"));
}

// Calls the converter directly, without a script or a registered operation, so the reason text can
// be compared in full rather than searched for in the log.
TEST_F(JavaScriptObjCBridgeTest, ConvertersSayWhyAValueDoesNotConvert) {
    struct Case {
        se::Value value;
        objc::Type type;
        bool converts;
        std::string why;
    };
    // The refused cases name the wanted type by its encoding letter. Null converts even for a
    // double, and it leaves no reason behind.
    const Case cases[] = {
        {se::Value(1.0), objc::Type::Bool, false, "Unsupported argument type: B"},
        {se::Value(true), objc::Type::UShort, false, "Unsupported argument type: S"},
        {se::Value(true), objc::Type::Bool, true, ""},
        {se::Value("x"), objc::Type::Object, true, ""},
        {se::Value::Null, objc::Type::Double, true, ""},
    };
    for (const auto& c : cases) {
        // Fresh for each case: the comparison below expects an empty text after a success, and a
        // reason left from an earlier refusal would break it.
        std::string why;
        objc::Arg arg;
        EXPECT_EQ(JavaScriptObjCBridge::convertArgument(c.value, c.type, &arg, &why), c.converts) << c.why;
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
