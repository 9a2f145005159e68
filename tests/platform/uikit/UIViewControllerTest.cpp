/*
 * Checks presenting and dismissing of view controllers, alerts, and the calls a controller gets
 * when it appears, disappears or the interface turns. A presentation needs a presenter that is in
 * a visible window and presents nothing yet, and a controller that is not presented already;
 * otherwise a warning is logged and the completion is dropped. Presentations, dismissals and their
 * completions take effect within the call, even when animated, so the tests check results straight
 * away. RecordingController writes its calls to a log owned by the fixture, and tests of order
 * compare that whole log.
 */
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

TEST(UIViewControllerTest, AControllerPresentsOneAtATimeAndRefusesAnotherWithAWarning) {
    // Capture has to be on before the refused call, since its warning is looked for afterwards.
    fnd::LogSink::startCapture();
    auto window = std::make_shared<ui::UIWindow>();
    auto root = std::make_shared<ui::UIViewController>();
    window->setRootViewController(root);
    // Without a visible window the root's view would be outside the window hierarchy and its
    // presentations would be refused.
    window->makeKeyAndVisible();
    auto first = std::make_shared<ui::UIViewController>();
    auto second = std::make_shared<ui::UIViewController>();
    int completions = 0;
    root->presentViewController(first, true, [&] { ++completions; });
    // Refused because root still presents first. Nothing changes for second, so first can present
    // it later.
    root->presentViewController(second, true, [&] { ++completions; });
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_FALSE(second->presentingViewController());
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(fnd::LogSink::contains("which is already presenting"));
    // The presented one may present in its turn; a controller already shown cannot be shown twice.
    first->presentViewController(second, false);
    EXPECT_EQ(first->presentedViewController(), second);
    // Refused on two grounds: root still presents first, and second is already presented by first.
    root->presentViewController(second, false);
    EXPECT_EQ(root->presentedViewController(), first);
    // Dismissing from the presented controller dismisses the whole chain above the presenter.
    first->dismissViewControllerAnimated(false);
    // The call closed what first presents, and first itself is still on root.
    EXPECT_FALSE(first->presentedViewController());
    EXPECT_EQ(root->presentedViewController(), first);
    // Now first presents nothing, so the same call closes first itself.
    first->dismissViewControllerAnimated(false);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(first->presentingViewController());
}

TEST(UIViewControllerTest, AnAlertButtonTapDismissesTheAlertThenRunsItsHandler) {
    auto window = std::make_shared<ui::UIWindow>();
    auto root = std::make_shared<ui::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto alert = ui::UIAlertController::alertControllerWithTitle("T", "M", ui::UIAlertControllerStyle::Alert);
    std::vector<std::string> taps;
    alert->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel, [&](const ui::UIAlertAction& a) {
        // Looks at the root while the handler runs, so the recorded text shows whether the alert
        // was already gone.
        taps.push_back(a.title() + (root->presentedViewController() ? " while shown" : " after dismissal"));
    }));
    alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
    EXPECT_FALSE(alert->tapActionAtIndex(0));  // not shown yet
    EXPECT_FALSE(ui::UIAlertController::alertOnTop());
    root->presentViewController(alert, true);
    EXPECT_EQ(ui::UIAlertController::alertOnTop(), alert);
    // The alert has two actions, so index 2 is past the end. The tap is refused and the alert
    // stays up for the next one.
    EXPECT_FALSE(alert->tapActionAtIndex(2));
    EXPECT_TRUE(alert->tapActionAtIndex(0));
    EXPECT_EQ(taps, std::vector<std::string>{"Cancel after dismissal"});
    EXPECT_FALSE(ui::UIAlertController::alertOnTop());
    // An alert closed by a tap can be presented again.
    root->presentViewController(alert, true);
    EXPECT_TRUE(alert->tapActionAtIndex(1));  // no handler: only closes
    EXPECT_FALSE(root->presentedViewController());
}

