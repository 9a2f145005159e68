#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

#include "SessionManager.h"
#include "cocos/network/HttpAsynConnection.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/protection/ProtectionKit.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "VellTestDoubles.h"

using lhtest::CertificateOptions;
using lhtest::LoopbackServer;
using protection::ProtectionKitTesting;

using lhtest::HostChecker;
using lhtest::ReportForwarder;
using lhtest::TestPin;

namespace {

// The members build on one another in declaration order: the authority must exist before it issues
// a certificate, and strangerWithPin copies both stranger and pinned. Moving one of them up would
// make it read an object not yet built.
struct Identities {
    lhtest::TestIdentity ca = lhtest::makeCertificateAuthority("Connection Test CA");
    // Names the address that the trusted server listens on, so both the chain and the host check
    // can pass once the authority is an anchor.
    lhtest::TestIdentity trusted = lhtest::issueCertificate(ca, "trusted", CertificateOptions{{"127.0.0.2"}});
    // Pinned: self-signed, expired and made for another address.
    lhtest::TestIdentity pinned = lhtest::makeSelfSigned("pinned", CertificateOptions{{"127.0.0.99"}, false, -30, -1});
    lhtest::TestIdentity stranger = lhtest::makeSelfSigned("stranger", CertificateOptions{{"127.0.0.5"}});
    // The server still proves itself with the stranger's own key and certificate; the pinned one
    // only follows in the chain. It shows that a pin must match the certificate the server
    // presents as its own, not just any in the chain.
    lhtest::TestIdentity strangerWithPin = [this] {
        lhtest::TestIdentity id = stranger;
        id.chainPEM = stranger.certPEM + pinned.certPEM;  // the public pinned certificate appended
        return id;
    }();
};

class HttpAsynConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ids = new Identities(); }
    void SetUp() override {
        fnd::RunLoopTestEnvironment().reset();
        fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
        fnd::LogSink::startCapture();
        fnd::LogSink::clearCaptured();
        sec::TrustStore::shared().reset();
        sec::TrustStore::shared().setUsesSystemAnchors(false);
        sec::TrustStore::shared().addAnchorCertificate(ids->ca.certificate);
        SessionManager::sharedManager()->resetForTesting();
        SessionManager::sharedManager()->setSecurityPolicyForTesting(
            std::make_shared<TestPin>(VellSecurityPolicy::sha1(ids->pinned.certificate->data())));
        HttpAsynConnection::resetVellDomainForTesting();
        ProtectionKitTesting::reset();

        plain = start("127.0.0.2", nullptr);
        trusted = start("127.0.0.2", &ids->trusted);
        pinned = start("127.0.0.3", &ids->pinned);
        untrusted = start("127.0.0.4", &ids->stranger);
        appended = start("127.0.0.5", &ids->strangerWithPin);
    }
    void TearDown() override {
        HttpAsynConnection::resetVellDomainForTesting();
        ProtectionKitTesting::reset();
        SessionManager::sharedManager()->resetForTesting();
        sec::TrustStore::shared().reset();
    }
    std::unique_ptr<LoopbackServer> start(const std::string& host, const lhtest::TestIdentity* id) {
        auto s = std::make_unique<LoopbackServer>(host, id);
        s->addStandardRoutes();
        EXPECT_TRUE(s->start());
        return s;
    }
    void startKit(std::set<std::string> proxiedHosts) {
        checker = std::make_shared<HostChecker>(std::move(proxiedHosts));
        auto configuration = makeProtectionKitConfiguration();
        setProtectionKitDelegate(configuration, forwarder);
        ASSERT_TRUE(startProtectionKit(configuration));
        HttpAsynConnection::setVellDomain(checker);
        fnd::RunLoopTestEnvironment().drain();  // the kit's report
        ASSERT_TRUE(SessionManager::sharedManager()->isVellSessionAvailable());
    }

    // Runs one request as the engine does: started on a worker thread that then waits for
    // the finish flag by running its own run loop, while the main thread serves the main queue.
    std::shared_ptr<HttpAsynConnection> run(const std::string& url, const std::function<void()>& whileRunning = nullptr) {
        auto connection = std::make_shared<HttpAsynConnection>();
        connection->setSrcURL(url);
        net::URLRequest request;
        request.url = url;
        request.timeoutInterval = 10;
        request.cachePolicy = net::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
        // Written by the worker and read by the main thread, hence atomic.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            connection->startRequest(request);
            while (!connection->finish()) fnd::RunLoop::current().runUntil([&] { return connection->finish(); }, 1.0);
            done = true;
            // Comes after the flag is set, so that the main loop wakes, tests its condition again
            // and finds it true instead of sleeping on.
            fnd::RunLoop::main().wakeUp();
        });
        // Called on the main thread with the request already under way or about to start; a
        // callback that needs it further along has to wait for that itself.
        if (whileRunning) whileRunning();
        // The limit lies well above the request's own timeout of 10 seconds, so a stuck request
        // ends with its error before this wait gives up.
        fnd::RunLoop::main().runUntil([&] { return done.load(); }, 30.0);
        // The worker uses locals of this function by reference, so it must have ended before they
        // go out of scope.
        worker.join();
        return connection;
    }

    static Identities* ids;
    std::shared_ptr<ReportForwarder> forwarder = std::make_shared<ReportForwarder>();
    std::shared_ptr<HostChecker> checker;
    std::unique_ptr<LoopbackServer> plain, trusted, pinned, untrusted, appended;
};
Identities* HttpAsynConnectionTest::ids = nullptr;

