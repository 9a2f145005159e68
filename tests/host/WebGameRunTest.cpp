/*
 * Plays a web game session from end to end: the host opens a page from a loopback server, the test
 * feeds taps to the host as text lines, and the output shows what the scripts heard. A test waits
 * for "opened" and then for the page's own request before it taps, since a tap sent earlier could
 * find no game. The exit callback is expected twice, once at closing and once at release. The last
 * case sends taps with no game open and reads the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/LoopbackServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

// The host opens a game page of a loopback server from main.js; the page tells its server
// when it has run. The hall prints what the scripts hear.
class WebGameRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/game.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>fetch('/ran');</script>game</body></html>", "text/html");
        });
        // Runs on a thread of the server while the test polls the counter, hence the atomic.
        server.server().Get("/ran", [this](const httplib::Request&, httplib::Response& res) {
            ++ran;
            res.set_content("ok", "text/plain");
        });
        ASSERT_TRUE(server.start());
        lhtest::writeBareHall(bundle);
        bundle.write("BacViewCustom.nib", lhtest::readFile(std::string(LH_APP_RESOURCES) + "/BacViewCustom.nib"));
    }
    // requestMembers is pasted right behind the url member of an object literal, so it must be
    // empty or begin with a comma: ", enterGameTime: 0" gives {url: '...', enterGameTime: 0}.
    // Neither argument is escaped.
    void writeMain(const std::string& requestMembers, const std::string& pageUrl) {
        bundle.write("main.js",
                     "var call = function (sel, arg) { return arg === undefined ? jsb.reflection.callStaticMethod('PlatformUtils', sel)"
                     " : jsb.reflection.callStaticMethod('PlatformUtils', sel, arg); };\n"
                     "window.G = { PlatformUtils: { onExitThirdGame: function () { console.log('exit third game'); } } };\n"
                     "call('init');\n"
                     "call('openWebGame:', JSON.stringify({url: '" + pageUrl + "'" + requestMembers + "}));\n"
                     "console.log('opened');\n");
    }
    // Polls at 10 millisecond steps until the page has asked for /ran. The counter is read once
    // more at the end, so a request that arrives right at the deadline still counts.
    bool waitForPage(double seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (ran.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ran.load() > 0;
    }
    // The 60 seconds are only a backstop for a test that goes wrong; the tests using this command
    // line end the host themselves with stop().
    std::vector<std::string> argv() { return {LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "60"}; }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    lhtest::LoopbackServer server{"127.0.0.81"};
    std::atomic<int> ran{0};
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

TEST_F(WebGameRunTest, BackButtonLeavesTheGameAndTheScriptsHearItAtClosingAndAtRelease) {
    writeMain("", server.url("/game.html"));
    lhtest::LiveProcess host(argv());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage());
    ASSERT_TRUE(host.send("tap-back\n"));
    // Waits for the two lines back to back, so any other output between them would make the wait
    // fail.
    ASSERT_TRUE(host.waitFor("exit third game\nexit third game\n")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    // Counted only after the host has ended, so that a third call made during the shutdown would
    // be noticed too.
    EXPECT_EQ(count(host.out, "exit third game"), 2);
}

TEST_F(WebGameRunTest, LeaveDialogAsksFirstAndItsBackHomeButtonLeaves) {
    writeMain(", isGameSecondaryPop: true", server.url("/game.html"));
    lhtest::LiveProcess host(argv());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage());
    // Continue keeps the game; the second dialog's back-home button leaves it.
    ASSERT_TRUE(host.send("tap-back\ntap-dialog continue\ntap-back\ntap-dialog cancel\n"));
    ASSERT_TRUE(host.waitFor("exit third game\nexit third game\n")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 2);
}

TEST_F(WebGameRunTest, RetryDialogOfALineSelectedGameLeavesTheGame) {
    // The one alternative refuses its line test; with no wait the retry step runs at once.
    writeMain(", enterGameTime: 0", server.url("/game.html") + "?connType=1&other=http://127.0.0.82:59999");
    lhtest::LiveProcess host(argv());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage());
    ASSERT_TRUE(host.send("tap-dialog cancel\ntap-dialog single\n"));
    ASSERT_TRUE(host.waitFor("exit third game\nexit third game\n")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 2);
}

TEST_F(WebGameRunTest, TapsWithoutAGameOrADialogAreLoggedAndChangeNothing) {
    bundle.write("main.js", "console.log('main');\n");
    // The events are handed over as standard input at the start, and --seconds ends the run
    // without a signal.
    auto r = lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "0.5"},
                                "tap-back\ntap-dialog single\ntap-dialog ok\ntap-back now\n", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("lanternhall: tap-back: no back-to-hall button under the tap"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lanternhall: tap-dialog: no dialog button single"), std::string::npos) << r.err;
    // "ok" is not a button name the host knows, so the whole line is an unknown event. "single"
    // above is a known name that merely finds no dialog. A word too many, as in "tap-back now", is
    // likewise rejected as a whole.
    EXPECT_NE(r.err.find("lanternhall: unknown event: tap-dialog ok"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lanternhall: unknown event: tap-back now"), std::string::npos) << r.err;
}

}  // namespace
