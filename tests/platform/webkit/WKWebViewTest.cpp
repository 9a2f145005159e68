// The web view stand-in on the real engine: loads, policy decisions, failures, panels, the
// end of the web content process, script evaluation, media and window settings. Pages are
// HTML text or come from a loopback server.

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/MemoryInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "platform/net/LoopbackServer.h"
#include "platform/webkit/EngineCookies.h"
#include "platform/webkit/GameConfiguration.h"
#include "support/Process.h"
#include "support/RealTime.h"
#include "webkit/WKWebView.h"

using lhtest::waitFor;

namespace {

// Records what the web view tells its delegates, with the thread each call came on.
class Recorder : public wk::WKNavigationDelegate, public wk::WKUIDelegate {
public:
    // Names of the calls in the order they came. Tests compare the whole list where order matters,
    // count one name where it does not, and clear it between steps.
    std::vector<std::string> events;
    // One entry for each policy question, the refused ones too. Clearing events does not empty it,
    // so later steps look at back().
    std::vector<wk::WKNavigationAction> actions;
    // Both failure calls add here; the name in events tells which of the two it was.
    std::vector<net::NSError> errors;
    std::vector<wk::WKNavigationAction> newWindows;
    // Once true it stays true, so one check at the end of a test covers all calls before it.
    bool offMainThread = false;
    // What to answer: by default every navigation is allowed.
    std::function<wk::WKNavigationActionPolicy(const wk::WKNavigationAction&)> policy;
    // Panels: kept for the test to answer (when keepPanels), else answered at once.
    bool keepPanels = false;
    // Empty as long as no panel waits. A test sets these back to nullptr before it asks for
    // another panel of the same kind; otherwise its wait would end at once on the old handler.
    std::function<void()> pendingAlert;
    std::function<void(bool)> pendingConfirm;
    std::function<void(std::optional<std::string>)> pendingPrompt;
    std::string panelMessage;
    // Kept optional, so that a missing default text differs from an empty one.
    std::optional<std::string> promptDefault;

    // Each delegate method passes through here first, which is how the thread check reaches all of
    // them.
    void note(const std::string& e) {
        if (!fnd::RunLoop::isMainThread()) offMainThread = true;
        events.push_back(e);
    }
    int count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }

    // The action is stored before the answer is given, and the answer is given before this
    // returns, so a navigation never waits on the recorder.
    void decidePolicyForNavigationAction(wk::WKWebView&, const wk::WKNavigationAction& a, PolicyDecisionHandler h) override {
        note("policy");
        actions.push_back(a);
        h(policy ? policy(a) : wk::WKNavigationActionPolicy::Allow);
    }
    void didStartProvisionalNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) override { note("start"); }
    void didReceiveServerRedirectForProvisionalNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) override {
        note("redirect");
    }
    void didCommitNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) override { note("commit"); }
    void didFinishNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) override { note("finish"); }
    void didFailNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&, const net::NSError& e) override {
        note("fail");
        errors.push_back(e);
    }
    void didFailProvisionalNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&, const net::NSError& e) override {
        note("failProvisional");
        errors.push_back(e);
    }
    void webViewWebContentProcessDidTerminate(wk::WKWebView&) override { note("terminated"); }

    // Returning null means no window opens. The request is only noted, so tests can tell that the
    // page got as far as asking.
    std::shared_ptr<wk::WKWebView> createWebViewWithConfiguration(wk::WKWebView&, std::shared_ptr<wk::WKWebViewConfiguration>,
                                                                  const wk::WKNavigationAction& a, const wk::WKWindowFeatures&) override {
        note("newWindow");
        newWindows.push_back(a);
        return nullptr;
    }
    void runJavaScriptAlertPanelWithMessage(wk::WKWebView&, const std::string& m, const wk::WKFrameInfo&,
                                            std::function<void()> done) override {
        note("alert");
        panelMessage = m;
        if (keepPanels) pendingAlert = std::move(done);
        else done();
    }
    void runJavaScriptConfirmPanelWithMessage(wk::WKWebView&, const std::string& m, const wk::WKFrameInfo&,
                                              std::function<void(bool)> done) override {
        note("confirm");
        panelMessage = m;
        if (keepPanels) pendingConfirm = std::move(done);
        else done(true);
    }
    // Answered at once it gives back the default text, as a person would who accepts it unchanged.
    void runJavaScriptTextInputPanelWithPrompt(wk::WKWebView&, const std::string& p, const std::optional<std::string>& d,
                                               const wk::WKFrameInfo&, std::function<void(std::optional<std::string>)> done) override {
        note("prompt");
        panelMessage = p;
        promptDefault = d;
        if (keepPanels) pendingPrompt = std::move(done);
        else done(d);
    }
};

using lhtest::gameConfiguration;

net::URLRequest request(const std::string& url) {
    net::URLRequest r;
    r.url = url;
    return r;
}

// The home of this test program: the engine keeps its website data there.
const lhtest::TempDir& programHome() {
    // Made at the first call and shared by the tests after it. It is never deleted, so the path
    // stays good until the process ends.
    static lhtest::TempDir* home = new lhtest::TempDir("webkit-home");
    return *home;
}

