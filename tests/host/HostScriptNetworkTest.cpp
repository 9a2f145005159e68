// Runs of the host in which a hall script talks to a loopback server: through a client
// library's browser build (axios), as web developers write it (a binary download into an
// ArrayBuffer, a binary upload, and a request that meets its time-out), and with a request
// that tries to frame itself to smuggle another onto its connection.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/net/LoopbackServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

TEST(HostScriptNetworkTest, AHallScriptDownloadsAndUploadsBinaryDataAndMeetsATimeoutThroughAClientLibrary) {
    lhtest::LoopbackServer server("127.0.0.9", nullptr, 16);
    server.addStandardRoutes();
    server.server().Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
        std::string all;
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
        res.set_content(all, "application/octet-stream");
    });
    server.server().Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("{\"type\":\"" + req.get_header_value("Content-Type") + "\",\"bytes\":\"" + lhtest::hexBytes(req.body) + "\"}",
                        "application/json");
    });
    ASSERT_TRUE(server.start());

    lhtest::TempDir bundle{"bundle"}, home{"home"};
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    bundle.write("data/project.manifest", R"({"version":"1.0.0"})");
    // The library loads first, as the hall's adapter script.
    bundle.write("jsb-adapter/web-adapter.js", lhtest::readFile(LH_AXIOS_FIXTURE));
    bundle.write("main.js", "var base = '" + server.url("") + "';\n" + R"JS(
axios.get(base + '/bytes', { responseType: 'arraybuffer' })
  .then(function (r) {
    var u = new Uint8Array(r.data);
    console.log('download', r.status, u.length, u[0], u[127], u[128], u[255]);
    return axios.post(base + '/upload', new Uint8Array([0, 1, 128, 255, 10, 13]),
                      { headers: { 'Content-Type': 'application/octet-stream' } });
  })
  .then(function (r) {
    console.log('upload', r.data.type, r.data.bytes);
    return axios.get(base + '/slow', { timeout: 300 });
  })
  .then(function () { console.log('no timeout'); },
        function (e) { console.log('timeout', e.code, e.message); });
)JS");
    auto r = lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "4"}, "", 30);
    server.releaseSlow();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("download 200 256 0 127 128 255\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("upload application/octet-stream 00 01 80 ff 0a 0d\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("timeout ECONNABORTED timeout of 300ms exceeded\n"), std::string::npos) << r.out << r.err;
}

// A script's Content-Length of 0 on a POST whose body is a whole request would have the
// server read that body as a request of its own, and the script's next request on the same
// kept-alive connection would get its answer. The field is the request's own: the server
// reads one POST with its whole body, then the script's GET, each answered as itself.
TEST(HostScriptNetworkTest, AScriptsContentLengthCannotSmuggleARequestOntoAKeptAliveConnection) {
    lhtest::LoopbackServer server("127.0.0.9", nullptr, 16);
    std::mutex m;
    std::vector<std::string> seen;  // "METHOD path port"
    server.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(req.method + " " + req.path + " " + std::to_string(req.remote_port));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.server().Post("/first", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("first read " + std::to_string(req.body.size()) + " bytes", "text/plain");
    });
    server.server().Get("/second", [](const httplib::Request&, httplib::Response& res) { res.set_content("second", "text/plain"); });
    server.server().Get("/smuggled", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("smuggled", "text/plain");
    });
    ASSERT_TRUE(server.start());

    lhtest::TempDir bundle{"bundle"}, home{"home"};
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    bundle.write("data/project.manifest", R"({"version":"1.0.0"})");
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: " + server.host() + ":" + std::to_string(server.port()) + "\r\n\r\n";
    std::string literal;  // the request as a script string literal's text
    for (char c : smuggled) literal += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    bundle.write("main.js", "var base = '" + server.url("") + "', smuggled = '" + literal + "';\n" + R"JS(
var first = new XMLHttpRequest();
first.open('POST', base + '/first');
first.setRequestHeader('Content-Length', '0');
first.onerror = function () { console.log('first failed'); };
first.onload = function () {
  console.log('first:', first.status, first.responseText);
  var second = new XMLHttpRequest();
  second.open('GET', base + '/second');
  second.onerror = function () { console.log('second failed'); };
  second.onload = function () { console.log('second:', second.status, second.responseText); };
  second.send();
};
first.send(smuggled);
)JS");
    auto r = lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", "3"}, "", 30);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("first: 200 first read " + std::to_string(smuggled.size()) + " bytes\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("second: 200 second\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("setRequestHeader ignores \"Content-Length\""), std::string::npos) << r.err;

    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0].substr(0, seen[0].rfind(' ')), "POST /first");
    EXPECT_EQ(seen[1].substr(0, seen[1].rfind(' ')), "GET /second");
    // Both on one connection: the one a smuggled request would have been queued on.
    EXPECT_EQ(seen[0].substr(seen[0].rfind(' ')), seen[1].substr(seen[1].rfind(' ')));
}

}  // namespace
