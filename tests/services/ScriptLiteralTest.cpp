#include <gtest/gtest.h>

#include "services/ScriptLiteral.h"

TEST(ScriptLiteralTest, QuotedLiteralEscapesWhatWouldEndOrChangeIt) {
    struct Case { std::string in, out; } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"cr\rhere", "\"cr\\rhere\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"ls\u2028ps\u2029", "\"ls\\u2028ps\\u2029\""},
        {"tab\t", "\"tab\\x09\""},
        {"`${x}`", "\"`${x}`\""},
        {"\xff" "bad", "\"\xEF\xBF\xBD" "bad\""},
        {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong zero byte is not let through
        {"é中😀", "\"é中😀\""},
    };
    for (const auto& c : cases) EXPECT_EQ(script::quoted(c.in), c.out) << c.in;
}

TEST(ScriptLiteralTest, TemplateLiteralEscapesBackquotesSubstitutionsAndCarriageReturns) {
    struct Case { std::string in, out; } cases[] = {
        {R"({"a":1})", R"(`{"a":1}`)"},
        {"a`b", "`a\\`b`"},
        {"${alert(1)}", "`\\${alert(1)}`"},
        {"back\\", "`back\\\\`"},
        {"two\nlines", "`two\nlines`"},
        {"cr\r", "`cr\\r`"},
        {std::string("\0", 1), "`\\x00`"},
    };
    for (const auto& c : cases) EXPECT_EQ(script::templateLiteral(c.in), c.out) << c.in;
}

TEST(ScriptLiteralTest, CallbackTextJoinsArgumentsWithoutBlanks) {
    EXPECT_EQ(script::callback(script::kPlatformUtilsOptional, "memoryWarning"),
              "window['G']?.PlatformUtils?.memoryWarning()");
    EXPECT_EQ(script::callback(script::kPlatformUtils, "onNetworkChanged", {script::quoted("WIFI"), script::number(3)}, true),
              "window['G'].PlatformUtils.onNetworkChanged(\"WIFI\",3);");
}
