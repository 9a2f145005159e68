#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/net/LoopbackServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

// The host ends on time with the protection kit's proxy in use: a request still running
// through a tunnel, or a finished one whose connection through the proxy is kept alive.
namespace {

// Accepts TCP connections on a loopback address and never says anything: a TLS handshake
// through a tunnel to it stays in flight for as long as the client waits.
class SilentServer {
public:
    explicit SilentServer(const char* host) {
        fd_ = lhtest::listenOnLoopback(host, 16, port_);
        if (fd_ < 0) return;
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                accepted_++;
                held_.push_back(c);
            }
        });
    }
    ~SilentServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
        for (int c : held_) close(c);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

struct ExitCase {
    const char* name;
    const char* path;  // on the plain server; empty for the silent TLS server
    bool bySignal;     // SIGTERM, else the end of --seconds
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// A hall with the kit in use: its scripts proxy 127.0.0.2 and 127.0.0.3, where a plain server
// and a silent one listen.
class ProxiedHall {
protected:
    void setUpHall() {
        plain.addStandardRoutes();
        plain.server().Get("/via", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Via")) sawProxy = true;
            res.set_content("via", "text/plain");
        });
        ASSERT_TRUE(plain.start());
        lhtest::writeBareHall(bundle, fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}, {"useVell", "1"}});
    }
    // main.js sends a request to each URL and says "sent".
    void writeMain(const std::vector<std::string>& urls) {
        std::string script =
            "jsb.reflection.callStaticMethod('PlatformUtils', 'setFrontDomains:', '[\"127.0.0.2\",\"127.0.0.3\"]');\n";
        for (const std::string& url : urls) {
            script += "(function () {\n"
                      "  var x = new XMLHttpRequest();\n"
                      "  x.onreadystatechange = function () { if (x.readyState === 4) console.log('answered', x.status); };\n"
                      "  x.open('GET', '" + url + "');\n"
                      "  x.send();\n"
                      "})();\n";
        }
        bundle.write("main.js", script + "console.log('sent');\n");
    }
    void writeMain(const std::string& url) { writeMain(std::vector<std::string>{url}); }
    std::vector<std::string> hostArguments() const {
        return {LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
    }

    lhtest::LoopbackServer plain{"127.0.0.2"};
    SilentServer silent{"127.0.0.3"};
    std::atomic<bool> sawProxy{false};
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

class HostProxyExitTest : public ::testing::TestWithParam<ExitCase>, protected ProxiedHall {
protected:
    void SetUp() override { setUpHall(); }
};

}  // namespace

