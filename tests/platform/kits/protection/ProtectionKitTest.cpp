#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <future>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/Trace.h"
#include "kits/protection/KitFolder.h"
#include "kits/protection/LocalProxy.h"
#include "kits/protection/ProtectionKit.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "support/Process.h"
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
        fnd::RunLoopTestEnvironment().reset();
        fnd::Trace::clear();
        delegate = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override { ProtectionKitTesting::reset(); }
    void startKit() {
        auto configuration = makeProtectionKitConfiguration();
        setProtectionKitDelegate(configuration, delegate);
        ASSERT_TRUE(startProtectionKit(configuration));
    }
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ProtectionKitTest, StartReportsTheRunningProxyLaterOnTheMainQueue) {
    startKit();
    EXPECT_TRUE(delegate->reports.empty());  // asynchronous
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_EQ(delegate->reports.size(), 1u);
    const Report& r = delegate->reports[0];
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.reason, protection::kReasonStarted);
    EXPECT_EQ(r.ip, "127.0.0.1");
    EXPECT_TRUE(r.onMain);
    EXPECT_GT(r.proxyPort, 0);
    EXPECT_GT(r.bypassPort, 0);
    EXPECT_NE(r.proxyPort, r.bypassPort);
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
    fnd::RunLoopTestEnvironment().drain();
    int32_t firstProxy = ProtectionKitTesting::proxyPort(), firstBypass = ProtectionKitTesting::bypassPort();

    ProtectionKitTesting::reportAgain();
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(delegate->reports[1].proxyPort, firstProxy);
    EXPECT_TRUE(delegate->reports[1].enabled);

    ASSERT_TRUE(ProtectionKitTesting::moveToNewPorts());
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_EQ(delegate->reports.size(), 3u);
    EXPECT_TRUE(delegate->reports[2].enabled);
    EXPECT_EQ(delegate->reports[2].reason, protection::kReasonPortsMoved);
    EXPECT_NE(delegate->reports[2].proxyPort, firstProxy);
    EXPECT_NE(delegate->reports[2].bypassPort, firstBypass);
    Fetched moved = fetchThroughKit("http://192.0.2.10/");
    EXPECT_EQ(moved.status, 403);  // the new bypass port answers

    ProtectionKitTesting::stop();
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_EQ(delegate->reports.size(), 4u);
    EXPECT_FALSE(delegate->reports[3].enabled);
    EXPECT_EQ(delegate->reports[3].reason, protection::kReasonStopped);
    Fetched stopped = fetchThroughKit("http://192.0.2.10/");
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, net::NSURLErrorCannotConnectToHost);
}

TEST_F(ProtectionKitTest, RecordingOnlyStartRunsNoProxyAndReportsNothing) {
    ProtectionKitTesting::setRunsProxy(false);
    startKit();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(ProtectionKitTesting::started());
    EXPECT_TRUE(delegate->reports.empty());
    EXPECT_EQ(ProtectionKitTesting::proxyPort(), 0);
}

