/*
 * Checks the round back button of web games and its plain base view: layout, texts, dragging,
 * taps, turns and what the scripts can reach. Most tests set up a screen through the fixture, make
 * a button with createdWith, put it into a container and drive it with delivered pans or taps at
 * its centre. The expected numbers assume the fixture's 375 x 667 screen with a top inset of 20
 * unless a test calls useScreen first. Log checks read the captured log, so lines from earlier
 * steps count unless they are cleared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ViewsFixture.h"
#include "foundation/Log.h"
#include "foundation/Runtime.h"
#include "uikit/UIDevice.h"
#include "webgame/BacViewCustom.h"

namespace {
using ui::CGRectMake;
using webgametest::ViewsTest;

class BacViewCustomTest : public ViewsTest {
protected:
    // The button made as the container makes it, in a container view the size of the screen.
    std::shared_ptr<BacViewCustom> buttonInContainer(const std::optional<std::string>& type = "1") {
        // An ASSERT cannot be used in a function that returns a value, so failure is recorded here
        // and null is returned; callers that go on to use the button assert on it.
        auto button = BacViewCustom::createdWith(type);
        EXPECT_TRUE(button);
        if (!button) return nullptr;
        container = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
        root->view()->addSubview(container);
        container->addSubview(button);
        return button;
    }
    // Gives the first pan recogniser in the button's list, so it must be asked before relying on
    // one that a test adds later.
    std::shared_ptr<ui::UIPanGestureRecognizer> nibPan(const BacViewCustom& button) {
        for (const auto& r : button.gestureRecognizers())
            if (auto pan = std::dynamic_pointer_cast<ui::UIPanGestureRecognizer>(r)) return pan;
        return nullptr;
    }
    std::shared_ptr<ui::UIView> container;
};

// An empty name means either no icon view or an icon view without an image.
std::string iconName(const BacViewCustom& b) { return b.icon && b.icon->image ? b.icon->image->name() : ""; }
}  // namespace

TEST_F(BacViewCustomTest, SizeStyleAndPlaceFollowTheScreenTheSafeAreaAndTheType) {
    struct Case {
        double width, height;
        ui::UIEdgeInsets insets;
        std::optional<std::string> type;
        int64_t typeValue;
        ui::CGRect frame;
        const char* image;
        double radius;  // 0: half the side
    };
    // The side is 92/750 of the screen's shorter side: 375 gives 46 and 390 gives 47.84, upright
    // or turned.
    const double side390 = 390.0 * 92 / 750;
    // The insets are in the order top, left, bottom, right. A type text must be a number as a
    // whole, or the type is 1: "2x" and "abc" give 1, while "2.9" is cut to 2. A number without a
    // style of its own, such as 8 or -3, stays in the type field but shows the first icon. On the
    // turned screen x is the left inset, 47.
    const Case cases[] = {
        {375, 667, {20, 0, 0, 0}, "1", 1, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "2", 2, CGRectMake(0, 20, 46, 46), "back_home_2", 10},
        {375, 667, {20, 0, 0, 0}, "3", 3, CGRectMake(0, 20, 46, 46), "back_home_3", 0},
        {375, 667, {20, 0, 0, 0}, "7", 7, CGRectMake(0, 20, 46, 46), "back_home_7", 0},
        {375, 667, {20, 0, 0, 0}, "8", 8, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "0", 0, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "-3", -3, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "2.9", 2, CGRectMake(0, 20, 46, 46), "back_home_2", 10},
        {375, 667, {20, 0, 0, 0}, "abc", 1, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "2x", 1, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, "", 1, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        {375, 667, {20, 0, 0, 0}, std::nullopt, 1, CGRectMake(0, 20, 46, 46), "back_home_1", 0},
        // Portrait keeps to the left edge whatever the left inset; landscape sits 10 down.
        {390, 844, {47, 0, 34, 0}, "1", 1, CGRectMake(0, 47, side390, side390), "back_home_1", 0},
        {844, 390, {0, 47, 21, 47}, "1", 1, CGRectMake(47, 10, side390, side390), "back_home_1", 0},
        {844, 390, {0, 47, 21, 47}, "2", 2, CGRectMake(47, 10, side390, side390), "back_home_2", 10},
    };
    for (const auto& c : cases) {
        std::string name = c.type.value_or("(absent)") + " on " + std::to_string(int(c.width)) + "x" + std::to_string(int(c.height));
        useScreen(c.width, c.height, c.insets);
        auto b = BacViewCustom::createdWith(c.type);
        ASSERT_TRUE(b) << name;
        EXPECT_EQ(b->type, c.typeValue) << name;
        EXPECT_DOUBLE_EQ(b->frame().minX(), c.frame.minX()) << name;
        EXPECT_DOUBLE_EQ(b->frame().minY(), c.frame.minY()) << name;
        EXPECT_DOUBLE_EQ(b->frame().width(), c.frame.width()) << name;
        EXPECT_DOUBLE_EQ(b->frame().height(), c.frame.height()) << name;
        EXPECT_DOUBLE_EQ(b->backViewWidth, c.frame.width()) << name;
        EXPECT_DOUBLE_EQ(b->backViewHeight, c.frame.height()) << name;
        EXPECT_DOUBLE_EQ(b->backViewTop, c.frame.minY()) << name;
        EXPECT_EQ(iconName(*b), c.image) << name;
        ASSERT_TRUE(b->bacView) << name;
        EXPECT_DOUBLE_EQ(b->bacView->layer().cornerRadius, c.radius ? c.radius : c.frame.width() / 2) << name;
        // The look every style shares: a white one-point border, clipped with its corners.
        EXPECT_EQ(b->bacView->layer().borderColor, ui::UIColor::whiteColor()) << name;
        EXPECT_EQ(b->bacView->layer().borderWidth, 1) << name;
        EXPECT_TRUE(b->bacView->layer().masksToBounds) << name;
        EXPECT_EQ(b->bacView->frame(), b->bounds()) << name;  // the background fills the square
    }
}

TEST_F(BacViewCustomTest, TheButtonShowsTheHomePageTextShrinkingToFitAndAMissingIconLeavesItWorking) {
    auto b = buttonInContainer("1");
    ASSERT_TRUE(b && b->titleLabel);
    EXPECT_EQ(b->titleLabel->text, "Hall");
    EXPECT_TRUE(b->titleLabel->adjustsFontSizeToFitWidth);
    // The texts of the base, by key from the bundle's table.
    EXPECT_EQ(b->homePageStr(), "Hall");
    EXPECT_EQ(b->exitStr(), "Exit");
    EXPECT_EQ(b->packUpStr(), "Less");
    EXPECT_EQ(b->unfoldStr(), "More");
    EXPECT_EQ(b->dismissStr(), "Hide");

    // Removed before the second button is made, so that its icon lookup finds nothing.
    std::filesystem::remove(dir.path() + "/bundle/back_home_2.png");
    auto bare = BacViewCustom::createdWith("2");
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->icon);
    // The image view itself is still there, just without an image, and the tap below must still
    // reach the exit action.
    EXPECT_FALSE(bare->icon->image);
    int exits = 0;
    bare->setExitBlock([&] { ++exits; });
    root->view()->addSubview(bare);
    tapCentreOf(*bare);
    EXPECT_EQ(exits, 1);
}

TEST_F(BacViewCustomTest, WithoutItsNibNoButtonIsMade) {
    // The view is loaded from this nib, so without it the factory returns null and leaves a line
    // in the log.
    std::filesystem::remove(dir.path() + "/bundle/BacViewCustom.nib");
    EXPECT_FALSE(BacViewCustom::createdWith("1"));
    EXPECT_TRUE(fnd::LogSink::contains("Could not load NIB in bundle with name 'BacViewCustom'"));
}

TEST_F(BacViewCustomTest, DraggingMovesTheButtonAndKeepsItInsideTheContainer) {
    // 375 x 667 screen: the button is 46 x 46 at (0, 20).
    struct Case {
        const char* name;
        std::vector<ui::CGPoint> translations;  // the first report begins the drag and moves nothing
        ui::CGPoint origin;
    };
    // Translations count from the start of the drag. In the second case the reports end at (60,
    // 40), so (0, 20) becomes (60, 60); adding each report in full would give (100, 80). In the
    // fifth, x stops at 329 and the step from 1000 back to 900 moves it to 229 at once, as the
    // overshoot beyond the edge is not remembered.
    const Case cases[] = {
        {"a plain move", {{0, 0}, {100, 50}}, {100, 70}},
        {"reports add up, each carrying only the new movement", {{5, 5}, {10, 0}, {30, 20}, {60, 40}}, {60, 60}},
        {"past the left and top edges", {{0, 0}, {-500, -500}}, {0, 0}},
        {"past the right and bottom edges", {{0, 0}, {1000, 2000}}, {375 - 46, 667 - 46}},
        {"along the right edge and back", {{0, 0}, {1000, 0}, {900, 10}}, {375 - 46 - 100, 30}},
        {"only a beginning", {{300, 300}}, {0, 20}},
    };
    for (const auto& c : cases) {
        auto b = buttonInContainer("1");
        ASSERT_TRUE(b);
        auto pan = nibPan(*b);
        ASSERT_TRUE(pan) << c.name;
        EXPECT_TRUE(pan->deliverPan(c.translations)) << c.name;  // ends with the release, which moves nothing
        EXPECT_EQ(b->frame().origin, c.origin) << c.name;
        EXPECT_EQ(b->frame().size, (ui::CGSize{46, 46})) << c.name;
        // The next case builds a new container, so the old one is taken out of the root view
        // first.
        container->removeFromSuperview();
    }
    // A button larger than its container: its top-left corner wins.
    auto b = buttonInContainer("1");
    // The right limit is now 30 - 46 = -16, which lies left of the left limit 0. The drag asks for
    // (10, 30), and the result is (0, 0).
    container->setFrame(CGRectMake(0, 0, 30, 30));
    nibPan(*b)->deliverPan({{0, 0}, {10, 10}});
    EXPECT_EQ(b->frame().origin, (ui::CGPoint{0, 0}));
}

TEST_F(BacViewCustomTest, TheVerticalOnlyDragKeepsTheCentreBetweenTheTopOffsetAndTheScreenHeightLessIt) {
    useScreen(390, 844, {47, 0, 34, 0});
    auto b = buttonInContainer("1");
    ASSERT_TRUE(b);
    // Set by hand, since the button's own top offset on this screen is 47. The centre may then lie
    // between 125 and 844 - 125 = 719.
    b->backViewTop = 125;
    // The button holds the recogniser, so a strong pointer in the handler would make a cycle and
    // neither would be freed.
    auto pan = std::make_shared<ui::UIPanGestureRecognizer>("drag:", [weak = std::weak_ptr<BacViewCustom>(b)](ui::UIGestureRecognizer& r) {
        if (auto self = weak.lock()) self->dragBackView(static_cast<ui::UIPanGestureRecognizer&>(r), true);
    });
    b->addGestureRecognizer(pan);
    const double startX = b->center().x;
    struct Case {
        double dy, centreY;
    };
    // The cases build on each other, so their order matters: the first is stopped at 125, then 125
    // + 200 = 325, then the lower edge stops it at 719, and 719 - 300 = 419, where a drag of 0
    // leaves it.
    const Case cases[] = {{-1000, 125}, {200, 325}, {10000, 719}, {-300, 419}, {0, 419}};
    for (const auto& c : cases) {
        pan->deliverPan({{0, 0}, {0, c.dy}});
        EXPECT_DOUBLE_EQ(b->center().y, c.centreY) << c.dy;
        EXPECT_DOUBLE_EQ(b->center().x, startX) << c.dy;
    }
    // When the limits cross, the lower one wins.
    b->backViewTop = 500;
    // The limits are now 500 and 844 - 500 = 344. The drag asks for 419 - 10 = 409, which is past
    // both, and 500 is the result.
    pan->deliverPan({{0, 0}, {0, -10}});
    EXPECT_DOUBLE_EQ(b->center().y, 500);
}

TEST_F(BacViewCustomTest, ATapLogsAndRunsTheExitActionOnceAndWithoutOneOnlyLogs) {
    auto b = buttonInContainer("1");
    ASSERT_TRUE(b);
    // Drops the lines logged while the button was made, so the exact comparison below sees the tap
    // alone.
    fnd::LogSink::clearCaptured();
    EXPECT_EQ(tapCentreOf(*b)->isDescendantOf(b.get()), true);
    EXPECT_EQ(fnd::LogSink::captured(), std::vector<std::string>{" exit game "});
    int exits = 0;
    b->setExitBlock([&] { ++exits; });
    tapCentreOf(*b);
    EXPECT_EQ(exits, 1);
    // A tap beside the button reaches it no more; a hidden button takes none.
    window->tapAt({200, 300});
    // Hiding comes after the counted tap, so an unchanged count of 1 shows that neither of the
    // last two taps got through.
    b->hidden = true;
    tapCentreOf(*b);
    EXPECT_EQ(exits, 1);
    // One line for the tap without an action and one for the tap with it; the tap beside the
    // button and the one on the hidden button add none.
    EXPECT_EQ(fnd::LogSink::captured().size(), 2u);
}

TEST_F(BacViewCustomTest, ATurnChangesOnlyTheTopOffsetByTheDeviceOrientation) {
    struct Case {
        int64_t orientation;
        double top;
    };
    // These are the UIDeviceOrientation values: 1 is portrait, 3 and 4 are the landscape sides,
    // and upside down, face up, face down and unknown change nothing. The size passed in is a
    // landscape one each time, yet 1 still gives 125, so the orientation decides.
    const Case cases[] = {{1, 125}, {3, 35}, {4, 35}, {2, 77}, {5, 77}, {6, 77}, {0, 77}};
    for (const auto& c : cases) {
        auto b = buttonInContainer("1");
        // A value that no orientation sets, so an offset left alone can be told from one that was
        // set.
        b->backViewTop = 77;
        ui::CGRect before = b->frame();
        b->viewDidTransitionToSize({667, 375}, c.orientation);
        EXPECT_EQ(b->backViewTop, c.top) << c.orientation;
        EXPECT_EQ(b->frame(), before) << c.orientation;
        container->removeFromSuperview();
    }
}

TEST_F(BacViewCustomTest, ThePlainBaseTakesItsTopOffsetFromTheScreenAndItsInsetsFromTheKeyWindow) {
    auto portrait = BackBaseView::created();
    EXPECT_EQ(portrait->frame(), ui::CGRect{});
    EXPECT_EQ(portrait->backViewTop, 125);
    EXPECT_EQ(portrait->safeAreaInsets(), (ui::UIEdgeInsets{20, 0, 0, 0}));
    // Inside a wide superview the screen is the superview's size.
    auto wide = std::make_shared<ui::UIView>(CGRectMake(0, 0, 500, 100));
    // Once the view has a superview, screen() answers with that view's size, and config() works
    // out the offset again from it: 500 x 100 is wider than high, so 125 becomes 35.
    wide->addSubview(portrait);
    EXPECT_EQ(portrait->screen(), (ui::CGSize{500, 100}));
    portrait->config();
    EXPECT_EQ(portrait->backViewTop, 35);

    useScreen(844, 390, {0, 47, 21, 47});
    EXPECT_EQ(BackBaseView::initWithFrame(CGRectMake(1, 2, 3, 4))->backViewTop, 35);
    // Done last, because without the key window the earlier inset check could not hold.
    ui::UIApplication::sharedApplication().reset();  // no key window: no insets
    EXPECT_EQ(BackBaseView::created()->safeAreaInsets(), ui::UIEdgeInsets{});
}

TEST_F(BacViewCustomTest, TheOperationsThatMakeViewsAreNotOfferedToTheScripts) {
    const auto& registry = objc::Registry::shared();
    // Without this check an empty registry would let every lookup below pass for the wrong reason.
    ASSERT_TRUE(registry.hasClass("PlatformUtils"));  // the registry is there, with the scripts' classes
    struct Case {
        const char *cls, *selector;
    };
    const Case cases[] = {{"BackBaseView", "created"}, {"BacViewCustom", "createdWith:"}, {"BacViewCustom", "created"}};
    for (const auto& c : cases) {
        objc::ClassMethod found;
        EXPECT_FALSE(registry.findClassMethod(c.cls, c.selector, &found)) << c.cls << " " << c.selector;
    }
    // The classes themselves must be unknown too, so that no other selector of theirs can be found
    // either.
    EXPECT_FALSE(registry.hasClass("BackBaseView"));
    EXPECT_FALSE(registry.hasClass("BacViewCustom"));
    EXPECT_FALSE(registry.hasClass("GAlertView"));
}
