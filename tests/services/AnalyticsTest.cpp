/*
 * Checks how script calls to the analytics bridge class turn into calls on the client, and what
 * the bridge answers. A fixture test launches the hall, sends a selector with script literals
 * through sa(), and compares the answered text and the newest entry in the record kept by the
 * client singleton. That record is cleared before each fixture test, while the plugin-version mark
 * is spent by the first event that takes it, so the order of steps inside a test matters. The
 * tests without the fixture call the JSON helpers and the SDK check directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HallFixture.h"
#include "kits/AnalyticsClient.h"
#include "foundation/Bundle.h"
#include "services/CCSensorsDataUtil.h"
#include "services/SDKInfo.h"
#include "support/TestSupport.h"

using servicestest::HallTest;

namespace {
// One property without the surrounding braces, so a test can wrap it as a whole object or splice
// it in front of other properties.
const std::string kVersion = R"("$lib_plugin_version":["app_cocos_creator:0.0.1"])";

class AnalyticsTest : public HallTest {
protected:
    // The client is one object for the whole process, so calls recorded by an earlier test in the
    // same run would still be there without the reset.
    void SetUp() override {
        HallTest::SetUp();
        kits::AnalyticsClient::sharedInstance().reset();
    }
    // The arguments are script source, so a text needs its own quotes: 'u1' is a string, while 7
    // is a number. Answers come back in JSON form, with "undefined" for no value and the double
    // quotes kept around a text.
    std::string sa(const std::string& selector, const std::string& args = "") { return call("CCSensorsDataAPI", selector, args); }
    // Refers to the client's own list and not to a snapshot, so a before-and-after comparison has
    // to copy the size first.
    const std::vector<std::string>& calls() { return kits::AnalyticsClient::sharedInstance().calls(); }
    // An empty record gives the empty text, because back() on an empty vector is undefined; a test
    // that expected a call then fails normally.
    std::string lastCall() { return calls().empty() ? "" : calls().back(); }
};
}  // namespace

TEST_F(AnalyticsTest, ThePluginVersionMarksOnlyTheFirstEventThatLacksIt) {
    launchHall();
    struct Step {
        std::string selector, args, sent;
    };
    // The rows share one launch and depend on their order. Rows one and two leave the mark
    // unspent, row three takes it, and from row four on nothing is added, which is why login and
    // the unreadable properties end in "none" and not in an object holding the mark.
    const Step steps[] = {
        // Carrying the property already: sent as it is, and the mark is not used up.
        {"track:properties:", R"('buy', '{"$lib_plugin_version":["own"]}')", R"(track buy {"$lib_plugin_version":["own"]})"},
        // The install event never carries the mark.
        {"trackAppInstall:", "'{}'", "trackAppInstall {}"},
        {"track:properties:", "'buy', '{}'", "track buy {" + kVersion + "}"},
        {"track:properties:", "'buy', '{}'", "track buy {}"},
        {"login:", "'u1'", "login u1 none"},
        {"trackAppViewScreen:withProperties:", R"('hall://lobby', '{"a":1}')", R"(trackViewScreen hall://lobby {"a":1})"},
        {"track:properties:", "'buy', 'not json'", "track buy none"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(sa(s.selector, s.args), "undefined") << s.selector;
        EXPECT_EQ(lastCall(), s.sent) << s.selector << " " << s.args;
    }
}

// Needs the mark unspent at its start. The first login has no properties of its own, so an object
// is made just to hold the mark; the second login gets "none", not an empty object.
TEST_F(AnalyticsTest, AFirstLoginSendsTheMarkAsItsOnlyPropertyAndLaterOnesSendNone) {
    launchHall();
    sa("login:", "'u1'");
    EXPECT_EQ(lastCall(), "login u1 {" + kVersion + "}");
    sa("login:", "'u2'");
    EXPECT_EQ(lastCall(), "login u2 none");
    // A timed event after that goes unmarked too.
    std::string id = sa("trackTimerStart:", "'level'");
    // The id was answered with its double quotes, so it can be pasted here unchanged as a string
    // literal.
    sa("trackTimerEnd:withProperties:", id + ", '{}'");
    EXPECT_EQ(lastCall(), "trackTimerEnd level#1 {}");
}

TEST_F(AnalyticsTest, TheStartConfigurationIsReadKeyByKey) {
    launchHall();
    struct Case {
        std::string configuration;
        bool starts;
        std::string serverURL;
        int64_t autoTypes;
        bool log, encrypt;
    };
    // In autoTypes appStart counts 1 and appEnd counts 2, so both give 3. Flags in text form skip
    // leading spaces, a sign and zeros, and the next character decides: " +007" reaches 7 and is
    // true, "-000" runs out and is false, "  x1" stops at x and is false. Numbers are true unless
    // zero, so 0.5 counts, while null, arrays and objects are false. A serverUrl that is not a
    // text leaves the URL empty but still starts the client.
    const Case cases[] = {
        {R"({"serverUrl":"https://sa.test/sa","appStart":true,"appEnd":false})", true, "https://sa.test/sa", 1, false, false},
        {R"({"serverUrl":"https://sa.test/sa","appStart":true,"appEnd":true})", true, "https://sa.test/sa", 3, false, false},
        {R"({"appEnd":1,"enableLog":"YES","enableEncrypt":" +007"})", true, "", 2, true, true},
        {R"({"serverUrl":42,"enableLog":"true","enableEncrypt":"t"})", true, "", 0, true, true},
        {R"({"appStart":"no","appEnd":"0","enableLog":0,"enableEncrypt":"-000"})", true, "", 0, false, false},
        {R"({"appStart":null,"appEnd":[1],"enableLog":{"a":1},"enableEncrypt":"  x1"})", true, "", 0, false, false},
        {R"({"appStart":"2abc","appEnd":0.5,"enableLog":"Yes please"})", true, "", 3, true, false},
        {"{}", true, "", 0, false, false},
        {"not json", false, "", 0, false, false},
        {"[1,2]", false, "", 0, false, false},
        {"\"text\"", false, "", 0, false, false},
    };
    for (const auto& c : cases) {
        // Without a reset for each row, a client started by an earlier row would still look
        // started in the rows that must not start it.
        kits::AnalyticsClient::sharedInstance().reset();
        // Single quotes work as the script delimiter because the configurations contain double
        // quotes but no single quotes or backslashes.
        std::string literal = "'" + c.configuration + "'";
        sa("initSA:", literal);
        const auto& client = kits::AnalyticsClient::sharedInstance();
        ASSERT_EQ(client.started(), c.starts) << c.configuration;
        // A refused configuration must leave no trace at all in the record, and there are no
        // options worth comparing.
        if (!c.starts) {
            EXPECT_TRUE(client.calls().empty()) << c.configuration;
            continue;
        }
        EXPECT_EQ(client.options().serverURL, c.serverURL) << c.configuration;
        EXPECT_EQ(client.options().autoTrackEventType, c.autoTypes) << c.configuration;
        EXPECT_EQ(client.options().enableLog, c.log) << c.configuration;
        EXPECT_EQ(client.options().enableEncrypt, c.encrypt) << c.configuration;
        EXPECT_TRUE(client.options().launchOptions.isNull());
    }
    // A configuration that is not a text starts nothing either.
    kits::AnalyticsClient::sharedInstance().reset();
    // The bare 12 reaches the bridge as a number.
    sa("initSA:", "12");
    EXPECT_FALSE(kits::AnalyticsClient::sharedInstance().started());
}

TEST_F(AnalyticsTest, ProfileSuperPropertyAndTimerCallsReachTheClient) {
    launchHall();
    struct Step {
        std::string selector, args, result, sent;
    };
    // None of the earlier rows spends the mark, so the timer end in the last row is the first
    // event to take it. Its expected text already opens the brace and the quote, hence substr(1)
    // drops the quote that kVersion starts with. The increment of 5 is recorded as 5.0, and
    // profileAppend splits its object into a key and a list, with "none" for both when the text is
    // no object.
    const Step steps[] = {
        {"setOnceProfile:", R"('{"born":"2020"}')", "undefined", R"(setOnceProfile {"born":"2020"})"},
        {"setProfile:", "'[1,2]'", "undefined", "setProfile none"},
        {"registerSuperProperties:", R"('{"channel":"a"}')", "undefined", R"(registerSuperProperties {"channel":"a"})"},
        {"unregisterSuperProperty:", "'channel'", "undefined", "unregisterSuperProperty channel"},
        {"increment:by:", "'coins', 5", "undefined", "increment coins 5.0"},
        {"profileAppend:", R"('{"tags":["a","b"]}')", "undefined", R"(append "tags" ["a","b"])"},
        {"profileAppend:", "'oops'", "undefined", "append none none"},
        {"profileUnset:", "'tags'", "undefined", "unset tags"},
        {"profileDelete", "", "undefined", "deleteUser"},
        {"flush", "", "undefined", "flush"},
        {"trackTimerStart:", "'level'", "\"level#1\"", "trackTimerStart level -> level#1"},
        {"trackTimerPause:", "'level#1'", "undefined", "trackTimerPause level#1"},
        {"trackTimerResume:", "'level#1'", "undefined", "trackTimerResume level#1"},
        {"trackTimerEnd:withProperties:", R"('level#1', '{"score":3}')", "undefined",
         R"(trackTimerEnd level#1 {")" + kVersion.substr(1) + R"(,"score":3})"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(sa(s.selector, s.args), s.result) << s.selector;
        EXPECT_EQ(lastCall(), s.sent) << s.selector << " " << s.args;
    }
    // An event id that is not a text ends nothing.
    size_t before = calls().size();
    // The ids are pasted without quotes, so the scripts pass a number, undefined and null. An
    // unchanged count shows that the client was not called, which lastCall() alone could not tell.
    for (const char* id : {"7", "undefined", "null"}) sa("trackTimerEnd:withProperties:", std::string(id) + ", '{}'");
    EXPECT_EQ(calls().size(), before);
}

// The distinct id is the login id while someone is logged in and the anonymous id otherwise. So
// identify changes it to anon-7, login hides that behind player-1, and logout brings anon-7 back.
TEST_F(AnalyticsTest, IdentitiesAreTheClients) {
    launchHall();
    EXPECT_EQ(sa("getAnonymousId"), "\"anonymous-device\"");
    sa("identify:", "'anon-7'");
    EXPECT_EQ(lastCall(), "identify anon-7");
    EXPECT_EQ(sa("getAnonymousId"), "\"anon-7\"");
    EXPECT_EQ(sa("getDistinctId"), "\"anon-7\"");
    EXPECT_EQ(sa("getLoginId"), "\"\"");
    sa("login:", "'player-1'");
    EXPECT_EQ(sa("getLoginId"), "\"player-1\"");
    EXPECT_EQ(sa("getDistinctId"), "\"player-1\"");
    sa("logout");
    EXPECT_EQ(lastCall(), "logout");
    EXPECT_EQ(sa("getDistinctId"), "\"anon-7\"");
}

// The properties are answered as one string holding JSON, so the expected text is escaped twice. A
// single date, which JSON has no form for, makes the whole answer undefined, even though "$os"
// beside it could be written.
TEST_F(AnalyticsTest, PresetPropertiesComeAsJSONTextOrNothingWhenJSONCannotHoldThem) {
    launchHall();
    auto& client = kits::AnalyticsClient::sharedInstance();
    client.setPresetProperties(fnd::Value(fnd::Dictionary{{"$os", "iOS"}, {"$screen_width", int64_t{390}}}));
    EXPECT_EQ(sa("getPresetProperties"), R"("{\"$os\":\"iOS\",\"$screen_width\":390}")");
    client.setPresetProperties(fnd::Value(fnd::Dictionary{{"$os", "iOS"}, {"$first", fnd::Date{1.0}}}));
    EXPECT_EQ(sa("getPresetProperties"), "undefined");
    client.setPresetProperties(fnd::Value());
    EXPECT_EQ(sa("getPresetProperties"), "undefined");
}

TEST(CCSensorsDataUtilTest, JSONConversionsGiveNothingForWhatIsNotAnObjectOrCannotBeWritten) {
    struct Parse {
        fnd::Value input;
        fnd::Value expected;
    };
    // Only an object at the top level is accepted: "[1]" and "3" are valid JSON and still give the
    // null value, as do broken text, empty text and input that is not a text.
    const Parse parses[] = {
        {fnd::Value(R"({"a":[1,"x"]})"), fnd::Value(fnd::Dictionary{{"a", fnd::Array{int64_t{1}, "x"}}})},
        {fnd::Value("{}"), fnd::Value(fnd::Dictionary{})},
        {fnd::Value("[1]"), fnd::Value()},
        {fnd::Value("3"), fnd::Value()},
        {fnd::Value("{bad"), fnd::Value()},
        {fnd::Value(""), fnd::Value()},
        {fnd::Value(int64_t{3}), fnd::Value()},
        {fnd::Value(), fnd::Value()},
    };
    for (const auto& p : parses) EXPECT_EQ(CCSensorsDataUtil::jsonObjectWithString(p.input), p.expected) << p.input.description();

    struct Write {
        fnd::Value input;
        fnd::Value expected;
    };
    // Writing is wider than parsing, since an array is accepted at the top level too. Bare texts
    // and numbers are refused, and one element that JSON cannot hold, here raw bytes or infinity,
    // makes the whole result null.
    const Write writes[] = {
        {fnd::Value(fnd::Dictionary{{"a", fnd::Array{true, 1.5}}}), fnd::Value(R"({"a":[true,1.5]})")},
        {fnd::Value(fnd::Array{}), fnd::Value("[]")},
        {fnd::Value("text"), fnd::Value()},
        {fnd::Value(int64_t{1}), fnd::Value()},
        {fnd::Value(), fnd::Value()},
        {fnd::Value(fnd::Array{fnd::Data{{1, 2}}}), fnd::Value()},
        {fnd::Value(fnd::Array{fnd::Value(1.0 / 0.0)}), fnd::Value()},
    };
    for (const auto& w : writes) EXPECT_EQ(CCSensorsDataUtil::jsonStringWithObject(w.input), w.expected) << w.input.description();
}

// The mark must be unspent when this test begins, because the first call has to take it. After
// that, null stays null and is not turned into an empty object, and existing properties come back
// equal to what went in.
TEST(CCSensorsDataUtilTest, ThePluginVersionIsAddedOnceAndNoneStaysNoneAfterwards) {
    fnd::Value marked = CCSensorsDataUtil::appendPluginVersion(fnd::Value());
    EXPECT_EQ(fnd::toJSON(marked), "{" + kVersion + "}");
    EXPECT_TRUE(CCSensorsDataUtil::appendPluginVersion(fnd::Value()).isNull());
    fnd::Value own(fnd::Dictionary{{"k", "v"}});
    EXPECT_EQ(CCSensorsDataUtil::appendPluginVersion(own), own);
}

TEST(SDKInfoTest, CheckSDKIsTrueOnlyForDefaultWithANonEmptySetting) {
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    lhtest::useTestPlatform(bundle.path(), home.path());
    struct Case {
        fnd::Dictionary info;
        std::string name;
        bool expected;
    };
    // Only the name "default" can succeed: crashkit has a key in its row and still gives false.
    // The number 0 counts as a setting, the empty text does not.
    const Case cases[] = {
        {{{"default", "abc"}}, "default", true},
        {{{"default", int64_t{0}}}, "default", true},
        {{{"default", ""}}, "default", false},
        {{}, "default", false},
        {{{"default", "abc"}, {"crashkit", "key"}}, "crashkit", false},
        {{{"default", "abc"}}, "", false},
    };
    for (const auto& c : cases) {
        // Each row replaces the plist on disk, and the reload makes the main bundle take up the
        // new content before the check.
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(c.info));
        fnd::Bundle::mainBundle().reload();
        EXPECT_EQ(SDKInfo::checkSDK(c.name), c.expected) << c.name << " " << fnd::Value(c.info).description();
    }
}
