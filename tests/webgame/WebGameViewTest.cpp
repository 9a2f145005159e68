// The web game's web-view owner on the real engine, in a launched hall: page commands sent by
// real navigations, the load status, the page's dialogs, new windows and the cookie copy.
// Pages come from a loopback server or are HTML text.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "net/HTTPCookieStorage.h"
#include "platform/net/LoopbackServer.h"
#include "platform/webkit/EngineCookies.h"
#include "services/ScriptLiteral.h"
#include "support/RealTime.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertController.h"
#include "webgame/WebGameView.h"

using lhtest::waitFor;

namespace {

// Handed to the owner as its web URL and expected back as the link half of each share. No test
// loads it, so the host does not have to exist.
constexpr const char* kShareLink = "https://hall.test/invite?c=7";

// The container as the owner sees it: a shown controller that hears "the game runs".
class Container : public ui::UIViewController, public WebGameViewParent {
public:
    // A count, so that the command test can tell one cancelled retry from two. That test sets it
    // back to 0 before each row.
    int retriesCancelled = 0;
    void cancelRetry() override { ++retriesCancelled; }
};

// Shared setup for the tests: a launched hall, a local server and a container already presented on
// the root controller. The owner is not made here, because some tests must first change the view,
// the cookies or the display setting.
class WebGameViewTest : public servicestest::HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        launchHall();
        // The cookie storage is shared by the whole process, so it is emptied both here and in
        // TearDown to keep one test's cookies out of the next.
        net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
        // This setting is static and one test turns it on. Turning it off here and in TearDown
        // lets other tests get a web view whatever ran before.
        wk::WKWebView::setDisplayUnavailableForTesting(false);
        wk::WKWebView::removeAllWebsiteDataForTesting();
        server = std::make_unique<lhtest::LoopbackServer>("127.0.0.5");
        server->addStandardRoutes();
        // The body's only text is the two link labels, "n" and "s". The command test reads "ns" at
        // its end to show that the document is still in place.
        server->server().Get("/game", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><a id=blank target=_blank href='/hello'>n</a>"
                            "<a id=share href='game://Hello%20World'>s</a></body></html>",
                            "text/html");
        });
        // A failed assertion here ends SetUp, and gtest then skips the test body but still runs
        // TearDown, so TearDown must cope with members that were not set.
        ASSERT_TRUE(server->start());
        root = AppDelegate::shared()->viewController();
        container = std::make_shared<Container>();
        root->presentViewController(container, false);
    }
    // The owner goes first: its status block holds a bare pointer to this fixture, and its page
    // may still be talking to the server.
    void TearDown() override {
        owner.reset();
        container.reset();
        // The load status test leaves a /slow request waiting and does not release it itself, so
        // it is let go here before the server is destroyed.
        if (server) server->releaseSlow();
        server.reset();
        net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
        wk::WKWebView::setDisplayUnavailableForTesting(false);
        HallTest::TearDown();
    }
    // The owner on the container's view, with the blocks the container sets.
    void makeOwner() {
        owner = WebGameView::initWithViewWebUrl(container->view(), kShareLink);
        // The owner keeps the alert block, so a strong pointer in it would keep the container
        // alive for as long as the owner.
        std::weak_ptr<Container> weak = container;
        // Statuses are appended in the order they arrive. Tests compare the whole list, which also
        // catches a report made twice.
        owner->setBlock([this](int64_t status) { statuses.push_back(status); });
        owner->setAlertBlock([weak](std::shared_ptr<ui::UIAlertController> alert) {
            if (auto c = weak.lock()) c->presentViewController(alert, true);
        });
    }
    void loadAndFinish(const std::string& url) {
        // The count is taken before the load starts, so a status left from an earlier load cannot
        // end the wait. With one old entry, the wait ends when the size reaches 2.
        size_t before = statuses.size();
        owner->loadUrl(url);
        // These assertions return from this helper only. The calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(waitFor([&] { return statuses.size() > before; })) << url;
        ASSERT_EQ(statuses.back(), WebGameView::kStatusFinished) << url;
    }
    // Runs a script in the page and waits for its result as JSON text, so a string comes back with
    // its quotes: the text ns is returned as "ns", quotes included. The bare words error and none
    // stand for a failed script and for no value, and cannot be mistaken for a page string.
    std::string eval(const std::string& script) {
        bool done = false;
        std::string out;
        owner->mWebView()->evaluateJavaScript(script, [&](const std::optional<fnd::Value>& v, const std::optional<net::NSError>& e) {
            done = true;
            out = e ? "error" : (v ? fnd::toJSON(*v) : "none");
        });
        // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in
        // a function that returns a string.
        EXPECT_TRUE(waitFor([&] { return done; })) << script;
        return out;
    }
    // The share sheet shown over the container, as "title|link"; dismissed after reading.
    std::optional<std::string> takeShare() {
        // The cast gives null both when nothing is presented and when another kind of controller
        // is, such as an alert. Either way the caller sees "no share".
        auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(container->presentedViewController());
        if (!sheet) return std::nullopt;
        std::string title, link;
        // The items may come in either order. A missing one leaves its half empty, so the
        // comparison with "title|link" fails instead of passing unnoticed.
        for (const auto& item : sheet->activityItems()) {
            if (item.kind == ui::ActivityItem::Kind::Text) title = item.text;
            if (item.kind == ui::ActivityItem::Kind::Link) link = item.url->absoluteString();
        }
        // Without this the next row's wait for a presented controller would be met at once by the
        // old sheet.
        container->dismissViewControllerAnimated(false);
        return title + "|" + link;
    }
    std::shared_ptr<ui::UIAlertController> shownAlert() {
        return std::dynamic_pointer_cast<ui::UIAlertController>(container->presentedViewController());
    }

    std::unique_ptr<lhtest::LoopbackServer> server;
    std::shared_ptr<ViewController> root;
    std::shared_ptr<Container> container;
    std::shared_ptr<WebGameView> owner;
    // Load results since the last clear, filled by the block set in makeOwner or by the test
    // itself.
    std::vector<int64_t> statuses;
};

