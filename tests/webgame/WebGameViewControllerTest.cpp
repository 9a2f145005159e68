/*
 * Checks the life of a web game container from the scripts' request to its release: request
 * parsing, the one-second wait, layout, dialogs, the timed tip and the ways out. Most tests open a
 * game from HTML text, act on the controller directly and move the manual clock; the few that need
 * a real load wait in wall time. Closing and release are told apart by holding or dropping the
 * test's own shared pointer, since each can send onExitThirdGame() and resume the sounds. One game
 * may exist at a time, so loops dismiss a game before they open the next.
 */
#include <gtest/gtest.h>

#include "WebGameFixture.h"
#include "app/AppDelegate.h"
#include "engine/cocos/audio/AudioEngine.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "services/PlatformUtils.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"
#include "webgame/BacViewCustom.h"
#include "webgame/GAlertView.h"
#include "webgame/WebGameView.h"

using webgametest::WebGameTest;

namespace ui {
// Sits in the namespace of CGRect because googletest finds it by argument-dependent lookup; a
// failed frame comparison then prints its numbers.
void PrintTo(const CGRect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}
}  // namespace ui

namespace {

const char* kRefusedPage = "http://127.0.0.71:59999/game.html";  // nothing listens: the load fails

class WebGameViewControllerTest : public WebGameTest {
protected:
    void SetUp() override {
        WebGameTest::SetUp();
        // Comes after the base set-up, so calls recorded while the hall launches are not counted.
        cc::AudioEngine::reset();
    }
    // A game page given as HTML text, which always loads.
    std::string request(const std::string& members = "") {
        // The members are raw JSON text placed after the fixed ones: passing "enterGameTime":30
        // gives {"url":"<p>game</p>","isHtmlWay":1,"enterGameTime":30}. Empty text adds no comma,
        // which keeps the JSON valid.
        return std::string(R"({"url":"<p>game</p>","isHtmlWay":1)") + (members.empty() ? "" : "," + members) + "}";
    }
    std::shared_ptr<ui::UIViewController> root() { return AppDelegate::shared()->window->rootViewController(); }
};

TEST_F(WebGameViewControllerTest, RequestThatIsNoJsonObjectChangesNothing) {
    // 30 differs from the 15 that a request without the member sets, so falling back to the
    // default would show up as a change.
    PlatformUtils::setEnterGameTime(30);
    int orientation = PlatformUtils::getOrientation();
    // The last text is valid JSON, but a string that holds "{}" and not an object, so it is turned
    // down like the others.
    for (const char* text : {"not json", "[1,2]", "\"{}\""}) {
        open(text);
        fnd::RunLoopTestEnvironment().advance(2.0);
        EXPECT_FALSE(shown()) << text;
        EXPECT_EQ(PlatformUtils::getEnterGameTime(), 30) << text;
        EXPECT_EQ(PlatformUtils::getOrientation(), orientation) << text;
    }
    EXPECT_EQ(cc::AudioEngine::pauseAllCount(), 0);
}

TEST_F(WebGameViewControllerTest, EveryRequestSetsTheEnterGameTime) {
    // A missing member and a boolean both give 15, while zero and negative numbers are taken as
    // they are. A string gives its leading number, so "9 s" reads as 9.
    struct Case {
        const char* members;
        int32_t expected;
    } cases[] = {{R"("enterGameTime":30)", 30}, {"", 15}, {R"("enterGameTime":0)", 0},
                 {R"("enterGameTime":-4)", -4}, {R"("enterGameTime":"9 s")", 9}, {R"("enterGameTime":true)", 15}};
    for (const auto& c : cases) {
        open(request(c.members));
        EXPECT_EQ(PlatformUtils::getEnterGameTime(), c.expected) << c.members;  // at once, before the wait
        fnd::RunLoopTestEnvironment().advance(1.0);
        // The pointer's scope ends before the drain, so the container can be released there; one
        // still alive could get the next request refused.
        if (auto vc = shown()) vc->dismissViewControllerAnimated(false);
        fnd::RunLoopTestEnvironment().drain();
    }
}

TEST_F(WebGameViewControllerTest, ContainerShowsOneSecondAfterTheRequestFullScreenUnanimatedAndPausesTheSounds) {
    open(request(R"("gameScreenType":2)"));
    // 3 and 4 are UIKit's two landscape interface orientations; either will do.
    int64_t turned = ui::UIApplication::sharedApplication().statusBarOrientation();
    EXPECT_TRUE(turned == 3 || turned == 4) << turned;  // landscape forced at once
    // One hundredth short of the second: the screen has already turned, but nothing is presented
    // and no sound is paused yet.
    fnd::RunLoopTestEnvironment().advance(0.99);
    EXPECT_FALSE(shown());
    EXPECT_EQ(cc::AudioEngine::pauseAllCount(), 0);
    fnd::RunLoopTestEnvironment().advance(0.01);
    auto vc = shown();
    ASSERT_TRUE(vc);
    EXPECT_FALSE(root()->lastPresentationAnimated);
    // 0 is UIKit's full-screen presentation style.
    EXPECT_EQ(vc->modalPresentationStyle, 0);
    EXPECT_EQ(cc::AudioEngine::pauseAllCount(), 1);
    EXPECT_TRUE(vc->prefersStatusBarHidden());
    // The UIKit mask for all four orientations: 2 + 4 + 8 + 16 = 30.
    EXPECT_EQ(vc->supportedInterfaceOrientations(), 30);
    // The request names no hallReturnType, so this is the default.
    EXPECT_EQ(vc->hallReturnTip(), "1");
    EXPECT_FALSE(vc->isWGGame());
    // The back button first, the web view above it, and the button brought to the front once shown.
    const auto& subviews = vc->view()->subviews();
    ASSERT_EQ(subviews.size(), 2u);
    EXPECT_EQ(subviews.back(), vc->backView);
    EXPECT_EQ(subviews.front(), vc->mWebGame->mWebView());
    // A further layout pass must leave the button on top, or the web view would cover it and take
    // its taps.
    vc->viewDidLayoutSubviews();
    EXPECT_EQ(vc->view()->subviews().back(), vc->backView);
}

// A new root that still shows the old one inside it.
struct ContainingRoot : ui::UIViewController {
    std::shared_ptr<ui::UIViewController> inner;
    // Reports the old root as still on screen inside the new one, so it remains a controller that
    // can present.
    std::vector<std::shared_ptr<ui::UIViewController>> shownChildViewControllers() const override { return {inner}; }
};

TEST_F(WebGameViewControllerTest, PresenterIsTheRootControllerAtRequestTime) {
    auto before = root();
    open(request());
    auto replacement = std::make_shared<ContainingRoot>();
    replacement->inner = before;
    AppDelegate::shared()->window->setRootViewController(replacement);
    fnd::RunLoopTestEnvironment().advance(1.0);
    // The new root is the window's root when the second is up, yet it presents nothing: the
    // presenter was picked when the request came in.
    EXPECT_FALSE(replacement->presentedViewController());
    auto vc = std::dynamic_pointer_cast<WebGameViewController>(before->presentedViewController());
    ASSERT_TRUE(vc);
    // TearDown dismisses through the window's root, which here is the replacement, so the game is
    // dismissed from its real presenter and the old root is put back.
    before->dismissViewControllerAnimated(false);
    AppDelegate::shared()->window->setRootViewController(before);
}

TEST_F(WebGameViewControllerTest, RequestWithoutAUsablePageUrlClosesAsAFailedLoad) {
    // No url, a url that is not text, and text that is no URL; none of them sets isHtmlWay.
    for (const char* text : {"{}", R"({"url":7})", R"({"url":"not a url"})"}) {
        // Uses open() and not openAndShow(), which would report a failure because the container is
        // already gone when the second is over.
        open(text);
        fnd::RunLoopTestEnvironment().advance(1.0);
        fnd::RunLoopTestEnvironment().drain();
        EXPECT_FALSE(shown()) << text;
    }
    EXPECT_EQ(exits(), 3);  // once each, at release
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 3);
}

