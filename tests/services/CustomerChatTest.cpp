/*
 * Calls the chat functions as the scripts do, through utils(), then plays the chat client's side
 * by delivering messages, links and failures. The outcome is read back from the root view
 * controller's presented alert, the application's open requests, the client's list of calls and
 * the captured log. Client, application and log are shared, so what one step leaves there is seen
 * by the next, and the tests clear or count at chosen points. Work handed to the main thread
 * appears only once the run loop has been drained.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/URL.h"
#include "kits/LiveChatClient.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"

using servicestest::HallTest;

namespace {
class CustomerChatTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        launchHall();
        scriptsReady();
        root = AppDelegate::shared()->viewController();
    }
    kits::LiveChatClient& chat() { return kits::LiveChatClient::shared(); }
    // The captured log lines that start with "Chat", from the last clear on.
    std::vector<std::string> chatLog() {
        std::vector<std::string> out;
        // With position 0, rfind can match only at the very start, so a line that has "Chat"
        // further in is left out.
        for (const auto& line : fnd::LogSink::captured())
            if (line.rfind("Chat", 0) == 0) out.push_back(line);
        return out;
    }
    size_t presentCalls() {
        size_t n = 0;
        for (const auto& c : chat().calls()) n += c == "presentChat animated";
        return n;
    }
    // Null both when nothing is presented and when something other than an alert is, so the tests
    // assert on it before they use it.
    std::shared_ptr<ui::UIAlertController> alert() {
        return std::dynamic_pointer_cast<ui::UIAlertController>(root->presentedViewController());
    }
    std::shared_ptr<ViewController> root;
};

using Lines = std::vector<std::string>;
}  // namespace

TEST_F(CustomerChatTest, SetUpSetsOnlyTheIdentifiersGivenAndAlwaysTheDelegate) {
    // One after another: an empty text leaves the earlier identifier in place.
    struct Case {
        std::string args;
        std::string licenseId, groupId;
        Lines log;
    };
    // The first log line shows both texts as they arrived, and undefined and null arrive as empty
    // ones. In the second row the empty licence leaves "L-1" from the first row, and only the
    // group is logged as set.
    const Case cases[] = {
        {"'L-1', 'G-1'", "L-1", "G-1", {"Chat open...L-1 - G-1", "Chat licenseId", "Chat groupId"}},
        {"'', 'G-2'", "L-1", "G-2", {"Chat open... - G-2", "Chat groupId"}},
        {"'L-3', ''", "L-3", "G-2", {"Chat open...L-3 - ", "Chat licenseId"}},
        {"'', ''", "L-3", "G-2", {"Chat open... - "}},
        {"undefined, null", "L-3", "G-2", {"Chat open... - "}},
    };
    EXPECT_FALSE(chat().hasDelegate());
    for (const auto& c : cases) {
        // Each case starts without a delegate, from the identifiers the case before left.
        chat().reset();
        // c is a reference into the array, so &c - 1 is the case before it; with a copy this would
        // point at nothing useful. The first case has no predecessor.
        if (&c != &cases[0]) {
            chat().setLicenseId((&c - 1)->licenseId);
            chat().setGroupId((&c - 1)->groupId);
        }
        // Cleared after the setters above, so that the lines compared below come from this one
        // call.
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("initLiveChat:_groupId:", c.args), "undefined");
        EXPECT_EQ(chat().licenseId(), c.licenseId) << c.args;
        EXPECT_EQ(chat().groupId(), c.groupId) << c.args;
        EXPECT_TRUE(chat().hasDelegate()) << c.args;
        EXPECT_EQ(chatLog(), c.log) << c.args;
    }
}

TEST_F(CustomerChatTest, AMessageWhileTheChatIsHiddenOffersItInAnAlert) {
    // Before the set-up there is no delegate, and so no alert.
    chat().deliverMessage("Hello?");
    EXPECT_FALSE(root->presentedViewController());

    utils("initLiveChat:_groupId:", "'L', 'G'");
    fnd::LogSink::clearCaptured();
    chat().deliverMessage("We can help \"now\"");
    auto shown = alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), "Support");
    EXPECT_EQ(shown->message(), "We can help \"now\"");
    EXPECT_EQ(shown->preferredStyle(), ui::UIAlertControllerStyle::Alert);
    ASSERT_EQ(shown->actions().size(), 2u);
    EXPECT_EQ(shown->actions()[0]->title(), "Go to Chat");
    EXPECT_EQ(shown->actions()[0]->style(), ui::UIAlertActionStyle::Default);
    EXPECT_EQ(shown->actions()[1]->title(), "Cancel");
    EXPECT_EQ(shown->actions()[1]->style(), ui::UIAlertActionStyle::Cancel);
    // Without a handler a tap can do no more than close the alert.
    EXPECT_FALSE(shown->actions()[1]->hasHandler());
    EXPECT_TRUE(root->lastPresentationAnimated);
    EXPECT_EQ(chatLog(), Lines{"Chat receivedWithMessage"});

    // Cancel only closes it; "Go to Chat" shows the chat window.
    EXPECT_TRUE(shown->tapActionAtIndex(1));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(presentCalls(), 0u);
    chat().deliverMessage("Still there?");
    ASSERT_TRUE(alert());
    EXPECT_TRUE(alert()->tapActionAtIndex(0));
    EXPECT_EQ(presentCalls(), 1u);
    EXPECT_TRUE(chat().isChatPresented());
    // The offer and the tap stay on the native side: even after some frames no script function has
    // been called.
    frames();
    EXPECT_EQ(received(), "[]");
}

TEST_F(CustomerChatTest, DelegateCallsFromAnotherThreadPresentAndOpenOnTheMainThread) {
    utils("initLiveChat:_groupId:", "'L', 'G'");
    auto& app = ui::UIApplication::sharedApplication();
    std::vector<bool> presentedOnMain;
    // Notes the thread of each presentation. The single true expected below also rules out a
    // second alert.
    ui::UIViewController::setPresentationObserver(
        [&](const ui::UIViewController&) { presentedOnMain.push_back(fnd::RunLoop::isMainThread()); });
    // Joined at once, so both delegate calls have returned before the checks. The main run loop
    // has not run in between, which leaves the alert and the link still waiting for the drain
    // below.
    std::thread([this] {
        chat().deliverMessage("From afar");
        chat().deliverLink(*fnd::URL::URLWithString("https://help.hall.test/"));
    }).join();
    // Nothing was touched on the client's thread.
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(app.openURLRequests().empty());
    fnd::RunLoopTestEnvironment().drain();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), "From afar");
    EXPECT_EQ(presentedOnMain, std::vector<bool>{true});
    ui::UIViewController::setPresentationObserver(nullptr);
    ASSERT_EQ(app.openURLRequests().size(), 1u);
    EXPECT_EQ(app.openURLRequests()[0].url, "https://help.hall.test/");
}

TEST_F(CustomerChatTest, NoAlertWhileTheChatIsShownAndGoToChatDoesNothingOnceItIsOpen) {
    utils("initLiveChat:_groupId:", "'L', 'G'");
    utils("serviceChat");
    ASSERT_TRUE(chat().isChatPresented());
    // Drops the lines of the set-up and of the opening, so the empty log below means that a
    // message to a visible chat is not even logged.
    fnd::LogSink::clearCaptured();
    chat().deliverMessage("Hello");
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(chatLog().empty());

    // An alert offered while hidden, then the chat opened another way before the tap.
    chat().dismissChatByPlayer();
    chat().deliverMessage("Hello");
    ASSERT_TRUE(alert());
    utils("serviceChat");
    // Counted after the second serviceChat, so it already holds both openings (2), and a tap that
    // presented again would make it 3.
    size_t before = presentCalls();
    EXPECT_TRUE(alert()->tapActionAtIndex(0));
    EXPECT_EQ(presentCalls(), before);
}

TEST_F(CustomerChatTest, ServiceChatShowsTheWindowAnimatedWhetherOrNotItIsShownOrSetUp) {
    // No set-up needed.
    EXPECT_EQ(utils("serviceChat"), "undefined");
    EXPECT_EQ(chat().calls(), Lines{"presentChat animated"});
    EXPECT_TRUE(chat().isChatPresented());
    // Unlike the alert's "Go to Chat", serviceChat does not look at whether the window is already
    // open: the second call asks the client again.
    utils("serviceChat");
    EXPECT_EQ(presentCalls(), 2u);
}

TEST_F(CustomerChatTest, TheClientsEventsAreLoggedAndItsLinksOpenedWithoutAsking) {
    utils("initLiveChat:_groupId:", "'L', 'G'");
    auto& app = ui::UIApplication::sharedApplication();
    // Only https counts as openable, yet the "tel:" link below is requested as well, and no query
    // is recorded: the link goes straight to the open request.
    app.openableSchemes = {"https"};
    fnd::LogSink::clearCaptured();
    utils("serviceChat");
    chat().dismissChatByPlayer();
    chat().failLoading("The network connection was lost.");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(chatLog(), (Lines{"Chat presented", "Chat dismissed", "Chat loading failure The network connection was lost."}));

    chat().deliverLink(*fnd::URL::URLWithString("https://help.hall.test/faq?q=1"));
    chat().deliverLink(*fnd::URL::URLWithString("tel:123"));
    ASSERT_EQ(app.openURLRequests().size(), 2u);
    EXPECT_EQ(app.openURLRequests()[0].url, "https://help.hall.test/faq?q=1");
    EXPECT_EQ(app.openURLRequests()[0].options, fnd::Value(fnd::Dictionary{}));
    EXPECT_EQ(app.openURLRequests()[1].url, "tel:123");
    EXPECT_TRUE(app.canOpenURLQueries().empty());
    EXPECT_FALSE(root->presentedViewController());
    frames();
    EXPECT_EQ(received(), "[]");
}

TEST_F(CustomerChatTest, ClearSessionIgnoresItsArgument) {
    // Each argument is script source, so "'any'" is passed as a text and "7" as a number.
    for (const char* arg : {"'any'", "7", "null", "undefined", "''"}) {
        chat().reset();
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("clearSession:", arg), "undefined") << arg;
        EXPECT_EQ(chatLog(), Lines{"Chat clearSession"}) << arg;
        EXPECT_EQ(chat().calls(), Lines{"clearSession"}) << arg;
    }
}