TEST_F(WebGameViewTest, TheOwnerPutsAConfiguredWebViewOnTheContainersView) {
    auto view = container->view();
    // Put on the view before the owner is made, so that finding the web view last among the
    // subviews shows it was added on top of existing content.
    auto below = std::make_shared<ui::UIView>();
    view->addSubview(below);
    makeOwner();
    auto webView = owner->mWebView();
    ASSERT_TRUE(webView);
    EXPECT_EQ(view->subviews().back(), webView);
    EXPECT_EQ(webView->frame(), view->frame());
    // The owner was given only the view, so it has to find the controller from there.
    EXPECT_EQ(owner->parentController().get(), container.get());
    EXPECT_EQ(owner->mWebUrl(), kShareLink);
    EXPECT_FALSE(owner->isFinsh());
    EXPECT_FALSE(webView->isOpaque());
    EXPECT_EQ(webView->backgroundColor(), wk::WKColor::clearColor());
    EXPECT_FALSE(webView->allowsBackForwardNavigationGestures());
    EXPECT_EQ(webView->scrollView().contentInsetAdjustmentBehavior, wk::UIScrollViewContentInsetAdjustmentBehavior::Never);
    auto c = webView->configuration();
    EXPECT_FALSE(c->preferences->javaScriptCanOpenWindowsAutomatically);
    EXPECT_TRUE(c->allowsInlineMediaPlayback);
    EXPECT_EQ(c->mediaTypesRequiringUserActionForPlayback, uint64_t{wk::WKAudiovisualMediaTypeNone});
    EXPECT_FALSE(c->allowsPictureInPictureMediaPlayback);
    // The checks above read the configuration object. These two ask the engine itself, to show
    // that the values were passed on.
    EXPECT_FALSE(webView->engineSettingForTesting("javascript-can-open-windows-automatically"));
    EXPECT_FALSE(webView->engineSettingForTesting("enable-back-forward-navigation-gestures"));

    owner->setFrame(ui::CGRectMake(0, 47, 390, 763));
    EXPECT_EQ(webView->frame(), ui::CGRectMake(0, 47, 390, 763));

    // A page's media play without a gesture is not refused for want of one.
    owner->loadHTMLString(
        "<audio id=a src='data:audio/wav;base64,UklGRjQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YRAAAACAgICAgICAgICAgICAgICA'>"
        "</audio><script>document.getElementById('a').play().catch(function (e) { document.title = e.name; });</script>");
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFinished}));
    EXPECT_TRUE(owner->isFinsh());
    EXPECT_EQ(webView->URL().value_or(""), "about:blank");
    // The page's catch handler writes the error's name into the title, and NotAllowedError is the
    // name for a refused play(). Passing takes the full second, as the title must not appear in
    // that time. Another media error would leave another title and does not count here.
    EXPECT_FALSE(waitFor([&] { return webView->title() == "NotAllowedError"; }, 1.0));

    // Given no view: the bare owner, no web view made.
    int live = wk::WKWebView::liveWebViewsForTesting();
    auto bare = WebGameView::initWithViewWebUrl(nullptr, kShareLink);
    EXPECT_EQ(bare->mWebUrl(), "");
    EXPECT_FALSE(bare->parentController());
    EXPECT_EQ(wk::WKWebView::liveWebViewsForTesting(), live);
}

