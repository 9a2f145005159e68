#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "SessionManager.h"
#include "cocos/network/HttpAsynConnection.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/HttpClient.h"
#include "engine/network/LegacyThreadPool.h"
#include "engine/network/XMLHttpRequest.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/protection/ProtectionKit.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"
#include "ScriptApp.h"
#include "support/TestSupport.h"
#include "VellTestDoubles.h"

using lhtest::CertificateOptions;
using lhtest::LoopbackServer;
using protection::ProtectionKitTesting;

int gameMain(int, const char**) { return 0; }

using lhtest::HostChecker;
using lhtest::ReportForwarder;
using lhtest::TestPin;

namespace {

class XMLHttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = lhtest::startScriptApp(bundle, home, clock);
        ASSERT_TRUE(app);
        scheduler = app->getEngine()->getScheduler();

        sec::TrustStore::shared().reset();
        sec::TrustStore::shared().setUsesSystemAnchors(false);
        SessionManager::sharedManager()->resetForTesting();
        SessionManager::sharedManager()->setSecurityPolicyForTesting(
            std::make_shared<TestPin>(VellSecurityPolicy::sha1(pinnedId.certificate->data())));
        HttpAsynConnection::resetVellDomainForTesting();
        ProtectionKitTesting::reset();

        proxiedHttp = start("127.0.0.2", nullptr);
        proxiedHttps = start("127.0.0.3", &pinnedId);
        plainHttp = start("127.0.0.6", nullptr);
    }
    void TearDown() override {
        // Let every request still out end before the servers go.
        drive([] { return cc::network::HttpClient::getInstance()->pendingCount() == 0; }, 30.0);
        se::ScriptEngine::getInstance()->cleanup();
        cc::ApplicationManager::getInstance()->releaseAllApplications();
        HttpAsynConnection::resetVellDomainForTesting();
        ProtectionKitTesting::reset();
        SessionManager::sharedManager()->resetForTesting();
        sec::TrustStore::shared().reset();
        fnd::RunLoopTestEnvironment().reset();
    }
    std::unique_ptr<LoopbackServer> start(const std::string& host, const lhtest::TestIdentity* id) {
        auto s = std::make_unique<LoopbackServer>(host, id, 128);
        s->addStandardRoutes();
        EXPECT_TRUE(s->start());
        return s;
    }
    void startKit(bool waitForTheReport = true) {
        checker = std::make_shared<HostChecker>(std::set<std::string>{"127.0.0.2", "127.0.0.3"});
        auto configuration = makeProtectionKitConfiguration();
        setProtectionKitDelegate(configuration, forwarder);
        ASSERT_TRUE(startProtectionKit(configuration));
        HttpAsynConnection::setVellDomain(checker);
        if (waitForTheReport) {
            ASSERT_TRUE(drive([] { return SessionManager::sharedManager()->isVellSessionAvailable(); }, 10.0, false));
        }
    }
    void eval(const std::string& text) { ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str())) << text; }
    std::string str(const std::string& expression) { return lhtest::scriptString(expression); }
    // The engine thread's work while the test waits for other threads: the main queue, the
    // scheduler's queue, and the test clock moved on in 0.1 s steps once nothing else is due,
    // so that waits for a proxied session run out without wall time.
    bool drive(const std::function<bool()>& done, double wallSeconds, bool moveClock = true) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
        int idle = 0;
        while (std::chrono::steady_clock::now() < end) {
            fnd::RunLoopTestEnvironment().drain();
            scheduler->update(0.016f);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (moveClock && ++idle % 5 == 0) clock->set(clock->now() + 0.1);
        }
        return done();
    }

    lhtest::TempDir bundle{"xhr-bundle"}, home{"xhr-home"};
    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<cc::CocosApplication> app;
    std::shared_ptr<cc::Scheduler> scheduler;
    lhtest::TestIdentity pinnedId = lhtest::makeSelfSigned("pinned", CertificateOptions{{"127.0.0.3"}});
    std::shared_ptr<ReportForwarder> forwarder = std::make_shared<ReportForwarder>();
    std::shared_ptr<HostChecker> checker;
    // Declared after pinnedId and so destroyed before it, because the HTTPS server is started with
    // a pointer to that identity.
    std::unique_ptr<LoopbackServer> proxiedHttp, proxiedHttps, plainHttp;
};