TEST_P(HostProxyExitTest, ExitsWithinASecondOfItsDeadlineOrOfSigterm) {
    const ExitCase& c = GetParam();
    const bool tunnel = *c.path == '\0';
    writeMain(tunnel ? "https://127.0.0.3:" + std::to_string(silent.port()) + "/" : plain.url(c.path));
    const double stopAfter = 3.0;  // time enough for the request to be on its way
    std::vector<std::string> argv = hostArguments();
    if (!c.bySignal) argv.insert(argv.end(), {"--seconds", "3"});

    auto began = std::chrono::steady_clock::now();
    auto r = lhtest::runProcess(argv, "", 20, c.bySignal ? stopAfter : 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, stopAfter + 1.0) << r.err;
    EXPECT_NE(r.out.find("sent"), std::string::npos) << r.out;
    if (tunnel) {
        EXPECT_EQ(silent.accepted(), 1);  // the tunnel reached the server and stayed open
        // Nothing came back from the server: the request ends only as the engine shuts down,
        // with no status.
        auto answered = r.out.find("answered");
        if (answered != std::string::npos) {
            EXPECT_EQ(r.out.substr(answered, 10), "answered 0") << r.out;
        }
    } else if (std::string(c.path) == "/via") {
        EXPECT_NE(r.out.find("answered 200"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(sawProxy.load());  // it went through the kit's proxy
    } else {
        EXPECT_EQ(plain.slowWaiting(), 1);
        plain.releaseSlow();
    }
}

INSTANTIATE_TEST_SUITE_P(Proxied, HostProxyExitTest,
                         ::testing::Values(ExitCase{"TunnelInFlightSeconds", "", false},
                                           ExitCase{"TunnelInFlightSigterm", "", true},
                                           ExitCase{"PlainInFlightSeconds", "/slow", false},
                                           ExitCase{"PlainInFlightSigterm", "/slow", true},
                                           ExitCase{"PlainKeptAliveSeconds", "/via", false},
                                           ExitCase{"PlainKeptAliveSigterm", "/via", true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

constexpr const char* kNoSignals = "0000000000000000";
constexpr const char* kKitFolderPrefix = "/tmp/lh-protection-";

// The host's own processes (the kit's two proxies) and the kit folder they work in, once both
// have started.
struct KitProcesses {
    std::vector<int> pids;
    std::string folder;
    std::string serviceName;  // squid's, which begins the names of its shared-memory segments
};

KitProcesses kitProcessesOf(int host) {
    KitProcesses kit;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((kit.pids = lhtest::childrenOf(host)).size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int pid : kit.pids) {
        auto arguments = lhtest::argumentsOf(pid);
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "-n" && i + 1 < arguments.size()) kit.serviceName = arguments[i + 1];
            if (arguments[i].rfind(kKitFolderPrefix, 0) != 0) continue;
            kit.folder = arguments[i].substr(0, arguments[i].find('/', std::string(kKitFolderPrefix).size()));
        }
    }
    return kit;
}

// The shared-memory segments of a squid by its service name.
std::vector<std::string> segmentsOf(const std::string& serviceName) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(serviceName + "-", 0) == 0) out.push_back(name);
    }
    return out;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

struct KillCase {
    const char* name;
    bool sigintFirst;  // SIGINT, then SIGKILL 50 ms later (the stop under way)
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class HostKilledTest : public ::testing::TestWithParam<KillCase>, protected ProxiedHall {
protected:
    void SetUp() override { setUpHall(); }
};

}  // namespace

// Killed with a plain request in flight through the relay and a tunnel open through squid,
// the host leaves none of its processes behind.
TEST_P(HostKilledTest, NoneOfItsProcessesOutlivesIt) {
    writeMain({plain.url("/slow"), "https://127.0.0.3:" + std::to_string(silent.port()) + "/"});
    lhtest::OrphanReaper reaper;
    lhtest::LiveProcess host(hostArguments());
    ASSERT_TRUE(host.waitFor("sent", 60)) << host.out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((plain.slowWaiting() < 1 || silent.accepted() < 1) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(plain.slowWaiting(), 1);
    EXPECT_EQ(silent.accepted(), 1);
    KitProcesses kit = kitProcessesOf(host.pid());
    ASSERT_EQ(kit.pids.size(), 2u);
    for (int pid : kit.pids)
        EXPECT_EQ(lhtest::processStatus(pid, "SigBlk"), kNoSignals) << lhtest::argumentsOf(pid).at(0);

    if (GetParam().sigintFirst) {
        host.signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    host.signal(SIGKILL);
    ASSERT_TRUE(host.waitForEnd(10));
    EXPECT_EQ(reaper.awaitEnd(kit.pids, 10), std::vector<int>{});
    plain.releaseSlow();
}

INSTANTIATE_TEST_SUITE_P(Proxied, HostKilledTest,
                         ::testing::Values(KillCase{"Sigkill", false}, KillCase{"SigintThenSigkill", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class HostKitFolderTest : public ::testing::Test, protected ProxiedHall {
protected:
    void SetUp() override {
        setUpHall();
        writeMain(std::vector<std::string>{});
    }
};

// A host that ends in order removes its kit folder; a killed one leaves it (and squid's
// shared-memory segments), and the next start removes them, but never what a host still
// running uses.
TEST_F(HostKitFolderTest, AnOrderlyEndRemovesTheFolderAndTheNextStartOnlyAKilledHosts) {
    lhtest::OrphanReaper reaper;
    lhtest::LiveProcess running(hostArguments());
    ASSERT_TRUE(running.waitFor("sent", 60)) << running.out;
    KitProcesses runningKit = kitProcessesOf(running.pid());
    ASSERT_FALSE(runningKit.folder.empty());
    ASSERT_FALSE(runningKit.serviceName.empty());

    lhtest::TempDir otherHome{"home"};
    lhtest::LiveProcess killed({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", otherHome.path()});
    ASSERT_TRUE(killed.waitFor("sent", 60)) << killed.out;
    KitProcesses killedKit = kitProcessesOf(killed.pid());
    ASSERT_FALSE(killedKit.folder.empty());
    ASSERT_FALSE(killedKit.serviceName.empty());
    EXPECT_FALSE(segmentsOf(killedKit.serviceName).empty());
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.waitForEnd(10));
    EXPECT_EQ(reaper.awaitEnd(killedKit.pids, 10), std::vector<int>{});

    lhtest::TempDir thirdHome{"home"};
    lhtest::LiveProcess next({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", thirdHome.path()});
    ASSERT_TRUE(next.waitFor("sent", 60)) << next.out;
    KitProcesses nextKit = kitProcessesOf(next.pid());
    ASSERT_FALSE(nextKit.folder.empty());
    ASSERT_FALSE(nextKit.serviceName.empty());
    EXPECT_TRUE(exists(nextKit.folder));
    EXPECT_FALSE(exists(killedKit.folder));
    EXPECT_EQ(segmentsOf(killedKit.serviceName), std::vector<std::string>{});
    EXPECT_TRUE(exists(runningKit.folder));
    EXPECT_FALSE(segmentsOf(runningKit.serviceName).empty());

    for (auto* host : {&next, &running}) {
        KitProcesses kit = host == &next ? nextKit : runningKit;
        EXPECT_EQ(host->stop(), 0);
        EXPECT_FALSE(exists(kit.folder)) << kit.folder;
        EXPECT_EQ(segmentsOf(kit.serviceName), std::vector<std::string>{});
        EXPECT_EQ(reaper.awaitEnd(kit.pids, 10), std::vector<int>{});
    }
}
