#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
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
        server.server().Get("/ran", [this](const httplib::Request&, httplib::Response& res) {
            ++ran;
            res.set_content("ok", "text/plain");
        });
        // A page that tells the server it has run, then runs the test's script (servePage).
        server.server().Get("/page.html", [this](const httplib::Request&, httplib::Response& res) {
            ++pageLoads;
            std::lock_guard<std::mutex> lock(pageMutex);
            res.set_content("<html><body>game<script>fetch('/ran').then(function () {" + pageScript + "});</script></body></html>",
                            "text/html");
        });
        server.server().Get("/tick", [this](const httplib::Request&, httplib::Response& res) {
            ++ticks;
            res.set_content("t", "text/plain");
        });
        ASSERT_TRUE(server.start());
        lhtest::writeBareHall(bundle);
        bundle.write("BacViewCustom.nib", lhtest::readFile(std::string(LH_APP_RESOURCES) + "/BacViewCustom.nib"));
    }
    void writeMain(const std::string& requestMembers, const std::string& pageUrl, const std::string& more = "") {
        bundle.write("main.js",
                     "var call = function (sel, arg) { return arg === undefined ? jsb.reflection.callStaticMethod('PlatformUtils', sel)"
                     " : jsb.reflection.callStaticMethod('PlatformUtils', sel, arg); };\n"
                     "window.G = { PlatformUtils: { onExitThirdGame: function () { console.log('exit third game'); } } };\n"
                     "call('init');\n"
                     "var request = JSON.stringify({url: '" + pageUrl + "'" + requestMembers + "});\n"
                     "call('openWebGame:', request);\n"
                     "console.log('opened');\n" + more);
    }
    // The script the page runs once it has told the server; its URL.
    std::string servePage(const std::string& script) {
        std::lock_guard<std::mutex> lock(pageMutex);
        pageScript = script;
        return server.url("/page.html");
    }
    // The host with its log (standard error) among its output, so a test reads both in order.
    std::vector<std::string> argvWithLog() {
        std::vector<std::string> a{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        for (const auto& arg : argv()) a.push_back(arg);
        return a;
    }
    // The web engine's web content processes among this test program's descendants (the host's).
    static std::vector<int> webProcesses() { return lhtest::descendantsNamed(getpid(), "WebKitWebProces"); }
    // Reads the host's output until the text has come n times or the seconds pass.
    static bool waitForCount(lhtest::LiveProcess& host, const std::string& text, int n, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (count(host.out, text) < n && std::chrono::steady_clock::now() < end) host.waitFor("\x01never", 0.05);
        return count(host.out, text) >= n;
    }
    static bool waitUntil(const std::function<bool()>& done, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
    bool waitForPage(double seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (ran.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ran.load() > 0;
    }
    std::vector<std::string> argv() { return {LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "60"}; }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    lhtest::LoopbackServer server{"127.0.0.81"};
    std::atomic<int> ran{0};
    std::atomic<int> pageLoads{0}, ticks{0};
    std::mutex pageMutex;
    std::string pageScript;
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

TEST_F(WebGameRunTest, ShareAnswersWithoutASheetAreLoggedAndChangeNothing) {
    bundle.write("main.js", "console.log('main');\n");
    auto r = lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "0.5"},
                                "share-result cancel\nshare-result done\nshare-result\nshare-result maybe\n", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, "lanternhall: share-result: no share sheet is shown; nothing changes"), 2) << r.err;
    EXPECT_NE(r.err.find("lanternhall: unknown event: share-result\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lanternhall: unknown event: share-result maybe"), std::string::npos) << r.err;
}

// One game at a time: a second request while the first waits, and a third while it is on
// screen, are refused; the game on screen is told of its own closing only.
TEST_F(WebGameRunTest, RequestsWhileAGameWaitsOrIsShownAreRefused) {
    writeMain("", servePage("console.log('page ran');"),
              "call('openWebGame:', request);\n"
              "setTimeout(function () { call('openWebGame:', request); console.log('asked again'); }, 3000);\n");
    lhtest::LiveProcess host(argvWithLog());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage());
    ASSERT_TRUE(host.waitFor("asked again\n")) << host.out;
    ASSERT_TRUE(host.send("tap-back\n"));
    ASSERT_TRUE(waitForCount(host, "exit third game", 2, 30)) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "the request is refused"), 2) << host.out;
    EXPECT_EQ(count(host.out, "exit third game"), 2) << host.out;
    EXPECT_LT(host.out.find("asked again"), host.out.find("exit third game"));
    EXPECT_EQ(pageLoads.load(), 1);
}