namespace {
// Records the platform's calls in order.
class RecordingController : public ui::UIViewController {
public:
    // The log is borrowed, so it has to outlive the controller.
    explicit RecordingController(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void viewDidLoad() override { note("viewDidLoad"); }
    void viewWillAppear(bool) override { note("viewWillAppear"); }
    void viewDidAppear(bool) override { note("viewDidAppear"); }
    void viewWillDisappear(bool) override { note("viewWillDisappear"); }
    void viewDidDisappear(bool) override { note("viewDidDisappear"); }
    void viewWillLayoutSubviews() override { note("viewWillLayoutSubviews"); }
    void viewDidLayoutSubviews() override { note("viewDidLayoutSubviews"); }
    void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator) override {
        // Cut to whole numbers because std::to_string prints a floating value with six decimals;
        // this gives "844x390".
        note("willTransition " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        // The blocks capture this, so the controller has to live until the transition has run.
        if (coordinator)
            coordinator->animateAlongsideTransition([this](auto&) { note("alongside"); }, [this](auto&) {
                // Reads the width only when the block runs, so the entry shows whether the view
                // had its new size by then.
                note("transition done, view " + std::to_string(int(view()->frame().width())));
            });
    }
    // Warnings name a controller by this text, hence "<root>" in the expected messages below.
    std::string typeName() const override { return name_; }

private:
    void note(const std::string& what) { log_->push_back(name_ + ": " + what); }
    std::vector<std::string>* log_;
    std::string name_;
};

// Puts a recording root on a window as large as the screen. Tests start with an empty log and a
// root that presents nothing.
class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::LogSink::startCapture(false);
        ui::UIApplication::sharedApplication().reset();
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
        window = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
        root = std::make_shared<RecordingController>(&log, "root");
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Showing the root has already logged its own calls; dropping them lets a test compare the
        // whole log with what it caused itself.
        log.clear();
    }
    // A turn leaves the shared screen in landscape, so its portrait bounds are put back.
    void TearDown() override {
        ui::UIApplication::sharedApplication().reset();
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
    }
    // Declared before the window and the root, so it is destroyed after them and their pointers to
    // it stay valid.
    std::vector<std::string> log;
    std::shared_ptr<ui::UIWindow> window;
    std::shared_ptr<RecordingController> root;
};
}  // namespace

TEST_F(PresentationTest, APresentedControllerLoadsAppearsOnTopOfTheWindowThenCompletesAndDismissalUndoesIt) {
    auto shown = std::make_shared<RecordingController>(&log, "game");
    shown->modalPresentationStyle = ui::UIModalPresentationFullScreen;
    root->presentViewController(shown, false, [&] { log.push_back("presented"); });
    // Layout falls between the two appearance calls, and the completion comes last. The covered
    // root gets no call at all.
    EXPECT_EQ(log, (std::vector<std::string>{"game: viewDidLoad", "game: viewWillAppear", "game: viewWillLayoutSubviews",
                                             "game: viewDidLayoutSubviews", "game: viewDidAppear", "presented"}));
    // The last subview is the topmost one.
    EXPECT_EQ(window->subviews().back(), shown->view());
    EXPECT_EQ(shown->view()->frame(), window->bounds());
    EXPECT_FALSE(root->lastPresentationAnimated);
    EXPECT_TRUE(shown->isShown());
    log.clear();
    shown->dismissViewControllerAnimated(true, [&] { log.push_back("dismissed"); });
    EXPECT_EQ(log, (std::vector<std::string>{"game: viewWillDisappear", "game: viewDidDisappear", "dismissed"}));
    EXPECT_FALSE(shown->view()->superview());
    // The dismissal was called on the presented controller, yet the flag is kept on its presenter.
    EXPECT_TRUE(root->lastDismissalAnimated);
    EXPECT_FALSE(shown->isShown());
}

