/*
 * Runs net::URLSession against servers on loopback addresses and checks what reaches the
 * completion handler, the delegate, the server and the log. The fixture starts a plain, a
 * CA-signed and a self-signed server for each test, with the test CA as the anchor. fetch() turns
 * the callback interface into a blocking call by way of a promise, while ScriptedDelegate answers
 * challenges and redirects for the session. Some later tests look at the process itself, its open
 * sockets and its descriptor limit, so what other sessions in the process hold open matters to
 * them.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/kits/protection/StartedProxy.h"
#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "support/CleanPlatform.h"
#include "support/TestSupport.h"

using lhtest::CertificateOptions;
using lhtest::LoopbackServer;

namespace {

struct Result {
    std::string data;
    std::optional<net::HTTPURLResponse> response;
    std::optional<net::NSError> error;
    // Filled in by fetch(), from inside the handler. Tests that start their own task pass false
    // and do not check it.
    bool onSessionQueue = false;
    int policy = -1;  // the scheduling policy of the thread the handler ran on
};

// Starts the request and blocks until its handler has run. The promise is shared with the handler,
// so it stays alive for as long as the handler does. A late answer is reported by EXPECT, since
// ASSERT cannot be used in a function that returns a value, and get() then goes on waiting.
Result fetch(const std::shared_ptr<net::URLSession>& session, const net::URLRequest& request) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // Taken before the task starts, so that the handler can ask the queue whether it is the one
    // running it.
    auto queue = session->delegateQueue();
    session
        ->dataTaskWithRequest(request,
                              [promise, queue](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                               const std::optional<net::NSError>& error) {
                                  promise->set_value(Result{data, response, error, queue->isCurrent(), sched_getscheduler(0)});
                              })
        ->resume();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << request.url;
    return future.get();
}

Result fetch(const std::shared_ptr<net::URLSession>& session, const std::string& url) {
    net::URLRequest r;
    r.url = url;
    // Shorter than the 20 seconds fetch() waits, so a request that hangs normally ends as a
    // timeout error from the session and not as a failed wait.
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
    // The counters and flags are atomic because the session's callbacks write them while the test
    // thread reads them.
    std::atomic<int> challenges{0};
    std::atomic<int> redirects{0};
    std::atomic<bool> calledOnSessionQueue{true};
    std::atomic<bool> invalid{false};
    // Plain fields, as is follow below: a test sets them before it starts a request and leaves
    // them alone afterwards.
    net::URLSessionAuthChallengeDisposition answer = net::URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    bool follow = false;
    // Guards the two fields below, which a challenge rewrites and the test thread reads.
    std::mutex m;
    std::vector<std::string> chainSubjects;
    std::string challengeHost;

    void didReceiveChallenge(net::URLSession& session, const net::URLAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override {
        challenges++;
        // The flag starts as true and is only ever cleared, so one call on another queue is enough
        // to fail the test, whatever calls follow.
        if (!session.delegateQueue()->isCurrent()) calledOnSessionQueue = false;
        {
            std::lock_guard<std::mutex> lock(m);
            chainSubjects.clear();
            for (const auto& c : challenge.protectionSpace.serverTrust->certificates()) chainSubjects.push_back(c->subjectSummary());
            challengeHost = challenge.protectionSpace.host;
        }
        // The completion comes last, when the record is written, since the request can go on from
        // here. The credential is passed with every disposition; answer alone decides whether it
        // counts.
        completion(answer, net::URLCredential::credentialForTrust(challenge.protectionSpace.serverTrust));
    }
    void willPerformHTTPRedirection(net::URLSession& session, net::URLSessionTask&, const net::HTTPURLResponse& response,
                                    const net::URLRequest& newRequest, RedirectCompletion completion) override {
        redirects++;
        if (!session.delegateQueue()->isCurrent()) calledOnSessionQueue = false;
        // An empty optional declines the redirect, and the 302 itself becomes the answer. Handing
        // newRequest back follows it.
        completion(follow ? std::optional<net::URLRequest>(newRequest) : std::nullopt);
    }
    void didBecomeInvalid(net::URLSession&) override { invalid = true; }
};

class URLSessionTest : public ::testing::Test {
protected:
    // The identities are made once for the suite, as the servers of every test can share them. The
    // certificates name the address their server listens on; selfSigned is not issued by the CA,
    // so adding the CA as an anchor does not make it acceptable.
    static void SetUpTestSuite() {
        ca = new lhtest::TestIdentity(lhtest::makeCertificateAuthority("Session Test CA"));
        trusted = new lhtest::TestIdentity(lhtest::issueCertificate(*ca, "trusted", CertificateOptions{{"127.0.0.2"}}));
        selfSigned = new lhtest::TestIdentity(lhtest::makeSelfSigned("self", CertificateOptions{{"127.0.0.3"}}));
    }
    void SetUp() override {
        sec::TrustStore::shared().reset();
        // Leaves the test CA, added next, as the anchor, so the outcome does not depend on the
        // certificates installed on the machine. The reset has to come first, or it would undo
        // both settings.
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

// An HTTP status such as 404 or 500 is an answer and not an error: the handler gets a response,
// the body and no error. A 204 arrives with an empty body.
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
        // The error is dereferenced only when the assertion fails, which is when there is one.
        ASSERT_FALSE(r.error) << c.url << " " << r.error->code << " " << r.error->localizedDescription;
        ASSERT_TRUE(r.response) << c.url;
        EXPECT_EQ(r.response->statusCode, c.status) << c.url;
        EXPECT_EQ(r.data, c.body) << c.url;
        EXPECT_TRUE(r.onSessionQueue) << c.url;
        // The session's own queue is of utility quality, so an answer never preempts the thread
        // that is running when it arrives.
        EXPECT_EQ(r.policy, SCHED_BATCH) << c.url;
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
    // The echo route answers with the method, a space and the body, so a request without a body
    // comes back as "GET " or "POST " with the space at the end.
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

// Each failure has its own code, and none of them leaves a half answer behind. The truncated route
// sends 10 of the 1000 bytes it promised, yet the handler gets no response and no data, just the
// lost connection.
TEST_F(URLSessionTest, TransportFailuresEndAsTheMatchingErrors) {
    auto session = plainSession();
    // A loopback port nobody listens on, so the connection is refused at once and the case does
    // not wait for a timeout.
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
    // With a limit of 3, "hello" is cut to "hel"; limits of 5 and 10 both give the whole word. The
    // truncated route has sent its first bytes, "012" among them, before it breaks off, so with
    // the limit reached it counts as a response. The 4 MiB echo shows that a large request body
    // and a long answer do not change this: it yields "POS".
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
        // Set between creating the task and resuming it, so the limit is in place before any byte
        // can arrive.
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

// The certificate comes from the anchored CA, so the name is the one thing wrong with it. The
// error code is the same as for an unknown issuer.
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
    // The slow route is not released in this test, so no answer can come before the 0.3 seconds
    // are over.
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
    // The delegate's word wins in both directions: UseCredential lets the self-signed server
    // through, and Cancel refuses the one the CA vouches for. Default handling gives each server
    // the result it would have without a delegate. A fresh session per case makes sure there is a
    // new handshake, and with it exactly one challenge, as a kept connection would not ask again.
    for (const auto& c : cases) {
        auto delegate = std::make_shared<ScriptedDelegate>();
        delegate->answer = c.answer;
        auto session = plainSession(delegate);
        Result r = fetch(session, c.server->url("/hello"));
        EXPECT_EQ(!r.error, c.ok) << static_cast<int>(c.answer);
        EXPECT_EQ(delegate->challenges.load(), 1);
        EXPECT_TRUE(delegate->calledOnSessionQueue.load());
        // The lock pairs with the one in didReceiveChallenge, which writes these fields while the
        // session runs.
        std::lock_guard<std::mutex> lock(delegate->m);
        ASSERT_EQ(delegate->chainSubjects.size(), 1u);
        // The challenge names the host alone, without the server's port.
        EXPECT_EQ(delegate->challengeHost, c.server->host());
        session->finishTasksAndInvalidate();
    }
}

TEST_F(URLSessionTest, RedirectsAreFollowedUnlessTheDelegateDeclines) {
    Result followed = fetch(plainSession(), http->url("/redirect"));
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(followed.data, "hello");
    // After a redirect the response carries the address that finally answered, not the one that
    // was asked for.
    EXPECT_EQ(followed.response->url, http->url("/hello"));

    // follow is false unless set, so this delegate declines.
    auto declining = std::make_shared<ScriptedDelegate>();
    Result declined = fetch(plainSession(declining), http->url("/redirect"));
    ASSERT_TRUE(declined.response);
    EXPECT_EQ(declined.response->statusCode, 302);
    // The body of the 302 is delivered too, as with any other response.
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
    // fetch() waits for each answer, so the connection is idle again when the next request looks
    // for one.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(a, http->url("/hello")).error);
    EXPECT_EQ(a->connectionsOpened(), 1u);  // one kept-alive connection, reused
    ASSERT_FALSE(fetch(b, http->url("/hello")).error);
    EXPECT_EQ(b->connectionsOpened(), 1u);  // not a's connection
    // Checked once more after the other session's request, which must not have gone through this
    // session either.
    EXPECT_EQ(a->connectionsOpened(), 1u);
}

// The proxy named in the variables is a closed port, so a session that heeded them would fail to
// connect. Both sessions are made and used while the variables are set.
TEST_F(URLSessionTest, EnvironmentProxySettingsNeverApply) {
    int deadPort = lhtest::closedLoopbackPort();
    std::string dead = "http://127.0.0.1:" + std::to_string(deadPort);
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) setenv(var, dead.c_str(), 1);
    Result plain = fetch(plainSession(), http->url("/hello"));
    Result secure = fetch(plainSession(), https->url("/hello"));
    // Removed before the results are checked, so that other tests in the process do not run with
    // them.
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(var);
    EXPECT_FALSE(plain.error);
    EXPECT_FALSE(secure.error);
}

TEST_F(URLSessionTest, ProxyDictionarySendsHttpsThroughATunnelAndHttpToTheOtherPort) {
    lhtest::TempDir dir("proxy");
    // Two proxies, so that the request lines each one recorded tell which way a request went.
    auto tunnelProxy = lhtest::startedProxy(dir.path());
    auto httpProxy = lhtest::startedProxy(dir.path());
    // startedProxy() gives null when no port would do, and the ports are read just below.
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
    // The whole list is compared, so the tunnel proxy saw one CONNECT and nothing of the plain
    // request. Inside the tunnel the traffic is encrypted, and the proxy learns just the host and
    // port.
    EXPECT_EQ(tunnelProxy->requestLines(),
              std::vector<std::string>{"CONNECT " + host + std::to_string(https->port()) + " HTTP/1.1"});
    // A plain request names the full URL in its first line, since the proxy has to know where to
    // send it.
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
    // Waits up to about two seconds for the server to hold the request. Invalidating sooner could
    // meet a task that had not reached the server yet.
    for (int i = 0; i < 2000 && http->slowWaiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(http->slowWaiting(), 1);
    session->finishTasksAndInvalidate();
    EXPECT_TRUE(session->isInvalidated());
    // A refused task still calls its handler, with the cancelled error, so a caller waiting for an
    // answer is not left hanging.
    Result refused = fetch(session, http->url("/hello"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, net::NSURLErrorCancelled);
    // The delegate must not be told while the slow request is still running.
    EXPECT_FALSE(delegate->invalid.load());
    http->releaseSlow();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Result slow = future.get();
    EXPECT_FALSE(slow.error);
    EXPECT_EQ(slow.data, "slow");
    // The delegate's call can come a little after the handler's, so it is polled for and not
    // expected at once.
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
            // The file is read inside the handler, so the test does not rely on it staying there
            // after the handler returns.
            promise->set_value(error || !response ? std::string("error") : lhtest::readFile(location));
        })
        ->resume();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), "hello");
}

// Text without a host, be it empty, a bare path or no URL at all, gives an empty string and no
// failure. The brackets of an IPv6 address are not kept.
TEST(URLValuesTest, HostOfURL) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {{"https://hall.test:8443/a?b", "hall.test"}, {"http://127.0.0.2/", "127.0.0.2"}, {"http://[::1]:80/", "::1"},
                 {"not a url", ""}, {"", ""}, {"/relative/path", ""}};
    for (const auto& c : cases) EXPECT_EQ(net::hostOfURL(c.url), c.host) << c.url;
}


// ---- the session frames and routes every request itself ----

namespace frames {

// Every header field the server received, one "name: value" line each, then the body.
void addHeadersRoute(LoopbackServer& server) {
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
        std::string text;
        // Fields are written as the server holds them, repeated ones included, so a test can see a
        // field that was sent twice.
        for (const auto& [name, value] : req.headers) text += name + ": " + value + "\n";
        res.set_content(text + "body=" + req.body, "text/plain");
    };
    server.server().Get("/headers", answer);
    server.server().Post("/headers", answer);
    server.server().Get("/second", [](const httplib::Request&, httplib::Response& res) { res.set_content("second", "text/plain"); });
    // No test asks for this route. It exists so that a request hidden in a body would get an
    // answer that can be told apart.
    server.server().Get("/smuggled", [](const httplib::Request&, httplib::Response& res) { res.set_content("smuggled", "text/plain"); });
}

// The newline ends the match: "Content-Length: 3" is not found in "Content-Length: 30".
bool received(const std::string& echo, const std::string& line) { return echo.find(line + "\n") != std::string::npos; }

// The server's view of a field value: cpp-httplib decodes %XX escapes in the values it reads.
std::string asTheServerReadsIt(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // An escape needs two more characters, so the index is checked before they are read. The
        // casts are there because isxdigit is undefined for negative char values. "Big%20Hall"
        // becomes "Big Hall", while a lone "%" or "%zz" is copied as it is.
        if (value[i] == '%' && i + 2 < value.size() + 0 && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace frames

TEST_F(URLSessionTest, ARequestsFramingAndRoutingFieldsAreTheSessionsOwn) {
    LoopbackServer server("127.0.0.2");
    frames::addHeadersRoute(server);
    ASSERT_TRUE(server.start());
    fnd::LogSink::startCapture();
    // One session serves all the cases, so a request that left stray bytes on the connection would
    // spoil the one after it.
    auto session = plainSession();
    // Each reserved field with a value the session would never send itself.
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Length", "0"},   {"Transfer-Encoding", "chunked"}, {"Host", "evil.test"},
        {"Connection", "close"},   {"Keep-Alive", "timeout=99"},     {"Proxy-Connection", "keep-alive"},
        {"TE", "trailers"},        {"Trailer", "X-After"},           {"Upgrade", "websocket"},
        {"Expect", "100-continue"}, {"content-length", "1"},         {"HOST", "evil.test"},
    };
    // The body is itself a complete request. Had the caller's "Content-Length: 0" been sent, the
    // server would take the body for a second request on the same connection.
    const std::string smuggle = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        net::URLRequest r;
        r.url = server.url("/headers");
        r.httpMethod = "POST";
        r.httpBody = smuggle;
        r.timeoutInterval = 10;
        r.allHTTPHeaderFields = {{c.name, c.value}, {"X-Kept", "yes"}};
        const int before = server.requests();
        Result res = fetch(session, r);
        ASSERT_FALSE(res.error) << c.name << " " << res.error->localizedDescription;
        // The comparison heeds letter case and the value, so the session's own Content-Length,
        // with the true length, does not count as the caller's "0" or "1".
        EXPECT_FALSE(frames::received(res.data, std::string(c.name) + ": " + c.value)) << c.name << "\n" << res.data;
        EXPECT_TRUE(frames::received(res.data, "X-Kept: yes")) << c.name;
        EXPECT_NE(res.data.find("body=" + smuggle), std::string::npos) << c.name << ": the body is one body";
        EXPECT_TRUE(fnd::LogSink::contains(std::string("the request's header field \"") + c.name + "\" is the session's own"))
            << c.name;
        // The next request on the same connection gets its own answer.
        Result next = fetch(session, server.url("/second"));
        // Had the body been read as a request, the answer to it would stand first in line and
        // arrive here as "smuggled". The count below would also be off: two requests were made, so
        // two have to be served.
        EXPECT_EQ(next.data, "second") << c.name;
        EXPECT_EQ(server.requests() - before, 2) << c.name;
    }
    // The session's own framing still holds: the length of the body it sends.
    net::URLRequest r;
    r.url = server.url("/headers");
    r.httpMethod = "POST";
    r.httpBody = "abc";
    EXPECT_TRUE(frames::received(fetch(session, r).data, "Content-Length: 3"));
}

// A bad field is dropped whole and not cleaned up. With "1\r\nX-Injected: yes" as its value,
// X-Test would reach the server as two fields if the line break were sent. The other fields of the
// request, X-Kept here, still go out.
TEST_F(URLSessionTest, FieldsThatCannotGoOnTheWireAsOneFieldAreDropped) {
    LoopbackServer server("127.0.0.2");
    frames::addHeadersRoute(server);
    ASSERT_TRUE(server.start());
    fnd::LogSink::startCapture();
    struct Case {
        std::string name, value;
    } cases[] = {
        {"X-Test", "1\r\nX-Injected: yes"}, {"X-Test", "1\nX-Injected: yes"}, {"X Test", "1"},
        {"X-Test:X-Injected", "yes"},       {"", "yes"},                     {std::string("X-Test\0", 7), "1"},
    };
    auto session = plainSession();
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        net::URLRequest r;
        r.url = server.url("/headers");
        r.timeoutInterval = 10;
        r.allHTTPHeaderFields = {{c.name, c.value}, {"X-Kept", "yes"}};
        Result res = fetch(session, r);
        ASSERT_FALSE(res.error) << c.name;
        // Looks for the bare name, so neither a field of its own nor a value that mentions it gets
        // by.
        EXPECT_EQ(res.data.find("X-Injected"), std::string::npos) << c.name << "\n" << res.data;
        EXPECT_EQ(res.data.find("X Test"), std::string::npos) << c.name;
        EXPECT_TRUE(frames::received(res.data, "X-Kept: yes")) << c.name;
        EXPECT_TRUE(fnd::LogSink::contains("a request header field that is not a valid name and value is not sent")) << c.name;
    }
}

TEST_F(URLSessionTest, EveryRequestCarriesTheAppsUserAgentUnlessItSetsItsOwn) {
    LoopbackServer server("127.0.0.2");
    frames::addHeadersRoute(server);
    ASSERT_TRUE(server.start());
    lhtest::TempDir bundle("ua-bundle");
    struct Case {
        const char* name;
        fnd::Dictionary info;
        std::string agent;
    } cases[] = {
        {"name and version", {{"CFBundleName", "Lanternhall-mobile"}, {"CFBundleShortVersionString", "1.0.0"}},
         "Lanternhall-mobile/1.0.0 CFNetwork/1496.0.7 Darwin/23.5.0"},
        {"build version first", {{"CFBundleName", "Hall"}, {"CFBundleVersion", "207"}, {"CFBundleShortVersionString", "1.0"}},
         "Hall/207 CFNetwork/1496.0.7 Darwin/23.5.0"},
        {"executable when there is no name", {{"CFBundleExecutable", "HallApp"}, {"CFBundleVersion", "3"}},
         "HallApp/3 CFNetwork/1496.0.7 Darwin/23.5.0"},
        {"characters a product cannot hold are escaped", {{"CFBundleName", "Big Hall/\xE7\x81\xAF"}, {"CFBundleVersion", "1 b"}},
         "Big%20Hall%2F%E7%81%AF/1%20b CFNetwork/1496.0.7 Darwin/23.5.0"},
    };
    for (const auto& c : cases) {
        // The order matters: the property list is written, the bundle path set, and the bundle
        // then reloaded so that it takes up the new values.
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(c.info));
        fnd::Environment::setBundlePath(bundle.path());
        fnd::Bundle::mainBundle().reload();
        // CFBundleVersion is preferred to the short version, and the executable's name stands in
        // for a missing bundle name. In "Big Hall/" the slash has to be escaped as well, since a
        // slash divides the product from its version.
        EXPECT_EQ(net::defaultUserAgent(), c.agent) << c.name;
        Result plain = fetch(plainSession(), server.url("/headers"));
        // The server shows the value with its escapes decoded, so the expected text is decoded the
        // same way before the two are compared.
        const std::string line = "User-Agent: " + frames::asTheServerReadsIt(c.agent);
        EXPECT_TRUE(frames::received(plain.data, line)) << c.name << "\n" << plain.data;
        Result shared = fetch(net::URLSession::sharedSession(), server.url("/headers"));
        EXPECT_TRUE(frames::received(shared.data, line)) << c.name;
    }
    // Without a name in the bundle: the program's.
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{}));
    fnd::Bundle::mainBundle().reload();
    // Without a bundle version the slash is left out too.
    EXPECT_EQ(net::defaultUserAgent(), std::string(program_invocation_short_name) + " CFNetwork/1496.0.7 Darwin/23.5.0");
    // A request's own User-Agent, in any letter case, is the only one sent.
    net::URLRequest own;
    own.url = server.url("/headers");
    own.allHTTPHeaderFields = {{"user-agent", "Mine/2"}};
    Result mine = fetch(plainSession(), own);
    EXPECT_TRUE(frames::received(mine.data, "user-agent: Mine/2") || frames::received(mine.data, "User-Agent: Mine/2")) << mine.data;
    // Finding no trace of the default shows that the caller's field replaced it and was not sent
    // beside it.
    EXPECT_EQ(mine.data.find("CFNetwork"), std::string::npos) << mine.data;
}

// ---- connections kept, and given back ----

namespace conns {

// Loopback listeners that answer every request "OK" and then leave the connection open for
// as long as they live, all served by one thread.
class OpenLeavingServers {
public:
    // Opening stops at the first port that fails, so there can be fewer listeners than asked for;
    // a caller compares ports().size() with its count. The thread starts last, because it reads
    // the listener list without a lock.
    explicit OpenLeavingServers(int count) {
        for (int i = 0; i < count; ++i) {
            int port = 0;
            int fd = lhtest::listenOnLoopback("127.0.0.5", 16, port);
            if (fd < 0) break;
            listeners_.push_back(fd);
            ports_.push_back(port);
        }
        if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~OpenLeavingServers() {
        // One byte in the pipe wakes poll() at once, without waiting for its one-second timeout.
        if (stop_[1] >= 0) [[maybe_unused]] auto n = write(stop_[1], "x", 1);
        // The descriptors are closed after the join, when the thread can no longer poll or read
        // them.
        thread_.join();
        for (int fd : listeners_) close(fd);
        for (int fd : accepted_) close(fd);
        close(stop_[0]);
        close(stop_[1]);
    }
    const std::vector<int>& ports() const { return ports_; }
    int answered() const { return answered_.load(); }

private:
    void serve() {
        for (;;) {
            // Built anew each round because connections come and go. The index tells what an entry
            // is: 0 is the stop pipe, then come the listeners, then the accepted connections. With
            // 500 listeners, entries 1 to 500 are listeners and 501 onwards are connections.
            std::vector<pollfd> fds;
            fds.push_back({stop_[0], POLLIN, 0});
            for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
            for (int fd : accepted_) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 1000) < 0) return;
            if (fds[0].revents) return;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (i <= listeners_.size()) {
                    int c = accept(fds[i].fd, nullptr, nullptr);
                    // Adding to the list is fine while the loop runs, as it walks the copy in fds.
                    // The new connection is polled from the next round on.
                    if (c >= 0) accepted_.push_back(c);
                    continue;
                }
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // The client closed the connection or it failed. It leaves the list as it is
                // closed, so that its number, which the system may hand out again, is not polled
                // or closed a second time.
                if (n <= 0) {
                    close(fds[i].fd);
                    std::erase(accepted_, fds[i].fd);
                    continue;
                }
                // The stated length lets the client finish the answer while the connection stays
                // open. Each read that brings bytes is answered as one request, without parsing
                // it, which suits small requests sent one at a time. The write leaves out the
                // literal's closing zero byte.
                static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
                [[maybe_unused]] auto w = write(fds[i].fd, kAnswer, sizeof kAnswer - 1);
                answered_.fetch_add(1);
            }
        }
    }
    std::vector<int> listeners_, ports_, accepted_;
    int stop_[2] = {-1, -1};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// Open sockets of this process connected to one of the ports at the address (the client side
// only), by inode, so that sockets which were open before a test's own requests can be left out.
std::set<ino_t> clientSocketsTo(const char* address, const std::vector<int>& ports) {
    std::set<ino_t> found;
    in_addr want{};
    inet_pton(AF_INET, address, &want);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Fails for files, pipes and listening sockets, which have no peer, and so leaves just
        // connected sockets.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (peer.sin_addr.s_addr != want.s_addr) continue;
        // Server and client share this process, and both ends of a connection show up here. On the
        // client's end the peer port is one of the listening ports; on the server's end it is the
        // port the client was given. ntohs is needed because the address holds the port in network
        // byte order.
        if (std::find(ports.begin(), ports.end(), ntohs(peer.sin_port)) == ports.end()) continue;
        struct stat st {};
        // Descriptor numbers are used again after a close, while the inode stays with one socket
        // for as long as it is open.
        if (fstat(fd, &st) == 0) found.insert(st.st_ino);
    }
    return found;
}

}  // namespace conns

TEST_F(URLSessionTest, TheTestsResetLeavesTheSharedSessionWithoutConnectionsOrTasks) {
    auto shared = net::URLSession::sharedSession();
    const std::vector<int> port{http->port()};
    Result first = fetch(shared, http->url("/hello"));
    ASSERT_EQ(first.data, "hello");
    ASSERT_EQ(conns::clientSocketsTo("127.0.0.2", port).size(), 1u);  // kept alive for the next request
    std::promise<std::optional<net::NSError>> ended;
    net::URLRequest slow;
    slow.url = http->url("/slow");
    slow.timeoutInterval = 30;
    shared
        ->dataTaskWithRequest(slow, [&](const std::string&, const std::optional<net::HTTPURLResponse>&,
                                        const std::optional<net::NSError>& error) { ended.set_value(error); })
        ->resume();
    // The reset must meet a task that is really running, so the server has to hold the request
    // first.
    for (int i = 0; i < 5000 && http->slowWaiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(http->slowWaiting(), 1);
    // Read before the reset, to compare with the count after the next request.
    const size_t opened = shared->connectionsOpened();

    lhtest::resetPlatform();
    // The running task ended as cancelled, and no connection is left, by the time the reset returns.
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::optional<net::NSError> error = future.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, net::NSURLErrorCancelled);
    // Looked at right after the reset, without polling: the connections must be closed by then,
    // both the idle one and the one the slow request used.
    EXPECT_TRUE(conns::clientSocketsTo("127.0.0.2", port).empty());
    http->releaseSlow();

    // The session goes on as a new one: the next request opens a connection and is answered.
    Result after = fetch(shared, http->url("/hello"));
    EXPECT_EQ(after.data, "hello");
    EXPECT_FALSE(after.error.has_value());
    // Exactly one more: the old connection is gone, and the count goes on from its earlier value.
    EXPECT_EQ(shared->connectionsOpened(), opened + 1);
}

TEST_F(URLSessionTest, ManyOriginsThatLeaveConnectionsOpenGiveTheirDescriptorsBackOnceAnswered) {
    constexpr int kOrigins = 500;
    constexpr int kKept = 64;  // the session's bound on idle connections
    conns::OpenLeavingServers servers(kOrigins);
    ASSERT_EQ(servers.ports().size(), static_cast<size_t>(kOrigins));
    // A connection an earlier session still holds to a port that one of these origins now
    // listens on is not this session's.
    const std::set<ino_t> before = conns::clientSocketsTo("127.0.0.5", servers.ports());
    auto session = plainSession();
    std::atomic<int> ok{0}, done{0};
    for (int port : servers.ports()) {
        net::URLRequest r;
        r.url = "http://127.0.0.5:" + std::to_string(port) + "/ageswiv.txt";
        r.timeoutInterval = 30;
        session
            ->dataTaskWithRequest(r, [&](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                         const std::optional<net::NSError>& error) {
                // ok is raised before done, so once done has reached the full number ok is final
                // as well.
                if (!error && response && data == "OK") ok++;
                done++;
            })
            ->resume();
    }
    // All at once: every origin has its request before any answer is read back here.
    for (int i = 0; i < 30000 && done.load() < kOrigins; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(done.load(), kOrigins);
    EXPECT_EQ(ok.load(), kOrigins);
    // Every origin has a port of its own, so no two of the requests can share a connection.
    EXPECT_EQ(session->connectionsOpened(), static_cast<size_t>(kOrigins));
    std::set<ino_t> kept = conns::clientSocketsTo("127.0.0.5", servers.ports());
    // Leaves out sockets that were open before this session made a request. What remains is held
    // by this session, and of its 500 connections at most 64 may still be open.
    std::erase_if(kept, [&](ino_t ino) { return before.count(ino) > 0; });
    EXPECT_LE(kept.size(), static_cast<size_t>(kKept));
    // Kept connections are reused: a second round to the last origins opens none.
    size_t opened = session->connectionsOpened();
    int reused = 0;
    // The last eight origins are taken because their connections are among the latest to be used,
    // which a bound on idle ones is expected to spare.
    for (size_t i = servers.ports().size() - 8; i < servers.ports().size(); ++i) {
        Result r = fetch(session, "http://127.0.0.5:" + std::to_string(servers.ports()[i]) + "/again");
        if (!r.error && r.data == "OK") ++reused;
    }
    EXPECT_EQ(reused, 8);
    EXPECT_EQ(session->connectionsOpened(), opened);
}

TEST_F(URLSessionTest, ABatchAfterABatchReusesEveryKeptAliveConnection) {
    constexpr int kInFlight = 64;
    // A handler blocks its thread until the round is full, and a kept-alive connection also
    // occupies one between requests. With fewer than 64 threads a round could never fill.
    LoopbackServer server("127.0.0.2", nullptr, 2 * kInFlight);
    // Each round's requests are held until all of them have arrived: all are in flight at once.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    server.server().Get("/round", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        // Requests 0 to 63 belong to round 0 and wait until 64 have arrived; request 64 opens
        // round 1 and waits for 128. Each round thus has a mark of its own, whatever has arrived
        // before.
        const int round = arrived++ / kInFlight;
        cv.notify_all();
        // Waiting gives up the lock, which lets the other handlers count themselves in. The time
        // limit keeps a round that never fills from blocking the server for good.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= (round + 1) * kInFlight; });
        res.set_content("round", "text/plain");
    });
    ASSERT_TRUE(server.start());
    auto session = plainSession();
    // The handlers refer to the counters on this frame, so the batch waits for them to finish
    // before it returns.
    auto batch = [&] {
        std::atomic<int> ok{0}, done{0};
        net::URLRequest r;
        r.url = server.url("/round");
        r.timeoutInterval = 30;
        for (int i = 0; i < kInFlight; ++i) {
            session
                ->dataTaskWithRequest(r, [&](const std::string& data, const std::optional<net::HTTPURLResponse>&,
                                             const std::optional<net::NSError>& error) {
                    if (!error && data == "round") ok++;
                    done++;
                })
                ->resume();
        }
        for (int i = 0; i < 30000 && done.load() < kInFlight; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ok.load();
    };
    ASSERT_EQ(batch(), kInFlight);
    EXPECT_EQ(session->connectionsOpened(), static_cast<size_t>(kInFlight));
    // Three more rounds of 64 have to get by with the 64 connections of the first, though all of a
    // round's requests run at once.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(batch(), kInFlight) << round;
    EXPECT_EQ(session->connectionsOpened(), static_cast<size_t>(kInFlight));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(arrived, 4 * kInFlight);
}

TEST_F(URLSessionTest, ARequestThatCannotGetASocketEndsAsATransportErrorWithALogLine) {
    LoopbackServer other("127.0.0.2");
    other.addStandardRoutes();
    ASSERT_TRUE(other.start());
    auto session = plainSession();
    ASSERT_FALSE(fetch(session, http->url("/hello")).error);  // the session's thread and its handles exist
    fnd::LogSink::startCapture();
    fnd::LogSink::clearCaptured();
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    net::URLRequest r;
    r.url = other.url("/hello");  // a new connection
    r.timeoutInterval = 10;
    // Created while descriptors can still be had; the task is resumed after the limit is lowered,
    // so the missing socket is the thing it runs into.
    auto task = session->dataTaskWithRequest(
        r, [promise](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                     const std::optional<net::NSError>& error) { promise->set_value(Result{data, response, error, false}); });
    // No descriptor left for the process: the lowest free number becomes the limit.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free number, so everything below it is in use. The limit is one
    // above the highest number allowed: if the lowest free one is 40, a limit of 40 leaves 0 to
    // 39, all taken, and the next socket fails.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit none = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the saved value can be set
    // again without privileges.
    none.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    task->resume();
    bool ready = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Restored before anything is asserted, since an assertion that fails returns at once and
    // would leave the rest of the process without descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(ready);
    Result res = future.get();
    ASSERT_TRUE(res.error);
    // For the caller this looks like a host that cannot be reached; the log line checked next is
    // what names the real cause.
    EXPECT_EQ(res.error->code, net::NSURLErrorCannotConnectToHost);
    EXPECT_TRUE(fnd::LogSink::contains("URLSession: no socket for a connection to 127.0.0.2: Too many open files"))
        << ::testing::PrintToString(fnd::LogSink::captured());
    // With descriptors again, the session goes on.
    EXPECT_FALSE(fetch(session, other.url("/hello")).error);
}

}  // namespace
