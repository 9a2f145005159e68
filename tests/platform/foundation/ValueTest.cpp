/*
 * Sends values through JSON and XML property lists and back, and checks that their kinds survive,
 * that unreadable input gives no value, and that descriptions have the expected text.
 */
#include <gtest/gtest.h>

#include "foundation/Value.h"
#include "support/TestSupport.h"

using fnd::Value;

TEST(ValueTest, JsonRoundTripKeepsKindsAndInvalidTextGivesNothing) {
    auto v = fnd::parseJSON(R"({"a":1,"b":2.5,"c":"x\ny","d":[true,null],"e":{}})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"].kind(), Value::Kind::Integer);
    EXPECT_EQ((*v)["b"].kind(), Value::Kind::Real);
    EXPECT_EQ((*v)["c"].stringOr(), "x\ny");
    EXPECT_TRUE((*v)["d"].array()->at(0).isBool());
    // Compares values and not text, so spacing and key order in the written JSON do not matter.
    EXPECT_EQ(fnd::parseJSON(fnd::toJSON(*v)), v);
    EXPECT_FALSE(fnd::parseJSON("{not json"));
    // Nesting deep enough to exhaust the stack is refused, not followed.
    EXPECT_FALSE(fnd::parseJSON(std::string(100000, '[') + std::string(100000, ']')));
    // Shows that the refusal above comes from the depth and not from nested arrays as such.
    EXPECT_TRUE(fnd::parseJSON(std::string(100, '[') + std::string(100, ']')));
    EXPECT_FALSE(fnd::parseJSON(""));
}

TEST(ValueTest, PlistFileRoundTripOfEveryKind) {
    lhtest::TempDir dir;
    // One entry for each kind, with an array and a dictionary that hold members of their own;
    // comparing the whole value also catches an integer that comes back as a real.
    fnd::Dictionary d{{"s", "text"}, {"i", int64_t{-42}}, {"r", 1.5}, {"b", true},
                      {"a", fnd::Array{Value("x"), Value(int64_t{3})}},
                      {"n", fnd::Dictionary{{"k", "v"}}}, {"data", fnd::Data{{1, 2, 3}}}};
    ASSERT_TRUE(fnd::writeXMLPlistFile(Value(d), dir.path() + "/p.plist"));
    auto back = fnd::readPlistFile(dir.path() + "/p.plist");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(d));
    EXPECT_FALSE(fnd::readPlistFile(dir.path() + "/missing.plist"));
    EXPECT_FALSE(fnd::parsePlist("garbage"));
}

TEST(ValueTest, DescriptionOfNumbersArraysAndStrings) {
    EXPECT_EQ(Value(int64_t{7}).description(), "7");
    EXPECT_EQ(Value(2.5).description(), "2.5");
    EXPECT_EQ(Value("plain").description(), "plain");
    // Inside an array a string with a space is quoted, while a plain word is not. A string
    // described on its own has no quotes.
    EXPECT_EQ(Value(fnd::Array{Value("a"), Value("b c")}).description(), "(\n    a,\n    \"b c\"\n)");
}