TEST_F(WebGameViewTest, PageCommandsFromRealNavigationsShareTellTheGameRunsAndAreAlwaysCancelled) {
    makeOwner();
    loadAndFinish(server->url("/game"));
    const std::string page = server->url("/game");
    // Characters that could be damaged on the way: both quotes, a backslash, a line break, a
    // closing script tag and multi-byte text. script::quoted makes it a script literal,
    // encodeURIComponent makes it URL-safe, and the title must come out unchanged.
    const std::string tricky = "Big Win \"x\" 'y' \\ line\nbreak </script> 赢了 é ✓";
    struct Case {
        std::string navigation;             // script run in the page
        std::optional<std::string> shared;  // the share sheet's title, none for no sheet
        int retriesCancelled;
    };
    const Case cases[] = {
        {"document.getElementById('share').click()", "Hello World", 0},
        {"location.href = 'wggame://share&' + encodeURIComponent('Big Win')", "Big Win", 0},
        {"location.href = 'wggame://share&' + encodeURIComponent(" + script::quoted(tricky) + ")", tricky, 0},
        {"location.href = 'game://' + encodeURIComponent(" + script::quoted(tricky) + ")", tricky, 0},
        {"location.href = 'wggame://share&a&b'", "a", 0},
        {"location.href = 'wggame://share&a%26b'", "a", 0},
        {"location.href = 'wggame://share&'", "", 0},
        {"location.href = 'wggame://share&{a}\"'", "{a}\"", 0},
        {"location.href = 'wggame://clipboard&text'", std::nullopt, 0},
        {"location.href = 'wggame://nosuch&x'", std::nullopt, 0},
        {"location.href = 'wggame://gamesuc'", std::nullopt, 0},
        {"location.href = 'wggame://gamesuc&1'", std::nullopt, 1},
        {"location.href = 'wggame://gamesuc%261'", std::nullopt, 1},
        // Not valid percent-encoding once decoded: nothing runs.
        {"location.href = 'wggame://share&%E0%A4'", std::nullopt, 0},
        {"location.href = 'wggame://gamesuc&%C3'", std::nullopt, 0},
        {"location.href = 'game://%FF%FE'", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Counter, log and status count are taken afresh for each row, so a row cannot pass or
        // fail on what an earlier one left.
        container->retriesCancelled = 0;
        fnd::LogSink::clearCaptured();
        size_t before = statuses.size();
        eval(c.navigation);
        if (c.shared) {
            ASSERT_TRUE(waitFor([&] { return container->presentedViewController() != nullptr; })) << c.navigation;
        } else {
            // There is no event to wait for when nothing should happen, so an unwanted sheet or
            // callback gets a short time to turn up.
            lhtest::settle(0.3);
        }
        EXPECT_EQ(takeShare(), c.shared ? std::optional<std::string>(*c.shared + "|" + kShareLink) : std::nullopt) << c.navigation;
        EXPECT_EQ(container->retriesCancelled, c.retriesCancelled) << c.navigation;
        // The address must still be the page's own: the command navigation was cancelled, not
        // followed.
        EXPECT_EQ(owner->mWebView()->URL().value_or(""), page) << c.navigation;
        EXPECT_EQ(statuses.size(), before) << c.navigation;  // no load was started, none failed
        // True for the last three rows, whose bytes are not UTF-8: E0 A4 lacks its third byte, C3
        // lacks its second, and FF cannot occur at all. The check below is an equality, so the
        // other rows must not log the message.
        bool badEscape = c.navigation.find("%E0") != std::string::npos || c.navigation.find("%C3'") != std::string::npos ||
                         c.navigation.find("%FF") != std::string::npos;
        EXPECT_EQ(fnd::LogSink::contains("not valid percent-encoding"), badEscape) << c.navigation;
    }
    EXPECT_EQ(eval("document.body.textContent"), "\"ns\"");
}

TEST_F(WebGameViewTest, LoadStatusReportsFinishedFailedOnceAndNothingForAReplacedLoad) {
    makeOwner();
    loadAndFinish(server->url("/hello"));

    statuses.clear();
    owner->loadUrl("http://127.0.0.1:" + std::to_string(lhtest::closedLoopbackPort()) + "/");  // nothing listens there
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    // Time for a second report to arrive. Comparing the whole list afterwards shows that the
    // failure was reported once.
    lhtest::settle(0.3);
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFailed}));

    // A port the engine will not use fails too (the engine shows no page of its own).
    statuses.clear();
    owner->loadUrl("http://127.0.0.1:1/");
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    lhtest::settle(0.3);
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFailed}));

    // A load another load replaces reports nothing; the second one finishes.
    statuses.clear();
    owner->loadUrl(server->url("/slow"));
    // Waits until the first request has reached the server, so that the second load really
    // replaces one in progress.
    ASSERT_TRUE(waitFor([&] { return server->slowWaiting() == 1; }));
    owner->loadUrl(server->url("/redirect"));
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    lhtest::settle(0.3);
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFinished}));
    // The redirect leads to /hello, and the final address is the one reported.
    EXPECT_EQ(owner->mWebView()->URL().value_or(""), server->url("/hello"));

    // Text that is not a URL: a log line and a failed load, reported from the main queue.
    statuses.clear();
    owner->loadUrl("not a url");
    // Checked straight after the call: the failure must not be reported from inside loadUrl, where
    // a caller may not be ready for it.
    EXPECT_TRUE(statuses.empty());
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFailed}));
    EXPECT_TRUE(fnd::LogSink::contains("not a URL: not a url"));

    // The end of the web content process.
    statuses.clear();
    ASSERT_TRUE(owner->mWebView()->terminateWebContentProcessForTesting());
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusProcessEnded}));
}