TEST_F(XMLHttpRequestTest, ResponseReachesTheScriptThroughTheSchedulerQueue) {
    eval("var x = new XMLHttpRequest(); var states = []; x.onreadystatechange = function () { states.push(x.readyState); };"
         "x.open('GET', '" + plainHttp->url("/status/404") + "'); x.send();");
    // The worker finishes, but nothing reaches the script before the scheduler's update.
    for (int i = 0; i < 5000 && scheduler->queuedCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One queued callback carries the whole response, so the single update below takes readyState
    // from 1 to 4. The test calls update itself instead of drive, to be able to look at the state
    // in between.
    ASSERT_EQ(scheduler->queuedCount(), 1u);
    EXPECT_EQ(str("x.readyState"), "1");
    scheduler->update(0.016f);
    EXPECT_EQ(str("x.readyState"), "4");
    EXPECT_EQ(str("x.status"), "404");
    EXPECT_EQ(str("x.statusText"), "not found");
    EXPECT_EQ(str("x.responseText"), "status 404");
    EXPECT_EQ(str("x.errorText"), "Bad HTTP Response Code");
    EXPECT_EQ(str("x.getResponseHeader('x-status')"), "404");
    // The handler is set before open, so state 1 is recorded too. States 2 and 3 are still
    // reported one by one although they pass within one update.
    EXPECT_EQ(str("states.join()"), "1,2,3,4");
}

TEST_F(XMLHttpRequestTest, ScriptRequestsTakeTheirRoadByHost) {
    startKit();
    struct Case {
        std::string url;
        const char* method;
        const char* body;
        const char* status;
        const char* text;
    } cases[] = {
        {proxiedHttps->url("/hello"), "GET", "", "200", "hello"},
        {proxiedHttp->url("/echo"), "POST", "a=1&b=2", "200", "POST a=1&b=2"},
        {plainHttp->url("/status/201"), "GET", "", "201", "status 201"},
        {proxiedHttp->url("/redirect"), "GET", "", "302", "moved"},  // not followed through the proxy
        {plainHttp->url("/redirect"), "GET", "", "200", "hello"},    // followed on the plain session
        {plainHttp->url("/truncated"), "GET", "", "0", ""},          // transport error: onerror
    };
    eval("var results = [];");
    // The index is written into the script text, so requests may end in any order and still fill
    // their own slot.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The function wrapper gives each request its own x. With a shared var, every handler
        // would read the request created last.
        eval("(function () { var x = new XMLHttpRequest(); x.open('" + std::string(c.method) + "', '" + c.url + "');"
             "x.onload = function () { results[" + std::to_string(i) + "] = 'load ' + x.status + ' ' + x.responseText; };"
             "x.onerror = function () { results[" + std::to_string(i) + "] = 'error ' + x.status + ' ' + x.responseText; };"
             "x.send('" + c.body + "'); })();");
    }
    ASSERT_TRUE(drive([&] { return str("results.filter(function (r) { return r; }).length") == std::to_string(std::size(cases)); },
                      30.0, false));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The truncated case expects "error 0 " with a trailing space, since its text is empty.
        std::string expected = std::string(std::string(c.status) == "0" ? "error " : "load ") + c.status + " " + c.text;
        EXPECT_EQ(str("results[" + std::to_string(i) + "]"), expected) << c.url;
    }
    auto tunnel = ProtectionKitTesting::received(ProtectionKitTesting::proxyPort());
    auto bypass = ProtectionKitTesting::received(ProtectionKitTesting::bypassPort());
    // The tunnel carries the HTTPS request, and the bypass port the two plain HTTP ones, /echo and
    // /redirect. A redirect followed through the proxy would add to the bypass count.
    EXPECT_EQ(tunnel.size(), 1u);
    EXPECT_EQ(bypass.size(), 2u);
    for (const auto& line : bypass) {
        EXPECT_EQ(line.find("127.0.0.6"), std::string::npos) << line;
    }
}

TEST_F(XMLHttpRequestTest, TwoHundredRequestsEachEndExactlyOnceWhileTheProxyIsSwitched) {
    startKit(false);
    const int kRequests = 210;
    const std::string urls = "['" + proxiedHttp->url("/hello") + "', '" + proxiedHttps->url("/hello") + "', '" +
                             plainHttp->url("/hello") + "', '" + proxiedHttp->url("/slow") + "']";
    eval("var ends = []; var outcome = []; var urls = " + urls + ";"
         "function fire(i) { var x = new XMLHttpRequest(); x.open('GET', urls[i % urls.length]);"
         "  x.onloadend = function () { ends[i] = (ends[i] | 0) + 1; outcome[i] = x.status; }; x.send(); }");
    // Counts the requests that have ended, not the ends, so a request that ends twice still counts
    // once here.
    auto finished = [&] { return std::stoi(str("ends.filter(function (n) { return n; }).length")); };
    // A third before the kit has reported, a third while it is on, then off, then on new ports.
    for (int i = 0; i < kRequests; ++i) {
        eval("fire(" + std::to_string(i) + ")");
        // With 210 requests the switches come right after requests 70, 105 and 140 have been
        // fired, so earlier requests may still be under way when the proxy changes.
        if (i == kRequests / 3) drive([] { return SessionManager::sharedManager()->isVellSessionAvailable(); }, 10.0, false);
        if (i == kRequests / 2) ProtectionKitTesting::stop();
        if (i == 2 * kRequests / 3) {
            ASSERT_TRUE(ProtectionKitTesting::moveToNewPorts());
        }
        if (i % 20 == 0) drive([] { return false; }, 0.01);
    }
    // Every fourth request, 52 of the 210, asks for /slow and can be held by the server, so the
    // count could not be relied on to reach 210 before this call.
    proxiedHttp->releaseSlow();
    ASSERT_TRUE(drive([&] { return finished() == kRequests; }, 90.0)) << finished() << " of " << kRequests;
    drive([] { return false; }, 0.3);  // nothing ends twice afterwards
    // Yields the length only if each entry is exactly 1, otherwise "false". The every call skips
    // holes, but the wait above has already found 210 filled entries.
    EXPECT_EQ(str("ends.every(function (n) { return n === 1; }) && ends.length"), std::to_string(kRequests));
    // A response (the server's, or the proxy's own answer such as 503 while it goes away) or an
    // error (status 0); most reach the server.
    std::string tally = str("JSON.stringify(outcome.reduce(function (t, s) { t[s] = (t[s] | 0) + 1; return t; }, {}))");
    int answered = std::stoi(str("outcome.filter(function (s) { return s === 200; }).length"));
    int valid = std::stoi(str("outcome.filter(function (s) { return s === 0 || (s >= 100 && s < 600); }).length"));
    EXPECT_EQ(valid, kRequests) << tally;
    EXPECT_GT(answered, kRequests / 2) << tally;
}