TEST_F(HttpAsynConnectionTest, EveryResponseFieldIsFilledAndOnlyTwoHundredsAreGood) {
    // The good range is tested at both ends, 200 and 299, and 304 shows that a redirection code
    // without a body counts as bad. A 204 has an empty body and is still good.
    struct Case {
        int status;
        const char* statusString;
        const char* body;
        bool badResponse;
    } cases[] = {
        {200, "OK", "status 200", false},          {204, "no content", "", false},
        {299, "success", "status 299", false},     {304, "not modified", "", true},
        {404, "not found", "status 404", true},    {500, "internal server error", "status 500", true},
    };
    for (const auto& c : cases) {
        auto conn = run(plain->url("/status/" + std::to_string(c.status)));
        ASSERT_TRUE(conn->finish());
        // A bad status is not a transport failure: connError stays empty and the code, headers and
        // body are filled in as usual, while responseError carries the status.
        EXPECT_FALSE(conn->connError()) << c.status;
        EXPECT_EQ(conn->responseCode(), c.status);
        EXPECT_EQ(conn->statusString(), c.statusString);
        EXPECT_EQ(conn->responseData(), c.body);
        EXPECT_EQ(conn->responseHeader()["X-Status"], std::to_string(c.status));
        if (c.badResponse) {
            ASSERT_TRUE(conn->responseError()) << c.status;
            EXPECT_EQ(conn->responseError()->domain, "CCBackendDomain");
            EXPECT_EQ(conn->responseError()->code, c.status);
            EXPECT_EQ(conn->responseError()->localizedDescription, "Bad HTTP Response Code");
        } else {
            EXPECT_FALSE(conn->responseError()) << c.status;
        }
        EXPECT_EQ(conn->session(), net::URLSession::sharedSession());
    }
}

TEST_F(HttpAsynConnectionTest, WithoutACheckerNoHostIsProxiedAndNothingIsAsked) {
    // The kit runs and reports, but no checker was registered.
    auto configuration = makeProtectionKitConfiguration();
    setProtectionKitDelegate(configuration, forwarder);
    ASSERT_TRUE(startProtectionKit(configuration));
    fnd::RunLoopTestEnvironment().drain();
    uint64_t checksBefore = SessionManager::sharedManager()->availabilityChecks();
    auto conn = run(plain->url("/hello"));
    EXPECT_EQ(conn->responseData(), "hello");
    EXPECT_EQ(conn->session(), net::URLSession::sharedSession());
    EXPECT_EQ(SessionManager::sharedManager()->availabilityChecks(), checksBefore);
    EXPECT_TRUE(ProtectionKitTesting::received(ProtectionKitTesting::bypassPort()).empty());
}

