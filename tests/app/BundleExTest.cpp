/*
 * Checks which language a text lookup in the main bundle answers in, and how string tables are
 * read. The fixture builds a temporary bundle with English, French and German folders and makes
 * German the system's preference, so the text that comes back tells which route was taken: "OK" is
 * the English default, "D'accord" the stored choice and "Gut" the system's own lookup.
 * BundleEx::setLanguage keeps the choice under AppLanguagesKey in the user defaults, and the next
 * lookup follows it. Some tests write that key directly or rewrite a table to reach the lookup
 * with unusual input.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/BundleEx.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

namespace {
// Works for ASCII only, since each character simply gets a zero byte as its high half. After the
// byte order mark FF FE, "ok" becomes 6F 00 6B 00.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class BundleExTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
        bundle.write("en.lproj/Localizable.strings", "/* English */\n\"ok\" = \"OK\";\n\"tip_title\" = \"Tip\";\n");
        bundle.write("en.lproj/Other.strings", "\"ok\" = \"Other OK\";\n");
        // A table in UTF-16 with comments, escapes and a bare key, as the platform writes them.
        bundle.write("fr.lproj/Localizable.strings",
                     utf16le("// French\n\"ok\" = \"D'accord\";\n\"tip_title\" = \"Astuce \\\"1\\\"\\n\\U00e9\";\nbare = \"nu\";\n"));
        bundle.write("fr.lproj/Other.strings", "\"ok\" = \"Autre\";\n");
        bundle.write("de.lproj/Localizable.strings", "\"ok\" = \"Gut\";\n");
        lhtest::useTestPlatform(bundle.path(), home.path());
        // German differs from both the English default and the French choice, so "Gut" can only
        // come from the system's lookup.
        fnd::Bundle::mainBundle().setPreferredLanguages({"de"});  // the system's own choice
    }
    // The value passed is empty, so a key without a text comes back as the key itself; that is how
    // the tests recognise a miss.
    std::string text(const std::string& key, const std::string& table = "") {
        return fnd::Bundle::mainBundle().localizedStringForKey(key, "", table);
    }
    fnd::Value stored() { return fnd::UserDefaults::standardUserDefaults().objectForKey("AppLanguagesKey"); }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};
}  // namespace

TEST_F(BundleExTest, WithNothingStoredTextsComeFromEnglishWhateverTheSystemPrefers) {
    EXPECT_EQ(text("ok"), "OK");
    EXPECT_EQ(text("ok", "Other"), "Other OK");
    EXPECT_EQ(text("missing"), "missing");
    EXPECT_EQ(fnd::Bundle::mainBundle().localizedStringForKey("missing", "fallback", ""), "fallback");
    EXPECT_EQ(fnd::Bundle::mainBundle().systemLocalizedStringForKey("ok"), "Gut");
}

TEST_F(BundleExTest, WithNothingStoredAndNoEnglishFolderTheSystemsLookupAnswers) {
    // Without this folder the English default has nothing to read, and the lookup goes on to the
    // system's preference instead of giving up.
    std::filesystem::remove_all(bundle.path() + "/en.lproj");
    EXPECT_EQ(text("ok"), "Gut");
    EXPECT_EQ(text("ok", "Other"), "ok");  // the German folder has no such table
}

TEST_F(BundleExTest, AChosenLanguageAppliesAtTheNextLookupAndLastsInTheDefaults) {
    BundleEx::setLanguage(fnd::Value("fr"));
    EXPECT_EQ(stored(), fnd::Value("fr"));
    EXPECT_EQ(text("ok"), "D'accord");
    // The escaped quotes and line break are resolved, and the single unit \U00e9 becomes the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(text("tip_title"), "Astuce \"1\"\n\xC3\xA9");
    EXPECT_EQ(text("bare"), "nu");
    EXPECT_EQ(text("ok", "Other"), "Autre");
    // The choice was written through: a fresh read of the defaults still has it.
    fnd::UserDefaults::standardUserDefaults().reload();
    EXPECT_EQ(text("ok"), "D'accord");
    // No code removes the choice: back to English.
    BundleEx::setLanguage(fnd::Value());
    EXPECT_TRUE(stored().isNull());
    EXPECT_EQ(text("ok"), "OK");
}

TEST_F(BundleExTest, ACodeWithoutAFolderFallsBackToTheSystemsChoiceNotToEnglish) {
    for (const char* code : {"xx", ""}) {
        // A code is stored even when no folder matches it; the mismatch only shows at the lookup.
        // This state differs from having nothing stored, which would give "OK".
        BundleEx::setLanguage(fnd::Value(code));
        EXPECT_EQ(stored(), fnd::Value(code));
        EXPECT_EQ(text("ok"), "Gut") << "code '" << code << "'";
    }
}

TEST_F(BundleExTest, CodesThatAreNotOnePlainFolderNameOrNotTextsAreNotStored) {
    // A valid choice is in place first, so a refusal that wiped or replaced the stored code would
    // be noticed.
    BundleEx::setLanguage(fnd::Value("fr"));
    const fnd::Value refused[] = {fnd::Value("../fr"), fnd::Value("fr/.."), fnd::Value(".."), fnd::Value("."),
                                  fnd::Value("a\\b"),  fnd::Value("/tmp"),  fnd::Value(int64_t{7}), fnd::Value(true),
                                  fnd::Value(fnd::Array{fnd::Value("fr")})};
    for (const auto& code : refused) {
        // Emptied in each round, so the message found below belongs to this code and not to an
        // earlier one.
        fnd::LogSink::clearCaptured();
        BundleEx::setLanguage(code);
        EXPECT_EQ(stored(), fnd::Value("fr")) << code.description();
        EXPECT_TRUE(fnd::LogSink::contains("setLanguage:")) << code.description();
    }
    EXPECT_EQ(text("ok"), "D'accord");
}