TEST_F(WebGameViewControllerTest, FrameRuleWithAndWithoutANotchAndAfterATurn) {
    // A portrait game (type 1) keeps the 390 x 844 screen; any other type turns it to 844 x 390.
    struct Case {
        // Insets read top, left, bottom, right. The notch rule takes off top and bottom and keeps
        // the full width: 844 - 47 - 34 = 763 from y 47. The other rule ignores the top and takes
        // off left, right and bottom: 844 - 44 - 40 = 760 wide and 390 - 21 = 369 high. A portrait
        // game with a bottom inset starts with the first rule and moves to the second on a turn,
        // so 763 becomes 844 - 34 = 810.
        int gameScreenType;
        ui::UIEdgeInsets insets;
        ui::CGRect expected, afterTurn;
    } cases[] = {
        {1, {47, 0, 34, 0}, ui::CGRectMake(0, 47, 390, 763), ui::CGRectMake(0, 0, 390, 810)},   // notch-aware
        {1, {20, 0, 0, 0}, ui::CGRectMake(0, 0, 390, 844), ui::CGRectMake(0, 0, 390, 844)},     // no bottom inset: no notch
        {1, {0, 44, 21, 40}, ui::CGRectMake(0, 0, 390, 823), ui::CGRectMake(44, 0, 306, 823)},
        {2, {47, 0, 34, 0}, ui::CGRectMake(0, 0, 844, 356), ui::CGRectMake(0, 0, 844, 356)},   // top kept, bottom clear
        {0, {0, 44, 21, 40}, ui::CGRectMake(44, 0, 760, 369), ui::CGRectMake(44, 0, 760, 369)},
    };
    for (const auto& c : cases) {
        // Set before the request, because the first frame is worked out from the insets when the
        // container is shown.
        ui::UIScreen::mainScreen().setSafeAreaInsets(c.insets);
        auto vc = openAndShow(request("\"gameScreenType\":" + std::to_string(c.gameScreenType)));
        ASSERT_TRUE(vc);
        auto frame = [&] { return vc->mWebGame->mWebView()->frame(); };
        EXPECT_EQ(frame(), c.expected) << c.gameScreenType << " " << c.insets.bottom;
        // Every turn uses the rule without the notch.
        ui::UIViewControllerTransitionCoordinator turn;
        // The size passed is the current one, so a changed frame comes from the change of rule and
        // not from new bounds.
        vc->viewWillTransitionToSize(vc->view()->bounds().size, &turn);
        turn.runTransition();
        EXPECT_EQ(frame(), c.afterTurn) << c.gameScreenType << " " << c.insets.bottom;
        vc->dismissViewControllerAnimated(false);
    }
}