TEST_F(HttpAsynConnectionTest, ProxiedHostsGoThroughTheKitAndOthersGoStraight) {
    startKit({"127.0.0.3", "127.0.0.2"});
    uint64_t checksBefore = SessionManager::sharedManager()->availabilityChecks();
    auto viaProxy = run(pinned->url("/hello"));
    EXPECT_FALSE(viaProxy->connError());
    EXPECT_EQ(viaProxy->responseData(), "hello");
    EXPECT_EQ(viaProxy->session(), SessionManager::sharedManager()->vellSession());
    // For HTTPS the proxy is asked for a tunnel, so it sees just the host and port and not the
    // path /hello.
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::proxyPort()),
              std::vector<std::string>{"CONNECT 127.0.0.3:" + std::to_string(pinned->port()) + " HTTP/1.1"});
    EXPECT_GT(SessionManager::sharedManager()->availabilityChecks(), checksBefore);

    auto plainHttpViaBypass = run(plain->url("/hello"));
    EXPECT_EQ(plainHttpViaBypass->responseData(), "hello");
    // Plain HTTP needs no tunnel: it arrives at the bypass port with the full URL in its request
    // line.
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::bypassPort()),
              std::vector<std::string>{"GET " + plain->url("/hello") + " HTTP/1.1"});

    // Not named by the checker: straight to the server, on the plain session.
    auto other = start("127.0.0.6", nullptr);
    auto straight = run(other->url("/hello"));
    EXPECT_EQ(straight->responseData(), "hello");
    EXPECT_EQ(straight->session(), net::URLSession::sharedSession());
    // One question for each of the three requests, including the one for the host that the checker
    // doesn't name.
    EXPECT_EQ(checker->asked.load(), 3);
    // Still the single entry of the earlier plain request, so the straight one did not pass
    // through the kit.
    EXPECT_EQ(ProtectionKitTesting::received(ProtectionKitTesting::bypassPort()).size(), 1u);
}

