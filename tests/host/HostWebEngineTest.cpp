// The host and the web engine's processes: they end with the host however it ends, a page past
// the device's memory limit has its process ended and its game closed, the engine writes only
// inside the home, and the host takes every descriptor the system allows it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LoopbackServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* kWebContent = "WebKitWebProces";
constexpr const char* kEngine = "WebKit";

bool waitUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every path below the folder, "" when it holds nothing.
std::string contentsOf(const std::string& folder) {
    std::string out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder + "/" + name;
            out += path + "\n";
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out += contentsOf(path);
        }
        closedir(d);
    }
    return out;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class HostWebEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        lhtest::writeBareHall(bundle);
        bundle.write("BacViewCustom.nib", lhtest::readFile(std::string(LH_APP_RESOURCES) + "/BacViewCustom.nib"));
    }
    // main.js opens a web game with the request's members (JavaScript object text) and prints
    // what the scripts hear. A memory warning makes the scripts print half a mebibyte at once,
    // which holds the main thread in its write while nobody reads the host's output.
    void writeMain(const std::string& request) {
        bundle.write("main.js",
                     "var call = function (sel, arg) { return arg === undefined ? jsb.reflection.callStaticMethod('PlatformUtils', sel)"
                     " : jsb.reflection.callStaticMethod('PlatformUtils', sel, arg); };\n"
                     "window.G = { PlatformUtils: { onExitThirdGame: function () { console.log('exit third game'); },\n"
                     "  memoryWarning: function () { var line = new Array(8193).join('x'); for (var i = 0; i < 64; ++i) console.log(line); } } };\n"
                     "call('init');\n"
                     "call('openWebGame:', JSON.stringify(" + request + "));\n"
                     "console.log('opened');\n");
    }
    // A game given as HTML text (single quotes only).
    void writeHtmlGame(const std::string& html) { writeMain("{isHtmlWay: 1, url: \"" + html + "\"}"); }
    std::vector<std::string> hostArgs(const std::string& seconds = "60") {
        return {LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path(), "--seconds", seconds};
    }
    // The host's web content process that keeps a processor busy (half of it or more, over half a
    // second), or 0.
    static int busyWebContentProcess(int host, double seconds) {
        int found = 0;
        waitUntil(
            [&] {
                for (int pid : lhtest::descendantsNamed(host, kWebContent)) {
                    long before = lhtest::processCpuTicks(pid);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (lhtest::processCpuTicks(pid) - before >= 25) found = pid;
                }
                return found != 0;
            },
            seconds);
        return found;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

// How the host ends: by a signal, (0) at the end of its seconds, or (kForced) by the forced
// stop of a main thread that does not take a SIGTERM up.
constexpr int kForced = -1;
class HostEndTest : public HostWebEngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostEndTest, NoProcessOfTheWebEngineOutlivesTheHostByASecondEvenWithABusyPage) {
    int signal = GetParam();
    // The page tells its server, then keeps its process busy for good.
    lhtest::LoopbackServer server{"127.0.0.85"};
    std::atomic<int> spinning{0};
    server.server().Get("/game.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>busy</p><script>fetch('/spin').then(function () { setTimeout(function () { for (;;) {} }, 100); });</script>",
                        "text/html");
    });
    server.server().Get("/spin", [&](const httplib::Request&, httplib::Response& res) {
        ++spinning;
        res.set_content("ok", "text/plain");
    });
    ASSERT_TRUE(server.start());
    writeMain("{url: '" + server.url("/game.html") + "'}");
    // Ending by its seconds: time enough for the page to come and be found busy.
    lhtest::LiveProcess host(hostArgs(signal == 0 ? "15" : "60"));
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitUntil([&] { return spinning.load() > 0; }, 20)) << "the page did not run";
    int busy = busyWebContentProcess(host.pid(), 5);
    ASSERT_NE(busy, 0) << "no busy web content process under the host";
    std::vector<int> engine = lhtest::descendantsNamed(host.pid(), kEngine);
    ASSERT_GE(engine.size(), 2u) << "the web content and network processes";

    if (signal == kForced) {
        // The main thread writes more than the pipe holds, and the test reads none of it.
        ASSERT_TRUE(host.send("memory-warning\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // From the moment the host has ended (it is not reaped yet, so its pid stays its own).
    if (signal != 0) kill(host.pid(), signal == kForced ? SIGTERM : signal);
    ASSERT_TRUE(waitUntil([&] { return !lhtest::processRuns(host.pid()); }, signal != 0 ? 10 : 30));
    auto running = [&] { return std::any_of(engine.begin(), engine.end(), [](int pid) { return lhtest::processRuns(pid); }); };
    EXPECT_TRUE(waitUntil([&] { return !running(); }, 1.0)) << "a process of the web engine runs 1 s after the host ended";
    EXPECT_EQ(host.stop(0), signal == kForced ? 3 : 0);
    EXPECT_EQ(count(host.out, "exit third game"), 0) << "the end released the game: " << host.out;
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, HostEndTest, ::testing::Values(SIGTERM, SIGINT, 0, kForced),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                                 case SIGTERM: return std::string("SIGTERM");
                                 case SIGINT: return std::string("SIGINT");
                                 case 0: return std::string("seconds");
                                 default: return std::string("forcedStop");
                             }
                         });

