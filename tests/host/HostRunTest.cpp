#include <gtest/gtest.h>

#include <filesystem>

#include "support/Process.h"
#include "support/TestSupport.h"

namespace {
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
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
        bundle.write("main.js",
                     "console.log('main', jsb.reflection.callStaticMethod('PlatformUtils', 'getInfoValue:', 'siteCode'));\n"
                     "console.error('to stdout as well');\n"
                     "this.undefinedFunction();\n");
    }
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
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"adapter", "main s1", "to stdout as well"}));
    // The script error is logged, not fatal, and goes to the system log.
    EXPECT_NE(r.err.find("ScriptEngine::evalString"), std::string::npos) << r.err;
    // The container was laid out and seeded.
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/Documents/update/hall/project.manifest"));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/Library/Preferences"));
}

TEST_F(HostRunTest, TerminatesInOrderOnSigterm) {
    auto r = run({}, 0.7);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("main s1"), std::string::npos);
}

TEST_F(HostRunTest, RejectsUnknownArguments) {
    auto r = run({"--frobnicate"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: lanternhall"), std::string::npos);
}