class WKWebViewTest : public ::testing::Test {
protected:
    // Puts back what the process shares between tests: home, memory limit, run loop, log and
    // display flag. The home is the same folder for all tests of the fixture, so the website data
    // is removed too; a cookie left by one test would otherwise be counted by the next. The
    // recorder is new, so counts start at zero.
    void SetUp() override {
        fnd::Environment::setHomePath(programHome().path());
        fnd::MemoryInfo::setWebContentLimit(0);
        fnd::RunLoopTestEnvironment().reset();
        // Pages run in processes of their own and in real time, so the loop needs a clock that
        // goes on by itself, not one that a test moves.
        fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
        fnd::LogSink::startCapture(false);
        wk::WKWebView::setDisplayUnavailableForTesting(false);
        wk::WKWebView::removeAllWebsiteDataForTesting();
        recorder = std::make_shared<Recorder>();
    }
    void TearDown() override {
        // The view goes while the recorder is still there, and before the display flag and the
        // limit are put back.
        webView.reset();
        wk::WKWebView::setDisplayUnavailableForTesting(false);
        fnd::MemoryInfo::setWebContentLimit(0);
    }
    // EXPECT and not ASSERT, since an ASSERT cannot leave a function that returns a value; callers
    // check the result themselves. The delegates are set before any load, so the first policy
    // question is already recorded.
    std::shared_ptr<wk::WKWebView> make(std::shared_ptr<wk::WKWebViewConfiguration> c = gameConfiguration()) {
        auto v = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 320, 480), c);
        EXPECT_TRUE(v) << "no web view: is there a display?";
        if (v) {
            v->setNavigationDelegate(recorder);
            v->setUIDelegate(recorder);
        }
        return v;
    }
    // Loads the text and waits for its finish.
    void loadPage(const std::string& html, const std::optional<std::string>& base = std::string("http://127.0.0.1/")) {
        // Counted before the load, so the finish of an earlier page does not end the wait. A
        // failed ASSERT leaves this helper only; the test that called it goes on.
        int before = recorder->count("finish");
        webView->loadHTMLStringBaseURL(html, base);
        ASSERT_TRUE(waitFor([&] { return recorder->count("finish") > before; })) << html;
    }
    // The script's value as JSON text, or "error:" and the message.
    std::string eval(const std::string& script) {
        // Makes the asynchronous answer a plain return value by running the main loop until the
        // callback has come. An error gives its domain, as in "error:WKErrorDomain", and a missing
        // value gives "none".
        bool done = false;
        std::string out;
        webView->evaluateJavaScript(script, [&](const std::optional<fnd::Value>& v, const std::optional<net::NSError>& e) {
            done = true;
            out = e ? "error:" + e->domain : (v ? fnd::toJSON(*v) : "none");
        });
        EXPECT_TRUE(waitFor([&] { return done; })) << script;
        return out;
    }

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<wk::WKWebView> webView;
};

