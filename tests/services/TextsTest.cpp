/*
 * Checks how a text key is resolved after the scripts choose a language: the script's own texts
 * first, then the string table of the chosen language, and finally the key itself. Each test
 * selects a language through the bridge, reads texts back the same way and looks at the language
 * kept in the user defaults.
 */
#include <gtest/gtest.h>

#include "HallFixture.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"

using servicestest::HallTest;

namespace {
class TextsTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        bundle.write("en.lproj/Localizable.strings", "\"tip_title\" = \"Tip\";\n\"ok\" = \"OK\";\n");
        bundle.write("fr.lproj/Localizable.strings", "\"tip_title\" = \"Astuce\";\n\"ok\" = \"D'accord\";\n");
        bundle.write("de.lproj/Localizable.strings", "\"tip_title\" = \"Hinweis\";\n");
        launchHall();
        // The system prefers German, which differs from the English default and from the French
        // choice, so the text returned tells which table answered.
        fnd::Bundle::mainBundle().setPreferredLanguages({"de"});
    }
    // Returns the script value in its written form: a string keeps its quotes, so "5" and the
    // number 5 stay distinct.
    std::string text(const std::string& key) { return utils("getI18nStr:", "'" + key + "'"); }
    fnd::Value stored() { return fnd::UserDefaults::standardUserDefaults().objectForKey("AppLanguagesKey"); }
};
}  // namespace

TEST_F(TextsTest, ScriptTextsComeFirstThenTheChosenLanguagesTable) {
    EXPECT_EQ(text("tip_title"), "\"Tip\"");  // nothing chosen yet: English
    utils("selectLang:i18nstr:", R"('fr', '{"ok":"Fine","count":5,"none":null}')");
    EXPECT_TRUE(fnd::LogSink::contains(R"(~~~~selectLang~~~~~~~fr, {"ok":"Fine","count":5,"none":null})"));
    EXPECT_EQ(stored(), fnd::Value("fr"));
    struct Case {
        const char *key, *expected;
    };
    // "ok" is in both sources and the script text wins. A null counts as missing, and since the
    // French table lacks "none" too, the key comes back.
    const Case cases[] = {{"ok", "\"Fine\""}, {"tip_title", "\"Astuce\""}, {"count", "5"}, {"none", "\"none\""},
                          {"back_home", "\"back_home\""}};
    for (const auto& c : cases) EXPECT_EQ(text(c.key), c.expected) << c.key;
}

TEST_F(TextsTest, TextsThatAreNotAJsonObjectLeaveOnlyTheBundleAndTheLanguageIsStillStored) {
    const char* notObjects[] = {"'not json'", "''", "'[1,2]'", "'\"ok\"'", "undefined", "7"};
    for (const char* json : notObjects) {
        // Puts script texts in place first, so the check after the bad input proves that they were
        // removed and not merely absent.
        utils("selectLang:i18nstr:", R"('en', '{"ok":"Fine"}')");
        ASSERT_EQ(text("ok"), "\"Fine\"");
        utils("selectLang:i18nstr:", std::string("'fr', ") + json);
        EXPECT_EQ(text("ok"), "\"D'accord\"") << json;
        EXPECT_EQ(stored(), fnd::Value("fr")) << json;
    }
}

TEST_F(TextsTest, ALanguageWithoutAFolderFallsBackToTheSystemsChoice) {
    utils("selectLang:i18nstr:", "'pt', '{}'");
    EXPECT_EQ(stored(), fnd::Value("pt"));
    EXPECT_EQ(text("tip_title"), "\"Hinweis\"");
    EXPECT_EQ(text("ok"), "\"ok\"");  // the German table lacks it: the key itself
}

TEST_F(TextsTest, ALanguageThatIsNotAPlainTextIsNotStoredButTheTextsStillChange) {
    utils("selectLang:i18nstr:", "'fr', '{}'");
    // The number and the two names with a slash are refused as languages, so French stays stored
    // and in use, while the new texts apply.
    for (const char* language : {"12", "'../en'", "'fr/x'"}) {
        utils("selectLang:i18nstr:", std::string(language) + R"(, '{"ok":"Mine"}')");
        EXPECT_EQ(stored(), fnd::Value("fr")) << language;
        EXPECT_EQ(text("ok"), "\"Mine\"") << language;
        EXPECT_EQ(text("tip_title"), "\"Astuce\"") << language;
    }
}
