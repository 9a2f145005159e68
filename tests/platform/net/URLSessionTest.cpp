#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/kits/protection/StartedProxy.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "support/TestSupport.h"

using lhtest::CertificateOptions;
using lhtest::LoopbackServer;

namespace {

struct Result {
    std::string data;
    std::optional<net::HTTPURLResponse> response;
    std::optional<net::NSError> error;
    bool onSessionQueue = false;
};

Result fetch(const std::shared_ptr<net::URLSession>& session, const net::URLRequest& request) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    auto queue = session->delegateQueue();
    session
        ->dataTaskWithRequest(request,
                              [promise, queue](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                               const std::optional<net::NSError>& error) {
                                  promise->set_value(Result{data, response, error, queue->isCurrent()});
                              })
        ->resume();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << request.url;
    return future.get();
}

Result fetch(const std::shared_ptr<net::URLSession>& session, const std::string& url) {
    net::URLRequest r;
    r.url = url;
    r.timeoutInterval = 10;
    return fetch(session, r);
}

std::shared_ptr<net::URLSession> plainSession(std::shared_ptr<net::URLSessionDelegate> delegate = nullptr) {
    return net::URLSession::sessionWithConfiguration(net::URLSessionConfiguration::defaultSessionConfiguration(),
                                                     std::move(delegate));
}

// Records what the session asked and answers as told.
class ScriptedDelegate : public net::URLSessionDelegate {
public:
    std::atomic<int> challenges{0};
    std::atomic<int> redirects{0};
    std::atomic<bool> calledOnSessionQueue{true};
    std::atomic<bool> invalid{false};
    net::URLSessionAuthChallengeDisposition answer = net::URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    bool follow = false;
    std::mutex m;
    std::vector<std::string> chainSubjects;
    std::string challengeHost;

    void didReceiveChallenge(net::URLSession& session, const net::URLAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override {
        challenges++;
        if (!session.delegateQueue()->isCurrent()) calledOnSessionQueue = false;
        {
            std::lock_guard<std::mutex> lock(m);
            chainSubjects.clear();
            for (const auto& c : challenge.protectionSpace.serverTrust->certificates()) chainSubjects.push_back(c->subjectSummary());
            challengeHost = challenge.protectionSpace.host;
        }
        completion(answer, net::URLCredential::credentialForTrust(challenge.protectionSpace.serverTrust));
    }
    void willPerformHTTPRedirection(net::URLSession& session, net::URLSessionTask&, const net::HTTPURLResponse& response,
                                    const net::URLRequest& newRequest, RedirectCompletion completion) override {
        redirects++;
        if (!session.delegateQueue()->isCurrent()) calledOnSessionQueue = false;
        completion(follow ? std::optional<net::URLRequest>(newRequest) : std::nullopt);
    }
    void didBecomeInvalid(net::URLSession&) override { invalid = true; }
};

class URLSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca = new lhtest::TestIdentity(lhtest::makeCertificateAuthority("Session Test CA"));
        trusted = new lhtest::TestIdentity(lhtest::issueCertificate(*ca, "trusted", CertificateOptions{{"127.0.0.2"}}));
        selfSigned = new lhtest::TestIdentity(lhtest::makeSelfSigned("self", CertificateOptions{{"127.0.0.3"}}));
    }
    void SetUp() override {
        sec::TrustStore::shared().reset();
        sec::TrustStore::shared().setUsesSystemAnchors(false);
        sec::TrustStore::shared().addAnchorCertificate(ca->certificate);
        http = std::make_unique<LoopbackServer>("127.0.0.2");
        http->addStandardRoutes();
        ASSERT_TRUE(http->start());
        https = std::make_unique<LoopbackServer>("127.0.0.2", trusted);
        https->addStandardRoutes();
        ASSERT_TRUE(https->start());
        untrusted = std::make_unique<LoopbackServer>("127.0.0.3", selfSigned);
        untrusted->addStandardRoutes();
        ASSERT_TRUE(untrusted->start());
    }
    void TearDown() override { sec::TrustStore::shared().reset(); }

    static lhtest::TestIdentity* ca;
    static lhtest::TestIdentity* trusted;
    static lhtest::TestIdentity* selfSigned;
    std::unique_ptr<LoopbackServer> http, https, untrusted;
};
lhtest::TestIdentity* URLSessionTest::ca = nullptr;
lhtest::TestIdentity* URLSessionTest::trusted = nullptr;
lhtest::TestIdentity* URLSessionTest::selfSigned = nullptr;