TEST_F(WebGameViewControllerTest, TurnMovesAShownDialogToTheNewBoundsWhenTheTransitionCompletes) {
    auto vc = openAndShow(request(R"("isGameSecondaryPop":true)"));
    ASSERT_TRUE(vc);
    vc->exitGame();
    ASSERT_TRUE(vc->alertView());
    ASSERT_EQ(vc->alertView()->frame(), ui::CGRectMake(0, 0, 844, 390));  // a landscape game
    // The view is resized by hand, as the system would during a turn. The dialog does not follow
    // by itself; it takes the view's bounds only when the transition's work is run.
    vc->view()->setFrame(ui::CGRectMake(0, 0, 390, 844));
    ui::UIViewControllerTransitionCoordinator turn;
    vc->viewWillTransitionToSize({390, 844}, &turn);
    EXPECT_EQ(vc->alertView()->frame(), ui::CGRectMake(0, 0, 844, 390));  // not before the turn completes
    turn.runTransition();
    EXPECT_EQ(vc->alertView()->frame(), ui::CGRectMake(0, 0, 390, 844));
}

TEST_F(WebGameViewControllerTest, SecondaryPopReadsAsTheRequestSays) {
    // Booleans, numbers and strings are all accepted, but of the strings only "1" and "true" ask;
    // "yes" counts as no.
    struct Case {
        const char* value;
        bool asks;
    } cases[] = {{"true", true}, {"1", true}, {"\"1\"", true}, {"\"true\"", true}, {"false", false},
                 {"0", false},   {"\"0\"", false}, {"\"false\"", false}, {"\"yes\"", false}};
    for (const auto& c : cases) {
        auto vc = openAndShow(request(std::string("\"isGameSecondaryPop\":") + c.value));
        ASSERT_TRUE(vc);
        // Either puts up the dialog and stays, or leaves at once, so both checks below follow the
        // same flag.
        vc->exitGame();
        EXPECT_EQ(vc->alertView() != nullptr, c.asks) << c.value;
        EXPECT_EQ(shown() == vc, c.asks) << c.value;
        // When the dialog was asked for, the game is still up and has to go before the next case
        // opens its own.
        if (shown()) vc->dismissViewControllerAnimated(false);
    }
}

