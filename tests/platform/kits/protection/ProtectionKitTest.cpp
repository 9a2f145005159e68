/*
 * Starts the protection kit as an app would, with a configuration, a delegate and then the start,
 * and sends real requests through the two local ports it opens. HTTPS goes as a tunnel through the
 * proxy port and plain HTTP through the bypass port. Reports reach the delegate through the main
 * run loop, so a test has to drain that loop before it looks at them. The kit is state of the
 * whole process: the fixture resets it before and after each test. The last test works on the
 * proxy class alone, with a port that is already taken.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Trace.h"
#include "kits/protection/LocalProxy.h"
#include "kits/protection/ProtectionKit.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "support/TestSupport.h"

using protection::ProtectionKitTesting;

namespace {

// One delegate call as received. onMain is worked out during the call, since the thread cannot be
// told afterwards.
struct Report {
    bool enabled;
    int64_t reason;
    std::string ip;
    int32_t proxyPort, sourcePort, bypassPort;
    bool onMain;
};

class RecordingDelegate : public ProtectionKitDelegate {
public:
    std::vector<Report> reports;
    void vellProxyEnable(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                         int32_t bypassPort) override {
        reports.push_back({enabled, reason, proxyIp, proxyPort, sourcePort, bypassPort, fnd::RunLoop::isMainThread()});
    }
};

// A status of 0 means that no response came; the error then says why.
struct Fetched {
    int64_t status = 0;
    std::string body;
    std::optional<net::NSError> error;
};

// Makes one request and blocks until it is answered. The ports are read from the kit at each call,
// so after a move the next fetch uses the new ones.
Fetched fetchThroughKit(const std::string& url) {
    net::URLSessionConfiguration config;
    // The client picks the entry by URL scheme: https URLs go to the proxy port, http URLs to the
    // bypass port.
    config.connectionProxyDictionary = fnd::Dictionary{
        {net::kCFNetworkProxiesHTTPSEnable, true},
        {net::kCFNetworkProxiesHTTPSProxy, ProtectionKitTesting::proxyIp()},
        {net::kCFNetworkProxiesHTTPSPort, int64_t{ProtectionKitTesting::proxyPort()}},
        {net::kCFNetworkProxiesHTTPEnable, true},
        {net::kCFNetworkProxiesHTTPProxy, ProtectionKitTesting::proxyIp()},
        {net::kCFNetworkProxiesHTTPPort, int64_t{ProtectionKitTesting::bypassPort()}},
    };
    auto session = net::URLSession::sessionWithConfiguration(config);
    // Shared with the completion handler, so the promise lives as long as the handler that fulfils
    // it.
    auto promise = std::make_shared<std::promise<Fetched>>();
    auto future = promise->get_future();
    net::URLRequest r;
    r.url = url;
    // Shorter than the 15 s wait below, so a request that hangs ends with its own error before the
    // test gives up.
    r.timeoutInterval = 5;
    session
        ->dataTaskWithRequest(r, [promise](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                           const std::optional<net::NSError>& error) {
            promise->set_value(Fetched{response ? response->statusCode : 0, data, error});
        })
        ->resume();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    session->finishTasksAndInvalidate();
    return future.get();
}

class ProtectionKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProtectionKitTesting::reset();
        fnd::RunLoop::main().reset();
        fnd::Trace::clear();
        delegate = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override { ProtectionKitTesting::reset(); }
    // Called by the tests and not by SetUp, because some have to prepare first: servers to reach,
    // or setRunsProxy(false). The delegate is set before the start so that the first report has
    // somewhere to go.
    void startKit() {
        auto configuration = makeProtectionKitConfiguration();
        setProtectionKitDelegate(configuration, delegate);
        ASSERT_TRUE(startProtectionKit(configuration));
    }
    // The kit does not keep this object alive: once the test lets go of it, the kit has no
    // delegate.
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ProtectionKitTest, StartReportsTheRunningProxyLaterOnTheMainQueue) {
    startKit();
    EXPECT_TRUE(delegate->reports.empty());  // asynchronous
    fnd::RunLoop::main().drain();
    ASSERT_EQ(delegate->reports.size(), 1u);
    const Report& r = delegate->reports[0];
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.reason, protection::kReasonStarted);
    EXPECT_EQ(r.ip, "127.0.0.1");
    EXPECT_TRUE(r.onMain);
    EXPECT_GT(r.proxyPort, 0);
    EXPECT_GT(r.bypassPort, 0);
    // The two kinds of traffic need separate ports, or their records could not be told apart.
    EXPECT_NE(r.proxyPort, r.bypassPort);
    // Read before the second start below, which makes another configuration and could add to this
    // list.
    EXPECT_EQ(ProtectionKitTesting::calls(), (std::vector<std::string>{"make configuration", "set delegate", "start"}));
    EXPECT_GE(fnd::Trace::indexOf("kit.protection: start"), 0);
    EXPECT_EQ(ProtectionKitTesting::delegate(), delegate);
    // Started once per process.
    EXPECT_FALSE(startProtectionKit(makeProtectionKitConfiguration()));
}

TEST_F(ProtectionKitTest, EachPortForwardsToLoopbackAndRecordsWhatItReceived) {
    auto ca = lhtest::makeCertificateAuthority("Kit CA");
    auto id = lhtest::issueCertificate(ca, "origin", lhtest::CertificateOptions{{"127.0.0.2"}});
    sec::TrustStore::shared().reset();
    sec::TrustStore::shared().addAnchorCertificate(ca.certificate);
    lhtest::LoopbackServer http("127.0.0.2"), https("127.0.0.2", &id);
    http.addStandardRoutes();
    https.addStandardRoutes();
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(https.start());
    startKit();

    Fetched secure = fetchThroughKit(https.url("/hello"));
    Fetched plain = fetchThroughKit(http.url("/status/201"));
    EXPECT_FALSE(secure.error) << secure.error->code << " " << secure.error->localizedDescription;
    EXPECT_EQ(secure.body, "hello");
    EXPECT_EQ(plain.status, 201);
    // A tunnel shows the proxy just the address and port; the path /hello travels encrypted. The
    // plain request below carries its whole URL.
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::proxyPort()),
              std::vector<std::string>{"CONNECT 127.0.0.2:" + std::to_string(https.port()) + " HTTP/1.1"});
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::bypassPort()),
              std::vector<std::string>{"GET " + http.url("/status/201") + " HTTP/1.1"});
    // Port 1 is not one of the kit's ports, so nothing is recorded for it.
    EXPECT_TRUE(ProtectionKitTesting::received(1).empty());
    // Keeps the test authority from being trusted in later tests.
    sec::TrustStore::shared().reset();
}

TEST_F(ProtectionKitTest, ProxyRefusesEveryDestinationOutsideLoopback) {
    startKit();
    struct Case {
        std::string url;
        bool tunnel;
    } cases[] = {
        {"http://192.0.2.10/", false},       {"http://localhost:1/", false},
        {"http://127.0.0.1.example/", false}, {"http://3221225994/", false},
        {"https://192.0.2.10/", true},       {"https://10.0.0.1:8443/", true},
    };
    for (const auto& c : cases) {
        Fetched f = fetchThroughKit(c.url);
        // A refused tunnel leaves the client without any answer from the origin, so it reports an
        // error. A refused plain request gets the proxy's own 403 as its response.
        if (c.tunnel) {
            EXPECT_TRUE(f.error) << c.url;  // the tunnel is refused
        } else {
            EXPECT_EQ(f.status, 403) << c.url;
        }
    }
    // Refused requests are recorded as well: four http cases on one port, two https cases on the
    // other.
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::bypassPort()).size(), 4u);
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::proxyPort()).size(), 2u);
}

TEST_F(ProtectionKitTest, TestControlsReportAgainStopAndMoveToNewPorts) {
    startKit();
    fnd::RunLoop::main().drain();
    // Kept for comparison, since the kit gives out the new numbers after the move.
    int32_t firstProxy = ProtectionKitTesting::proxyPort(), firstBypass = ProtectionKitTesting::bypassPort();

    ProtectionKitTesting::reportAgain();
    fnd::RunLoop::main().drain();
    ASSERT_EQ(delegate->reports.size(), 2u);
    // A repeated report describes the proxy that is already running, so its port is unchanged.
    EXPECT_EQ(delegate->reports[1].proxyPort, firstProxy);
    EXPECT_TRUE(delegate->reports[1].enabled);

    ASSERT_TRUE(ProtectionKitTesting::moveToNewPorts());
    fnd::RunLoop::main().drain();
    ASSERT_EQ(delegate->reports.size(), 3u);
    EXPECT_TRUE(delegate->reports[2].enabled);
    EXPECT_EQ(delegate->reports[2].reason, protection::kReasonPortsMoved);
    EXPECT_NE(delegate->reports[2].proxyPort, firstProxy);
    EXPECT_NE(delegate->reports[2].bypassPort, firstBypass);
    Fetched moved = fetchThroughKit("http://192.0.2.10/");
    EXPECT_EQ(moved.status, 403);  // the new bypass port answers

    ProtectionKitTesting::stop();
    fnd::RunLoop::main().drain();
    ASSERT_EQ(delegate->reports.size(), 4u);
    EXPECT_FALSE(delegate->reports[3].enabled);
    EXPECT_EQ(delegate->reports[3].reason, protection::kReasonStopped);
    // With nothing listening any more the connection itself fails, unlike the 403 above, which
    // needed a proxy to answer.
    Fetched stopped = fetchThroughKit("http://192.0.2.10/");
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, net::NSURLErrorCannotConnectToHost);
}

TEST_F(ProtectionKitTest, RecordingOnlyStartRunsNoProxyAndReportsNothing) {
    // Has to come before the start, which is when the kit decides whether to run a proxy.
    ProtectionKitTesting::setRunsProxy(false);
    startKit();
    fnd::RunLoop::main().drain();
    EXPECT_TRUE(ProtectionKitTesting::started());
    EXPECT_TRUE(delegate->reports.empty());
    // Port 0 stands for no proxy. The start itself still counts as done.
    EXPECT_EQ(ProtectionKitTesting::proxyPort(), 0);
}

TEST_F(ProtectionKitTest, ReportsAreDroppedOnceTheDelegateIsGone) {
    startKit();
    // The report is already queued at this point but has not run, so it finds its delegate gone
    // when the loop gets to it.
    delegate.reset();
    fnd::RunLoop::main().drain();  // no crash, nothing to call
    EXPECT_FALSE(ProtectionKitTesting::delegate());
}

// A port chosen free that another program listens on before the proxy binds it: the port
// takes connections, but not for the proxy, which must not be taken as started. That program
// accepts none, and its queue is full: a connection to it waits, which must not hold up the
// start beyond its deadline.
TEST(LocalProxyTest, APortAnotherProgramTookIsNotTakenForTheProxysOwn) {
    int port = 0;
    // A backlog of 1 keeps the queue short; the call writes the chosen port to its last argument.
    int other = lhtest::listenOnLoopback("127.0.0.1", 1, port);
    ASSERT_GE(other, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::vector<int> waiting;
    // Four connections are more than the queue takes. The sockets are non-blocking, so connect
    // returns at once even for those left waiting, and its result does not matter here.
    for (int i = 0; i < 4; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        waiting.push_back(c);
    }
    lhtest::TempDir folder{"proxy"};
    // Both programs have to notice by themselves that the listener on the port is not theirs,
    // within the 6 s bound.
    for (auto program : {protection::LocalProxy::Program::squid, protection::LocalProxy::Program::relay}) {
        protection::LocalProxy proxy(folder.path(), port, program);
        auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(proxy.start()) << static_cast<int>(program);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 6.0)
            << static_cast<int>(program);
        EXPECT_FALSE(proxy.running()) << static_cast<int>(program);
    }
    // Held open until both programs have been tried; closing them earlier would make room in the
    // queue and undo the set-up.
    for (int c : waiting) close(c);
    close(other);
}

}  // namespace