TEST_F(WKWebViewTest, HtmlLoadsStartCommitAndFinishOnTheMainThreadAndScriptsAnswerValues) {
    webView = make();
    ASSERT_TRUE(webView);
    loadPage("<html><head><title>T</title></head><body>page</body></html>");
    // Comparing the whole list also shows that nothing came twice and no failure came between.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy", "start", "commit", "finish"}));
    EXPECT_FALSE(recorder->offMainThread);
    EXPECT_EQ(webView->URL().value_or(""), "http://127.0.0.1/");
    // The title has its own wait: it may reach the view later than the finish.
    EXPECT_TRUE(waitFor([&] { return webView->title() == "T"; }, 5));

    struct Case {
        std::string script, json;
    };
    // undefined and null both arrive as no value. A thrown error and a text that does not parse
    // give the same domain. The window size is the frame that make() gives, 320 x 480.
    const Case cases[] = {
        {"1 + 2", "3"},
        {"0.5", "0.5"},
        {"'a\"b'", "\"a\\\"b\""},
        {"true", "true"},
        {"({k: [1, 'x']})", R"({"k":[1,"x"]})"},
        {"undefined", "none"},
        {"null", "none"},
        {"document.body.textContent", "\"page\""},
        {"window.innerWidth + 'x' + window.innerHeight", "\"320x480\""},
        {"throw new Error('boom')", "error:WKErrorDomain"},
        {"this is not script", "error:WKErrorDomain"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.json) << c.script;

    webView->setFrame(ui::CGRectMake(0, 0, 200, 100));
    // The new size reaches the page's process some time after setFrame returns, so the script is
    // asked again until it answers 200x100.
    ASSERT_TRUE(waitFor([&] { return eval("window.innerWidth + 'x' + window.innerHeight") == "\"200x100\""; }, 5));
}

TEST_F(WKWebViewTest, PolicyDecisionsTellNewWindowsAndACancelKeepsThePage) {
    webView = make();
    ASSERT_TRUE(webView);
    // Looks for the scheme at position 0 only, so an address that merely contains it further on is
    // still allowed.
    recorder->policy = [](const wk::WKNavigationAction& a) {
        return a.request.url.rfind("wggame:", 0) == 0 ? wk::WKNavigationActionPolicy::Cancel : wk::WKNavigationActionPolicy::Allow;
    };
    std::string next = "http://127.0.0.1:" + std::to_string(lhtest::closedLoopbackPort()) + "/next";
    loadPage("<a id=blank target=_blank href='" + next + "'>n</a>");
    // Loading HTML text asks for a decision as well, with the main frame as its target. This
    // ASSERT and the next one guard the accesses after them.
    ASSERT_EQ(recorder->actions.size(), 1u);
    ASSERT_TRUE(recorder->actions[0].targetFrame);
    EXPECT_TRUE(recorder->actions[0].targetFrame->mainFrame);
    recorder->events.clear();

    // A link that asks for a new window (a script call counts as the person's action).
    eval("document.getElementById('blank').click()");
    ASSERT_TRUE(waitFor([&] { return recorder->count("newWindow") == 1; }));
    // The missing target frame is what marks a navigation for a new window, here in the policy
    // question that comes before createWebViewWithConfiguration.
    EXPECT_FALSE(recorder->actions.back().targetFrame);
    EXPECT_EQ(recorder->actions.back().request.url, next);
    EXPECT_EQ(recorder->actions.back().navigationType, wk::WKNavigationType::LinkActivated);
    EXPECT_EQ(recorder->newWindows.at(0).request.url, next);

    // The page's navigation to a private scheme arrives percent-encoded; cancelled, it never starts.
    recorder->events.clear();
    eval("location.href = 'wggame://share&' + encodeURIComponent('Big Win \"x\"')");
    ASSERT_TRUE(waitFor([&] { return recorder->count("policy") == 1; }));
    // Something that must not happen cannot be waited for. The pause gives a start or a failure
    // time to show up before the list is compared.
    lhtest::settle(0.3);
    // encodeURIComponent turns the blanks into %20 and the quotes into %22; the part before it
    // arrives as written.
    EXPECT_EQ(recorder->actions.back().request.url, "wggame://share&Big%20Win%20%22x%22");
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy"}));
    EXPECT_EQ(webView->URL().value_or(""), "http://127.0.0.1/");

    // An inner frame's navigations are asked too.
    recorder->events.clear();
    // The closing 1 is the script's value; without it the value would be the frame element that
    // appendChild returns.
    eval("var f = document.createElement('iframe'); f.src = 'data:text/html,inner'; document.body.appendChild(f); 1");
    ASSERT_TRUE(waitFor([&] { return !recorder->actions.empty() && recorder->actions.back().request.url == "data:text/html,inner"; }));
}

TEST_F(WKWebViewTest, ServerRedirectsAndFailuresAreReportedWithTheirCodes) {
    lhtest::LoopbackServer server("127.0.0.3");
    server.addStandardRoutes();
    ASSERT_TRUE(server.start());
    webView = make();
    ASSERT_TRUE(webView);

    webView->loadRequest(request(server.url("/redirect")));
    ASSERT_TRUE(waitFor([&] { return recorder->count("finish") == 1; }));
    // The redirect puts a second policy question, ahead of the call that tells of the redirect.
    // Only one commit follows, for the final address.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy", "start", "policy", "redirect", "commit", "finish"}));
    EXPECT_EQ(webView->URL().value_or(""), server.url("/hello"));

    // Refused connection: a provisional failure, no finish, no error page.
    recorder->events.clear();
    // The port is closed, so the connection is refused at once and the test needs no timeout.
    std::string refused = "http://127.0.0.1:" + std::to_string(lhtest::closedLoopbackPort()) + "/x";
    webView->loadRequest(request(refused));
    ASSERT_TRUE(waitFor([&] { return recorder->count("failProvisional") == 1; }));
    // Leaves time for a late finish, which an error page shown in place of the target would bring.
    lhtest::settle(0.5);
    EXPECT_EQ(recorder->count("finish"), 0);
    EXPECT_EQ(recorder->errors.back().domain, net::NSURLErrorDomain);
    EXPECT_EQ(recorder->errors.back().code, net::NSURLErrorCannotConnectToHost);
    EXPECT_EQ(recorder->count("commit"), 0);

    // A load that another load replaces ends cancelled (-999).
    recorder->events.clear();
    webView->loadRequest(request(server.url("/slow")));
    // Goes on only when the server holds the request. Replaced any earlier, the first load might
    // not have reached the network yet.
    ASSERT_TRUE(waitFor([&] { return server.slowWaiting() == 1; }));
    webView->loadHTMLStringBaseURL("<p>second</p>", std::nullopt);
    ASSERT_TRUE(waitFor([&] { return recorder->count("finish") == 1; }));
    // The server holds the first answer until now, so that load cannot have ended by being served.
    server.releaseSlow();
    // The one finish above belongs to the second page; the first load ends as a provisional
    // failure because nothing of it was committed.
    ASSERT_EQ(recorder->count("failProvisional"), 1);
    EXPECT_EQ(recorder->errors.back().code, net::NSURLErrorCancelled);
    // Without a base address the page counts as about:blank.
    EXPECT_EQ(webView->URL().value_or(""), "about:blank");

    // A port the engine will not use.
    recorder->events.clear();
    webView->loadRequest(request("http://127.0.0.1:1/x"));
    ASSERT_TRUE(waitFor([&] { return recorder->count("failProvisional") == 1; }));
    lhtest::settle(0.3);
    // The load is told as started and then fails. The error carries the web view's own domain,
    // unlike the refused connection above, which has the URL loading one.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy", "start", "failProvisional"}));
    EXPECT_EQ(recorder->errors.back().domain, wk::WKErrorDomain);
    EXPECT_EQ(recorder->errors.back().code, wk::WebKitErrorCannotUseRestrictedPort);

    // A scheme the engine cannot show.
    recorder->events.clear();
    webView->loadRequest(request("nosuchscheme://x"));
    ASSERT_TRUE(waitFor([&] { return recorder->count("failProvisional") == 1; }));
    EXPECT_EQ(recorder->errors.back().domain, wk::WKErrorDomain);
    EXPECT_EQ(recorder->errors.back().code, wk::WebKitErrorCannotShowURL);
}

TEST_F(WKWebViewTest, PanelsHoldThePageUntilAnsweredOnceAndADroppedHandlerStillFreesIt) {
    webView = make();
    ASSERT_TRUE(webView);
    // From here the recorder keeps each handler instead of answering, so the page stays held as
    // long as the test likes.
    recorder->keepPanels = true;
    // The panel opens from a timer, so the script that eval sends has already returned its value.
    // Called directly, eval would wait for a script that the panel itself holds. The result goes
    // into the title as JSON; alert returns undefined, which JSON cannot show, so the word is put
    // in its place.
    loadPage("<script>function go(kind) { setTimeout(function () {"
             " var r = kind == 'alert' ? alert('hello') : kind == 'confirm' ? confirm('sure?') : prompt('name?', 'def');"
             " document.title = kind + ':' + JSON.stringify(r === undefined ? 'undefined' : r); }, 0); }</script>");

    eval("go('alert')");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(recorder->pendingAlert); }));
    EXPECT_EQ(recorder->panelMessage, "hello");
    // The title is set right after the panel call, so a title that is still empty after the pause
    // shows that the call has not returned.
    lhtest::settle(0.2);
    EXPECT_EQ(webView->title(), "");  // the page waits
    recorder->pendingAlert();
    recorder->pendingAlert();  // a second answer changes nothing
    ASSERT_TRUE(waitFor([&] { return webView->title() == "alert:\"undefined\""; }));
    EXPECT_TRUE(fnd::LogSink::contains("called more than once"));

    eval("go('prompt')");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(recorder->pendingPrompt); }));
    EXPECT_EQ(recorder->panelMessage, "name?");
    EXPECT_EQ(recorder->promptDefault.value_or("<none>"), "def");
    // Both kinds of quote, a backslash and a character outside ASCII, to show that the answer
    // reaches the page unchanged. In the title the double quote and the backslash appear escaped.
    recorder->pendingPrompt(std::string("typed ' \" \\ 名"));
    ASSERT_TRUE(waitFor([&] { return webView->title() == "prompt:\"typed ' \\\" \\\\ 名\""; }));

    recorder->pendingPrompt = nullptr;
    eval("go('prompt')");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(recorder->pendingPrompt); }));
    // No text stands for cancel, and prompt() then returns null; an empty string would be an
    // answer.
    recorder->pendingPrompt(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return webView->title() == "prompt:null"; }));

    // A handler dropped without an answer: the page goes on as after a cancel.
    recorder->pendingConfirm = nullptr;
    eval("go('confirm')");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(recorder->pendingConfirm); }));
    // The handler was moved into the recorder, so this assignment destroys the copy held here
    // without a call. The page gets false, as from a cancelled confirm.
    recorder->pendingConfirm = nullptr;
    ASSERT_TRUE(waitFor([&] { return webView->title() == "confirm:false"; }));
    EXPECT_TRUE(fnd::LogSink::contains("was not called"));
}