// A line-selected game left by the back button: its page makes no request after the
// closing, its web content process is gone at once, its pending retry step (which would
// reload the page from the line that passed) loads nothing and starts no web process, and
// the release's callback comes after the step.
TEST_F(WebGameRunTest, LeftLineSelectedGameRunsAndLoadsNothingMore) {
    std::atomic<int> altPages{0};
    const std::string page = servePage("setInterval(function () { fetch('/tick'); }, 50);");
    lhtest::LoopbackServer alt{"127.0.0.82"};
    // The line passes, but only once the game has been left. (The own domain, written
    // without its port, fails its test: a game on screen would reload from the line at once.)
    std::atomic<bool> answerLine{false};
    std::atomic<int> lineTests{0};
    alt.server().Get("/ageswiv.txt", [&](const httplib::Request&, httplib::Response& res) {
        ++lineTests;
        waitUntil([&] { return answerLine.load(); }, 20);
        res.set_content("OK", "text/plain");
    });
    alt.server().Get("/page.html", [&](const httplib::Request&, httplib::Response& res) {
        ++altPages;
        res.set_content("<html><body>line</body></html>", "text/html");
    });
    ASSERT_TRUE(alt.start());
    std::string altOrigin = alt.url("/");
    altOrigin.pop_back();
    writeMain(", enterGameTime: 6", page + "?connType=1&other=" + altOrigin);
    lhtest::LiveProcess host(argvWithLog());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage()) << [&] { host.waitFor("\x01", 0.5); return host.out; }();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 3; }, 10));
    ASSERT_FALSE(webProcesses().empty());
    ASSERT_TRUE(host.send("tap-back\n"));
    ASSERT_TRUE(host.waitFor("exit third game\n")) << host.out;
    int ticksAtClosing = ticks.load();
    EXPECT_TRUE(waitUntil([] { return webProcesses().empty(); }, 1.0));
    EXPECT_EQ(lineTests.load(), 1);
    answerLine = true;
    ASSERT_TRUE(waitForCount(host, "exit third game", 2, 20)) << host.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(webProcesses().empty());
    EXPECT_EQ(host.stop(), 0);
    EXPECT_LE(ticks.load() - ticksAtClosing, 1);  // at most one already on its way
    EXPECT_EQ(altPages.load(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 2) << host.out;
    size_t step = host.out.find("the game has been left; the retry step does nothing");
    EXPECT_NE(step, std::string::npos) << host.out;
    EXPECT_LT(step, host.out.rfind("exit third game"));
    EXPECT_EQ(count(host.out, "~~webStatus~~~"), 1) << host.out;  // the page's finished load only
}

// A page busy in a script loop, left by the back button: its web content process is gone
// within a second, with the two callbacks and no status line of the end.
TEST_F(WebGameRunTest, BusyPageLeftByTheBackButtonLosesItsProcessAtOnce) {
    writeMain("", servePage("setTimeout(function () { for (;;) {} }, 50);"));
    lhtest::LiveProcess host(argvWithLog());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitForPage());
    ASSERT_TRUE(host.waitFor("~~webStatus~~~：0")) << host.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(webProcesses().empty());
    ASSERT_TRUE(host.send("tap-back\n"));
    auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([] { return webProcesses().empty(); }, 1.0));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0);
    ASSERT_TRUE(waitForCount(host, "exit third game", 2, 30)) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 2) << host.out;
    EXPECT_EQ(count(host.out, "~~webStatus~~~"), 1) << host.out;
}

// The web content process ends while the page's own dialog is open: the game closes, not
// only the dialog, with one callback, at release.
TEST_F(WebGameRunTest, WebProcessEndedWithThePageDialogOpenClosesTheGame) {
    writeMain("", servePage("alert('from the page');"));
    lhtest::LiveProcess host(argvWithLog());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(host.waitFor("lanternhall: alert shown: 提示 - from the page")) << host.out;
    auto processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    for (int pid : processes) kill(pid, SIGKILL);
    ASSERT_TRUE(host.waitFor("exit third game\n")) << host.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(host.send("tap-back\n"));
    ASSERT_TRUE(host.waitFor("no back-to-hall button under the tap")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 1) << host.out;
    EXPECT_NE(host.out.find("~~webStatus~~~：4"), std::string::npos) << host.out;
}

// A page's share: the host logs the sheet, the back button is under it, the person cancels
// the sheet, and the back button then leaves the game with its two callbacks.
TEST_F(WebGameRunTest, PageShareThenCancelThenBackLeavesTheGame) {
    writeMain(", webUrl: 'https://hall.test/invite?c=7'", servePage("location.href = 'wggame://share&' + encodeURIComponent('Big Win');"));
    lhtest::LiveProcess host(argvWithLog());
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(host.waitFor("lanternhall: share sheet shown: Big Win |  | https://hall.test/invite?c=7\n")) << host.out;
    ASSERT_TRUE(host.send("tap-back\n"));
    ASSERT_TRUE(host.waitFor("no back-to-hall button under the tap")) << host.out;
    ASSERT_TRUE(host.send("share-result cancel\ntap-back\n"));
    ASSERT_TRUE(waitForCount(host, "exit third game", 2, 30)) << host.out;
    ASSERT_TRUE(host.send("share-result done\n"));
    ASSERT_TRUE(host.waitFor("lanternhall: share-result: no share sheet is shown; nothing changes")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(count(host.out, "exit third game"), 2) << host.out;
    EXPECT_EQ(count(host.out, "share sheet shown"), 1) << host.out;
}

}  // namespace
