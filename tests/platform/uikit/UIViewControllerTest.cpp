#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

TEST(UIViewControllerTest, AControllerPresentsOneAtATimeAndRefusesAnotherWithAWarning) {
    fnd::LogSink::startCapture();
    auto window = std::make_shared<ui::UIWindow>();
    auto root = std::make_shared<ui::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto first = std::make_shared<ui::UIViewController>();
    auto second = std::make_shared<ui::UIViewController>();
    int completions = 0;
    root->presentViewController(first, true, [&] { ++completions; });
    root->presentViewController(second, true, [&] { ++completions; });
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_FALSE(second->presentingViewController());
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(fnd::LogSink::contains("which is already presenting"));
    // The presented one may present in its turn; a controller already shown cannot be shown twice.
    first->presentViewController(second, false);
    EXPECT_EQ(first->presentedViewController(), second);
    root->presentViewController(second, false);
    EXPECT_EQ(root->presentedViewController(), first);
    // Dismissing from the presented controller dismisses the whole chain above the presenter.
    first->dismissViewControllerAnimated(false);
    EXPECT_FALSE(first->presentedViewController());
    EXPECT_EQ(root->presentedViewController(), first);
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
        taps.push_back(a.title() + (root->presentedViewController() ? " while shown" : " after dismissal"));
    }));
    alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
    EXPECT_FALSE(alert->tapActionAtIndex(0));  // not shown yet
    EXPECT_FALSE(ui::UIAlertController::alertOnTop());
    root->presentViewController(alert, true);
    EXPECT_EQ(ui::UIAlertController::alertOnTop(), alert);
    EXPECT_FALSE(alert->tapActionAtIndex(2));
    EXPECT_TRUE(alert->tapActionAtIndex(0));
    EXPECT_EQ(taps, std::vector<std::string>{"Cancel after dismissal"});
    EXPECT_FALSE(ui::UIAlertController::alertOnTop());
    root->presentViewController(alert, true);
    EXPECT_TRUE(alert->tapActionAtIndex(1));  // no handler: only closes
    EXPECT_FALSE(root->presentedViewController());
}
