/*
 * Checks how strings and numbers become JavaScript source text and how such literals are joined
 * into a callback on the window object. The expected outputs are spelled out byte for byte, so a
 * change in escaping shows up at once. The last test goes further: it packs a callback, unpacks it
 * again and compares the values with the original input.
 */
#include <gtest/gtest.h>

#include "services/ScriptLiteral.h"

TEST(ScriptLiteralTest, QuotedLiteralEscapesWhatWouldEndOrChangeIt) {
    // Malformed UTF-8 comes out as U+FFFD: the two bytes C0 80 give two replacement characters,
    // because neither byte is valid. The literal "\xff" "bad" is split since a hex escape would
    // otherwise swallow the letters b, a and d.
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
    // A raw newline is legal inside a template literal and stays, but JavaScript normalises a raw
    // carriage return there to a newline, so it must be escaped to survive.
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
    // The final true adds the closing semicolon that the call above lacks.
    EXPECT_EQ(script::callback(script::kPlatformUtils, "onNetworkChanged", {script::quoted("WIFI"), script::number(3)}, true),
              "window['G'].PlatformUtils.onNetworkChanged(\"WIFI\",3);");
}

// Only the writer's own literals travel as values; anything else keeps the callback a text.
TEST(ScriptLiteralTest, CallbackTravelsAsValuesOnlyForTheWritersOwnLiterals) {
    // Mixes both quote styles' special characters, control bytes and multi-byte text. The NUL part
    // has an explicit length because a plain C string would end there.
    const std::string hostile = "a\"b`c${d}\\e\nf\rg\u2028" + std::string("\0h", 2) + "\x01é😀";
    struct Case {
        std::string_view prefix;
        std::string literal;
        bool packed;
        std::string value;  // the value read back (for strings)
    } cases[] = {
        {script::kPlatformUtils, script::quoted(hostile), true, hostile},
        {script::kPlatformUtils, script::templateLiteral(hostile), true, hostile},
        {script::kPlatformUtilsOptional, script::quoted(""), true, ""},
        {script::kPlatformUtils, script::number(-7), true, ""},
        {script::kPlatformUtils, "{id_token:\"t\"}", false, ""},
        {script::kPlatformUtils, "'single'", false, ""},
        {script::kPlatformUtils, "\"bare \" quote\"", false, ""},
        {script::kPlatformUtils, "`${window.x}`", false, ""},
        {script::kPlatformUtils, "\"\\t\"", false, ""},
        {script::kPlatformUtils, "1.5", false, ""},
        {script::kPlatformUtils, "007", false, ""},
        {"window.other.", script::quoted("x"), false, ""},
    };
    for (const auto& c : cases) {
        script::Callback cb = script::callback(c.prefix, "cb", {c.literal});
        EXPECT_EQ(cb.text(), std::string(c.prefix) + "cb(" + c.literal + ")");
        // An empty packed form means the literal was not recognised, as with 007 or 1.5, and the
        // callback exists as text alone.
        ASSERT_EQ(!cb.packed().empty(), c.packed) << c.literal;
        if (!c.packed) continue;
        script::UnpackedCall call;
        ASSERT_TRUE(script::unpackCall(cb.packed(), &call)) << c.literal;
        EXPECT_EQ(call.text, cb.text());
        EXPECT_EQ(call.name, "cb");
        EXPECT_EQ(call.optional, c.prefix == script::kPlatformUtilsOptional);
        ASSERT_EQ(call.valueCount, 1u);
        // The number case is the single -7 row; its empty value column is not compared.
        if (call.values[0].isNumber) EXPECT_EQ(call.values[0].number, -7);
        else EXPECT_EQ(call.values[0].text, c.value) << c.literal;
    }
}