TEST_F(HttpAsynConnectionTest, ThroughTheProxyThePinOrTheTrustStoreDecides) {
    // All four HTTPS hosts are named, so each case goes through the proxied session and its
    // certificate decision.
    startKit({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
    struct Case {
        const char* name;
        LoopbackServer* server;
        bool accepted;
    } cases[] = {
        {"pinned, though expired and for another address", pinned.get(), true},
        {"issued by a trusted authority", trusted.get(), true},
        {"neither pinned nor trusted", untrusted.get(), false},
        {"pinned certificate appended to a chain of its own", appended.get(), false},
    };
    for (const auto& c : cases) {
        auto conn = run(c.server->url("/hello"));
        EXPECT_EQ(conn->session(), SessionManager::sharedManager()->vellSession()) << c.name;
        if (c.accepted) {
            EXPECT_FALSE(conn->connError()) << c.name;
            EXPECT_EQ(conn->responseData(), "hello") << c.name;
        } else {
            ASSERT_TRUE(conn->connError()) << c.name;
            // A refused certificate ends the request during the handshake, before any HTTP is
            // exchanged, which is why the response code stays 0.
            EXPECT_EQ(conn->connError()->code, net::NSURLErrorServerCertificateUntrusted) << c.name;
            EXPECT_EQ(conn->responseCode(), 0) << c.name;
        }
    }
    // The sslFile the engine sets changes nothing.
    auto conn = std::make_shared<HttpAsynConnection>();
    conn->setSslFile(std::string("cacert"));
    EXPECT_EQ(conn->sslFile(), "cacert");
}

TEST_F(HttpAsynConnectionTest, RedirectEndsAsABadResponseThroughTheProxyAndIsFollowedOtherwise) {
    startKit({"127.0.0.3"});
    auto proxied = run(pinned->url("/redirect"));
    // The proxied session hands back the 302 itself with its body. It is an HTTP answer, so there
    // is no transport error, but 302 lies outside 200 to 299 and becomes a responseError.
    EXPECT_FALSE(proxied->connError());
    EXPECT_EQ(proxied->responseCode(), 302);
    EXPECT_EQ(proxied->responseData(), "moved");
    ASSERT_TRUE(proxied->responseError());
    EXPECT_EQ(proxied->responseError()->code, 302);

    auto straight = run(trusted->url("/redirect"));
    EXPECT_EQ(straight->responseCode(), 200);
    EXPECT_EQ(straight->responseData(), "hello");
    EXPECT_FALSE(straight->responseError());
}

TEST_F(HttpAsynConnectionTest, ServerClosingMidResponseAndProxyDyingMidRequestEndAsTransportErrors) {
    // Run before the kit starts, so the broken connection is the server's doing and no proxy is
    // involved.
    auto truncated = run(plain->url("/truncated"));
    ASSERT_TRUE(truncated->connError());
    EXPECT_EQ(truncated->connError()->code, net::NSURLErrorNetworkConnectionLost);
    // The part of the body that did arrive is not handed out along with the error.
    EXPECT_TRUE(truncated->responseData().empty());

    startKit({"127.0.0.2"});
    auto dying = run(plain->url("/slow"), [&] {
        // Once the request waits at the server, the proxy dies.
        fnd::RunLoop::main().runUntil([&] { return plain->slowWaiting() == 1; }, 10.0);
        // Waiting for the server to hold the request makes sure the proxy is cut in the middle of
        // it. Killed earlier, it would fail the connection attempt instead, which is a different
        // error.
        ProtectionKitTesting::killProxy();
    });
    ASSERT_TRUE(dying->connError());
    EXPECT_EQ(dying->connError()->code, net::NSURLErrorNetworkConnectionLost);
}

}  // namespace

namespace {
// Established TCP connections on this machine whose far end is 127.0.0.1:port (read from the
// kernel's table: the connections this process holds open to the kit's proxy).
// Established connections of this process to the port on 127.0.0.1 (other test programs
// running beside this one may hold connections to a port of the same number).
int connectionsTo(int port) {
    // Socket inodes of this process. A descriptor's link reads like "socket:[12345]": the text
    // before the number is 8 characters long and the closing bracket adds one, so from 14
    // characters substr(8, 5) takes "12345".
    std::set<std::string> ours;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor may be closed between being listed and being read; the error code then
        // makes the loop skip it.
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) ours.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
        // The fields are separated by blanks and the inode is the tenth, so the ones between have
        // to be read even though they aren't used.
        fields >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 01 is an established connection, so sockets already closing are not counted.
        // Matching the far address takes the client's end alone; the proxy's end of the same
        // connection has this port as its local address.
        if (rem == remote && state == "01" && ours.count(inode)) ++count;
    }
    return count;
}
}  // namespace

// At the end of the program the proxied sessions close what they hold through the kit's
// proxy, kept-alive tunnels included, before the kit ends its proxies.
TEST_F(HttpAsynConnectionTest, ClosingForExitEndsTheTunnelsKeptAliveThroughTheProxy) {
    startKit({"127.0.0.3"});
    auto first = run(pinned->url("/hello"));
    ASSERT_EQ(first->responseData(), "hello");
    // Read while the proxy is running, so that the counts before and after closing look at the
    // same port.
    const int port = ProtectionKitTesting::proxyPort();
    EXPECT_EQ(connectionsTo(port), 1);  // the tunnel is kept for the next request

    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(SessionManager::sharedManager()->closeSessionsForExit(2.0));
    // Far below the 2 seconds allowed, so the idle tunnel has to be closed actively; a close that
    // merely waited out its limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    EXPECT_EQ(connectionsTo(port), 0);
    // Closing for exit is final: the proxied session is invalidated as well as emptied of its
    // connections.
    EXPECT_TRUE(SessionManager::sharedManager()->vellSession()->isInvalidated());
}