TEST_F(HostWebEngineTest, APagePastTheDevicesWebContentLimitIsClosedAsAnEndOfItsProcessAndTheHostGoesOn) {
    // The device allows a web content process 128 MiB; the page would take 768 MiB.
    lhtest::TempDir profiles{"device"};
    std::string device = profiles.write("device.json", R"({"memory":{"webContentLimitBytes":134217728}})");
    writeHtmlGame(
        "<p>grows</p><script>var kept = []; var t = setInterval(function () {"
        " if (kept.length >= 48) { clearInterval(t); return; }"
        " var a = new Uint8Array(16 << 20); a.fill(1); kept.push(a); }, 20);</script>");
    // The host runs on to the end of its seconds and ends in order.
    auto args = hostArgs("12");
    args.insert(args.end(), {"--device", device});
    auto r = lhtest::runProcess(args, "", 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, "~~webStatus~~~：4"), 1) << r.err;
    // Status 4 closes the game; the scripts hear it once, at the release.
    EXPECT_EQ(count(r.out, "exit third game"), 1) << r.out;
}

TEST_F(HostWebEngineTest, TheWebEngineWritesNothingOutsideTheHome) {
    // The user's own folders, empty; the session's runtime folder is its own.
    lhtest::TempDir user{"user"}, runtime{"runtime"};
    lhtest::LoopbackServer server{"127.0.0.83"};
    server.server().Get("/game.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=600");
        res.set_content(
            "<html><body><canvas id='c'></canvas><script>"
            "localStorage.setItem('k', 'v'); document.cookie = 'c=1; max-age=600; path=/';"
            "indexedDB.open('db', 1);"
            "var audio = new AudioContext(); var o = audio.createOscillator(); o.connect(audio.destination); o.start();"
            "document.getElementById('c').getContext('webgl');"
            "fetch('/ran');"
            "</script></body></html>",
            "text/html");
    });
    std::atomic<int> ran{0};
    server.server().Get("/ran", [&](const httplib::Request&, httplib::Response& res) {
        ++ran;
        res.set_content("ok", "text/plain");
    });
    ASSERT_TRUE(server.start());
    writeMain("{url: '" + server.url("/game.html") + "'}");
    const std::string u = user.path();
    std::vector<std::string> args = {"/usr/bin/env", "HOME=" + u, "XDG_CACHE_HOME=" + u + "/.cache",
                                      "XDG_CONFIG_HOME=" + u + "/.config", "XDG_DATA_HOME=" + u + "/.local/share",
                                      "XDG_STATE_HOME=" + u + "/.local/state", "XDG_RUNTIME_DIR=" + runtime.path()};
    chmod(runtime.path().c_str(), 0700);
    for (const std::string& a : hostArgs()) args.push_back(a);
    lhtest::LiveProcess host(args);
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    ASSERT_TRUE(waitUntil([&] { return ran.load() > 0; }, 30)) << "the page did not run";
    // Time for the engine to write out what the page left.
    host.waitFor("\x01never", 2.0);
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(contentsOf(u), "") << "written outside the home";
    EXPECT_TRUE(isFolder(home.path() + "/Library/WebKit")) << contentsOf(home.path());
    EXPECT_TRUE(isFolder(home.path() + "/Library/Caches/WebKit")) << contentsOf(home.path());
}

// The host's soft limit on open files, as the kernel shows it.
long softFileLimit(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft;
        fields >> soft;
        return std::atol(soft.c_str());
    }
    return -1;
}

// A loopback server for many connections at once: a listening queue as long as the test
// needs, one request a connection, answered in turn. "/game.html" gets a page, any other
// path "NO"; it counts the requests for line test files.
class LineTestServer {
public:
    LineTestServer() {
        socket_ = lhtest::listenOnLoopback("127.0.0.84", 1024, port_);
        if (socket_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~LineTestServer() {
        stopping_ = true;
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (socket_ >= 0) close(socket_);
    }
    bool running() const { return socket_ >= 0; }
    std::string origin() const { return "http://127.0.0.84:" + std::to_string(port_); }
    int lineTests() const { return lineTests_.load(); }

private:
    void serve() {
        while (!stopping_) {
            int c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                return;  // shut down
            }
            timeval wait{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            bool page = request.rfind("GET /game.html", 0) == 0;
            if (request.find("/ageswiv.txt ") != std::string::npos) ++lineTests_;
            std::string body = page ? "<p>game</p>" : "NO";
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(page ? "text/html" : "text/plain") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int socket_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> lineTests_{0};
    std::thread thread_;
};

TEST_F(HostWebEngineTest, TheHostTakesEveryDescriptorTheSystemAllowsAndItsLineTestsRunPastALowSoftLimit) {
    LineTestServer server;
    ASSERT_TRUE(server.running());
    // More line tests at once than the soft limit the host is started with allows descriptors.
    const int candidates = 150;
    std::string other;
    for (int i = 0; i < candidates; ++i) other += (i ? ";" : "") + server.origin() + "/l" + std::to_string(i);
    writeMain("{enterGameTime: 120, url: '" + server.origin() + "/game.html?connType=1&other=" + other + "'}");
    std::vector<std::string> args = {"/usr/bin/prlimit", "--nofile=64:4096"};
    for (const std::string& a : hostArgs()) args.push_back(a);
    lhtest::LiveProcess host(args);
    ASSERT_TRUE(host.waitFor("opened\n")) << host.out;
    EXPECT_EQ(softFileLimit(host.pid()), 4096);
    EXPECT_TRUE(waitUntil([&] { return server.lineTests() == candidates; }, 30)) << server.lineTests() << " line tests arrived";
    EXPECT_TRUE(lhtest::processRuns(host.pid()));
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