TEST_F(PresentationTest, RefusedPresentationsAndDismissalsLogTheWarningAndRunNoCompletion) {
    // Each act makes one call that must be refused and hands it the completion. Its preparatory
    // calls pass none, so a count above zero can only come from the refused call.
    struct Case {
        const char* name;
        std::function<void(std::function<void()> completion)> act;
        const char* warning;
    };
    auto other = std::make_shared<ui::UIViewController>();
    // The row that calls loose->view() must come after the one before it, which tests a controller
    // whose view has not been asked for.
    auto loose = std::make_shared<ui::UIViewController>();  // in no window
    auto first = std::make_shared<ui::UIViewController>();
    const Case cases[] = {
        {"from a controller already presenting", [&](auto done) {
             root->presentViewController(first, false);
             root->presentViewController(other, false, done);
         }, "Attempt to present <UIViewController> on <root> which is already presenting <UIViewController>"},
        {"from a controller that is not shown", [&](auto done) { loose->presentViewController(other, false, done); },
         "Attempt to present <UIViewController> on <UIViewController> whose view is not in the window hierarchy"},
        {"from a controller whose view is loaded but in no window", [&](auto done) {
             // Asking for the view loads it but adds it to no window, so a loaded view alone is
             // not enough to present.
             loose->view();
             loose->presentViewController(other, false, done);
         }, "whose view is not in the window hierarchy"},
        {"a controller that is already presented", [&](auto done) {
             root->presentViewController(first, false);
             // Here first is on screen and presents nothing, so the two earlier reasons do not
             // apply; it is refused for the controller it is asked to show.
             first->presentViewController(first, false, done);
         }, "that is already being presented"},
        {"dismissing with nothing presented", [&](auto done) { root->dismissViewControllerAnimated(false, done); },
         "Attempt to dismiss from <root> which presents nothing"},
        {"dismissing a controller never presented", [&](auto done) { loose->dismissViewControllerAnimated(true, done); },
         "Attempt to dismiss from <UIViewController> which presents nothing"},
    };
    for (const auto& c : cases) {
        // Two rows expect the same words about the window hierarchy, so a line left from the
        // earlier row would hide a missing one.
        fnd::LogSink::clearCaptured();
        int completions = 0;
        c.act([&] { ++completions; });
        EXPECT_EQ(completions, 0) << c.name;
        EXPECT_TRUE(fnd::LogSink::contains(c.warning)) << c.name;
        // A refused call must leave no link behind; other is also presented for real at the end.
        EXPECT_FALSE(other->presentingViewController()) << c.name;
        // Two rows leave first on the root. Closing it lets the later row about dismissing with
        // nothing presented find the root empty.
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
    }
    // A controller shown inside a presented navigation stack may present.
    auto nav = std::make_shared<ui::UINavigationController>();
    auto top = std::make_shared<ui::UIViewController>();
    nav->viewControllers = {top};
    root->presentViewController(nav, false);
    int completions = 0;
    // Here top was not presented itself. It counts as shown because it is in the stack of a
    // presented navigation controller, and it, not the stack, becomes the presenter.
    top->presentViewController(other, false, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(other->presentingViewController(), top);
}

TEST_F(PresentationTest, ATurnReachesTheRootAndWhatItPresentsThenRunsTheTransitionBlocks) {
    auto shown = std::make_shared<RecordingController>(&log, "game");
    root->presentViewController(shown, false);
    log.clear();
    ui::UIApplication::sharedApplication().rotateInterfaceTo(ui::UIInterfaceOrientationLandscapeRight);
    // The turn goes in phases, root before game in each: the new size is told to both, both are
    // laid out, the alongside blocks run, then the completion blocks. Both views are 844 wide by
    // the last phase.
    EXPECT_EQ(log, (std::vector<std::string>{"root: willTransition 844x390", "game: willTransition 844x390",
                                             "root: viewWillLayoutSubviews", "root: viewDidLayoutSubviews",
                                             "game: viewWillLayoutSubviews", "game: viewDidLayoutSubviews",
                                             "root: alongside", "game: alongside", "root: transition done, view 844",
                                             "game: transition done, view 844"}));
    // Blocks given after the transition ran are refused.
    ui::UIViewControllerTransitionCoordinator coordinator;
    // Running a coordinator without blocks is enough to close it to later ones.
    coordinator.runTransition();
    EXPECT_FALSE(coordinator.animateAlongsideTransition(nullptr, [](auto&) {}));
}