TEST_F(ProtectionKitTest, ReportsAreDroppedOnceTheDelegateIsGone) {
    startKit();
    delegate.reset();
    fnd::RunLoopTestEnvironment().drain();  // no crash, nothing to call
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

// ---- the kit's processes and folder, and the program that owns them ----

constexpr const char* kNoSignals = "0000000000000000";

// The probe's one line, split into words ("proxies 12 13").
std::vector<std::string> probeLine(lhtest::LiveProcess& probe) {
    EXPECT_TRUE(probe.waitFor("\n", 60)) << probe.out;
    std::istringstream line(probe.out);
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The program blocks its stop signals, as the host does, and starts both proxies from a thread
// that has ended by the time it is killed: neither proxy outlives it.
TEST(LocalProxyEndTest, ProxiesStartedFromAThreadThatHasEndedEndWithTheirProgram) {
    lhtest::TempDir folder{"proxies"};
    lhtest::OrphanReaper reaper;
    lhtest::LiveProcess probe({LH_KIT_PROBE, "proxies", folder.path()});
    auto words = probeLine(probe);
    ASSERT_EQ(words.size(), 3u) << probe.out;
    ASSERT_EQ(words[0], "proxies");
    std::vector<int> proxies{std::stoi(words[1]), std::stoi(words[2])};
    for (int pid : proxies) {
        std::string state = lhtest::processStatus(pid, "State");
        EXPECT_TRUE(!state.empty() && state[0] != 'Z') << pid << " " << state;
        EXPECT_EQ(lhtest::processStatus(pid, "SigBlk"), kNoSignals) << lhtest::argumentsOf(pid).at(0);
    }
    probe.signal(SIGKILL);
    ASSERT_TRUE(probe.waitForEnd(10));
    EXPECT_EQ(reaper.awaitEnd(proxies, 10), std::vector<int>{});
}

// Started by a thread that blocks the stop signals, as every thread of the host does, each
// proxy still takes the SIGTERM that asks it to end: it ends by it, not by the SIGKILL after.
TEST(LocalProxyEndTest, EachProxyTakesTheSigtermThatAsksItToEnd) {
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    lhtest::TempDir folder{"proxy"};
    for (auto program : {protection::LocalProxy::Program::squid, protection::LocalProxy::Program::relay}) {
        const int shown = static_cast<int>(program);
        std::unique_ptr<protection::LocalProxy> proxy;
        for (int attempt = 0; attempt < 3 && !(proxy && proxy->running()); ++attempt) {
            proxy = std::make_unique<protection::LocalProxy>(folder.path(), protection::LocalProxy::freePort(), program);
            proxy->start();
        }
        ASSERT_TRUE(proxy->running()) << shown;
        EXPECT_EQ(lhtest::processStatus(proxy->pid(), "SigBlk"), kNoSignals) << shown;
        // The signal is sent here, and the proxy given all the time it needs to end by it; it
        // is reaped by the stop.
        kill(proxy->pid(), SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (lhtest::processStatus(proxy->pid(), "State").rfind("Z", 0) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        proxy->stop();
        int status = proxy->endStatus();
        ASSERT_NE(status, -1) << shown;
        EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << shown << " was killed";
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Folders of owners that run (another program, this one), of one that was killed, and things
// that only look like a kit folder: only the killed owner's goes.
TEST(KitFolderTest, OnlyTheFoldersOfEndedOwnersAreRemoved) {
    lhtest::TempDir parent{"kits"};
    auto own = protection::KitFolder::make(parent.path());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path().rfind(parent.path() + "/lh-protection-", 0), 0u) << own->path();
    lhtest::LiveProcess running({LH_KIT_PROBE, "folder", parent.path()});
    auto runningWords = probeLine(running);
    ASSERT_EQ(runningWords.size(), 2u) << running.out;
    lhtest::LiveProcess killed({LH_KIT_PROBE, "folder", parent.path()});
    auto killedWords = probeLine(killed);
    ASSERT_EQ(killedWords.size(), 2u) << killed.out;
    const std::string runningFolder = runningWords[1], killedFolder = killedWords[1];
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.waitForEnd(10));
    ASSERT_TRUE(exists(killedFolder + "/owner.lock"));
    // A folder without the lock file; a link to a folder whose lock file nobody holds.
    std::filesystem::create_directory(parent.path() + "/lh-protection-bare");
    parent.write("elsewhere/owner.lock", "1\n");
    std::filesystem::create_directory_symlink(parent.path() + "/elsewhere", parent.path() + "/lh-protection-link");

    EXPECT_EQ(protection::KitFolder::removeLeftovers(parent.path()), 1);
    EXPECT_FALSE(exists(killedFolder));
    for (const std::string& kept : {own->path(), runningFolder, parent.path() + "/lh-protection-bare",
                                    parent.path() + "/lh-protection-link", parent.path() + "/elsewhere/owner.lock"})
        EXPECT_TRUE(exists(kept)) << kept;

    // Its owner's end removes a folder; once the other owner has been killed, its folder goes too.
    const std::string ownPath = own->path();
    own.reset();
    EXPECT_FALSE(exists(ownPath));
    running.signal(SIGKILL);
    ASSERT_TRUE(running.waitForEnd(10));
    EXPECT_EQ(protection::KitFolder::removeLeftovers(parent.path()), 1);
    EXPECT_FALSE(exists(runningFolder));
}

// The kit's start clears what a killed program left in the temporary directory, and keeps
// the folder of one still running.
TEST_F(ProtectionKitTest, StartRemovesTheFolderAKilledProgramLeftButNotARunningOnes) {
    lhtest::LiveProcess running({LH_KIT_PROBE, "folder", "/tmp"});
    lhtest::LiveProcess killed({LH_KIT_PROBE, "folder", "/tmp"});
    auto runningWords = probeLine(running), killedWords = probeLine(killed);
    ASSERT_EQ(runningWords.size(), 2u) << running.out;
    ASSERT_EQ(killedWords.size(), 2u) << killed.out;
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.waitForEnd(10));
    startKit();
    EXPECT_FALSE(exists(killedWords[1]));
    EXPECT_TRUE(exists(runningWords[1]));
    running.signal(SIGKILL);
    ASSERT_TRUE(running.waitForEnd(10));
    protection::KitFolder::removeLeftovers("/tmp");
}

}  // namespace