TEST_F(BundleExTest, AStoredCodeThatNamesAPathIsNeverFollowed) {
    // Written by something other than setLanguage: the lookup still reads no folder outside.
    bundle.write("outside.lproj/Localizable.strings", "\"ok\" = \"escaped\";\n");
    for (const char* code : {"../outside", "en/../outside", "fr/../../x"}) {
        fnd::UserDefaults::standardUserDefaults().setObject("AppLanguagesKey", fnd::Value(code));
        EXPECT_EQ(text("ok"), "Gut") << code;
    }
    // A stored value that is not a text counts as a choice that cannot be met, not as no choice:
    // the answer is German, not English.
    fnd::UserDefaults::standardUserDefaults().setObject("AppLanguagesKey", fnd::Value(int64_t{3}));
    EXPECT_EQ(text("ok"), "Gut");
}

TEST_F(BundleExTest, UnicodeEscapesAreUtf16UnitsAndAPairMakesOneCharacter) {
    struct Case {
        const char *table, *text;
    };
    // The pair D83D DE00 is worked out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
    // UTF-8. A half without its partner becomes U+FFFD (EF BF BD), and the unit after it is kept,
    // so "A" still appears.
    const Case cases[] = {
        {R"("ok" = "\U00e9\u4e2d";)", "\xC3\xA9\xE4\xB8\xAD"},
        {R"("ok" = "\UD83D\UDE00!";)", "\xF0\x9F\x98\x80!"},  // one emoji
        {R"("ok" = "\UD83Dx";)", "\xEF\xBF\xBDx"},               // a high surrogate alone
        {R"("ok" = "\UD83D\U0041";)", "\xEF\xBF\xBD" "A"},       // followed by no low one
        {R"("ok" = "\UDE00";)", "\xEF\xBF\xBD"},                  // a low surrogate alone
    };
    for (const auto& c : cases) {
        // The same file is rewritten in each round. Neighbouring tables differ in size, which
        // makes the bundle read the file again.
        bundle.write("en.lproj/Localizable.strings", c.table);
        EXPECT_EQ(text("ok"), c.text) << c.table;
    }
}

TEST_F(BundleExTest, StringTablesThatDoNotParseGiveTheKeyOrValue) {
    // In order: a string that is never closed, a missing equals sign, a comment that is never
    // closed and a missing final semicolon.
    const char* broken[] = {"\"ok\" = \"unterminated;\n", "\"ok\" \"no equals\";", "/* open comment", "\"ok\" = \"x\""};
    for (const char* table : broken) {
        EXPECT_FALSE(fnd::Bundle::parseStringsTable(table)) << table;
        bundle.write("en.lproj/Localizable.strings", table);
        EXPECT_EQ(text("ok"), "ok") << table;
    }
}

TEST_F(BundleExTest, ABadEntryIsLoggedWithItsFileAndLineAndTheOtherEntriesStayInUse) {
    // If the open string on the third line ran on past the line end, it would close at the first
    // quote of the fourth. Both lines being logged separately, and "exit" being found, show that
    // reading starts afresh on the next line.
    const std::string path = bundle.write("en.lproj/Localizable.strings",
                                          "/* English */\n"
                                          "\"ok\" = \"OK\";\n"
                                          "\"broken\" = \"unterminated;\n"
                                          "\"tip_title\" \"no equals\";\n"
                                          "\"exit\" = \"Exit\";\n");
    fnd::LogSink::clearCaptured();
    EXPECT_EQ(text("ok"), "OK");
    EXPECT_EQ(text("exit"), "Exit");
    EXPECT_EQ(text("tip_title"), "tip_title");
    EXPECT_EQ(text("broken"), "broken");
    const auto lines = fnd::LogSink::captured();
    EXPECT_EQ(lines, (std::vector<std::string>{"Bundle: skipped a string-table entry that does not read: " + path + ":3",
                                               "Bundle: skipped a string-table entry that does not read: " + path + ":4"}))
        << "each table is read once, whatever the number of lookups";

    // A changed file is read again.
    bundle.write("en.lproj/Localizable.strings", "\"ok\" = \"Fine\";\n");
    EXPECT_EQ(text("ok"), "Fine");
}

TEST_F(BundleExTest, UTF16TablesWithoutAByteOrderMarkAreRead) {
    const std::string ascii = "/* no mark */\n\"ok\" = \"Sans marque \\U00e9\";\n";
    std::string little, big;
    // With no mark, the byte order has to be told from where the zero bytes lie: the leading '/'
    // is 2F 00 here and 00 2F in the other table.
    for (char c : ascii) little += std::string{c, '\0'};
    for (char c : ascii + " ") big += std::string{'\0', c};  // another size: read as a changed file
    for (const std::string& table : {little, big}) {
        bundle.write("en.lproj/Localizable.strings", table);
        EXPECT_EQ(text("ok"), "Sans marque \xC3\xA9");
    }
}