TEST_F(WKWebViewTest, WithoutAUIDelegateConfirmAnswersCancelledAndAlertReturns) {
    webView = make();
    ASSERT_TRUE(webView);
    // Takes away only the UI delegate. The navigation delegate stays, because loadPage waits for
    // the finish it records.
    webView->setUIDelegate(std::weak_ptr<wk::WKUIDelegate>());
    loadPage("<script>setTimeout(function () { alert('x'); document.title = 'c:' + confirm('y') + ' p:' + prompt('z', 'd'); }, 0);"
             "</script>");
    // The title can only be set once all three calls have returned: alert without a value, confirm
    // with false, prompt with null although it had a default.
    ASSERT_TRUE(waitFor([&] { return webView->title() == "c:false p:null"; }));
}

// The parameter chooses how the process ends: true through the engine's own call, false by a
// signal sent to its process id.
class WebProcessEndTest : public WKWebViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WebProcessEndTest, TheDelegateHearsTheEndOfTheWebContentProcess) {
    webView = make();
    ASSERT_TRUE(webView);
    loadPage("<p>running</p>");
    if (GetParam()) {
        ASSERT_TRUE(webView->terminateWebContentProcessForTesting());
    } else {
        auto pids = wk::WKWebView::webContentProcessIdentifiersForTesting();
        // Exactly one process has to be there before the signal goes out, so that the one killed
        // is the one that runs this page.
        ASSERT_EQ(pids.size(), 1u);
        ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    }
    ASSERT_TRUE(waitFor([&] { return recorder->count("terminated") == 1; }));
    EXPECT_FALSE(recorder->offMainThread);
    // The view can load again: the engine starts a new process.
    recorder->events.clear();
    loadPage("<p>again</p>");
    EXPECT_EQ(eval("document.body.textContent"), "\"again\"");
}

INSTANTIATE_TEST_SUITE_P(ByEngineCallAndByPid, WebProcessEndTest, ::testing::Bool());

