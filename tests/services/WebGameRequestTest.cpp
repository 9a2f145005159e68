/*
 * Feeds JSON texts to WebGameRequest::parse and checks the optional request that comes back. A
 * text that is no JSON object gives no request at all, while an object gives one even when no key
 * in it is usable, each such key then holding its default. The tables put one raw JSON value under
 * a key at a time, which fixes how numbers, texts and other kinds are converted.
 */
#include <gtest/gtest.h>

#include <climits>

#include "services/WebGameRequest.h"

namespace {

TEST(WebGameRequestTest, TextThatIsNoJsonObjectIsNoRequest) {
    // Some of these are valid JSON of another kind, such as 42 and null; the last is an object cut
    // off in the middle.
    for (const char* text : {"", "not json", "[1,2]", "\"url\"", "42", "null", "{\"url\":"}) {
        EXPECT_FALSE(WebGameRequest::parse(text).has_value()) << text;
    }
}

namespace {
// What a request holds when none of its keys is usable.
void expectEveryKeyAbsent(const WebGameRequest& r) {
    EXPECT_FALSE(r.url);
    EXPECT_EQ(r.gameScreenType, 0);
    EXPECT_EQ(r.showTipTime, 0);
    EXPECT_FALSE(r.tip);
    EXPECT_FALSE(r.webUrl);
    EXPECT_FALSE(r.hallReturnType);
    EXPECT_FALSE(r.isGameSecondaryPop);
    // The one integer whose default is not 0, so here an absent key can be told from a present
    // text without a number: "abc" reads as 0, not 15.
    EXPECT_EQ(r.enterGameTime, 15);
    EXPECT_EQ(r.isHtmlWay, 0);
}
}  // namespace

TEST(WebGameRequestTest, AbsentKeysTakeTheirDefaults) {
    auto r = WebGameRequest::parse("{}");
    ASSERT_TRUE(r);
    expectEveryKeyAbsent(*r);
}

TEST(WebGameRequestTest, IntegerKeysReadNumbersAndLeadingNumbersOfTextsAndSaturate) {
    struct Case {
        const char* value;
        int32_t expected;
    } cases[] = {
        {"7", 7},
        {"3.9", 3},
        {"-3.9", -3},
        {"\"12abc\"", 12},
        {"\"  -8 s\"", -8},
        {"\"+4\"", 4},
        {"\"abc\"", 0},
        {"\"\"", 0},
        {"0", 0},
        {"-5", -5},
        {"1e20", INT32_MAX},
        {"-1e20", INT32_MIN},
        {"99999999999999999999", INT32_MAX},
        {"\"99999999999999999999999\"", INT32_MAX},
        {"\"-99999999999999999999999\"", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
    };
    for (const auto& c : cases) {
        // The value goes in raw, so a text case brings its own quotes. All four integer keys get
        // it, as they must convert alike.
        std::string json = std::string("{\"enterGameTime\":") + c.value + ",\"gameScreenType\":" + c.value +
                           ",\"showTipTime\":" + c.value + ",\"isHtmlWay\":" + c.value + "}";
        auto r = WebGameRequest::parse(json);
        ASSERT_TRUE(r) << json;
        EXPECT_EQ(r->enterGameTime, c.expected) << c.value;
        EXPECT_EQ(r->gameScreenType, c.expected) << c.value;
        EXPECT_EQ(r->showTipTime, c.expected) << c.value;
        EXPECT_EQ(r->isHtmlWay, c.expected) << c.value;
    }
}

TEST(WebGameRequestTest, KeysOfAnotherKindCountAsAbsent) {
    // Each key gets a kind it does not accept: hallReturnType is a text, so even the number 2 is
    // dropped.
    auto r = WebGameRequest::parse(
        R"({"url":5,"gameScreenType":true,"showTipTime":[3],"tip":{},"webUrl":null,"hallReturnType":2,)"
        R"("isGameSecondaryPop":[1],"enterGameTime":{"s":3},"isHtmlWay":false})");
    ASSERT_TRUE(r);
    expectEveryKeyAbsent(*r);
}

TEST(WebGameRequestTest, TextKeysAreKeptUnchanged) {
    auto r = WebGameRequest::parse(
        R"({"url":"https://g.test/a%20b?x=1&other=A;B","tip":"Time's up \"now\"","webUrl":"https://share.test/s",)"
        R"("hallReturnType":"3"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, "https://g.test/a%20b?x=1&other=A;B");
    EXPECT_EQ(r->tip, "Time's up \"now\"");
    EXPECT_EQ(r->webUrl, "https://share.test/s");
    EXPECT_EQ(r->hallReturnType, "3");
}

TEST(WebGameRequestTest, SecondaryPopIsYesForTrueNonZeroNumbersAndTheTextsTrueAndOne) {
    // Texts are compared exactly, so "TRUE" and " 1" are no, although an integer key would skip
    // the leading space.
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {
        {"true", true},   {"1", true},       {"\"1\"", true},   {"\"true\"", true}, {"2.5", true},
        {"-1", true},     {"false", false},  {"0", false},      {"\"0\"", false},   {"\"false\"", false},
        {"\"yes\"", false}, {"\"TRUE\"", false}, {"\" 1\"", false}, {"0.0", false},   {"null", false},
    };
    for (const auto& c : cases) {
        auto r = WebGameRequest::parse(std::string("{\"isGameSecondaryPop\":") + c.value + "}");
        ASSERT_TRUE(r) << c.value;
        EXPECT_EQ(r->isGameSecondaryPop, c.expected) << c.value;
    }
}

}  // namespace
