/*
 * Runs the host binary as a child process against a small HTTP server in the test process, and
 * judges a hot update by what the child prints and by the files it leaves. SetUp starts the server
 * on its own thread and fills the bundle with a 1.0 manifest, while the server offers 2.0. Each
 * launch rewrites main.js and starts the host again with the same home folder, so what one launch
 * stores is what the next one finds. Both tests therefore begin with an empty launch that puts the
 * manifest in place.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
// A hall whose scripts run one hot update of their storage folder and print its events; the
// server names version 2.0 with one asset whose body is not what the manifest says.
class HostHotUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/version.manifest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version": "2.0"})", "application/json");
        });
        // The manifest is built when the request comes, not here, because its URLs need the port,
        // which is bound only further down.
        server.Get("/project.manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest("2.0", {{"hall.js", lhtest::md5Hex("the real 2.0 hall"), 17}}), "application/json");
        });
        server.Get("/pkg/hall.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("a lying 2.0 body", "application/octet-stream");  // 16 bytes, another MD5
        });
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0) << "no loopback port for the test server";
        thread = std::thread([this] { server.listen_after_bind(); });
        // The listening thread may not have started yet, so the test polls until the server runs,
        // for 10 seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(server.is_running()) << "the test server did not start within 10 s";

        lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
        bundle.write("data/project.manifest", manifest("1.0", {}));
        bundle.write("jsb-adapter/web-adapter.js", "");
    }
    void TearDown() override {
        server.stop();
        // TearDown also runs after a failed assertion in SetUp, when the thread may never have
        // been started; joining it then would throw.
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string manifest(const std::string& version, const std::vector<std::tuple<std::string, std::string, int>>& assets) {
        std::string list;
        // The comma goes before every entry but the first, so an empty list gives "assets": {}, as
        // in the bundle's 1.0 manifest.
        for (const auto& [path, md5, size] : assets)
            list += (list.empty() ? "" : ",") + ("\"" + path + "\": {\"md5\": \"" + md5 + "\", \"size\": " +
                                                 std::to_string(size) + "}");
        return "{\"version\": \"" + version + "\", \"packageUrl\": \"" + url("/pkg/") + "\", \"remoteManifestUrl\": \"" +
               url("/project.manifest") + "\", \"remoteVersionUrl\": \"" + url("/version.manifest") +
               "\", \"assets\": {" + list + "}}";
    }
    // main.js: a manager of the hall's folder, found through the search paths as the hall does.
    lhtest::ProcessResult launch(const std::string& action) {
        // An empty action writes an empty script, so no manager is created. Otherwise the callback
        // is set before the action starts, and each event prints all codes so far: 7 and then 9
        // give "codes 7" and "codes 7,9".
        bundle.write("main.js", action.empty() ? "" : "var am = new jsb.AssetsManager('project.manifest', '" + home.path() +
                                    "/Documents/update/hall');\n"
                                    "console.log('state ' + am.getState());\n"
                                    "var codes = [];\n"
                                    "am.setEventCallback(function (e) {\n"
                                    "  codes.push(e.getEventCode());\n"
                                    "  console.log('codes ' + codes.join());\n"
                                    "});\n"
                                    "am." + action + "();\n");
        // The host gets 1.5 seconds, so events that come later are not in the output.
        return lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "1.5"});
    }
    // Returns the rest of the line after the last occurrence of the tag, or an empty string if
    // there is none. For "codes 7" followed by "codes 7,9" it gives "7,9", the full sequence.
    static std::string lastLine(const std::string& out, const std::string& tag) {
        size_t at = out.rfind(tag);
        if (at == std::string::npos) return "";
        at += tag.size();
        return out.substr(at, out.find('\n', at) - at);
    }
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // GoogleTest builds a new fixture for each test, so the folders are shared by the launches of
    // one test but not between tests.
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};
}  // namespace

TEST_F(HostHotUpdateTest, ALyingAssetFailsTheUpdateAndTheNextLaunchStillFindsIt) {
    auto first = launch("");  // the first launch seeds the hall's folder, after main.js
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string hall = home.path() + "/Documents/update/hall/";
    ASSERT_TRUE(fs::exists(hall + "project.manifest"));

    auto update = launch("update");
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(lastLine(update.out, "state "), "1");
    EXPECT_EQ(lastLine(update.out, "codes "), "7,9") << update.out << update.err;  // ERROR_UPDATING, UPDATE_FAILED
    EXPECT_FALSE(fs::exists(hall + "hall.js"));
    // The stored manifest must stay at 1.0: had it become 2.0, it would match the server's version
    // and the check below would find nothing new.
    EXPECT_NE(lhtest::readFile(hall + "project.manifest").find("\"1.0\""), std::string::npos);

    auto check = launch("checkUpdate");
    EXPECT_EQ(lastLine(check.out, "codes "), "3") << check.out;  // NEW_VERSION_FOUND, not ALREADY_UP_TO_DATE
}

TEST_F(HostHotUpdateTest, ACachedManifestCutShortGivesWayToTheBundlesOne) {
    auto first = launch("");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string cached = home.path() + "/Documents/update/hall/project.manifest";
    // The text breaks off inside a key, so it is not valid JSON, yet it already names 2.0, the
    // server's own version.
    std::ofstream(cached, std::ios::trunc) << R"({"version": "2.0", "assets": {"hall.js": {"md)";

    auto again = launch("checkUpdate");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(lastLine(again.out, "state "), "1") << again.err;  // not 0: the bundle's manifest is the local one
    EXPECT_NE(again.err.find("AssetsManagerEx: ignored the manifest that does not read: " + cached), std::string::npos)
        << again.err;
    // The bundle's 1.0 is compared with the server's 2.0, so a new version is reported despite the
    // 2.0 in the broken file.
    EXPECT_EQ(lastLine(again.out, "codes "), "3") << again.out;
}