TEST_F(WKWebViewTest, AWebViewThatGoesTakesItsBusyPagesProcessWithIt) {
    webView = make();
    ASSERT_TRUE(webView);
    // The endless loop starts from a timer. In the script itself it would hold up the parsing, and
    // the finish that loadPage waits for would not come.
    loadPage("<p>busy</p><script>setTimeout(() => { for (;;) {} }, 0);</script>");
    // Read while the view exists; afterwards this number is the only way to ask about the process.
    auto pids = wk::WKWebView::webContentProcessIdentifiersForTesting();
    ASSERT_EQ(pids.size(), 1u);
    long before = lhtest::processCpuTicks(pids[0]);
    lhtest::settle(0.3);
    // Shows that the loop really runs before the test goes on; an idle page would be easy to end
    // and prove little. At the common rate of 100 ticks a second a full spin gives about 30 in 0.3
    // s, well above 5.
    ASSERT_GT(lhtest::processCpuTicks(pids[0]) - before, 5) << "the page does not spin";
    webView.reset();
    EXPECT_TRUE(waitFor([&] { return !lhtest::processRuns(pids[0]); }, 1.0)) << "the busy page's process outlives its web view";
    lhtest::settle(0.3);
    // The view's own going is not an end to report; the pause before gives a stray call time to
    // arrive.
    EXPECT_EQ(recorder->count("terminated"), 0);
}

TEST_F(WKWebViewTest, APagePastTheWebContentLimitHasItsProcessEndedAndTheDelegateHearsIt) {
    // A limit of the device far below what the page takes; the page stops by itself at
    // 768 MiB, should nothing end it.
    fnd::MemoryInfo::setWebContentLimit(128ull << 20);
    webView = make();
    ASSERT_TRUE(webView);
    // Adds 16 MiB every 20 ms or so, so eight arrays already make 128 MiB; 48 of them make the
    // 768. fill(1) writes to each array, so the memory is really taken and not just reserved.
    const std::string grow =
        "<p>grows</p><script>var kept = []; var t = setInterval(function () {"
        " if (kept.length >= 48) { clearInterval(t); document.title = 'all'; return; }"
        " var a = new Uint8Array(16 << 20); a.fill(1); kept.push(a); document.title = String(kept.length); }, 20);</script>";
    loadPage(grow);
    auto pids = wk::WKWebView::webContentProcessIdentifiersForTesting();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return recorder->count("terminated") == 1; }, 20)) << "last title " << webView->title();
    EXPECT_FALSE(lhtest::processRuns(pids[0]));
    // "all" would mean that the page reached its own stop, so another title shows that the process
    // ended earlier.
    EXPECT_NE(webView->title(), "all");

    // A page that keeps within the limit runs on in a new process.
    recorder->events.clear();
    // 24 MiB, far below the limit. The title is set after the array is filled, so the pause that
    // follows watches a page that already holds its memory.
    loadPage("<script>var a = new Uint8Array(24 << 20); a.fill(1); document.title = 'within';</script>");
    ASSERT_TRUE(waitFor([&] { return webView->title() == "within"; }));
    lhtest::settle(1.0);
    EXPECT_EQ(recorder->count("terminated"), 0);
    // The answer is 25165824, the length in bytes, and shows that the process still runs and kept
    // the array.
    EXPECT_EQ(eval("a.length"), std::to_string(24 << 20));
}

