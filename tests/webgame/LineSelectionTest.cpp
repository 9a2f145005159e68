/*
 * Tests how WebGameViewController chooses the domain a game is loaded from when its page address
 * lists alternatives. The first tests call its static text rules directly; the others run it
 * against real loopback servers. Each candidate is asked for a small test file, the first
 * alternative to pass is held in tryUrl, and either the timed retry step or a failure of the own
 * domain reloads the page from it. Answers arrive in wall time, while the step runs on the test
 * clock, so tests wait for the answers before they advance the clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "WebGameFixture.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "services/PlatformUtils.h"
#include "webgame/GAlertView.h"
#include "engine/cocos/audio/AudioEngine.h"
#include "support/RealTime.h"
#include "webgame/BacViewCustom.h"

using webgametest::LineServer;
using webgametest::WebGameTest;

namespace {

// The name is matched without regard to case, and further equals signs after it are skipped:
// "OTHER==A" gives "A". The value runs to the next ampersand and stays percent-encoded. A longer
// name ("xother"), a name without an equals sign, or one inside the path does not count.
TEST(LineSelectionRules, ParameterValueFollowsTheNameAtTheStartOrAfterAQuestionMarkOrAmpersand) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"https://g.test/p?connType=1&other=A;B/", "A;B/"},
        {"https://g.test/p?other=A&connType=1", "A"},
        {"other=A&x=1", "A"},
        {"https://g.test/p?OTHER==A&b=2", "A"},
        {"https://g.test/p?connType=1&xother=A", ""},
        {"https://g.test/p?other&other=Z", "Z"},
        {"https://g.test/p?a=1&&other=Q", "Q"},
        {"https://g.test/p?other=a%3Bb", "a%3Bb"},
        {"https://g.test/p?a=1&other=", ""},
        {"https://g.test/other=Y?connType=1", ""},
        {"https://g.test/p?connType=1", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebGameViewController::getParamByName("other", c.text), c.expected) << c.text;
    }
    // A long text is scanned without recursion.
    std::string longValue(2'000'000, 'a');
    // A matcher that recursed once per character would run out of stack at this length.
    EXPECT_EQ(WebGameViewController::getParamByName("other", "https://g.test/?other=" + longValue), longValue);
}

// An empty result means that the candidate gets no test address. That covers other schemes, a
// missing scheme, a space in the host and an empty host. The scheme is recognised in any case but
// kept as written.
TEST(LineSelectionRules, TestUrlAddsOneSlashAndIsFormedOnlyForHttpAndHttps) {
    struct Case {
        const char* candidate;
        const char* expected;
    } cases[] = {
        {"http://a.test", "http://a.test/ageswiv.txt"},
        {"https://b.test/", "https://b.test/ageswiv.txt"},
        {"HTTP://c.test:8080/lines", "HTTP://c.test:8080/lines/ageswiv.txt"},
        {"ftp://d.test", ""},
        {"file:///etc", ""},
        {"javascript:alert(1)", ""},
        {"wggame://share", ""},
        {"a.test", ""},
        {"http://bad host", ""},
        {"http:///", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WebGameViewController::lineTestUrl(c.candidate), c.expected) << c.candidate;
}

// Scheme, host and port come from the base, path and query from the page; the page's user info,
// port and fragment are dropped. The path must stay encoded: "%3F" turned into "?" would begin the
// query too early. A path that is only a slash keeps it.
TEST(LineSelectionRules, ReloadKeepsTheEncodedPathLessOneFinalSlashAndTheQueryAsWritten) {
    struct Case {
        const char* base;
        const char* page;
        const char* expected;
    } cases[] = {
        {"http://b.test:81/", "http://a.test/g/index.html?x=1&other=A", "http://b.test:81/g/index.html?x=1&other=A"},
        {"http://b.test", "http://a.test/g%20h/%3Fx/?q=a%26b", "http://b.test/g%20h/%3Fx?q=a%26b"},
        {"http://b.test", "http://a.test/other/connType/", "http://b.test/other/connType"},
        {"http://b.test", "http://a.test/?other=A", "http://b.test/?other=A"},
        {"http://b.test", "http://a.test?other=A", "http://b.test?other=A"},
        {"http://b.test", "http://u:p@a.test:99/g?x#frag", "http://b.test/g?x"},
    };
    for (const auto& c : cases) EXPECT_EQ(WebGameViewController::reloadUrl(c.base, c.page), c.expected) << c.page;
}

TEST(LineSelectionRules, PassRuleIsOkInAnyCaseAndNothingElse) {
    for (const char* body : {"OK", "ok", "Ok", "oK"}) EXPECT_TRUE(WebGameViewController::lineTestPasses(body)) << body;
    // The whole body is compared, so a leading space, a line break at the end or further text is
    // enough to fail.
    for (const char* body : {" OK", "OK\n", "OKAY", "", "O", "OK OK", "\xEF\xBC\xAF\xEF\xBC\xAB", "\xC0\xCF\xC0\xCB"}) {
        EXPECT_FALSE(WebGameViewController::lineTestPasses(body)) << body;
    }
}

// The own domain's server is made in SetUp because its address depends on the process; a and b
// have fixed addresses and ports of their own. All three are members, so they are still there
// during TearDown.
class LineSelectionTest : public WebGameTest {
protected:
    // The own domain's server on port 80 (the own domain carries no port) of a loopback
    // address of this process's own, so that test programs running side by side never share it.
    void SetUp() override {
        WebGameTest::SetUp();
        unsigned pid = static_cast<unsigned>(::getpid());
        // Pid 1000 gives 1000 / 254 = 3 and 1000 % 254 = 238, so 127.61.3.239. The last part stays
        // within 1 to 254, and two pids share an address only when they differ by a multiple of
        // 254 * 256 = 65024.
        ownHost = "127.61." + std::to_string((pid / 254) % 256) + "." + std::to_string(1 + pid % 254);
        own = std::make_unique<LineServer>(ownHost, 80);
        // Binding port 80 may need special rights; without them the tests of this fixture are
        // skipped rather than failed.
        if (!own->started()) GTEST_SKIP() << "port 80 on " << ownHost << " is not free to bind";
    }
    std::string ownHost;
    // The own domain's test counts too, so with one alternative listed, 2 means that everything
    // has been answered.
    bool answered(const std::shared_ptr<WebGameViewController>& vc, int n) {
        return waitFor([&] { return vc->lineTestsAnswered() >= n; });
    }
    std::unique_ptr<LineServer> own;
    LineServer a{"127.0.0.62"}, b{"127.0.0.63"};
};

// The mark is looser than the parameter rule: "xother" is enough for it, although it yields no
// value. The candidate list is then an empty entry followed by the own domain, which comes last in
// each line-selected case.
TEST_F(LineSelectionTest, PageTextMarksALineSelectedGameOnlyWithBothOtherAndConnType) {
    struct Case {
        std::string url;
        bool lineSelected;
        std::vector<std::string> candidates;
    } cases[] = {
        {own->origin() + "/g/?connType=1&other=" + a.origin() + ";" + b.origin() + "/", true,
         {a.origin(), b.origin() + "/", own->origin()}},
        {own->origin() + "/g/?connType=1&xother=" + a.origin(), true, {"", own->origin()}},
        {own->origin() + "/g/?connType=1&other=", true, {"", own->origin()}},
        {own->origin() + "/g/?other=" + a.origin(), false, {}},
        {own->origin() + "/g/?connType=1", false, {}},
    };
    for (const auto& c : cases) {
        auto vc = openAndShow(R"({"url":")" + c.url + R"("})");
        ASSERT_TRUE(vc);
        EXPECT_EQ(vc->isWGGame(), c.lineSelected) << c.url;
        EXPECT_EQ(vc->domainArr(), c.candidates) << c.url;
        EXPECT_EQ(vc->hasPendingRetry(), c.lineSelected) << c.url;
        if (c.lineSelected) {
            EXPECT_EQ(vc->mainUrl(), own->origin());
        }
        // A pending step keeps the container alive, so it is cancelled before the next case opens
        // its own page.
        vc->cancelRetry();
        lineTestsDone();
        vc->dismissViewControllerAnimated(false);
    }
    // Each listed candidate got its test, the own domain once per line-selected page.
    EXPECT_EQ(a.lineTests(), 1);
    EXPECT_EQ(b.lineTests(), 1);
    EXPECT_EQ(own->lineTests(), 3);
}

// The HTTP status plays no part: a 404 or 500 whose body is OK passes, and a 200 with any other
// body does not.
TEST_F(LineSelectionTest, PassRuleOnRealAnswers) {
    struct Case {
        int status;
        std::string body;
        bool passes;
    } cases[] = {
        {200, "OK", true},   {200, "ok", true},    {404, "OK", true},   {500, "oK", true},
        {200, " OK", false}, {200, "OK\n", false}, {200, "OKAY", false}, {200, "", false},
        {200, "\xFF\xFE", false},
    };
    for (const auto& c : cases) {
        a.answer(c.status, c.body);
        auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"("})");
        ASSERT_TRUE(vc);
        ASSERT_TRUE(answered(vc, 2));
        // The test clock has not moved, so the retry step has not used up the held domain yet.
        EXPECT_EQ(vc->tryUrl(), c.passes ? a.origin() : "") << c.status << " " << c.body;
        EXPECT_FALSE(vc->mainDomainError());
        vc->cancelRetry();
        vc->dismissViewControllerAnimated(false);
    }
    // A refused connection does not pass either.
    std::string refused = "http://127.0.0.64:1";
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, refused) + R"("})");
    ASSERT_TRUE(vc);
    // A refused connection counts as answered as well, or this wait would run out.
    ASSERT_TRUE(answered(vc, 2));
    EXPECT_EQ(vc->tryUrl(), "");
    EXPECT_FALSE(vc->mainDomainError());
}

// A closed gate lets the request reach the server but holds back its answer, so the test decides
// which alternative answers first.
TEST_F(LineSelectionTest, FirstAlternativeToPassIsTheWorkingDomainAndTheStepReloadsFromItOnce) {
    a.closeGate();
    b.closeGate();
    std::string page = pageUrl(*own, a.origin() + ";" + b.origin(), "/g%20x/index.html/");
    auto vc = openAndShow(R"({"url":")" + page + R"(","enterGameTime":20})");
    ASSERT_TRUE(vc);
    ASSERT_TRUE(answered(vc, 1));  // the own domain
    // Both requests must have arrived before a gate opens; the order of the answers then depends
    // on the gates alone.
    ASSERT_TRUE(waitFor([&] { return a.lineTests() == 1 && b.lineTests() == 1; }));
    b.openGate();
    ASSERT_TRUE(answered(vc, 2));
    EXPECT_EQ(vc->tryUrl(), b.origin());
    a.openGate();
    ASSERT_TRUE(answered(vc, 3));
    EXPECT_EQ(vc->tryUrl(), b.origin());  // a later pass is ignored while one is held
    EXPECT_TRUE(b.pageRequests().empty());

    fnd::LogSink::clearCaptured();
    fnd::RunLoopTestEnvironment().advance(19.9);  // the step is due 20 s after the container was made
    EXPECT_TRUE(b.pageRequests().empty());
    // 19.9 + 0.1 = 20 seconds, the page's enterGameTime. Waiting for the servers above took wall
    // time only and did not move this clock.
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_TRUE(fnd::LogSink::contains("WebGameViewController loadUrl"));
    // The reload uses up the held domain and schedules another step, so the same alternative is
    // not loaded a second time.
    EXPECT_EQ(vc->tryUrl(), "");
    EXPECT_TRUE(vc->hasPendingRetry());
    ASSERT_TRUE(waitFor([&] { return !b.pageRequests().empty(); }));
    // The final slash of "/g%20x/index.html/" is gone and the query is unchanged. The server
    // reports the path decoded, hence the space.
    EXPECT_EQ(b.pageRequests().front(), "/g x/index.html?connType=1&other=" + a.origin() + ";" + b.origin());
    EXPECT_TRUE(a.pageRequests().empty());

    // One enter-game time later, with no working domain left, the retry dialog.
    fnd::RunLoopTestEnvironment().advance(20.0);
    ASSERT_TRUE(vc->alertView());
    EXPECT_FALSE(vc->hasPendingRetry());
    EXPECT_TRUE(a.pageRequests().empty());
}

// A reload ahead of the step needs two things, a failed own domain and a passed alternative. After
// the first answer just one of them holds and nothing may load; the second answer triggers the
// reload, whichever it is.
TEST_F(LineSelectionTest, OwnDomainFailureReloadsFromThePassedAlternativeAtOnceInEitherOrder) {
    for (bool ownFailsFirst : {true, false}) {
        // Made anew for each order, so that its request lists start out empty.
        LineServer alt{"127.0.0.65"};
        // A broken answer is a transport failure, which sets mainDomainError; a body that merely
        // does not pass would not.
        own->answerBroken();
        own->closeGate();
        alt.closeGate();
        auto vc = openAndShow(R"({"url":")" + pageUrl(*own, alt.origin()) + R"("})");
        ASSERT_TRUE(vc);
        ASSERT_TRUE(waitFor([&] { return own->lineTests() > 0 && alt.lineTests() > 0; }));
        LineServer& first = ownFailsFirst ? *own : alt;
        LineServer& second = ownFailsFirst ? alt : *own;
        first.openGate();
        ASSERT_TRUE(answered(vc, 1));
        EXPECT_EQ(vc->mainDomainError(), ownFailsFirst);
        EXPECT_EQ(vc->tryUrl(), ownFailsFirst ? "" : alt.origin());
        EXPECT_TRUE(alt.pageRequests().empty());
        second.openGate();
        ASSERT_TRUE(answered(vc, 2));
        EXPECT_TRUE(vc->mainDomainError());
        EXPECT_EQ(vc->tryUrl(), "");  // used at once
        // The early reload leaves a step pending, so a page that does not come up from the
        // alternative either still leads to the retry dialog.
        EXPECT_TRUE(vc->hasPendingRetry());
        ASSERT_TRUE(waitFor([&] { return !alt.pageRequests().empty(); })) << ownFailsFirst;
        EXPECT_EQ(alt.pageRequests().front(), "/game/index.html?connType=1&other=" + alt.origin());
        vc->cancelRetry();
        vc->dismissViewControllerAnimated(false);
        // own is shared by both rounds, so its normal answer is put back.
        own->answer(200, "OK");
    }
}

TEST_F(LineSelectionTest, NoAlternativePassedOpensTheSingleButtonRetryDialogThatLeavesTheGame) {
    a.answer(200, "NOPE");
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"("})");
    ASSERT_TRUE(vc);
    ASSERT_TRUE(answered(vc, 2));
    // The page gives no enterGameTime, so the default of 15 seconds applies: nothing at 14.9, the
    // dialog at 15.
    fnd::RunLoopTestEnvironment().advance(14.9);
    EXPECT_FALSE(vc->alertView());
    fnd::RunLoopTestEnvironment().advance(0.1);
    auto dialog = vc->alertView();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text, PlatformUtils::i18nText("retry_title"));
    EXPECT_EQ(dialog->contentLabel()->text, PlatformUtils::i18nText("net_error_content_text"));
    EXPECT_FALSE(dialog->singleBtn()->hidden);
    EXPECT_TRUE(dialog->cancelBtn()->hidden);
    EXPECT_TRUE(a.pageRequests().empty());

    std::weak_ptr<WebGameViewController> weak = vc;
    // From here on the test holds only the dialog. That the weak pointer expires below also shows
    // that the dialog does not keep the container alive.
    vc.reset();
    ASSERT_TRUE(dialog->singleBtn()->tap());
    fnd::RunLoopTestEnvironment().advance(1.0);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(weak.expired());
    // The scripts are told twice: once when the game is left and once when the container is
    // released.
    EXPECT_EQ(exits(), 2) << received();
}

// Calls cancelRetry directly, without a page. It closes the dialog in the slot even though that is
// the leave dialog and not the retry dialog, and the game itself stays on screen.
TEST_F(LineSelectionTest, GamesucCancelsTheStepAndClosesWhicheverDialogIsShown) {
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"(","isGameSecondaryPop":true})");
    ASSERT_TRUE(vc);
    vc->exitGame();  // the leave dialog
    auto leave = vc->alertView();
    ASSERT_TRUE(leave);
    vc->cancelRetry();
    EXPECT_FALSE(vc->alertView());
    EXPECT_FALSE(leave->superview());
    EXPECT_FALSE(vc->hasPendingRetry());
    // Twice the default 15 seconds, so a step that had survived would have run by now.
    fnd::RunLoopTestEnvironment().advance(30);
    EXPECT_FALSE(vc->alertView());  // no step left to open the retry dialog
    EXPECT_EQ(shown(), vc);
}

TEST_F(LineSelectionTest, PageSayingGamesucThroughARealNavigationStopsTheRetry) {
    // The page sends its message by navigating to a wggame address from a timer. The container
    // takes it as a message, and the game stays shown.
    own->servePage("<html><body><script>setTimeout(function () { location.href = 'wggame://gamesuc&1'; }, 0);"
                   "</script>game</body></html>");
    // The alternative must not pass: were the step still pending, it would then open the dialog
    // that is ruled out below.
    a.answer(200, "no");
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"("})");
    ASSERT_TRUE(vc);
    ASSERT_TRUE(waitFor([&] { return !vc->hasPendingRetry(); }, 20));
    fnd::RunLoopTestEnvironment().advance(30);
    EXPECT_FALSE(vc->alertView());
    EXPECT_EQ(shown(), vc);
}

// The step does not ask whether a dialog is already shown. alertView then refers to the newer one,
// while the older one keeps its place in the view tree.
TEST_F(LineSelectionTest, RetryDialogOpensOverTheLeaveDialogAndTakesTheSlot) {
    a.answer(200, "no");
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"(","isGameSecondaryPop":true,"enterGameTime":5})");
    ASSERT_TRUE(vc);
    vc->exitGame();
    auto leave = vc->alertView();
    ASSERT_TRUE(leave);
    ASSERT_TRUE(answered(vc, 2));
    fnd::RunLoopTestEnvironment().advance(5);
    auto retry = vc->alertView();
    ASSERT_TRUE(retry);
    EXPECT_NE(retry, leave);
    EXPECT_TRUE(leave->superview());  // still on screen underneath
    vc->exitGame();                   // the leave dialog does nothing while a dialog is shown
    EXPECT_EQ(vc->alertView(), retry);
}

// The alternative's answer is held back, so no working domain can be known when the step runs. The
// dialog is expected without any advance of the clock.
TEST_F(LineSelectionTest, EnterGameTimeZeroOpensTheRetryDialogRightAfterTheContainerShows) {
    a.closeGate();
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"(","enterGameTime":0})");
    ASSERT_TRUE(vc);
    EXPECT_TRUE(vc->alertView());
    EXPECT_EQ(PlatformUtils::getEnterGameTime(), 0);
    a.openGate();
}

// Status 3 leaves a line-selected page open, since its retry step may still load it from
// elsewhere; status 4 closes the same container.
TEST_F(LineSelectionTest, ALoadFailureOfALineSelectedPageLeavesTheContainerOpen) {
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"("})");
    ASSERT_TRUE(vc);
    vc->webStatus(3);
    EXPECT_EQ(shown(), vc);
    vc->webStatus(4);
    EXPECT_FALSE(shown());
}

}  // namespace

namespace {

// A long line file: read no further than its first bytes, and a response that does not pass
// (never a transport error, so the own domain answering a long page has not failed).
TEST_F(LineSelectionTest, LongBodiesAreReadOnlyAsFarAsThePassRuleNeedsAndAreAnswersThatDoNotPass) {
    // 100 * 1048576 = 104857600 bytes, far more than the socket buffers hold, so a server that
    // could send it all must have had a reader.
    constexpr size_t kLong = size_t(100) << 20;  // 100 MiB
    a.answerLong(kLong, "OK");                    // begins like a pass
    own->answerLong(kLong, "<html>");             // the own domain answers a long page
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"("})");
    ASSERT_TRUE(vc);
    ASSERT_TRUE(answered(vc, 2));
    EXPECT_EQ(vc->tryUrl(), "");
    EXPECT_FALSE(vc->mainDomainError());
    // The connection is closed after the first piece: far less than the body was ever written.
    EXPECT_LT(a.longBytesSent(), kLong / 4);
    // The quarter is 25 MiB, which leaves room for what the kernel buffers before the server
    // notices the closed connection.
    EXPECT_LT(own->longBytesSent(), kLong / 4);
    vc->cancelRetry();
}

// A left line-selected game: a late line test reloads nothing, the pending step still runs at
// its time but loads nothing, opens no dialog and schedules nothing, and the release (with
// its callback) comes after it.
TEST_F(LineSelectionTest, LeftGameReloadsNothingAndIsReleasedAfterItsStepThatDoesNothing) {
    // Sets the call count back, so that the two resumes checked at the end belong to this game
    // alone.
    cc::AudioEngine::reset();
    own->answerBroken();
    own->closeGate();
    auto vc = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"(","enterGameTime":10})");
    ASSERT_TRUE(vc);
    // The own domain's gate is closed, so this one answer is the alternative's pass, and the game
    // is left with a working domain in hand.
    ASSERT_TRUE(answered(vc, 1));
    ASSERT_EQ(vc->tryUrl(), a.origin());
    fnd::RunLoopTestEnvironment().advance(2.0);
    vc->backView->exitGame();
    EXPECT_FALSE(shown());
    EXPECT_EQ(exits(), 1);
    std::weak_ptr<WebGameViewController> weak = vc;
    vc.reset();

    // The own domain fails now: with a working domain held, a game on screen would reload.
    own->openGate();
    // The wait needs the container, but only for as long as it lasts: the reference is given back
    // below so that the release can still be observed.
    auto held = weak.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(answered(held, 2));
    held.reset();
    fnd::LogSink::clearCaptured();
    // Runs in wall time without advancing the test clock, so a reload wrongly started by the
    // failure would show in the log, while the step is still not due.
    lhtest::settle(0.3);
    EXPECT_FALSE(fnd::LogSink::contains("WebGameViewController loadUrl"));

    // 2.0 + 7.9 = 9.9 seconds, just short of the step; the next 0.1 makes it due.
    fnd::RunLoopTestEnvironment().advance(7.9);
    EXPECT_FALSE(weak.expired());  // the step, due 10 s after the container was made, keeps it
    EXPECT_EQ(exits(), 1);
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_TRUE(fnd::LogSink::contains("the game has been left; the retry step does nothing"));
    EXPECT_FALSE(fnd::LogSink::contains("WebGameViewController loadUrl"));
    // Lets the queue run once the step is over. Only then does the last reference go, and the
    // second exit is reported.
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(exits(), 2);
    fnd::RunLoopTestEnvironment().advance(60);
    EXPECT_EQ(exits(), 2);
    EXPECT_TRUE(a.pageRequests().empty());
    // One resume came with leaving the game and one with its release, in step with the two exits.
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 2);
}

// A left game still waiting for its release tells the scripts before the next game shows, so
// that no release of a left game is reported while another game plays.
TEST_F(LineSelectionTest, LeftGameWaitingForItsReleaseTellsTheScriptsBeforeTheNextGameShows) {
    // The 30 seconds keep the first game's step far off, so that opening the second game, and not
    // the clock, brings on the release report.
    auto first = openAndShow(R"({"url":")" + pageUrl(*own, a.origin()) + R"(","enterGameTime":30})");
    ASSERT_TRUE(first);
    ASSERT_TRUE(answered(first, 2));
    first->backView->exitGame();
    std::weak_ptr<WebGameViewController> weak = first;
    first.reset();
    fnd::RunLoopTestEnvironment().drain();
    // Draining the queue does not release the container, because its pending step still holds it.
    // Without this the rest of the test would prove nothing.
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(exits(), 1);
    // Cleared after the first exit, so the record holds only what opening the next game causes.
    cc::AudioEngine::reset();

    auto second = openAndShow(R"({"url":"<p>second</p>","isHtmlWay":1})");
    ASSERT_TRUE(second);
    EXPECT_EQ(exits(), 2);
    // The order matters: the left game's resume has to come before the new game's pause, or the
    // app's sound would play over the second game.
    EXPECT_EQ(cc::AudioEngine::recordedCalls(), (std::vector<std::string>{"resumeAll", "pauseAll"}));
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(weak.expired());  // its step, cancelled, no longer keeps it
    // Goes past the 30 seconds at which the first game's step was due. There is no third exit and
    // no further audio call, and the second game stays on screen.
    fnd::RunLoopTestEnvironment().advance(40);
    EXPECT_EQ(shown(), second);
    EXPECT_EQ(exits(), 2);
    EXPECT_EQ(cc::AudioEngine::recordedCalls(), (std::vector<std::string>{"resumeAll", "pauseAll"}));
}

}  // namespace
