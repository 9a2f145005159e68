// The host loads the libraries for the network, certificates, sound files and the web engine
// when the hall first uses them, not at start. What the dynamic loader opened is read from its own trace
// (LD_DEBUG=files), written to a file per process.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/net/LoopbackServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

class HostLaunchLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::writeBareHall(bundle);
    }
    // Runs the hall with main.js and returns its output and what the loader opened.
    lhtest::ProcessResult run(const std::string& mainScript, std::string& loaded) {
        bundle.write("main.js", mainScript);
        const std::string prefix = trace.path() + "/ld";
        setenv("LD_DEBUG", "files", 1);
        setenv("LD_DEBUG_OUTPUT", prefix.c_str(), 1);
        auto r = lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "1"}, "", 30);
        unsetenv("LD_DEBUG");
        unsetenv("LD_DEBUG_OUTPUT");
        loaded.clear();
        for (const auto& entry : std::filesystem::directory_iterator(trace.path())) loaded += lhtest::readFile(entry.path().string());
        return r;
    }
    lhtest::TempDir bundle{"bundle"}, home{"home"}, trace{"ldtrace"};
};

// "file=libcurl.so.4 [0];  dynamically loaded by ..." once opened at first use.
bool opened(const std::string& trace, const std::string& library) { return trace.find("file=" + library) != std::string::npos; }

TEST_F(HostLaunchLoadTest, AHallThatSendsNothingAndOpensNoWebGameNeverLoadsTheLibrariesItDoesNotUse) {
    std::string loaded;
    auto r = run("setTimeout(function () { console.log('hall ran'); }, 0);\n", loaded);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find("hall ran"), std::string::npos) << r.out;
    // The trace is real: the script engine is in it.
    ASSERT_TRUE(opened(loaded, "libjavascriptcoregtk")) << loaded.substr(0, 2000);
    for (const char* library : {"libcurl.so", "libssl.so", "libcrypto.so", "libsndfile.so", "libwebkit2gtk", "libgtk-3.so"}) EXPECT_FALSE(opened(loaded, library)) << library;
}

TEST_F(HostLaunchLoadTest, TheFirstRequestLoadsTheNetworkLibraryAndIsAnswered) {
    lhtest::LoopbackServer server("127.0.0.9");
    server.addStandardRoutes();
    ASSERT_TRUE(server.start());
    std::string loaded;
    auto r = run("var x = new XMLHttpRequest();\n"
                 "x.onload = function () { console.log('answer', x.status, x.responseText); };\n"
                 "x.onerror = function () { console.log('failed'); };\n"
                 "x.open('GET', '" + server.url("/hello") + "');\n"
                 "x.send();\n",
                 loaded);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("answer 200 hello"), std::string::npos) << r.out << r.err;
    EXPECT_NE(loaded.find("file=libcurl.so.4 [0];  dynamically loaded"), std::string::npos);
}

}  // namespace