TEST_F(WKWebViewTest, TheEngineKeepsItsWebsiteDataAndCachesInTheHome) {
    webView = make();
    ASSERT_TRUE(webView);
    // The base address gives the page an origin, which both localStorage and the cookie belong to.
    // The second view below uses the same one, so only the home differs.
    loadPage("<script>localStorage.setItem('k', 'v'); document.cookie = 'c=1; max-age=600; path=/';</script>",
             std::string("http://127.0.0.4/"));
    auto cookies = lhtest::engineCookies(*webView, 1, [](auto done) { return waitFor(done); });
    ASSERT_EQ(cookies.size(), 1u);
    struct stat st {};
    // The folders may be written some time after the page has finished, so they are waited for.
    EXPECT_TRUE(waitFor([&] { return stat((programHome().path() + "/Library/WebKit").c_str(), &st) == 0; }, 5));
    EXPECT_TRUE(waitFor([&] { return stat((programHome().path() + "/Library/Caches/WebKit").c_str(), &st) == 0; }, 5));

    // A web view of another home shares none of it, while the first is still there.
    lhtest::TempDir other("webkit-other-home");
    // Read when a view is made: the first view keeps its old home. The path stays changed until
    // the next SetUp.
    fnd::Environment::setHomePath(other.path());
    // A recorder of its own, so that the finish of one view is not counted for the other.
    auto otherRecorder = std::make_shared<Recorder>();
    auto otherView = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 320, 480), gameConfiguration());
    ASSERT_TRUE(otherView);
    otherView->setNavigationDelegate(otherRecorder);
    otherView->loadHTMLStringBaseURL("<script>document.title = String(localStorage.getItem('k'));</script>", std::string("http://127.0.0.4/"));
    ASSERT_TRUE(waitFor([&] { return otherRecorder->count("finish") > 0 && !otherView->title().empty(); }));
    // getItem gives null for a key that is not there, and String() makes it the text "null"; a
    // shared store would give "v".
    EXPECT_EQ(otherView->title(), "null");
    bool done = false;
    std::vector<net::HTTPCookie> otherCookies;
    // Asked once. engineCookies, told to expect one cookie, would go on asking for its ten seconds
    // when none is there.
    otherView->getAllCookies([&](std::vector<net::HTTPCookie> c) {
        otherCookies = std::move(c);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(otherCookies.empty());
    EXPECT_TRUE(waitFor([&] { return stat((other.path() + "/Library/WebKit").c_str(), &st) == 0; }, 5));
    // Asks the first view again after the second has worked, so neither store was replaced or
    // emptied by it.
    EXPECT_EQ(lhtest::engineCookies(*webView, 1, [](auto d) { return waitFor(d); }).size(), 1u);
    EXPECT_EQ(eval("localStorage.getItem('k')"), "\"v\"");
    otherView.reset();
}

TEST_F(WKWebViewTest, TheOwnersEndStopsABusyPageAtOnceAndIsNotToldAsAnEnd) {
    webView = make();
    ASSERT_TRUE(webView);
    loadPage("<p>busy</p><script>setTimeout(() => { for (;;) {} }, 0);</script>");
    auto pids = wk::WKWebView::webContentProcessIdentifiersForTesting();
    ASSERT_EQ(pids.size(), 1u);
    int pid = pids[0];
    // The page spins: its process takes the processor.
    long before = lhtest::processCpuTicks(pid);
    lhtest::settle(0.3);
    ASSERT_GT(lhtest::processCpuTicks(pid) - before, 5) << "the page does not spin";

    // Taken before the call, so the time that the call itself needs counts against the second as
    // well.
    auto asked = std::chrono::steady_clock::now();
    webView->terminateWebContentProcess();
    ASSERT_TRUE(waitFor([&] { return !lhtest::processRuns(pid); }, 1.0)) << "the busy page's process still runs 1 s after the end";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    lhtest::settle(0.5);
    EXPECT_EQ(recorder->count("terminated"), 0) << "the owner's own end was told as the end of the web content process";
    EXPECT_TRUE(wk::WKWebView::webContentProcessIdentifiersForTesting().empty());

    // A later end for another reason is still told, once.
    recorder->events.clear();
    loadPage("<p>again</p>");
    pids = wk::WKWebView::webContentProcessIdentifiersForTesting();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return recorder->count("terminated") == 1; }));
    // Waits on after the first call, so that a second one for the same end would be counted.
    lhtest::settle(0.2);
    EXPECT_EQ(recorder->count("terminated"), 1);
}

TEST_F(WKWebViewTest, MediaPlaysWithoutAGestureOnlyWhereTheConfigurationAllowsIt) {
    // A short silent WAV file (8 kHz, 8 bit, mono).
    const std::string page =
        "<audio id=a src='data:audio/wav;base64,UklGRjQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YRAAAACAgICAgICAgICAgICAgICA'>"
        "</audio><script>document.getElementById('a').play().then(function () { document.title = 'played'; },"
        " function (e) { document.title = e.name; });</script>";
    struct Case {
        uint64_t requiring;
        bool refused;
    };
    // The second case overrides what gameConfiguration sets, so the two differ in this one
    // setting.
    for (const Case c : {Case{wk::WKAudiovisualMediaTypeNone, false}, Case{wk::WKAudiovisualMediaTypeAll, true}}) {
        auto configuration = gameConfiguration();
        configuration->setMediaTypesRequiringUserActionForPlayback(c.requiring);
        webView = make(configuration);
        ASSERT_TRUE(webView);
        loadPage(page);
        // A refusal comes at once; an allowed play() may wait for the sound device.
        bool refused = waitFor([&] { return webView->title() == "NotAllowedError"; }, 3.0);
        EXPECT_EQ(refused, c.refused) << webView->title();
        webView.reset();
    }
}

TEST_F(WKWebViewTest, SettingsReachTheEngineAndScriptsOpenNoWindowWithoutAnAction) {
    // Both values, so the second pass shows that it is the setting that holds the window back in
    // the first.
    for (bool open : {false, true}) {
        auto configuration = gameConfiguration();
        configuration->preferences->setJavaScriptCanOpenWindowsAutomatically(open);
        // A new recorder for each pass; the count of new windows would otherwise run on.
        recorder = std::make_shared<Recorder>();
        webView = make(configuration);
        ASSERT_TRUE(webView);
        webView->setAllowsBackForwardNavigationGestures(false);
        EXPECT_EQ(webView->engineSettingForTesting("javascript-can-open-windows-automatically"), open);
        EXPECT_TRUE(webView->engineSettingForTesting("media-playback-allows-inline"));
        EXPECT_FALSE(webView->engineSettingForTesting("media-playback-requires-user-gesture"));
        EXPECT_FALSE(webView->engineSettingForTesting("enable-back-forward-navigation-gestures"));
        EXPECT_FALSE(webView->allowsBackForwardNavigationGestures());
        EXPECT_FALSE(webView->configuration()->allowsPictureInPictureMediaPlayback);
        // window.open runs from a timer, so no action of a person stands behind it. The title is
        // set after the call, so "tried" means the attempt has been made.
        loadPage("<script>setTimeout(function () { window.open('about:blank#w'); document.title = 'tried'; }, 50);</script>");
        ASSERT_TRUE(waitFor([&] { return webView->title() == "tried"; }));
        lhtest::settle(0.3);
        // The recorder returns no view, so the count tells that the page was allowed to ask, not
        // that a window opened.
        EXPECT_EQ(recorder->count("newWindow"), open ? 1 : 0) << open;
        // Nothing of picture-in-picture reaches the page.
        EXPECT_EQ(eval("typeof document.pictureInPictureEnabled"), "\"undefined\"");
        webView.reset();
    }
}