TEST_F(URLSessionTest, AnswersArriveWithStatusHeadersAndBodyOnTheSessionsQueue) {
    auto session = plainSession();
    struct Case {
        std::string url;
        int64_t status;
        std::string body;
    } cases[] = {
        {http->url("/hello"), 200, "hello"},
        {http->url("/status/404"), 404, "status 404"},
        {http->url("/status/500"), 500, "status 500"},
        {https->url("/status/204"), 204, ""},
        {https->url("/hello"), 200, "hello"},
    };
    for (const auto& c : cases) {
        Result r = fetch(session, c.url);
        ASSERT_FALSE(r.error) << c.url << " " << r.error->code << " " << r.error->localizedDescription;
        ASSERT_TRUE(r.response) << c.url;
        EXPECT_EQ(r.response->statusCode, c.status) << c.url;
        EXPECT_EQ(r.data, c.body) << c.url;
        EXPECT_TRUE(r.onSessionQueue) << c.url;
        if (c.status == 404) {
            EXPECT_EQ(r.response->allHeaderFields["x-status"], "404");
        }
    }
}

TEST_F(URLSessionTest, MethodsAndBodiesReachTheServer) {
    auto session = plainSession();
    struct Case {
        const char* method;
        const char* body;
        const char* answer;
    } cases[] = {{"GET", "", "GET "}, {"POST", "a=1", "POST a=1"}, {"PUT", "x", "PUT x"}, {"POST", "", "POST "}};
    for (const auto& c : cases) {
        net::URLRequest r;
        r.url = http->url("/echo");
        r.httpMethod = c.method;
        r.httpBody = c.body;
        Result res = fetch(session, r);
        ASSERT_TRUE(res.response) << c.method;
        EXPECT_EQ(res.data, c.answer);
    }
}

TEST_F(URLSessionTest, TransportFailuresEndAsTheMatchingErrors) {
    auto session = plainSession();
    int closedPort = lhtest::closedLoopbackPort();
    struct Case {
        std::string url;
        int64_t code;
    } cases[] = {
        {http->url("/truncated"), net::NSURLErrorNetworkConnectionLost},
        {"http://127.0.0.2:" + std::to_string(closedPort) + "/", net::NSURLErrorCannotConnectToHost},
        {untrusted->url("/hello"), net::NSURLErrorServerCertificateUntrusted},
        {"ftp://127.0.0.2/", net::NSURLErrorUnsupportedURL},
    };
    for (const auto& c : cases) {
        Result r = fetch(session, c.url);
        ASSERT_TRUE(r.error) << c.url;
        EXPECT_EQ(r.error->domain, net::NSURLErrorDomain);
        EXPECT_EQ(r.error->code, c.code) << c.url << " " << r.error->localizedDescription;
        EXPECT_FALSE(r.response);
        EXPECT_TRUE(r.data.empty());
    }
}

// A task with a read limit stops reading once it has that many bytes and completes as a
// response with them (a body that would break off later included); a shorter body is whole.
TEST_F(URLSessionTest, BodyReadLimitStopsReadingAndCompletesAsAResponse) {
    auto session = plainSession();
    struct Case {
        std::string url;
        std::string method, body;
        size_t limit;
        int64_t status;
        std::string read;
    } cases[] = {
        {http->url("/hello"), "GET", "", 3, 200, "hel"},
        {http->url("/status/404"), "GET", "", 3, 404, "sta"},
        {https->url("/hello"), "GET", "", 3, 200, "hel"},
        {http->url("/hello"), "GET", "", 5, 200, "hello"},
        {http->url("/hello"), "GET", "", 10, 200, "hello"},
        {http->url("/truncated"), "GET", "", 3, 200, "012"},
        {http->url("/echo"), "POST", std::string(size_t(4) << 20, 'x'), 3, 200, "POS"},
    };
    for (const auto& c : cases) {
        net::URLRequest r;
        r.url = c.url;
        r.httpMethod = c.method;
        r.httpBody = c.body;
        r.timeoutInterval = 10;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto task = session->dataTaskWithRequest(r, [promise](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                                              const std::optional<net::NSError>& error) {
            promise->set_value(Result{data, response, error, false});
        });
        task->setBodyReadLimit(c.limit);
        task->resume();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.url;
        Result res = future.get();
        ASSERT_FALSE(res.error) << c.url << " " << res.error->localizedDescription;
        ASSERT_TRUE(res.response) << c.url;
        EXPECT_EQ(res.response->statusCode, c.status) << c.url;
        EXPECT_EQ(res.data, c.read) << c.url << " " << c.limit;
    }
}

