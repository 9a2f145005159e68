// One run of the host in which a hall script talks to a loopback server through a client
// library's browser build (axios), as web developers write it: a binary download into an
// ArrayBuffer, a binary upload, and a request that meets its time-out.

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