TEST_F(WKWebViewTest, TheEngineCookieStoreShowsWhatThePageSet) {
    webView = make();
    ASSERT_TRUE(webView);
    // No max-age and no expires: a cookie for the session, which is why it comes back without an
    // expiry date.
    loadPage("<script>document.cookie = 'k=v; path=/';</script>", std::string("http://127.0.0.4/"));
    auto cookies = lhtest::engineCookies(*webView, 1, [](auto done) { return waitFor(done); });
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "k");
    EXPECT_EQ(cookies[0].value, "v");
    EXPECT_EQ(cookies[0].domain, "127.0.0.4");
    EXPECT_FALSE(cookies[0].expiresDate);
}

TEST_F(WKWebViewTest, WithoutADisplayNoWebViewIsMadeAndOneLineSaysWhy) {
    wk::WKWebView::setDisplayUnavailableForTesting(true);
    EXPECT_FALSE(wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 10, 10), gameConfiguration()));
    // SetUp started the capture, so the one line expected covers all that the failed attempt
    // logged.
    auto lines = fnd::LogSink::captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no display"), std::string::npos);
    // A view that was never made must not be left in the count of live ones.
    EXPECT_EQ(wk::WKWebView::liveWebViewsForTesting(), 0);
}

// The real toolkit start without a display, in a fresh process of this program.
TEST(WKWebViewNoDisplayTest, TheToolkitStartFailsCleanlyWithoutADisplay) {
    // This style runs the program anew for the statement below, so the child starts without a
    // toolkit that an earlier test has already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so taking the variables away does not touch this process.
    // The child has to end itself, and its exit code carries the result back.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            fnd::LogSink::startCapture(false);
            bool none = !wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 10, 10), gameConfiguration());
            bool logged = fnd::LogSink::contains("no display");
            std::exit(none && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether an object whose file name holds the text is loaded in this process.
bool loaded(const std::string& name) {
    // Takes the name in and the result out. dl_iterate_phdr wants a plain function, so the lambda
    // cannot capture and gets this through its data pointer.
    struct Look {
        const std::string& name;
        bool found = false;
    } look{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* l = static_cast<Look*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, l->name.c_str())) l->found = true;
            // Zero goes on to the next object; the walk is not cut short after a match.
            return 0;
        },
        &look);
    return look.found;
}

// A web view is made, loads the page and hears it on the main thread: 0 when it does; 4 no web
// view, 5 the toolkit is not loaded after it, 6 the load never finished, 7 other delegate calls.
int aWebViewHearsItsPage(const std::string& html) {
    // Returns codes instead of using assertions, because it runs in a child process of which the
    // test sees the exit code.
    auto recorder = std::make_shared<Recorder>();
    auto view = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 320, 480), gameConfiguration());
    if (!view) return 4;
    // Checked after the view is made, which shows that loaded() knows these names; the checks made
    // before a first view would otherwise pass for a wrong name too.
    if (!loaded("libwebkit2gtk") || !loaded("libgtk-3")) return 5;
    view->setNavigationDelegate(recorder);
    view->loadHTMLStringBaseURL(html, std::string("http://127.0.0.1/"));
    if (!waitFor([&] { return recorder->count("finish") == 1; })) return 6;
    bool heard = recorder->events == std::vector<std::string>{"policy", "start", "commit", "finish"} && !recorder->offMainThread;
    return heard ? 0 : 7;
}

// The hall's script engine runs scripts long before the first web game opens, and the web
// engine's libraries are not loaded until then; the first web view loads them and hears its
// page. 0 when all holds; 2 the script did not run, 3 the toolkit was loaded before the first
// web view; the others as aWebViewHearsItsPage.
int firstWebViewAfterTheScriptEngine() {
    // No fixture here, so the function sets the clock itself before it waits on a page.
    fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value value;
    // The doubled list is 2, 4, 6, and index 2 gives the 6 compared below. It shows that the
    // engine runs scripts, not just that it started.
    if (!engine->start() || !engine->evalString("[1, 2, 3].map(function (x) { return x * 2; })[2]", 0, &value) ||
        value.toNumber() != 6)
        return 2;
    // Has to come before the web view is made, since that is what loads both libraries.
    if (loaded("libwebkit2gtk") || loaded("libgtk-3")) return 3;
    return aWebViewHearsItsPage("<p>after the scripts</p>");
}