TEST_F(WebGameViewTest, WithoutAWebViewEveryLoadReportsFailedOnceTheBlocksAreSet) {
    // Must come before the owner is made, since that is when the web view would be created.
    wk::WKWebView::setDisplayUnavailableForTesting(true);
    // Made by hand instead of through makeOwner, because this test needs a load to come before the
    // status block is set.
    owner = WebGameView::initWithViewWebUrl(container->view(), kShareLink);
    EXPECT_FALSE(owner->mWebView());
    owner->loadUrl(server->url("/hello"));  // the container loads before it sets the blocks
    owner->setBlock([this](int64_t status) { statuses.push_back(status); });
    // The failure is delivered later and looks up the block at that time, so a block set after
    // loadUrl still hears of it.
    EXPECT_TRUE(statuses.empty());
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    owner->loadHTMLString("<p>x</p>");
    ASSERT_TRUE(waitFor([&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFailed, WebGameView::kStatusFailed}));
    EXPECT_EQ(container->view()->subviews().size(), 0u);
    auto lines = fnd::LogSink::captured();
    // The missing display is logged once in all, though the owner was made and then asked to load
    // twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("no display") != std::string::npos; }), 1);
}

TEST_F(WebGameViewTest, AlertAndPromptAreShownAndAnsweredExactlyOnceAndConfirmIsCancelled) {
    makeOwner();
    // The dialog is opened from a timer so that go() returns first. Called directly, the dialog
    // would hold up the script, and eval would wait for an answer that the test only gives later.
    // The title then records the kind and what the call returned.
    owner->loadHTMLString(
        "<script>function go(kind) { setTimeout(function () {"
        " var r = kind == 'alert' ? alert('Hi \"there\"') : kind == 'empty' ? alert() : kind == 'confirm' ? confirm('ok?')"
        " : prompt('Your name', 'def');"
        " document.title = kind + ':' + (r === undefined ? 'undefined' : JSON.stringify(r)); }, 0); }</script>");
    ASSERT_TRUE(waitFor([&] { return owner->isFinsh(); }));
    auto title = [&] { return owner->mWebView()->title(); };

    struct Case {
        std::string kind, alertTitle, message;
        bool field;
        std::string button, pageSees;
    };
    // An alert has a fixed title and shows the page's text as its message. A prompt shows the
    // page's text as the title, leaves the message empty and has a field. The prompt row expects
    // the edited text back, not the default "def", which shows that the field is read when the
    // button is tapped.
    const Case cases[] = {
        {"alert", "提示", "Hi \"there\"", false, "确认", "alert:undefined"},
        {"empty", "提示", "", false, "确认", "empty:undefined"},
        {"prompt", "Your name", "", true, "完成", "prompt:\"edited 名\""},
    };
    for (const auto& c : cases) {
        eval("go('" + c.kind + "')");
        ASSERT_TRUE(waitFor([&] { return shownAlert() != nullptr; })) << c.kind;
        auto alert = shownAlert();
        EXPECT_EQ(alert->title(), c.alertTitle);
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(alert->preferredStyle(), ui::UIAlertControllerStyle::Alert);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0]->title(), c.button);
        EXPECT_EQ(alert->actions()[0]->style(), ui::UIAlertActionStyle::Default);
        ASSERT_EQ(alert->textFields().size(), c.field ? 1u : 0u);
        if (c.field) {
            EXPECT_EQ(alert->textFields()[0]->text, "def");
            alert->textFields()[0]->text = "edited 名";
        }
        lhtest::settle(0.1);
        // The title may still hold the previous row's result, such as "alert:undefined", so only
        // this row's prefix is looked for.
        EXPECT_EQ(title().find(c.kind + ":"), std::string::npos) << "the page waits for the answer";
        EXPECT_TRUE(alert->tapActionAtIndex(0));
        EXPECT_FALSE(alert->tapActionAtIndex(0));  // gone with the first tap
        ASSERT_TRUE(waitFor([&] { return title() == c.pageSees; })) << title();
    }
    // confirm() is answered as cancelled with no dialog.
    eval("go('confirm')");
    ASSERT_TRUE(waitFor([&] { return title() == "confirm:false"; }));
    // Checked after the page has its answer, so a dialog shown along the way and left open would
    // be found.
    EXPECT_FALSE(shownAlert());
    EXPECT_FALSE(fnd::LogSink::contains("more than once"));
    EXPECT_FALSE(fnd::LogSink::contains("was not called"));

    // When the dialog cannot come on screen the page is answered at once.
    owner->setAlertBlock(nullptr);
    eval("go('prompt')");
    ASSERT_TRUE(waitFor([&] { return title() == "prompt:null"; }));
    EXPECT_TRUE(fnd::LogSink::contains("could not be shown"));
}