TEST_F(WebGameViewControllerTest, LeaveDialogHasItsTextsOneSlotAndContinueKeepsTheGame) {
    auto vc = openAndShow(request(R"("isGameSecondaryPop":true)"));
    ASSERT_TRUE(vc);
    vc->exitGame();
    auto dialog = vc->alertView();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text, PlatformUtils::i18nText("tip_title"));
    EXPECT_EQ(dialog->contentLabel()->text, PlatformUtils::i18nText("back_home_tip"));
    EXPECT_FALSE(dialog->cancelBtn()->hidden);
    EXPECT_FALSE(dialog->continueBtn()->hidden);
    EXPECT_TRUE(dialog->singleBtn()->hidden);
    EXPECT_EQ(dialog->frame(), vc->view()->bounds());
    EXPECT_EQ(dialog->superview(), vc->view());

    vc->exitGame();  // a second press while it is shown
    EXPECT_EQ(vc->alertView(), dialog);
    // The slot alone would not reveal a second dialog added to the view without being stored, so
    // the subviews are counted by type.
    size_t dialogs = 0;
    for (const auto& v : vc->view()->subviews()) dialogs += std::dynamic_pointer_cast<GAlertView>(v) != nullptr;
    EXPECT_EQ(dialogs, 1u);

    fnd::RunLoopTestEnvironment().advance(0.3);
    ASSERT_TRUE(dialog->continueBtn()->tap());
    EXPECT_FALSE(vc->alertView());
    EXPECT_FALSE(dialog->superview());
    EXPECT_EQ(shown(), vc);
    // Continue is not a way out: the scripts hear nothing and the game stays presented.
    EXPECT_EQ(exits(), 0);
    vc->exitGame();  // the slot is free again
    EXPECT_TRUE(vc->alertView());
}

