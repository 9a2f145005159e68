/*
 * Registers a small sample class by name and uses it only through the registry: looking up class
 * methods with their declared types, invoking them with untyped arguments, and making objects that
 * answer for their selectors. The last test covers the conversion from doubles to integers at the
 * edges of each range.
 */
#include <gtest/gtest.h>

#include "foundation/Runtime.h"

namespace {
struct Sample : objc::Object {
    static int lastInt;
    static std::string concat(std::string a, int b) { return a + std::to_string(b); }
    static void store(int v) { lastInt = v; }
    static bool flag() { return true; }
};
int Sample::lastInt = 0;
// Registered at namespace scope, so the tests find the class by name with no set-up of their own.
// Each selector has one colon for each parameter.
OBJC_CLASS(Sample);
OBJC_CLASS_METHOD(Sample, "concat:with:", &Sample::concat);
OBJC_CLASS_METHOD(Sample, "store:", &Sample::store);
OBJC_CLASS_METHOD(Sample, "flag", &Sample::flag);
OBJC_INSTANCE_SELECTORS(Sample, "applicationDidEnterBackground:");
}  // namespace

TEST(RuntimeTest, ClassOperationsCarryDeclaredTypesAndInvoke) {
    objc::ClassMethod m;
    ASSERT_TRUE(objc::Registry::shared().findClassMethod("Sample", "concat:with:", &m));
    EXPECT_EQ(m.result, objc::Type::Object);
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0], objc::Type::Object);
    EXPECT_EQ(m.params[1], objc::Type::Int);
    objc::Arg a, b;
    // An argument carries its value in the member that fits the declared type: object for the
    // string, i for the int.
    a.object = objc::Id("n=");
    b.i = 5;
    EXPECT_EQ(m.invoke({a, b}).object.stringOr(), "n=5");
    ASSERT_TRUE(objc::Registry::shared().findClassMethod("Sample", "flag", &m));
    EXPECT_EQ(m.result, objc::Type::Bool);
    EXPECT_TRUE(m.invoke({}).b);
    EXPECT_FALSE(objc::Registry::shared().findClassMethod("Sample", "nope", &m));
    EXPECT_FALSE(objc::Registry::shared().findClassMethod("NoSuchClass", "flag", &m));
}

TEST(RuntimeTest, SelectorWhoseColonsDoNotMatchTheParametersIsRefused) {
    // "store" has no colon but the function takes one int, so 0 and 1 disagree.
    EXPECT_FALSE(objc::Registry::shared().addClassMethod("Sample", "store", &Sample::store));
}

TEST(RuntimeTest, MadeObjectsAnswerOnlyTheirRegisteredInstanceSelectors) {
    auto obj = objc::Registry::shared().make("Sample");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->className(), "Sample");
    EXPECT_TRUE(obj->respondsToSelector("applicationDidEnterBackground:"));
    EXPECT_FALSE(obj->respondsToSelector("applicationWillTerminate:"));
    EXPECT_FALSE(objc::Registry::shared().make("NoSuchClass"));
}

TEST(RuntimeTest, NumberToIntegerIsDefinedForEveryDouble) {
    // A plain C++ cast is undefined for NaN and for values out of range. Here fractions are cut
    // towards zero, NaN gives 0 and the rest stops at the nearest limit.
    struct Case { double in; int32_t out; } cases[] = {
        {1.9, 1}, {-1.9, -1}, {NAN, 0}, {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN},
        {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {2147483647.0, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(objc::numberToInteger<int32_t>(c.in), c.out) << c.in;
    EXPECT_EQ(objc::numberToInteger<uint8_t>(-5), 0);
    EXPECT_EQ(objc::numberToInteger<uint64_t>(1e30), UINT64_MAX);
    // The largest int64_t is about 9.22e18, so 9.3e18 lies just above it.
    EXPECT_EQ(objc::numberToInteger<int64_t>(9.3e18), INT64_MAX);
}