TEST_F(WebGameViewTest, NewWindowRequestsOpenInTheSameWebView) {
    makeOwner();
    loadAndFinish(server->url("/game"));
    // Compared again at the end: the request must load in the existing web view without creating a
    // second one.
    int live = wk::WKWebView::liveWebViewsForTesting();
    statuses.clear();
    eval("document.getElementById('blank').click()");
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{WebGameView::kStatusFinished}));
    EXPECT_EQ(owner->mWebView()->URL().value_or(""), server->url("/hello"));
    EXPECT_EQ(wk::WKWebView::liveWebViewsForTesting(), live);
}

// A new window for what the page could not open itself (a local file, the engine's own
// resources, a data: document) is refused, as the engine refuses the page's own navigation
// there; other schemes go on as before, the page-command scheme through the navigation policy.
TEST_F(WebGameViewTest, NewWindowRequestsForWhatThePageCouldNotOpenItselfAreRefused) {
    lhtest::TempDir dir{"local"};
    const std::string secret = "file://" + dir.write("secret.html", "<html><head><title>secret</title></head><body>local</body></html>");
    const std::string upper = "FILE" + secret.substr(4);
    // The page has no title, and its link labels make up the text "fdc". Both are used below to
    // show that the page was not replaced.
    server->server().Get("/links", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><a id=file target=_blank href='" + secret + "'>f</a>"
                        "<a id=data target=_blank href='data:text/html,<title>data</title>'>d</a>"
                        "<a id=cmd target=_blank href='wggame://share&Blank%20window'>c</a></body></html>",
                        "text/html");
    });
    makeOwner();
    const std::string page = server->url("/links");
    loadAndFinish(page);
    statuses.clear();
    struct Case {
        std::string script;
        // Told apart by the owner's log line. In the false rows the page also stays where it is,
        // but without that line being logged.
        bool refusedHere;  // reaches the owner, which refuses it (else the engine stops it first)
    } cases[] = {
        {"window.open('" + secret + "')", true},
        {"window.open('" + upper + "')", true},
        {"window.open('resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained.css')", true},
        {"document.getElementById('data').click()", true},
        {"document.getElementById('file').click()", false},
        // The page cannot go to either by itself.
        {"location.href = '" + secret + "'", false},
        {"location.href = 'data:text/html,<title>data</title>'", false},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        eval(c.script);
        // Nothing is expected to happen, so there is no event to wait for. The time allows a
        // wrongly accepted load to finish and be seen.
        lhtest::settle(1.0);
        EXPECT_EQ(owner->mWebView()->URL().value_or(""), page) << c.script;
        // Both the local file and the data: document have a title, so one that had loaded would
        // show here even if the address did not.
        EXPECT_EQ(owner->mWebView()->title(), "") << c.script;
        // Nothing finished loading (the engine reports its own refusal as a failed load).
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), WebGameView::kStatusFinished), 0) << c.script;
        statuses.clear();
        EXPECT_EQ(fnd::LogSink::contains("a new window the page could not open itself is refused"), c.refusedHere) << c.script;
    }
    EXPECT_EQ(eval("document.body.textContent"), "\"fdc\"");

    // A new window for the page-command scheme still runs its command.
    eval("document.getElementById('cmd').click()");
    ASSERT_TRUE(waitFor([&] { return container->presentedViewController() != nullptr; }));
    EXPECT_EQ(takeShare(), std::optional<std::string>(std::string("Blank window|") + kShareLink));
    EXPECT_EQ(owner->mWebView()->URL().value_or(""), page);
}

