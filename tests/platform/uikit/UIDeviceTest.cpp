/*
 * Turns a simulated device and checks what follows: the orientation notification, the interface
 * orientation, the screen and window size, and the size change told to the root controller. A turn
 * is announced first of all as a device event; whether the interface follows depends on the mask
 * of the application's delegate, or on nothing when there is no delegate. Device, application,
 * screen and notification centre are shared, so the fixture cleans them on both sides of a test.
 * The last test covers comparison of system versions.
 */
#include <gtest/gtest.h>

#include "foundation/NotificationCenter.h"
#include "foundation/Runtime.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {
// A delegate whose mask the test sets.
struct MaskDelegate : objc::Object, ui::UIApplicationDelegate {
    // A mask has bit 1 << n for interface orientation n, so portrait (1) is 2 and the two
    // landscapes (3 and 4) are 8 and 16.
    int64_t mask = ui::UIInterfaceOrientationMaskPortrait;
    int64_t applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication&, ui::UIWindow*) override { return mask; }
};

struct SizeRecorder : ui::UIViewController {
    std::vector<ui::CGSize> sizes;
    void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator*) override { sizes.push_back(size); }
};
}  // namespace

// Lets app.launch find the class by its name.
OBJC_CLASS(MaskDelegate);

namespace {
// Each test starts from a clean platform: no observers or delegate left from another test.
class UIDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        // Observers go first: those added by the tests capture locals that no longer exist at
        // TearDown, so the steps below must not reach them.
        fnd::NotificationCenter::defaultCenter().reset();
        ui::UIApplication::sharedApplication().reset();
        ui::UIDevice::currentDevice().resetOrientation(ui::UIDeviceOrientationPortrait);
        // A portrait size; the swapped sizes expected after a turn are worked out from it.
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
    }
};
}  // namespace

TEST_F(UIDeviceTest, TheInterfaceFollowsADeviceTurnOnlyWhereTheDelegatesMaskAllows) {
    auto& app = ui::UIApplication::sharedApplication();
    auto& device = ui::UIDevice::currentDevice();
    ASSERT_EQ(app.supportedInterfaceOrientations(), ui::UIInterfaceOrientationMaskAll);  // no delegate yet
    ASSERT_TRUE(app.launch("MaskDelegate"));
    // The cast gives access to the mask, which the table changes for each row.
    auto delegate = std::dynamic_pointer_cast<MaskDelegate>(app.delegate());
    ASSERT_TRUE(delegate);
    struct Case {
        int64_t mask;
        ui::UIDeviceOrientation turn;
        int64_t interface;
    };
    // The rows depend on their order, because the interface stays where the previous row left it.
    // Row one asks for interface 3, whose bit 8 is not in mask 2, so it stays 1. Row four asks for
    // portrait, which 24 (8 + 16) lacks, so it keeps the 4 of row three. Face up matches no
    // interface orientation and keeps it as well.
    const Case cases[] = {
        {2, ui::UIDeviceOrientationLandscapeLeft, 1},   // portrait only: stays
        {24, ui::UIDeviceOrientationLandscapeLeft, 3},  // device landscape left is interface landscape right
        {24, ui::UIDeviceOrientationLandscapeRight, 4},
        {24, ui::UIDeviceOrientationPortrait, 4},
        {24, ui::UIDeviceOrientationFaceUp, 4},
        {30, ui::UIDeviceOrientationPortraitUpsideDown, 2},
        {26, ui::UIDeviceOrientationLandscapeLeft, 3},
        {26, ui::UIDeviceOrientationPortrait, 1},
    };
    int notifications = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(ui::UIDeviceOrientationDidChangeNotification,
                                                         [&](const fnd::Notification&) { ++notifications; });
    for (const auto& c : cases) {
        delegate->mask = c.mask;
        // Makes the next turn a real change: rows one and two both turn to landscape left, and a
        // repeated orientation is not announced. The interface orientation is not put back by
        // this.
        device.resetOrientation(ui::UIDeviceOrientationUnknown);
        // Counted after the reset, so that only the delivered turn is measured.
        int before = notifications;
        device.deliverOrientation(c.turn);
        EXPECT_EQ(app.statusBarOrientation(), c.interface) << c.mask << " " << c.turn;
        EXPECT_EQ(notifications, before + 1) << "every turn is announced, followed or not";
    }
}

TEST_F(UIDeviceTest, KeyValueOrientationIsATurnAndOtherKeysAndValuesAreIgnored) {
    auto& app = ui::UIApplication::sharedApplication();
    auto& device = ui::UIDevice::currentDevice();
    std::vector<int64_t> seen;
    fnd::NotificationCenter::defaultCenter().addObserver(ui::UIDeviceOrientationDidChangeNotification, [&](const fnd::Notification&) {
        // Reads the value inside the callback, which shows that the device already holds the new
        // orientation when it announces it. A value that is not an integer would show up as -1.
        seen.push_back(device.valueForKey("orientation").integerOr(-1));
    });
    auto window = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
    auto root = std::make_shared<SizeRecorder>();
    window->setRootViewController(root);
    // The window has to be showing its root for the size changes to reach the controller.
    window->makeKeyAndVisible();

    device.setValueForKey(fnd::Value(int64_t{4}), "orientation");     // a turn: no delegate, so the interface follows
    device.setValueForKey(fnd::Value(int64_t{4}), "orientation");     // no change: no notification
    device.setValueForKey(fnd::Value(int64_t{9}), "orientation");     // not an orientation
    device.setValueForKey(fnd::Value("3"), "orientation");            // not a number
    device.setValueForKey(fnd::Value(int64_t{1}), "other");
    // Zero is a valid orientation and is announced. This step and the next one together bring a
    // single size change.
    device.setValueForKey(fnd::Value(int64_t{0}), "orientation");
    device.setValueForKey(fnd::Value(int64_t{1}), "orientation");
    EXPECT_EQ(seen, (std::vector<int64_t>{4, 0, 1}));
    EXPECT_TRUE(device.valueForKey("other").isNull());
    EXPECT_EQ(app.statusBarOrientation(), 1);
    // Each change between portrait and landscape swapped the screen and told the root controller.
    EXPECT_EQ(root->sizes, (std::vector<ui::CGSize>{{844, 390}, {390, 844}}));
    EXPECT_EQ(window->frame().size, (ui::CGSize{390, 844}));
}

TEST_F(UIDeviceTest, SystemVersionsCompareByTheirNumbers) {
    auto& device = ui::UIDevice::currentDevice();
    struct Case {
        const char* version;
        bool atLeast16;
    };
    // Comparing as text would fail here: "9.3" sorts after "16" and "100.0" before it. A missing
    // minor number counts as 0, and text without a number is below 16.
    const Case cases[] = {{"16.0", true}, {"16", true}, {"17.5.1", true}, {"15.7.9", false}, {"9.3", false},
                          {"100.0", true}, {"", false}, {"x", false}};
    for (const auto& c : cases) {
        device.setSystemVersion(c.version);
        EXPECT_EQ(device.isSystemVersionAtLeast(16, 0), c.atLeast16) << c.version;
    }
    // With equal major numbers the minor one decides.
    device.setSystemVersion("16.4");
    EXPECT_TRUE(device.isSystemVersionAtLeast(16, 4));
    EXPECT_FALSE(device.isSystemVersionAtLeast(16, 5));
}