// In a fresh process of this program, so that nothing of the engine ran before.
// In a program of its own: a busy page and the network process, ended from another thread
// while the main thread serves nothing (as a forced stop of the host ends them). The codes
// above 0 tell which step failed.
int engineProcessesEndWhileTheMainThreadIsAway() {
    fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    fnd::Environment::setHomePath(programHome().path());
    auto recorder = std::make_shared<Recorder>();
    auto view = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 320, 480), gameConfiguration());
    if (!view) return 2;
    view->setNavigationDelegate(recorder);
    view->loadHTMLStringBaseURL("<p>busy</p><script>setTimeout(() => { for (;;) {} }, 0);</script>", std::string("http://127.0.0.1/"));
    if (!waitFor([&] { return recorder->count("finish") > 0; })) return 3;
    auto content = wk::WKWebView::webContentProcessIdentifiersForTesting();
    // Taken before the end, because the processes are looked up by number afterwards. At least two
    // are needed: the one of the page and the network process.
    auto engine = lhtest::descendantsNamed(getpid(), "WebKit");
    if (content.size() != 1 || engine.size() < 2) return 4;
    auto asked = std::chrono::steady_clock::now();
    // join() holds the main thread until the call is over, so the call cannot lean on the main run
    // loop.
    std::thread([] { wk::WKWebView::endEngineProcesses(); }).join();
    auto running = [&] { return std::any_of(engine.begin(), engine.end(), [](int pid) { return lhtest::processRuns(pid); }); };
    // Sleeps instead of using waitFor, which would run the main loop and so serve what this step
    // keeps unserved.
    while (running() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) return 5;
    // The web content process went at once, the network process after its grace.
    return 0;
}

TEST(WKWebViewEndTest, TheEnginesProcessesEndFromAnotherThreadWithinASecond) {
    // A fresh process also matters for the count: the only engine processes below it are its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(engineProcessesEndWhileTheMainThreadIsAway()), ::testing::ExitedWithCode(0), "");
}

TEST(WKWebViewFirstUseTest, AfterTheScriptsTheFirstWebViewLoadsTheEngineAndHearsItsPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(firstWebViewAfterTheScriptEngine()), ::testing::ExitedWithCode(0), "");
}

// The engine's libraries are loaded ahead, off the main thread, and the web view made after
// that hears its page. 0 when all holds; 2 loaded before, 3 never loaded; the others as
// aWebViewHearsItsPage.
int webViewAfterThePreparedEngine() {
    fnd::RunLoopTestEnvironment().setClock(std::make_shared<fnd::SteadyClock>());
    // If something had loaded the library earlier, the wait below would end at once and show
    // nothing.
    if (loaded("libwebkit2gtk")) return 2;
    wk::WKWebView::prepareEngine();
    wk::WKWebView::prepareEngine();  // a second call while the first load is under way
    // The load goes on in another thread, so the library is polled for, with a limit in case it
    // never appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loaded("libwebkit2gtk") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!loaded("libwebkit2gtk")) return 3;
    return aWebViewHearsItsPage("<p>prepared</p>");
}

TEST(WKWebViewFirstUseTest, AnEngineLoadedAheadServesTheFirstWebView) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(webViewAfterThePreparedEngine()), ::testing::ExitedWithCode(0), "");
}

// A web view made with that engine module: 0 when none is made, one line gives the reason
// and nothing of the toolkit was loaded; 2 a web view, 3 other log lines, 4 a web view
// counted, 5 the toolkit loaded.
int makeWithModule(const std::string& module, const std::string& reason) {
    // Set before the first view is made, as that is when the module gets loaded.
    wk::WKWebView::setEngineModuleForTesting(module);
    fnd::LogSink::startCapture(false);
    if (wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 10, 10), gameConfiguration())) return 2;
    auto lines = fnd::LogSink::captured();
    // The one line has to hold both the general words and the reason of the case, such as the path
    // that has no file.
    if (lines.size() != 1 || lines[0].find("module does not load") == std::string::npos || lines[0].find(reason) == std::string::npos) {
        // The lines go to the error stream, which the death test prints along with a failed exit
        // code.
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
        return 3;
    }
    if (wk::WKWebView::liveWebViewsForTesting() != 0) return 4;
    if (loaded("libwebkit2gtk") || loaded("libgtk-3")) return 5;
    return 0;
}

TEST(WKWebViewModuleTest, AModuleThatDoesNotLoadMakesNoWebViewAndOneLineSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = ::testing::TempDir();
    std::string garbage = folder + "/lh-not-a-module.so";
    {
        // The inner block closes the file, so its text is on disk before a child process tries to
        // load it.
        std::ofstream out(garbage);
        out << "not an object file\n";
    }
    std::string libc;  // a real shared object without the engine's factory
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // Asks the running process for the path of its own C library, so no place in the file
            // system is assumed. The string travels through the data pointer.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libc.so")) *static_cast<std::string*>(data) = info->dlpi_name;
            return 0;
        },
        &libc);
    ASSERT_FALSE(libc.empty());
    struct Case {
        std::string module, reason;
    };
    // A path without a file, a file that is no shared object, and a shared object that loads but
    // is no engine module. Each must name its path in the log.
    const Case cases[] = {
        {folder + "/lh-no-such-module.so", "no file at " + folder + "/lh-no-such-module.so"},
        {garbage, garbage},
        {libc, libc + ": not a web engine module"},
    };
    // Each case gets a process of its own, since the module setting and the loaded libraries
    // belong to the whole process.
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(makeWithModule(c.module, c.reason)), ::testing::ExitedWithCode(0), "") << c.module;
    // Removed by the parent once all children have ended; they read it by its path.
    std::remove(garbage.c_str());
}

}  // namespace