// An ended page: loading stops, nothing loads again, nothing is reported, no page command
// runs, and the page's process is gone.
TEST_F(WebGameViewTest, EndedPageLoadsNothingAndReportsNothing) {
    makeOwner();
    loadAndFinish(server->url("/game"));
    statuses.clear();
    int requests = server->requests();
    // A page busy in a script loop: only the end of its process stops it.
    eval("setTimeout(function () { for (;;) {} }, 0); 1");
    // Taken before the page is ended, so that the check below follows these very processes.
    std::vector<int> before = wk::WKWebView::webContentProcessIdentifiersForTesting();
    ASSERT_FALSE(before.empty());
    // Looks only for the earlier identifiers, so a process started since then does not count as a
    // survivor.
    auto anyLeft = [&] {
        auto now = wk::WKWebView::webContentProcessIdentifiersForTesting();
        return std::any_of(before.begin(), before.end(), [&](int pid) { return std::count(now.begin(), now.end(), pid) > 0; });
    };
    owner->endPage();
    EXPECT_TRUE(owner->pageEnded());
    EXPECT_TRUE(waitFor([&] { return !anyLeft(); }, 1.0));
    owner->loadUrl(server->url("/hello"));
    owner->loadHTMLString("<p>x</p>");
    // Called directly because no page is left to send it. Before the end it would have shown a
    // sheet titled "x".
    owner->dispatchGameCmd("share&x");
    lhtest::settle(1.0);
    EXPECT_TRUE(statuses.empty());
    // The server's own count shows that the refused load sent no request, which the empty status
    // list alone would not prove.
    EXPECT_EQ(server->requests(), requests);
    EXPECT_FALSE(container->presentedViewController());
    EXPECT_TRUE(fnd::LogSink::contains("the game has been left; nothing loads"));
    owner->endPage();  // once only
}

