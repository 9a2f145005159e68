#include <gtest/gtest.h>

#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/SystemWindow.h"

#include "LaunchFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/ios/View.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"

using launchtest::LaunchTest;

namespace {
class ViewControllerTest : public LaunchTest {
protected:
    // The button pictures have to be in the bundle before the launch, and the controller exists
    // only after it, which fixes this order.
    void SetUp() override {
        LaunchTest::SetUp();
        writeBundle();
        bundle.write("closeBtn.png", "png");
        bundle.write("exitBtn.png", "png");
        launch();
        app = AppDelegate::shared();
        ASSERT_TRUE(app);
        vc = app->viewController();
    }
    // Runs script text and returns its value as a string, with a fixed word for undefined. A
    // script that fails marks the test as failed but lets it go on.
    std::string eval(const std::string& text) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, &v)) << text;
        return v.isUndefined() ? "undefined" : v.toString();
    }
    // Counts hidden buttons too, since it looks at the type name alone; a count of 1 therefore
    // proves that a second show call made no second button.
    int buttons() const {
        int n = 0;
        for (const auto& v : vc->view()->subviews()) n += v->typeName() == "UIButton";
        return n;
    }
    std::shared_ptr<AppDelegate> app;
    std::shared_ptr<ViewController> vc;
};
}  // namespace

TEST_F(ViewControllerTest, StatusBarStatesFromTheScriptsAreShownAfterEachAppearanceUpdate) {
    // After the launch: light content, shown, portrait copy of the mask.
    EXPECT_EQ(vc->MyStatusBarStyle, 1);
    EXPECT_TRUE(vc->MyStatusVisable);
    EXPECT_EQ(vc->MyInterfaceOrientationMask, 2);
    EXPECT_EQ(vc->statusBarAppearanceUpdates, 0);  // initView asks for none itself
    struct Case {
        int state;
        bool hidden;
        int64_t style;
    };
    // State 2 shows the bar with style 1, state 3 hides it, and 1, 0 and 4 show it with style 0.
    // State 3 comes once after style 1 and once after style 0, which proves that hiding keeps
    // whichever style was set last.
    const Case cases[] = {{2, false, 1}, {3, true, 1}, {1, false, 0}, {0, false, 0}, {4, false, 0}, {3, true, 0}, {2, false, 1}};
    int updates = vc->statusBarAppearanceUpdates;
    for (const auto& c : cases) {
        eval("jsb.reflection.callStaticMethod('PlatformUtils', 'changeStatusBarState:', " + std::to_string(c.state) + ")");
        // Exactly one update for each call, even when nothing visible changes, as between states 1
        // and 0.
        EXPECT_EQ(vc->statusBarAppearanceUpdates, ++updates) << "state " << c.state;
        EXPECT_EQ(vc->shownStatusBarHidden, c.hidden) << "state " << c.state;
        EXPECT_EQ(vc->shownStatusBarStyle, c.style) << "state " << c.state;
        // Whatever the state: it rotates, keeps the home indicator and defers every edge.
        EXPECT_TRUE(vc->shouldAutorotate());
        EXPECT_FALSE(vc->prefersHomeIndicatorAutoHidden());
        // 15 is the four edge bits 1, 2, 4 and 8 together.
        EXPECT_EQ(vc->preferredScreenEdgesDeferringSystemGestures(), 15u);
    }
}

TEST_F(ViewControllerTest, SizeTransitionsSetTheDrawableSizeAtThePixelRatioTruncated) {
    struct Case {
        double scale, width, height, drawableWidth, drawableHeight;
    };
    // Each side is multiplied by the scale and cut, not rounded: 414.5 * 3 = 1243.5 gives 1243,
    // 0.2 * 3 = 0.6 gives 0 and 0.4 * 3 = 1.2 gives 1. The width 1e10 * 3 doesn't fit in 32 bits
    // and is held at 2147483647, while the height beside it is still worked out normally as 3.
    const Case cases[] = {{3.0, 414.5, 896, 1243, 2688},
                          {2.0, 844, 390, 1688, 780},
                          {3.0, 0.2, 0.4, 0, 1},
                          {3.0, 1e10, 1, 2147483647, 3}};  // past 32 bits: the largest 32-bit size
    auto view = std::dynamic_pointer_cast<View>(vc->view());
    ASSERT_TRUE(view);
    for (const auto& c : cases) {
        // Set before the transition, because the drawable size is worked out with the scale in
        // force at that moment.
        ui::UIScreen::mainScreen().setScale(c.scale);
        vc->viewWillTransitionToSize(ui::CGSize{c.width, c.height}, nullptr);
        EXPECT_EQ(view->drawableSize(), (ui::CGSize{c.drawableWidth, c.drawableHeight})) << c.width << "x" << c.height;
    }
}

TEST_F(ViewControllerTest, ATurnTheMaskAllowsResizesTheEngineViewsDrawable) {
    auto view = std::dynamic_pointer_cast<View>(vc->view());
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationLandscapeLeft);  // mask 2: refused
    // Still the portrait size: 390 x 844 points at scale 3 is 1170 x 2532 pixels.
    EXPECT_EQ(view->drawableSize(), (ui::CGSize{1170, 2532}));
    // From here on the landscape turn that was just refused is allowed.
    fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("0"));
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationLandscapeRight);
    // Device and interface name landscape from opposite sides, so a device turned to landscape
    // right shows its interface as landscape left.
    EXPECT_EQ(ui::UIApplication::sharedApplication().statusBarOrientation(), ui::UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(view->drawableSize(), (ui::CGSize{2532, 1170}));
    // The engine's window heard of the new size and the device's orientation.
    cc::SystemWindow* window = cc::BasePlatform::getPlatform()->getSystemWindow();
    ASSERT_TRUE(window);
    // The window is told its size in points, 844 x 390, while the drawable above has three times
    // that in pixels.
    EXPECT_EQ(window->width(), 844);
    EXPECT_EQ(window->height(), 390);
    EXPECT_EQ(window->deviceOrientation(), static_cast<int>(ui::UIDeviceOrientationLandscapeRight));
}

