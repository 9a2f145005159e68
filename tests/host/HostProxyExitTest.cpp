#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

class HostProxyExitTest : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override {
        plain.addStandardRoutes();
        plain.server().Get("/via", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Via")) sawProxy = true;
            res.set_content("via", "text/plain");
        });
        ASSERT_TRUE(plain.start());
        lhtest::writeBareHall(bundle, fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}, {"useVell", "1"}});
    }
    void writeMain(const std::string& url) {
        bundle.write("main.js",
                     "jsb.reflection.callStaticMethod('PlatformUtils', 'setFrontDomains:', '[\"127.0.0.2\",\"127.0.0.3\"]');\n"
                     "var x = new XMLHttpRequest();\n"
                     "x.onreadystatechange = function () { if (x.readyState === 4) console.log('answered', x.status); };\n"
                     "x.open('GET', '" + url + "');\n"
                     "x.send();\n"
                     "console.log('sent');\n");
    }

    lhtest::LoopbackServer plain{"127.0.0.2"};
    SilentServer silent{"127.0.0.3"};
    std::atomic<bool> sawProxy{false};
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

}  // namespace

TEST_P(HostProxyExitTest, ExitsWithinASecondOfItsDeadlineOrOfSigterm) {
    const ExitCase& c = GetParam();
    const bool tunnel = *c.path == '\0';
    writeMain(tunnel ? "https://127.0.0.3:" + std::to_string(silent.port()) + "/" : plain.url(c.path));
    const double stopAfter = 3.0;  // time enough for the request to be on its way
    std::vector<std::string> argv{LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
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
