/*
 * Runs the built host binary as a child process on a throwaway bundle and home folder, and judges
 * it from outside: exit code, signal, time-out flag, the two output streams and the files left
 * behind. The fixture writes a small default hall before a test starts, and a test that needs
 * other scripts overwrites main.js before it launches the host. After a plain run and a refused
 * argument, the cases turn to what could hold up an exit: a script that never returns, a backlog
 * of input events, and work begun on other threads.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Process.h"
#include "support/TestSupport.h"

namespace {
// Splits at newlines and drops them. Empty lines inside the text are kept, but a newline at the
// very end adds no empty entry: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class HostRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"},
                                                                          {"siteCode", "s1"}}));
        bundle.write("data/project.manifest", R"({"version":"2.3.4"})");
        bundle.write("jsb-adapter/web-adapter.js", "console.log('adapter');\n");
        // The call that throws comes last, so the two lines before it are already printed when the
        // script fails.
        bundle.write("main.js",
                     "console.log('main', jsb.reflection.callStaticMethod('PlatformUtils', 'getInfoValue:', 'siteCode'));\n"
                     "console.error('to stdout as well');\n"
                     "this.undefinedFunction();\n");
    }
    // The limit of 30 is far above the length asked of a run, so timedOut means that the host
    // hung. With signalAfter left at 0 a run has to end by itself, through --seconds or a refused
    // argument.
    lhtest::ProcessResult run(std::vector<std::string> extra, double signalAfter = 0) {
        std::vector<std::string> argv{LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return lhtest::runProcess(argv, "", 30, signalAfter);
    }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};
}  // namespace

TEST_F(HostRunTest, RunsTheHallPrintsConsoleToStdoutAndTheLogToStderrThenExitsAfterItsSeconds) {
    auto r = run({"--seconds", "0.5"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared, which also fixes the order (the adapter script before main.js)
    // and shows that nothing else is written to stdout. The "s1" is the siteCode of the
    // Info.plist, read back through the native call.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"adapter", "main s1", "to stdout as well"}));
    // The script error is logged, not fatal, and goes to the system log.
    EXPECT_NE(r.err.find("ScriptEngine::evalString"), std::string::npos) << r.err;
    // The container was laid out and seeded.
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/Documents/update/hall/project.manifest"));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/Library/Preferences"));
}

TEST_F(HostRunTest, TerminatesInOrderOnSigterm) {
    // No --seconds is given, so the signal sent after 0.7 seconds is what ends this run.
    auto r = run({}, 0.7);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Zero here, together with exit code 0, means that the host handled SIGTERM and returned by
    // itself; the default action of the signal would have killed it.
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("main s1"), std::string::npos);
}

TEST_F(HostRunTest, RejectsUnknownArguments) {
    auto r = run({"--frobnicate"});
    // The refusal has its own exit code, distinct from the 0 of a run that ended in order.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: lanternhall"), std::string::npos);
}

TEST_F(HostRunTest, AScriptThatNeverReturnsIsEndedOnceTheStopIsAskedAndTheTerminationGoesOn) {
    // Only the start of the log line: the name of the ended script follows it, a path for main.js
    // or "(timer)" for a timer callback.
    const char* kEnded = "ScriptEngine: ended a script still running when the app was asked to stop: ";
    const std::string mainLoop = "console.log('looping'); for (;;) {}\n";
    // The interval tells of a frame that runs after the endless timer was ended.
    const std::string timerLoop =
        "var ended = false;\n"
        "setInterval(function () { if (ended) { console.log('a frame after the loop'); ended = false; } }, 1);\n"
        "setTimeout(function () { console.log('looping'); ended = true; for (;;) {} }, 50);\n";
    // One endless script with one way of asking for the stop. The two scripts and the two ways
    // give four cases.
    struct Case {
        const char* name;
        std::string script;
        bool bySignal;
        std::string endedName;
        // True only for the timer script: there the interval can still fire once the endless
        // callback has been ended. The main.js loop sets up no interval that could print the line.
        bool frameAfter;
    };
    const Case cases[] = {
        {"main.js, --seconds", mainLoop, false, bundle.path() + "/main.js", false},
        {"main.js, SIGTERM", mainLoop, true, bundle.path() + "/main.js", false},
        {"timer, --seconds", timerLoop, false, "(timer)", true},
        {"timer, SIGTERM", timerLoop, true, "(timer)", true},
    };
    // The cases share the bundle and the home folder; only main.js is replaced between the runs.
    for (const auto& c : cases) {
        bundle.write("main.js", c.script);
        std::vector<std::string> argv{LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
        if (!c.bySignal) argv.insert(argv.end(), {"--seconds", "0.5"});
        // The limit of 8 seconds lies well above the stop at 0.5 or 0.7, so a loop that is not
        // broken shows up as a time-out and not as a slow pass.
        auto r = lhtest::runProcess(argv, "", 8, c.bySignal ? 0.7 : 0);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find("looping"), std::string::npos) << c.name;
        // The newline closes the match, so the log line has to end right after the expected name.
        EXPECT_NE(r.err.find(kEnded + c.endedName + "\n"), std::string::npos) << c.name << "\n" << r.err;
        // Compares two truth values, so the case fails as well when the frame line appears where
        // none is expected.
        EXPECT_EQ(r.out.find("a frame after the loop") != std::string::npos, c.frameAfter) << c.name << "\n" << r.out;
    }
}

TEST_F(HostRunTest, AStopIsTakenAheadOfABacklogOfEvents) {
    // Each unknown line costs a log line on the main thread: far more than reading it.
    // The lines come from a file and the log goes to one, so that the host reads and writes
    // as fast as it can, whatever the load on the machine.
    std::string flood;
    // At 6 bytes for "bogus" and its newline this makes 18,000,000 bytes of input, reserved at
    // once to spare the string from growing step by step.
    const size_t lines = 3000000;
    flood.reserve(lines * 6);
    for (size_t i = 0; i < lines; ++i) flood += "bogus\n";
    std::string events = home.write("events.txt", flood);
    std::string log = home.path() + "/log.txt";
    // The shell is there only for the redirections. With exec the host takes the shell's place, so
    // the exit code and the time limit apply to the host itself and not to a shell waiting for it.
    auto r = lhtest::runProcess({"/bin/sh", "-c",
                                 std::string("exec '") + LH_HOST_BINARY + "' --bundle '" + bundle.path() + "' --home '" +
                                     home.path() + "' --seconds 0.3 < '" + events + "' 2> '" + log + "'"},
                                "", 5);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("main s1"), std::string::npos);
    // The lines still waiting at the stop were dropped, not delivered.
    std::string err = lhtest::readFile(log);
    size_t delivered = 0;
    for (size_t at = err.find("unknown event: bogus"); at != std::string::npos; at = err.find("unknown event: bogus", at + 1))
        ++delivered;
    // One dropped line is enough for this check, so it does not depend on how many lines a machine
    // gets through before the stop. The limit of 5 seconds above guards against a host that works
    // through the whole backlog first.
    EXPECT_LT(delivered, lines);
}

TEST_F(HostRunTest, WorkStartedOnOtherThreadsNeverHoldsOrAbortsTheExit) {
    // Every operation of the scripts that starts work on another thread, left running or
    // finished when the run ends: the album's access answer, a download, a request, the
    // network watch and a hot update (all to a port where nothing listens).
    bundle.write("shot.png", "not really a picture");
    // The helper forwards its arguments with apply, so one function serves selectors with and
    // without a parameter. The closing 'started' shows that the script got through the calls
    // without throwing.
    bundle.write("main.js",
                 "var call = function () { return jsb.reflection.callStaticMethod.apply(null, arguments); };\n"
                 "window.G = { PlatformUtils: {} };\n"
                 "call('PlatformUtils', 'init');\n"
                 "call('PlatformUtils', 'findUsSaveImageToAlbum:', '" + bundle.path() + "/shot.png');\n"
                 "call('PlatformUtils', 'saveImageToAlbum:', '" + bundle.path() + "/shot.png');\n"
                 "call('PlatformUtils', 'loadGif:', 'http://127.0.0.1:9/a.gif');\n"
                 "call('PlatformUtils', 'startListenNetwork');\n"
                 "var xhr = new XMLHttpRequest(); xhr.open('GET', 'http://127.0.0.1:9/x'); xhr.send();\n"
                 "var am = new jsb.AssetsManager('" + bundle.path() + "/data/project.manifest', '" + home.path() + "/hot');\n"
                 "am.update();\n"
                 "console.log('started');\n");
    // With 0 the stop is due at once, while the work has barely begun; 0.6 leaves time for some of
    // it to finish and hand its result back before the exit.
    for (const char* seconds : {"0", "0.6"}) {
        auto r = run({"--seconds", seconds});
        EXPECT_FALSE(r.timedOut) << seconds;
        EXPECT_EQ(r.signal, 0) << seconds << "\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << seconds << "\n" << r.err;
        EXPECT_NE(r.out.find("started"), std::string::npos) << seconds << "\n" << r.err;
        // This is the text the C++ runtime prints on std::terminate, which is what destroying a
        // std::thread that is still joinable leads to.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << seconds << "\n" << r.err;
    }
}