// How many onExitThirdGame() and resumeAll the scripts and the sounds see at the closing
// and at the release, road by road.
TEST_F(WebGameViewControllerTest, ExitRoads) {
    // The two counts are what was seen while the test still holds the container; release then adds
    // one to each. The back button therefore gives 1 exit at closing and 2 in the end, and a
    // failed load 0 and then 1. The timed tip reports the exit at closing but resumes the sounds
    // only at release.
    struct Road {
        const char* name;
        std::string members;
        std::function<void(WebGameViewController&)> leave;
        int exitsAtClosing, resumesAtClosing;
    } roads[] = {
        {"back button", "", [](WebGameViewController& vc) { vc.backView->exitGame(); }, 1, 1},
        {"leave dialog", R"("isGameSecondaryPop":true)",
         [](WebGameViewController& vc) {
             vc.backView->exitGame();
             fnd::RunLoopTestEnvironment().advance(0.3);
             ASSERT_TRUE(vc.alertView()->cancelBtn()->tap());
         },
         1, 1},
        {"retry dialog", "", [](WebGameViewController& vc) {
             // Type 2 offers the single button and type 1 the pair, so each road taps the button
             // its type shows.
             vc.showRetryViewWithType(2);
             fnd::RunLoopTestEnvironment().advance(0.3);
             ASSERT_TRUE(vc.alertView()->singleBtn()->tap());
         },
         1, 1},
        {"retry dialog, two buttons", "", [](WebGameViewController& vc) {
             vc.showRetryViewWithType(1);
             fnd::RunLoopTestEnvironment().advance(0.3);
             ASSERT_TRUE(vc.alertView()->cancelBtn()->tap());
         },
         1, 1},
        {"timed tip", R"("showTipTime":2,"tip":"time")", [](WebGameViewController&) { fnd::RunLoopTestEnvironment().advance(5.0); }, 1, 0},
        {"web content process ended", "", [](WebGameViewController& vc) { vc.webStatus(4); }, 0, 0},
        {"load failed", "", [](WebGameViewController& vc) { vc.webStatus(3); }, 0, 0},
        // Whatever the container presents, the game goes with it (not only what is over it).
        {"web content process ended, the page's dialog open", "", [](WebGameViewController& vc) {
             // With a dialog on top, a dismissal sent to the container could take down just that
             // dialog; the checks after the road want both gone.
             vc.presentViewController(ui::UIAlertController::alertControllerWithTitle("提示", "page", ui::UIAlertControllerStyle::Alert), true);
             ASSERT_TRUE(vc.presentedViewController());
             vc.webStatus(4);
         },
         0, 0},
        {"load failed, a share sheet open", "", [](WebGameViewController& vc) {
             vc.presentViewController(std::make_shared<ui::UIActivityViewController>(std::vector<ui::ActivityItem>{}), true);
             ASSERT_TRUE(vc.presentedViewController());
             vc.webStatus(3);
         },
         0, 0},
    };
    for (auto& road : roads) {
        // Calls and callbacks add up over the whole test, so each road starts from zero.
        cc::AudioEngine::reset();
        clearReceived();
        auto vc = openAndShow(request(road.members));
        ASSERT_TRUE(vc) << road.name;
        std::weak_ptr<WebGameViewController> weak = vc;
        road.leave(*vc);
        // Left: the page is ended at once, and nothing loads into it again.
        EXPECT_TRUE(vc->hasBeenLeft()) << road.name;
        EXPECT_TRUE(vc->mWebGame->pageEnded()) << road.name;
        // Cleared first, so the line looked for can only come from the load attempted next.
        fnd::LogSink::clearCaptured();
        vc->loadUrl("http://127.0.0.1:9/again");
        EXPECT_TRUE(fnd::LogSink::contains("the game has been left; nothing loads")) << road.name;
        fnd::RunLoopTestEnvironment().advance(1.0);
        EXPECT_FALSE(shown()) << road.name;
        EXPECT_FALSE(vc->presentedViewController()) << road.name;
        EXPECT_EQ(exits(), road.exitsAtClosing) << road.name;
        EXPECT_EQ(cc::AudioEngine::resumeAllCount(), road.resumesAtClosing) << road.name;
        // The test's pointer is the last one left, and the release work runs on the main loop,
        // hence the drain before the final counts.
        vc.reset();
        fnd::RunLoopTestEnvironment().drain();
        EXPECT_TRUE(weak.expired()) << road.name;
        EXPECT_EQ(exits(), road.exitsAtClosing + 1) << road.name;
        EXPECT_EQ(cc::AudioEngine::resumeAllCount(), road.resumesAtClosing + 1) << road.name;
    }
}

// One game at a time: a request while a game waits to be shown or is on screen is refused
// with a log line and changes nothing; the game on screen is never told it closed.
TEST_F(WebGameViewControllerTest, RequestWhileAGameWaitsOrIsShownIsRefusedAndChangesNothing) {
    open(request(R"("gameScreenType":1,"enterGameTime":20)"));
    // Read after the first request has set its portrait orientation; the refused one asks for
    // landscape and would change it.
    int orientation = PlatformUtils::getOrientation();
    auto refusals = [] {
        int n = 0;
        for (const auto& line : fnd::LogSink::captured()) n += line.find("the request is refused") != std::string::npos;
        return n;
    };
    // Differs from the first request in orientation, enter time and tip, so anything it wrongly
    // applied would show.
    const std::string second = request(R"("gameScreenType":2,"enterGameTime":7,"showTipTime":1)");
    open(second);  // while the first waits
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(PlatformUtils::getEnterGameTime(), 20);
    EXPECT_EQ(PlatformUtils::getOrientation(), orientation);
    fnd::RunLoopTestEnvironment().advance(1.0);
    auto vc = shown();
    ASSERT_TRUE(vc);
    open(second);  // while the first is on screen
    EXPECT_EQ(refusals(), 2);
    EXPECT_EQ(PlatformUtils::getEnterGameTime(), 20);
    EXPECT_EQ(PlatformUtils::getOrientation(), orientation);
    // Well past the one second of the refused request's tip, so a tip started by mistake would
    // have appeared.
    fnd::RunLoopTestEnvironment().advance(5.0);
    EXPECT_EQ(shown(), vc);
    EXPECT_FALSE(vc->presentedViewController());  // no tip of the refused request
    EXPECT_EQ(WebGameViewController::liveCount(), 1);
    EXPECT_EQ(exits(), 0);
    EXPECT_EQ(cc::AudioEngine::recordedCalls(), (std::vector<std::string>{"pauseAll"}));

    // Once the game has been left, the next request opens its game.
    vc->backView->exitGame();
    std::weak_ptr<WebGameViewController> weak = vc;
    vc.reset();
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_TRUE(weak.expired());
    // One from the back button and one from the release.
    EXPECT_EQ(exits(), 2);
    auto next = openAndShow(second);
    ASSERT_TRUE(next);
    EXPECT_EQ(PlatformUtils::getEnterGameTime(), 7);
    EXPECT_EQ(refusals(), 2);
    // The first game pauses once and resumes twice, at closing and at release; the second game
    // then adds its own pause.
    EXPECT_EQ(cc::AudioEngine::recordedCalls(), (std::vector<std::string>{"pauseAll", "resumeAll", "resumeAll", "pauseAll"}));
}

