/*
 * Checks the crash reports and the device risk token that scripts request over the bridge, plus a
 * log-event call that must do nothing. report() sends one exception through the bridge and returns
 * the resulting event, from which small helpers pull the stack frames and the custom metadata
 * section. The reporter and the risk client are shared objects, so the fixture resets both before
 * each test. The site code is given at launch and turns up later in the metadata, which is why the
 * tests pass it to launchHall().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HallFixture.h"
#include "foundation/Log.h"
#include "foundation/Trace.h"
#include "kits/DeviceRiskClient.h"
#include "kits/OutsideKits.h"

using servicestest::HallTest;

namespace {
class CrashReportsTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        kits::CrashReporter::shared().reset();
        kits::DeviceRiskClient::shared().reset();
    }
    // Reports through the bridge and gives the event that was sent.
    kits::CrashEvent report(const std::string& args) {
        // The reporter keeps its events across calls, so the check is on growth by one, not on a
        // total. This lets a test report many times in a loop.
        size_t before = kits::CrashReporter::shared().sentEvents().size();
        EXPECT_EQ(utils("logException:msg:stack:customData:", args), "undefined") << args;
        const auto& sent = kits::CrashReporter::shared().sentEvents();
        EXPECT_EQ(sent.size(), before + 1) << args;
        // Returning by value gives the test its own copy, which later reports cannot change. The
        // empty case avoids calling back() on an empty vector after the expectation has already
        // failed.
        return sent.empty() ? kits::CrashEvent{} : sent.back();
    }
    // A line of the script stack travels whole as the image file name of a frame. An event without
    // errors gives an empty list.
    static std::vector<std::string> frameFiles(const kits::CrashEvent& event) {
        std::vector<std::string> files;
        if (!event.errors.empty())
            for (const auto& f : event.errors.front().stacktrace) files.push_back(f.imageFileName);
        return files;
    }
    // Tells a missing section, "no section", from one that is present but holds null, which prints
    // as "null".
    static std::string section(const kits::CrashEvent& event) {
        auto it = event.metadata.find("CustomMetadata");
        return it == event.metadata.end() ? "no section" : fnd::toJSON(it->second);
    }
};
}  // namespace

TEST_F(CrashReportsTest, TheScriptStackBecomesOneFramePerLineOfTheFirstError) {
    launchHall({{"siteCode", "317"}});
    struct Case {
        std::string stack;
        std::vector<std::string> files;
    };
    // The stack is split at line breaks with nothing trimmed, so n breaks give n + 1 frames: 'at
    // a\n' gives "at a" and "", and an empty text gives one empty frame. Undefined and null give
    // no frames. The doubled backslash leaves \n for the script to turn into a line break.
    const Case cases[] = {
        {"'at a (hall.js:1)\\nat b (hall.js:2)'", {"at a (hall.js:1)", "at b (hall.js:2)"}},
        {"'at a\\n'", {"at a", ""}},
        {"''", {""}},
        {"'\\n\\n'", {"", "", ""}},
        {"'  padded \\r'", {"  padded \r"}},
        {"undefined", {}},
        {"null", {}},
    };
    for (const auto& c : cases) {
        kits::CrashEvent event = report("0, 'TypeError: x is undefined', " + c.stack + ", ''");
        ASSERT_EQ(event.errors.size(), 1u) << c.stack;
        EXPECT_EQ(event.errors.front().errorClass, "JSException");
        EXPECT_EQ(event.errors.front().errorMessage, "TypeError: x is undefined");
        EXPECT_EQ(event.context, "TypeError: x is undefined");
        EXPECT_EQ(frameFiles(event), c.files) << c.stack;
    }
    EXPECT_EQ(kits::CrashReporter::shared().calls().back(), "notify JSException: TypeError: x is undefined");
}

TEST_F(CrashReportsTest, TheMetadataSectionHoldsTheSiteCodeAndTheScriptsMembersOrNoObject) {
    launchHall({{"siteCode", "317"}});
    struct Case {
        std::string fragment, section;
    };
    // The fragment holds the members of an object without the outer braces, and the site code
    // joins them. The expected text has its keys sorted, so siteCode stands between level and uid.
    const Case cases[] = {
        {"''", R"({"siteCode":"317"})"},
        {"undefined", R"({"siteCode":"317"})"},
        {R"('"uid":"7","level":3')", R"({"level":3,"siteCode":"317","uid":"7"})"},
        {R"('"room":{"id":[1,2]}')", R"({"room":{"id":[1,2]},"siteCode":"317"})"},
        // Not members of one object: the section has no object, the event still goes.
        {"'not json'", "null"},
        {R"('"a":1},{"b":2')", "null"},
        {R"('"a":')", "null"},
    };
    for (const auto& c : cases) {
        kits::CrashEvent event = report("'', 'boom', 'at a', " + c.fragment);
        EXPECT_EQ(section(event), c.section) << c.fragment;
        // Checked for the malformed fragments too: losing the section must not cost the stack.
        EXPECT_EQ(frameFiles(event), std::vector<std::string>{"at a"}) << c.fragment;
    }
}

TEST_F(CrashReportsTest, TheSiteCodeIsEmptyWhenAbsentAndWrittenAsAJSONStringWhateverItHolds) {
    launchHall();
    EXPECT_EQ(section(report("'', 'boom', '', ''")), R"({"siteCode":""})");
    EXPECT_EQ(section(report(R"('', 'boom', '', '"uid":"7"')")), R"({"siteCode":"","uid":"7"})");
}

TEST_F(CrashReportsTest, ASiteCodeWithQuotesStillMakesTheSection) {
    // The site code here is a"b\c, so it has to be escaped when it is written into the JSON.
    launchHall({{"siteCode", "a\"b\\c"}});
    EXPECT_EQ(section(report("'', 'boom', '', ''")), R"({"siteCode":"a\"b\\c"})");
}

TEST_F(CrashReportsTest, TheFirstArgumentHasNoEffect) {
    launchHall({{"siteCode", "9"}});
    kits::CrashEvent first = report("undefined, 'boom', 'at a\\nat b', '\"k\":1'");
    // Each report is compared with the first one, which passed undefined. The last value carries a
    // siteCode of its own, which must not displace the "9" from the launch.
    for (const char* unused : {"null", "'anything'", "12", "'{\"siteCode\":\"x\"}'"}) {
        kits::CrashEvent event = report(std::string(unused) + ", 'boom', 'at a\\nat b', '\"k\":1'");
        EXPECT_EQ(event.context, first.context) << unused;
        EXPECT_EQ(frameFiles(event), frameFiles(first)) << unused;
        EXPECT_EQ(section(event), section(first)) << unused;
    }
}

TEST_F(CrashReportsTest, AnEventWithoutErrorsDropsTheFramesAndIsStillSent) {
    launchHall({{"siteCode", "9"}});
    // The script frames belong to the event's first error. With no error there is no place for
    // them, and the message must still arrive as the context.
    kits::CrashReporter::shared().eventsWithoutErrors = true;
    kits::CrashEvent event = report("'', 'boom', 'at a', ''");
    EXPECT_TRUE(event.errors.empty());
    EXPECT_EQ(event.context, "boom");
    EXPECT_EQ(section(event), R"({"siteCode":"9"})");
}

TEST_F(CrashReportsTest, TheDeviceRiskTokenIsTheReceiptsOrTheEmptyText) {
    launchHall();
    auto& client = kits::DeviceRiskClient::shared();
    client.answer("app-1", "token-abc");
    fnd::LogSink::clearCaptured();
    EXPECT_EQ(utils("getgeeGuardToken:data:", "'app-1', 'ü-data'"), "\"token-abc\"");
    EXPECT_TRUE(fnd::LogSink::contains("GeeToken: received, 9 characters"));
    EXPECT_FALSE(fnd::LogSink::contains("token-abc"));
    // The data goes out as UTF-8: ü takes the two bytes c3 bc, so the six characters of 'ü-data'
    // become seven bytes, the 7 in the call below.
    EXPECT_EQ(client.lastData(), (std::vector<uint8_t>{0xc3, 0xbc, '-', 'd', 'a', 't', 'a'}));
    EXPECT_EQ(client.calls().back(), "receipt app-1 7");

    fnd::LogSink::clearCaptured();
    // No answer was set for this id, so the scripts get an empty text, and the log reports the
    // failure in place of a token length.
    EXPECT_EQ(utils("getgeeGuardToken:data:", "'app-2', ''"), "\"\"");
    EXPECT_FALSE(fnd::LogSink::contains("GeeToken:"));
    EXPECT_TRUE(fnd::LogSink::contains("未能取得回执"));
    EXPECT_EQ(client.calls().back(), "receipt app-2 0");
}

TEST_F(HallTest, FireBaseLogEventAcceptsAnyArgumentsAndDoesNothing) {
    launchHall();
    for (const char* args : {"'level_up', '{\"level\":3}'", "undefined, null", "7, 'x'", "'', ''"}) {
        fnd::LogSink::clearCaptured();
        fnd::Trace::clear();
        // This test does not call scriptsReady(), so it sets the list itself; received() can then
        // show that it stayed empty.
        js("window.received = []");
        EXPECT_EQ(call("FireBaseSDK", "logEvent:withParams:", args), "undefined") << args;
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(fnd::LogSink::captured().empty()) << args << ": " << fnd::LogSink::captured().front();
        EXPECT_TRUE(fnd::Trace::events().empty()) << args;
        frames();
        EXPECT_EQ(received(), "[]") << args;
    }
}
