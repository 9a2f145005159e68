/*
 * Runs the host binary as a child process on its own bundle and home folder, writes event lines to
 * its standard input and judges it by its output and exit code. The fixture's main.js prints one
 * line at start, polls the orientation until a rotate event has changed it, and only then calls
 * init, so a test can put events on either side of that call. A live process is driven step by
 * step, waiting for output before more is sent; runProcess takes all the input at once and returns
 * when the run is over.
 */
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TestSupport.h"

namespace {
using LiveHost = lhtest::LiveProcess;

class HostEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::writeBareHall(bundle);
        // The hall waits for the interface to report a turn (the code changes even before the
        // scripts are ready), then calls init; every callback it hears is printed.
        bundle.write("main.js",
                     "var call = function (sel, arg) { return arg === undefined ? jsb.reflection.callStaticMethod('PlatformUtils', sel)"
                     " : jsb.reflection.callStaticMethod('PlatformUtils', sel, arg); };\n"
                     "window.G = { PlatformUtils: {\n"
                     "  GetKeyBoardHeight: function (h) { console.log('keyboard ' + h); },\n"
                     "  memoryWarning: function () { console.log('memory warning'); },\n"
                     "  onRotate: function (c) { console.log('rotate ' + c); } } };\n"
                     "console.log('main ' + call('getSystemVersion') + ' ' + call('hasNotch'));\n"
                     "var wait = function () { if (call('getOrientation') === 3) { call('init'); console.log('ready'); }"
                     " else setTimeout(wait, 0); };\n"
                     "setTimeout(wait, 0);\n");
    }
    std::vector<std::string> argv(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};
}  // namespace

TEST_F(HostEventsTest, EventsOnStandardInputReachTheScriptsOnlyAfterTheyCalledInit) {
    // Sixty seconds is only a ceiling: stop() ends the run once the last callback has been seen.
    LiveHost host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("main ")) << host.out;
    // Before init: heard by the app, dropped on the way to the scripts. The turn (refused by
    // the portrait mask) makes the interface report portrait, which lets the hall go on.
    ASSERT_TRUE(host.send("keyboard-show 100\nmemory-warning\nrotate upside-down\n"));
    // The rotate line was sent last, so the test counts on the two lines before it having been
    // handled by the time "ready" shows.
    ASSERT_TRUE(host.waitFor("ready\n")) << host.out;
    ASSERT_TRUE(host.send("keyboard-show 291.5\nmemory-warning\nkeyboard-hide\n"));
    ASSERT_TRUE(host.waitFor("keyboard 0\n")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    size_t ready = host.out.find("ready\n");
    // Comparing the whole tail checks order and number at once: 291.5 arrives as 291, hiding
    // arrives as height 0, and nothing else is printed.
    EXPECT_EQ(host.out.substr(ready), "ready\nkeyboard 291\nmemory warning\nkeyboard 0\n");
    EXPECT_EQ(host.out.find("keyboard 100"), std::string::npos);
    EXPECT_GT(host.out.find("memory warning"), ready);  // the first warning was dropped
    // The refused turn changes what getOrientation returns but gives no onRotate call.
    EXPECT_EQ(host.out.find("rotate"), std::string::npos);
}

TEST_F(HostEventsTest, UnknownLinesGetOneLogLineAndTheEndOfInputChangesNothing) {
    // The input ends while the host still has time to run, and it must go on to its normal exit.
    auto r = lhtest::runProcess(argv({"--seconds", "0.5"}),
                                "frobnicate\nrotate sideways\nkeyboard-show lots\ntap-alert x\n\ntap-alert 0\nenter-background\n"
                                "enter-foreground\nresign-active\nbecome-active\nopen-url https://hall.test/x\n",
                                30);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"frobnicate", "rotate sideways", "keyboard-show lots", "tap-alert x"}) {
        // The newline at the end makes the match cover the whole logged line.
        std::string logged = std::string("lanternhall: unknown event: ") + line + "\n";
        size_t at = r.err.find(logged);
        EXPECT_NE(at, std::string::npos) << line << "\n" << r.err;
        // Searching on from at + 1 finds a second copy, if there is one.
        EXPECT_EQ(r.err.find(logged, at + 1), std::string::npos) << line;
    }
    // "tap-alert 0" is well formed, so it gets its own message, while "tap-alert x" above counts
    // as unknown.
    EXPECT_NE(r.err.find("lanternhall: tap-alert: no alert button 0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown event: enter-"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown event: open-url"), std::string::npos) << r.err;
    // Without --device the scripts see system version 17.5 and a notch.
    EXPECT_NE(r.out.find("main 17.5 true"), std::string::npos) << r.out;
}

TEST_F(HostEventsTest, DeviceProfileFromAFileIsWhatTheScriptsSee) {
    std::string profile = home.write("pad.json", R"({"idiom":"pad","systemVersion":"15.2","screen":{"width":820,"height":1180,"scale":2}})");
    auto r = lhtest::runProcess(argv({"--device", profile, "--seconds", "0.3"}), "", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("main 15.2 false"), std::string::npos) << r.out;

    // An idiom the host does not accept ends it with code 2 and a message naming the key.
    std::string bad = home.write("bad.json", R"({"idiom":"watch"})");
    r = lhtest::runProcess(argv({"--device", bad}), "", 30);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("\"idiom\" must be"), std::string::npos) << r.err;
    // Here --device is the last argument and has no value after it.
    r = lhtest::runProcess(argv({"--device"}), "", 30);
    EXPECT_EQ(r.exitCode, 2);
}