TEST_F(URLSessionTest, ServerThatAnswersForAnotherNameIsRefusedByTheOrdinaryEvaluation) {
    // Bound to 127.0.0.4, presenting the certificate for 127.0.0.2.
    LoopbackServer wrongName("127.0.0.4", trusted);
    wrongName.addStandardRoutes();
    ASSERT_TRUE(wrongName.start());
    Result r = fetch(plainSession(), wrongName.url("/hello"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, net::NSURLErrorServerCertificateUntrusted);
}

TEST_F(URLSessionTest, RequestTimesOut) {
    auto session = plainSession();
    net::URLRequest r;
    r.url = http->url("/slow");
    r.timeoutInterval = 0.3;
    Result res = fetch(session, r);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->code, net::NSURLErrorTimedOut);
}

TEST_F(URLSessionTest, DelegateDecidesServerTrustOnTheSessionsQueueWithThePresentedChain) {
    struct Case {
        net::URLSessionAuthChallengeDisposition answer;
        LoopbackServer* server;
        bool ok;
    } cases[] = {
        {net::URLSessionAuthChallengeDisposition::UseCredential, untrusted.get(), true},
        {net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, untrusted.get(), false},
        {net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, https.get(), true},
        {net::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, https.get(), false},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<ScriptedDelegate>();
        delegate->answer = c.answer;
        auto session = plainSession(delegate);
        Result r = fetch(session, c.server->url("/hello"));
        EXPECT_EQ(!r.error, c.ok) << static_cast<int>(c.answer);
        EXPECT_EQ(delegate->challenges.load(), 1);
        EXPECT_TRUE(delegate->calledOnSessionQueue.load());
        std::lock_guard<std::mutex> lock(delegate->m);
        ASSERT_EQ(delegate->chainSubjects.size(), 1u);
        EXPECT_EQ(delegate->challengeHost, c.server->host());
        session->finishTasksAndInvalidate();
    }
}

TEST_F(URLSessionTest, RedirectsAreFollowedUnlessTheDelegateDeclines) {
    Result followed = fetch(plainSession(), http->url("/redirect"));
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(followed.data, "hello");
    EXPECT_EQ(followed.response->url, http->url("/hello"));

    auto declining = std::make_shared<ScriptedDelegate>();
    Result declined = fetch(plainSession(declining), http->url("/redirect"));
    ASSERT_TRUE(declined.response);
    EXPECT_EQ(declined.response->statusCode, 302);
    EXPECT_EQ(declined.data, "moved");
    EXPECT_EQ(declining->redirects.load(), 1);
    EXPECT_TRUE(declining->calledOnSessionQueue.load());

    auto following = std::make_shared<ScriptedDelegate>();
    following->follow = true;
    Result asked = fetch(plainSession(following), https->url("/redirect"));
    ASSERT_TRUE(asked.response);
    EXPECT_EQ(asked.response->statusCode, 200);
    EXPECT_EQ(following->redirects.load(), 1);
}

TEST_F(URLSessionTest, EachSessionKeepsItsOwnConnections) {
    auto a = plainSession(), b = plainSession();
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(a, http->url("/hello")).error);
    EXPECT_EQ(a->connectionsOpened(), 1u);  // one kept-alive connection, reused
    ASSERT_FALSE(fetch(b, http->url("/hello")).error);
    EXPECT_EQ(b->connectionsOpened(), 1u);  // not a's connection
    EXPECT_EQ(a->connectionsOpened(), 1u);
}