TEST_F(ViewControllerTest, CloseButtonIsMadeOnceAtTheLaunchWidthAndItsTapHidesItAndTellsTheScripts) {
    vc->hideWebviewCloseBtn();  // nothing to hide yet
    EXPECT_EQ(buttons(), 0);
    app->showWebviewCloseBtn();
    app->showWebviewCloseBtn();
    ASSERT_EQ(buttons(), 1);
    ASSERT_TRUE(vc->closeButton);
    EXPECT_EQ(vc->closeButton->frame(), ui::CGRectMake(348, 10, 32, 32));
    EXPECT_EQ(vc->closeButton->tag, 1);
    ASSERT_TRUE(vc->closeButton->imageForState(ui::UIControlStateNormal));
    EXPECT_EQ(vc->closeButton->imageForState(ui::UIControlStateNormal)->name(), "closeBtn");
    EXPECT_EQ(vc->closeButton->actionsForControlEvents(ui::UIControlEventTouchUpInside), std::vector<std::string>{"closeEvent:"});

    // Before the scripts are ready the tap still hides the button; its callback is dropped.
    eval("window.closed = 0; window.G.PlatformUtils.onCloseWebview = function () { window.closed++; };");
    EXPECT_TRUE(vc->closeButton->tap());
    EXPECT_TRUE(vc->closeButton->hidden);
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_EQ(eval("String(window.closed)"), "0");

    eval("jsb.reflection.callStaticMethod('PlatformUtils', 'init')");
    app->showWebviewCloseBtn();
    EXPECT_FALSE(vc->closeButton->hidden);
    EXPECT_EQ(vc->view()->subviews().back(), vc->closeButton);
    EXPECT_TRUE(vc->closeButton->tap());
    EXPECT_FALSE(vc->closeButton->tap());  // hidden now: the second tap does not reach it
    fnd::RunLoopTestEnvironment().advance(0.1);
    EXPECT_EQ(eval("String(window.closed)"), "1");

    // The frame stays where the launch width put it after a turn to landscape.
    fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("0"));
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationLandscapeLeft);
    ASSERT_EQ(ui::UIScreen::mainScreen().bounds().width(), 844);
    app->showWebviewCloseBtn();
    EXPECT_EQ(vc->closeButton->frame(), ui::CGRectMake(348, 10, 32, 32));
    app->hideWebviewCloseBtn();
    EXPECT_TRUE(vc->closeButton->hidden);
}

TEST_F(ViewControllerTest, ExitButtonTapIsHandledAndADragMovesItInsideTheView) {
    app->showExitBtn();
    ASSERT_TRUE(vc->exitButton);
    // Kept so that the end of the test can prove that showing again reuses this very button.
    auto button = vc->exitButton;
    EXPECT_EQ(button->frame(), ui::CGRectMake(0, 0, 40, 40));
    EXPECT_EQ(button->tag, 0);
    EXPECT_EQ(button->imageForState(ui::UIControlStateNormal)->name(), "exitBtn");
    EXPECT_EQ(button->actionsForControlEvents(ui::UIControlEventTouchUpInside), std::vector<std::string>{"addEvent:"});
    ASSERT_EQ(button->gestureRecognizers().size(), 1u);
    auto pan = std::dynamic_pointer_cast<ui::UIPanGestureRecognizer>(button->gestureRecognizers()[0]);
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->actionSelector(), "handlePanGesture:");
    EXPECT_EQ(pan->minimumNumberOfTouches, 1u);
    EXPECT_TRUE(pan->enabled);

    EXPECT_TRUE(button->tap());
    EXPECT_TRUE(fnd::LogSink::contains("exit button tapped"));

    struct Drag {
        std::vector<ui::CGPoint> path;
        ui::CGPoint origin;
    };
    // The points of a path are offsets from where that drag began, so the first drag ends at 100,
    // 50; adding up all three points would give 170, 85. The next drag starts from there: 100 - 30
    // = 70 and 50 - 10 = 40. The last two go far beyond the view and stop at its corners, 350, 804
    // and 0, 0, with the whole 40-point button still inside.
    const Drag drags[] = {
        {{{10, 5}, {60, 30}, {100, 50}}, {100, 50}},
        {{{-30, -10}}, {70, 40}},
        {{{5000, 5000}}, {390 - 40, 844 - 40}},  // kept inside the view
        {{{-9000, -9000}}, {0, 0}},
    };
    for (const auto& d : drags) {
        EXPECT_TRUE(pan->deliverPan(d.path));
        EXPECT_EQ(button->frame().origin, d.origin);
    }

    // Shown again it comes to the front, over the close button made since.
    app->showWebviewCloseBtn();
    // Hidden by hand, so the next call has to make it visible again as well as raise it.
    button->hidden = true;
    app->showExitBtn();
    EXPECT_EQ(vc->exitButton, button);
    EXPECT_FALSE(button->hidden);
    EXPECT_EQ(vc->view()->subviews().back(), button);
}