// The engine's pool runs its tasks at utility quality: a script that sends many requests in one
// turn hands them all over before a pool thread takes the CPU from it.
TEST_F(XMLHttpRequestTest, TheEnginesPoolRunsItsTasksAtUtilityQuality) {
    auto policy = std::make_shared<std::promise<int>>();
    cc::LegacyThreadPool::getDefaultThreadPool()->pushTask([policy](int) { policy->set_value(sched_getscheduler(0)); });
    auto future = policy->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), SCHED_BATCH);
}

TEST_F(XMLHttpRequestTest, SlowRequestsHoldBackNeitherAnotherHostNorAProxiedHostsWait) {
    // 70 requests that the server holds: more than the engine's thread pool has threads. They
    // go out ten at a time, so that the server's short accept queue never drops a connection.
    eval("var slowEnds = 0; function slow() { var s = new XMLHttpRequest(); s.open('GET', '" + plainHttp->url("/slow") +
         "'); s.onloadend = function () { slowEnds++; }; s.send(); }");
    for (int batch = 1; batch <= 7; ++batch) {
        eval("for (var i = 0; i < 10; i++) slow();");
        // The count is cumulative, 10 to 70, so a batch starts only once all earlier requests are
        // held at the server.
        ASSERT_TRUE(drive([&] { return plainHttp->slowWaiting() == 10 * batch; }, 20.0, false))
            << plainHttp->slowWaiting() << " waiting, pool threads "
            << cc::LegacyThreadPool::getDefaultThreadPool()->threadCount();
    }

    // One request to another host ends while they wait.
    eval("var quick = ''; var q = new XMLHttpRequest(); q.open('GET', '" + proxiedHttp->url("/hello") +
         "'); q.onload = function () { quick = q.responseText; }; q.send();");
    // No checker is installed yet and the clock stands still, so this request shows only whether
    // the held ones block another host.
    ASSERT_TRUE(drive([&] { return str("quick") == "hello"; }, 10.0, false));

    // 60 requests to a proxied host before the kit has reported: each waits for its session
    // (2.0 s on the test clock) at the same time as the others, and all then reach the server.
    checker = std::make_shared<HostChecker>(std::set<std::string>{"127.0.0.2"});
    // The kit is never started in this test, so no session arrives and the waits below can end
    // only by the clock.
    HttpAsynConnection::setVellDomain(checker);
    const double start = clock->now();
    // The quick request has already reached this server, so only the difference is compared.
    const int before = proxiedHttp->requests();
    eval("var proxiedEnds = 0; for (var i = 0; i < 60; i++) { var p = new XMLHttpRequest(); p.open('GET', '" +
         proxiedHttp->url("/hello") + "'); p.onload = function () { proxiedEnds++; }; p.send(); }");
    SessionManager* manager = SessionManager::sharedManager();
    // Seeing all 60 waits at once, with the clock still, proves that they overlap. Only the next
    // line lets time run.
    ASSERT_TRUE(drive([&] { return manager->waitsRunning() == 60; }, 10.0, false));
    ASSERT_TRUE(drive([&] { return manager->waitsRunning() == 0; }, 30.0));
    const double handedOverWithin = clock->now() - start;
    EXPECT_GE(handedOverWithin, 2.0);
    // Waits taken one after another would need 60 times 2.0 s, or 120 s. The upper bound leaves
    // room for three clock steps of 0.1 s.
    EXPECT_LE(handedOverWithin, 2.3);
    ASSERT_TRUE(drive([&] { return proxiedHttp->requests() - before == 60; }, 10.0, false));
    ASSERT_TRUE(drive([&] { return str("proxiedEnds") == "60"; }, 10.0, false));

    // Still zero, so all 70 slow requests were held throughout and the results above did not
    // depend on one of them ending.
    EXPECT_EQ(str("slowEnds"), "0");
    plainHttp->releaseSlow();
    ASSERT_TRUE(drive([&] { return str("slowEnds") == "70"; }, 30.0, false));
}

}  // namespace