// A tip's steps that come after the game was left another way show nothing and close nothing.
TEST_F(WebGameViewControllerTest, TimedTipOfALeftGameShowsNothing) {
    auto vc = openAndShow(request(R"("showTipTime":5,"tip":"Time is up")"));
    ASSERT_TRUE(vc);
    // Two of the tip's five seconds are gone, so its step is still waiting when the game is left.
    fnd::RunLoopTestEnvironment().advance(2.0);
    vc->backView->exitGame();
    EXPECT_EQ(exits(), 1);
    std::weak_ptr<WebGameViewController> weak = vc;
    vc.reset();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_FALSE(weak.expired());  // the tip's step keeps it
    // Runs the step past its due time. It finds the game left, logs that and lets go of the
    // container, which is then released.
    fnd::RunLoopTestEnvironment().advance(10.0);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(fnd::LogSink::contains("showTipTime---------开启提示框"));
    EXPECT_TRUE(fnd::LogSink::contains("showTipTime: the game has been left; no tip"));
    EXPECT_FALSE(ui::UIAlertController::alertOnTop());
    // One from the back button and one from the release; the tip adds none.
    EXPECT_EQ(exits(), 2);
}

TEST_F(WebGameViewControllerTest, ReleaseRunsOnTheMainThreadWhicheverThreadLetsGoLast) {
    auto vc = openAndShow(request());
    ASSERT_TRUE(vc);
    std::weak_ptr<WebGameViewController> weak = vc;
    // The presenter gives up its reference here, so the one moved into the thread is the last.
    vc->dismissViewControllerAnimated(false);
    std::thread other([held = std::move(vc)]() mutable { held.reset(); });
    other.join();
    // Let go of on the other thread, released only once the main thread runs.
    EXPECT_TRUE(weak.expired());
    // The weak pointer expires as soon as the last owner is gone, but the sounds are not resumed
    // until the main loop runs the release work.
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 0);
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(exits(), 1);
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 1);
}

TEST_F(WebGameViewControllerTest, TimedTipOnTheClock) {
    open(request(R"("showTipTime":5,"tip":"Time is up")"));
    fnd::RunLoopTestEnvironment().advance(1.0);
    auto vc = shown();
    ASSERT_TRUE(vc);
    fnd::LogSink::clearCaptured();
    // The tip's time starts when the game is shown, not at the request: 1 + 5 = 6 seconds, and
    // this stops at 5.99.
    fnd::RunLoopTestEnvironment().advance(4.99);
    EXPECT_FALSE(vc->presentedViewController());
    fnd::RunLoopTestEnvironment().advance(0.01);  // 6 s after the request
    auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(vc->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), "Time is up");
    // With no button the player cannot close the tip, so its own timer has to end it.
    EXPECT_TRUE(alert->actions().empty());
    EXPECT_TRUE(fnd::LogSink::contains("showTipTime---------开启提示框"));
    // The tip stays for three seconds, 2.99 here and 0.01 after, and then takes the game down with
    // it. The extra second leaves time for the dismissal.
    fnd::RunLoopTestEnvironment().advance(2.99);
    EXPECT_EQ(shown(), vc);
    fnd::RunLoopTestEnvironment().advance(0.01);
    fnd::RunLoopTestEnvironment().advance(1.0);
    EXPECT_TRUE(fnd::LogSink::contains("showTipTime---------提示框关闭"));
    EXPECT_FALSE(vc->presentedViewController());
    EXPECT_FALSE(shown());
    EXPECT_EQ(exits(), 1);
    // The test still holds the container, so the resume that comes with release has not happened.
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 0);
}