TEST_F(URLSessionTest, EnvironmentProxySettingsNeverApply) {
    int deadPort = lhtest::closedLoopbackPort();
    std::string dead = "http://127.0.0.1:" + std::to_string(deadPort);
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) setenv(var, dead.c_str(), 1);
    Result plain = fetch(plainSession(), http->url("/hello"));
    Result secure = fetch(plainSession(), https->url("/hello"));
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(var);
    EXPECT_FALSE(plain.error);
    EXPECT_FALSE(secure.error);
}

TEST_F(URLSessionTest, ProxyDictionarySendsHttpsThroughATunnelAndHttpToTheOtherPort) {
    lhtest::TempDir dir("proxy");
    auto tunnelProxy = lhtest::startedProxy(dir.path());
    auto httpProxy = lhtest::startedProxy(dir.path());
    ASSERT_TRUE(tunnelProxy && httpProxy);
    net::URLSessionConfiguration config;
    config.connectionProxyDictionary = fnd::Dictionary{
        {net::kCFNetworkProxiesHTTPSEnable, true},
        {net::kCFNetworkProxiesHTTPSProxy, "127.0.0.1"},
        {net::kCFNetworkProxiesHTTPSPort, int64_t{tunnelProxy->port()}},
        {net::kCFNetworkProxiesHTTPEnable, true},
        {net::kCFNetworkProxiesHTTPProxy, "127.0.0.1"},
        {net::kCFNetworkProxiesHTTPPort, int64_t{httpProxy->port()}},
    };
    auto session = net::URLSession::sessionWithConfiguration(config);
    Result secure = fetch(session, https->url("/hello"));
    Result plain = fetch(session, http->url("/hello"));
    ASSERT_FALSE(secure.error) << secure.error->localizedDescription;
    ASSERT_FALSE(plain.error) << plain.error->localizedDescription;
    EXPECT_EQ(secure.data, "hello");
    EXPECT_EQ(plain.data, "hello");
    std::string host = "127.0.0.2:";
    EXPECT_EQ(tunnelProxy->requestLines(),
              std::vector<std::string>{"CONNECT " + host + std::to_string(https->port()) + " HTTP/1.1"});
    EXPECT_EQ(httpProxy->requestLines(), std::vector<std::string>{"GET " + http->url("/hello") + " HTTP/1.1"});
}

TEST_F(URLSessionTest, FinishTasksAndInvalidateLetsRunningTasksEndAndRefusesNewOnes) {
    auto delegate = std::make_shared<ScriptedDelegate>();
    auto session = plainSession(delegate);
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    net::URLRequest r;
    r.url = http->url("/slow");
    session
        ->dataTaskWithRequest(r, [promise](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                           const std::optional<net::NSError>& error) {
            promise->set_value(Result{data, response, error, false});
        })
        ->resume();
    for (int i = 0; i < 2000 && http->slowWaiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(http->slowWaiting(), 1);
    session->finishTasksAndInvalidate();
    EXPECT_TRUE(session->isInvalidated());
    Result refused = fetch(session, http->url("/hello"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, net::NSURLErrorCancelled);
    EXPECT_FALSE(delegate->invalid.load());
    http->releaseSlow();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Result slow = future.get();
    EXPECT_FALSE(slow.error);
    EXPECT_EQ(slow.data, "slow");
    for (int i = 0; i < 2000 && !delegate->invalid.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(delegate->invalid.load());
    EXPECT_EQ(session->runningTaskCount(), 0u);
}

TEST_F(URLSessionTest, DownloadTaskHandsOverAFileHoldingTheBody) {
    auto session = plainSession();
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    net::URLRequest r;
    r.url = http->url("/hello");
    session
        ->downloadTaskWithRequest(r, [promise](const std::string& location, const std::optional<net::HTTPURLResponse>& response,
                                               const std::optional<net::NSError>& error) {
            promise->set_value(error || !response ? std::string("error") : lhtest::readFile(location));
        })
        ->resume();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), "hello");
}

TEST(URLValuesTest, HostOfURL) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {{"https://hall.test:8443/a?b", "hall.test"}, {"http://127.0.0.2/", "127.0.0.2"}, {"http://[::1]:80/", "::1"},
                 {"not a url", ""}, {"", ""}, {"/relative/path", ""}};
    for (const auto& c : cases) EXPECT_EQ(net::hostOfURL(c.url), c.host) << c.url;
}

}  // namespace