TEST_F(WebGameViewTest, GetCookieGivesThePageOnlyItsHostsScriptVisibleCookiesIntact) {
    auto& store = net::HTTPCookieStorage::sharedHTTPCookieStorage();
    double now = static_cast<double>(std::time(nullptr));
    // Builds a cookie with only name, value and domain set. The tests below then change one
    // property at a time, so each exclusion has a single cause.
    auto cookie = [](std::string name, std::string value, std::string domain) {
        net::HTTPCookie c;
        c.name = std::move(name);
        c.value = std::move(value);
        c.domain = std::move(domain);
        return c;
    };
    // The value holds both quotes, a backslash and text that would end a quoted script string and
    // call alert(). It must reach the page as plain text, and the check for a shown alert further
    // down confirms that none of it ran.
    store.setCookie(cookie("quote", "it's \"q\" \\ x')+alert(1)+('", "127.0.0.5"));
    store.setCookie(cookie("plain", "2", "127.0.0.5"));
    store.setCookie(cookie("elsewhere", "3", "127.0.0.6"));
    // This cookie and the next two match the host but must be held back: the first is hidden from
    // scripts, the second needs a secure connection, the third ran out ten seconds ago. With the
    // other host's cookie also left out, two of the six arrive.
    auto session = cookie("hallSession", "secret", "127.0.0.5");
    session.httpOnly = true;
    store.setCookie(session);
    auto secure = cookie("secureOnly", "s", "127.0.0.5");
    secure.secure = true;
    store.setCookie(secure);
    auto old = cookie("expired", "e", "127.0.0.5");
    old.expiresDate = now - 10;
    store.setCookie(old);

    makeOwner();
    owner->loadUrl(server->url("/hello"));
    owner->getCookie();  // before the first finished navigation: nothing
    ASSERT_TRUE(waitFor([&] { return owner->isFinsh(); }));
    // Shows that the early call copied nothing and was not kept for later either. The page's
    // helper functions are not there yet; they are used only after the second call.
    EXPECT_EQ(eval("document.cookie"), "\"\"");
    EXPECT_EQ(eval("typeof setCookie"), "\"undefined\"");

    owner->getCookie();
    ASSERT_TRUE(waitFor([&] { return eval("document.cookie") != "\"\""; }));
    // The expected text goes through the same JSON conversion as eval's result, so quotes and
    // backslashes are escaped alike on both sides.
    EXPECT_EQ(eval("document.cookie"), fnd::toJSON(fnd::Value("quote=it's \"q\" \\ x')+alert(1)+('; plain=2")));
    EXPECT_EQ(eval("getCookie('plain')"), "\"2\"");
    EXPECT_FALSE(shownAlert());

    // In the engine's store: path "/" and one day to live.
    auto engine = lhtest::engineCookies(*owner->mWebView(), 2, [this](auto done) { return waitFor(done); });
    ASSERT_EQ(engine.size(), 2u);
    for (const auto& c : engine) {
        EXPECT_EQ(c.path, "/") << c.name;
        ASSERT_TRUE(c.expiresDate) << c.name;
        // The lifetime counts from the moment of copying, while now was read at the start of the
        // test. Two minutes of tolerance cover the loading in between.
        EXPECT_NEAR(*c.expiresDate, now + 24 * 60 * 60, 120) << c.name;
    }

    // delCookie dates the cookie a millisecond back; dates count whole seconds, so it may
    // live on to the end of the current second.
    eval("delCookie('plain')");
    const std::string left = fnd::toJSON(fnd::Value("quote=it's \"q\" \\ x')+alert(1)+('"));
    // Only the deleted cookie may go; the one with the difficult value must remain exactly as it
    // was.
    EXPECT_TRUE(waitFor([&] { return eval("document.cookie") == left; }, 3)) << eval("document.cookie");
}

}  // namespace