// A page's own dialog on screen when the tip's time is up: the tip cannot be shown over it,
// and the closing still takes the game down (not only the page's dialog).
TEST_F(WebGameViewControllerTest, TimedTipClosesTheGameOverAPageDialog) {
    open(request(R"("showTipTime":5,"tip":"Time is up")"));
    fnd::RunLoopTestEnvironment().advance(1.0);
    auto vc = shown();
    ASSERT_TRUE(vc);
    fnd::RunLoopTestEnvironment().advance(4.5);
    auto pageDialog = ui::UIAlertController::alertControllerWithTitle("", "from the page", ui::UIAlertControllerStyle::Alert);
    vc->presentViewController(pageDialog, true);
    ASSERT_EQ(vc->presentedViewController(), pageDialog);
    // 0.5 completes the tip's five seconds, 3.0 is the time it would stay up, and 1.0 covers the
    // dismissal.
    fnd::RunLoopTestEnvironment().advance(0.5 + 3.0 + 1.0);
    EXPECT_FALSE(shown());
    // The page's dialog has lost its presenter too, so nothing stays on screen without the game.
    EXPECT_FALSE(pageDialog->presentingViewController());
    EXPECT_EQ(exits(), 1);
}

TEST_F(WebGameViewControllerTest, TimedTipIsNotAScriptOperation) {
    // The scripts get undefined for this name, so a tip can be started only through a request's
    // members.
    EXPECT_EQ(utils("showTipTime:msg:vc:", "1, 'x', null"), "undefined");
    EXPECT_FALSE(fnd::LogSink::contains("showTipTime---------开启提示框"));
}

TEST_F(WebGameViewControllerTest, StatusLogAndWhatEachStatusDoes) {
    auto vc = openAndShow(request());
    ASSERT_TRUE(vc);
    // Status 0 is only logged, while 3 closes the container, as a failed load does.
    vc->webStatus(0);
    EXPECT_TRUE(fnd::LogSink::contains("~~webStatus~~~：0"));
    EXPECT_EQ(shown(), vc);
    vc->webStatus(3);
    EXPECT_FALSE(shown());
}

TEST_F(WebGameViewControllerTest, RealLoadFailureOfAPlainPageClosesTheContainer) {
    auto vc = openAndShow(std::string(R"({"url":")") + kRefusedPage + "\"}");
    ASSERT_TRUE(vc);
    std::weak_ptr<WebGameViewController> weak = vc;
    // Dropped before the wait, so the test itself does not keep the container alive once the
    // failure closes it.
    vc.reset();
    // A real connection has to fail, so this waits in wall time. The log is put together only when
    // the check fails.
    ASSERT_TRUE(waitFor([&] { return !shown(); }, 20)) << [] {
        std::string log;
        for (const auto& line : fnd::LogSink::captured()) log += line + "\n";
        return log;
    }();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(fnd::LogSink::contains("~~webStatus~~~：3"));
    // Only the release reports here; a failed load sends nothing at closing.
    EXPECT_EQ(exits(), 1);
}

TEST_F(WebGameViewControllerTest, HtmlWayLoadsTheTextAndTheStyleIsPassedToTheButton) {
    auto vc = openAndShow(R"({"url":"<html><body>hi</body></html>","isHtmlWay":1,"hallReturnType":"2"})");
    ASSERT_TRUE(vc);
    EXPECT_TRUE(fnd::LogSink::contains("WebGameViewController loadHTMLString"));
    // The style arrives as text and is kept as text here, while the button holds it as the number
    // 2.
    EXPECT_EQ(vc->hallReturnTip(), "2");
    auto button = std::dynamic_pointer_cast<BacViewCustom>(vc->backView);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->type, 2);
    // The web engine really loads the text, so the finish is waited for in wall time; a finished
    // load leaves the game on screen.
    ASSERT_TRUE(waitFor([&] { return vc->mWebGame->isFinsh(); }, 20)) << [] {
        std::string log;
        for (const auto& line : fnd::LogSink::captured()) log += line + "\n";
        return log;
    }();
    EXPECT_EQ(shown(), vc);
}

}  // namespace
