/*
 * Checks both directions of the screen orientation: requests from the scripts that set masks and
 * turn the interface, and turns of the interface that reach the scripts as onRotate codes. A
 * request posts "changeRotate", which sets the masks of the app delegate and the root controller.
 * Systems 16.0 and 17.5 then ask the window scene for a geometry, while 15.7 writes the device's
 * orientation value. The fixture records each value the device takes, so a test can tell which way
 * was used. Numbers follow UIKit: interface 1 is portrait, 3 landscape right, 4 landscape left,
 * and a mask bit is 1 shifted by that number.
 */
#include <gtest/gtest.h>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "services/PlatformUtils.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScene.h"

using servicestest::HallTest;

namespace {
class OrientationTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        // The launch creates the delegate and its root controller, so both can be fetched only
        // after it.
        launchHall();
        delegate = AppDelegate::shared();
        root = delegate->viewController();
        // Every value the device orientation takes, in order.
        fnd::NotificationCenter::defaultCenter().addObserver(ui::UIDeviceOrientationDidChangeNotification, [this](const fnd::Notification&) {
            // A missing or non-integer value is recorded as -1, which is no orientation, so it
            // would stand out in a comparison.
            deviceValues.push_back(ui::UIDevice::currentDevice().valueForKey("orientation").integerOr(-1));
        });
    }
    ui::UIWindowScene& scene() { return *ui::UIApplication::sharedApplication().windowScene(); }
    int64_t interface() { return ui::UIApplication::sharedApplication().statusBarOrientation(); }
    void useSystem(const char* version) { ui::UIDevice::currentDevice().setSystemVersion(version); }
    // Turns the interface by a device turn that the mask allows (from the device lying flat,
    // since a geometry request turns the interface without the device).
    void turnTo(ui::UIDeviceOrientation device) {
        fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("2"));
        ui::UIDevice::currentDevice().resetOrientation(ui::UIDeviceOrientationFaceUp);
        ui::UIDevice::currentDevice().deliverOrientation(device);
        // The plain cast works because UIKit gives a device orientation and the interface
        // orientation it leads to the same number: device landscape left and interface landscape
        // right are both 3. A failed ASSERT here leaves only this helper, not the test that called
        // it.
        ASSERT_EQ(interface(), static_cast<int64_t>(device));
        // The turn itself was recorded by the observer; dropping it leaves only what the test does
        // next.
        deviceValues.clear();
    }
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ViewController> root;
    std::vector<int64_t> deviceValues;
};
}  // namespace

TEST_F(OrientationTest, ChangeRotateObjectsSetBothMasks) {
    struct Case {
        const char* object;
        int64_t delegateMask, controllerMask;
    };
    // The two masks differ on purpose. "0" gives both 24, the two landscape sides. "1" limits the
    // delegate to portrait (2) while the controller keeps 26, everything but upside down. Any
    // other text here, the empty one included, acts like "2" and opens the delegate to all four
    // (30).
    const Case cases[] = {{"0", 24, 24}, {"1", 2, 26}, {"2", 30, 26}, {"", 30, 26}, {"H", 30, 26}};
    for (const auto& c : cases) {
        fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value(c.object));
        EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication::sharedApplication(), nullptr),
                  c.delegateMask) << c.object;
        EXPECT_EQ(root->MyInterfaceOrientationMask, c.controllerMask) << c.object;
    }
}

TEST_F(OrientationTest, SceneSystemsPostRefreshAndRequestTheMaskOfEachCase) {
    useSystem("17.5");
    struct Case {
        ui::UIDeviceOrientation start;  // the interface is turned there first (portrait: as launched)
        std::string call;
        int64_t delegateMask;
        std::vector<int64_t> requests;
        int64_t interfaceAfter;
    };
    // A request names one side, and the interface follows its bit: 16 is 1 << 4 and leads to
    // interface 4, 8 is 1 << 3 and keeps interface 3. setOrientation: asks for nothing when the
    // interface already fits, whereas type 1 asks for 2 even in portrait. Types 2 and 5 leave the
    // delegate at 30 yet still ask for a landscape side. The text 'x' posts nothing, so its 2 is
    // the mask set up by the loop.
    const Case cases[] = {
        {ui::UIDeviceOrientationPortrait, "'setOrientation:', 'H'", 24, {16}, 4},
        {ui::UIDeviceOrientationPortrait, "'setOrientation:', 'V'", 2, {}, 1},
        {ui::UIDeviceOrientationPortrait, "'setOrientation:', 'x'", 2, {}, 1},
        {ui::UIDeviceOrientationPortrait, "'setOrientationByType:', 1", 2, {2}, 1},
        {ui::UIDeviceOrientationPortrait, "'setOrientationByType:', 2", 30, {16}, 4},
        {ui::UIDeviceOrientationLandscapeLeft, "'setOrientation:', 'V'", 2, {2}, 1},      // interface landscape right
        {ui::UIDeviceOrientationLandscapeLeft, "'setOrientation:', 'H'", 24, {}, 3},      // already landscape
        {ui::UIDeviceOrientationLandscapeLeft, "'setOrientationByType:', 5", 30, {8}, 3},  // keeps the side it is on
        {ui::UIDeviceOrientationLandscapeRight, "'setOrientationByType:', 0", 24, {16}, 4},  // posts "0"
    };
    for (const auto& c : cases) {
        // The cases share one launch, so a portrait case turns back only if an earlier case left
        // the interface in landscape.
        if (c.start != ui::UIDeviceOrientationPortrait) turnTo(c.start);
        else if (interface() != 1) turnTo(ui::UIDeviceOrientationPortrait);
        // Gives the delegate a mask that fits the current interface, 2 or 24, replacing the 30
        // that turnTo leaves. It comes before the refresh count is read, so it cannot disturb that
        // comparison.
        fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value(interface() == 1 ? "1" : "0"));
        scene().geometryRequests.clear();
        int refreshes = root->supportedOrientationUpdates;
        bool valid = c.call.find("'x'") == std::string::npos;
        // Splits the case text into selector and argument. In "'setOrientation:', 'H'" the closing
        // quote is at index 16, so 15 characters from index 1 make the selector, and what follows
        // the comma and the space is "'H'".
        call("PlatformUtils", c.call.substr(1, c.call.find('\'', 1) - 1), c.call.substr(c.call.find(',') + 2));
        EXPECT_EQ(delegate->MyInterfaceOrientationMask, c.delegateMask) << c.call;
        EXPECT_EQ(root->supportedOrientationUpdates, refreshes + (valid ? 1 : 0)) << c.call;
        EXPECT_EQ(scene().geometryRequests, c.requests) << c.call;
        EXPECT_EQ(interface(), c.interfaceAfter) << c.call;
        EXPECT_TRUE(deviceValues.empty()) << c.call;  // the device value is never touched
    }
}

TEST_F(OrientationTest, ARefusedGeometryRequestIsLoggedWithItsErrorAndTheMasksStay) {
    useSystem("16.0");
    scene().refuseWith = "Error Domain=UISceneErrorDomain Code=101";
    utils("setOrientation:", "'H'");
    EXPECT_TRUE(fnd::LogSink::contains("强制横屏错误:Error Domain=UISceneErrorDomain Code=101"));
    // The mask is set apart from the geometry request, and a refusal does not take it back.
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 24);
    // Type 1 is used because it makes a request even in portrait; 'V' would ask for nothing here,
    // and no refusal could be seen.
    utils("setOrientationByType:", "1");
    EXPECT_TRUE(fnd::LogSink::contains("强制竖屏错误:Error Domain=UISceneErrorDomain Code=101"));
    EXPECT_EQ(interface(), 1);
    // Without any connected scene nothing is requested.
    scene().refuseWith.reset();
    scene().geometryRequests.clear();
    ui::UIApplication::sharedApplication().setSceneConnected(false);
    utils("setOrientationByType:", "2");
    EXPECT_TRUE(scene().geometryRequests.empty());
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 30);
}

TEST_F(OrientationTest, EarlierSystemsTurnTheDeviceValueAndRememberTheLandscapeSide) {
    useSystem("15.7");
    turnTo(ui::UIDeviceOrientationLandscapeRight);  // interface landscape left (4)
    utils("setOrientation:", "'V'");
    // The interface side is remembered before turning to portrait, as the way back to landscape
    // depends on it.
    EXPECT_EQ(PlatformUtils::getInstance()->preLandscapeType, fnd::Value(int64_t{4}));
    // The value is written twice: first 0, the unknown orientation, and then the target.
    EXPECT_EQ(deviceValues, (std::vector<int64_t>{0, 1}));
    // On these systems going to portrait also switches automatic rotation off; the turn to
    // landscape below switches it on again.
    EXPECT_FALSE(AppDelegate::getShouldAutoRotate());
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 2);
    EXPECT_EQ(interface(), 1);
    EXPECT_TRUE(scene().geometryRequests.empty());

    // The device lies flat: landscape goes to the remembered side.
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationFaceUp);
    // Laying the device flat is recorded as well, so it is cleared to leave only the writes of the
    // request.
    deviceValues.clear();
    utils("setOrientation:", "'H'");
    EXPECT_EQ(deviceValues, (std::vector<int64_t>{0, 4}));
    EXPECT_TRUE(AppDelegate::getShouldAutoRotate());
    EXPECT_EQ(interface(), 4);

    // Already landscape: "H" only posts; "V" by type remembers the side and turns back.
    deviceValues.clear();
    utils("setOrientation:", "'H'");
    EXPECT_TRUE(deviceValues.empty());
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 24);
    utils("setOrientationByType:", "1");
    EXPECT_EQ(deviceValues, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(interface(), 1);

    // Landscape by type from a device held in landscape left keeps that side.
    ui::UIDevice::currentDevice().resetOrientation(ui::UIDeviceOrientationLandscapeLeft);
    deviceValues.clear();
    utils("setOrientationByType:", "2");
    EXPECT_EQ(deviceValues, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(interface(), 3);
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 30);
}

TEST_F(OrientationTest, EarlierSystemsOnlyPostWhereTheInterfaceIsThereAlreadyAndIgnoreOtherTexts) {
    useSystem("15.7");
    struct Case {
        const char* text;
        int64_t delegateMask;  // 30: nothing was posted
    };
    // Only the exact capital 'V' posts, which turns the mask from 30 to 2. Lower case, empty and
    // longer texts leave it alone.
    const Case cases[] = {{"'V'", 2}, {"'v'", 30}, {"'h'", 30}, {"''", 30}, {"'VH'", 30}};
    for (const auto& c : cases) {
        fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("2"));
        // Automatic rotation is set to true first, so the check below would notice if a 'V' in
        // portrait switched it off.
        AppDelegate::setShouldAutoRotate(true);
        deviceValues.clear();
        utils("setOrientation:", c.text);
        EXPECT_EQ(delegate->MyInterfaceOrientationMask, c.delegateMask) << c.text;
        EXPECT_TRUE(deviceValues.empty()) << c.text;
        EXPECT_TRUE(AppDelegate::getShouldAutoRotate()) << c.text;
        EXPECT_EQ(interface(), 1) << c.text;
    }
    // From landscape right the remembered side is 3, and landscape goes back there.
    turnTo(ui::UIDeviceOrientationLandscapeLeft);  // interface landscape right (3)
    utils("setOrientation:", "'V'");
    EXPECT_EQ(PlatformUtils::getInstance()->preLandscapeType, fnd::Value(int64_t{3}));
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationFaceDown);
    deviceValues.clear();
    // Type 7 is treated as landscape like type 2. A device lying face down names no side, so the
    // remembered 3 is used.
    utils("setOrientationByType:", "7");
    EXPECT_EQ(deviceValues, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(interface(), 3);
    EXPECT_EQ(delegate->MyInterfaceOrientationMask, 30);
}

TEST_F(OrientationTest, InterfaceTurnsReachTheScriptsAsCodesOnlyWhenTheCodeChanges) {
    // The code starts at 1 before any turn has been handled. The codes are not UIKit's numbers: 0
    // is landscape right, 1 landscape left, 3 portrait and 4 upside down.
    EXPECT_EQ(utils("getOrientation"), "1");
    scriptsReady();
    fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("2"));
    auto& device = ui::UIDevice::currentDevice();
    // Nothing has turned, but portrait's code 3 differs from the starting 1, so even this bare
    // notification is reported.
    fnd::NotificationCenter::defaultCenter().post(ui::UIDeviceOrientationDidChangeNotification);  // portrait: 3
    device.deliverOrientation(ui::UIDeviceOrientationLandscapeLeft);   // interface landscape right: 0
    device.deliverOrientation(ui::UIDeviceOrientationFaceUp);          // no turn of the interface: nothing
    device.deliverOrientation(ui::UIDeviceOrientationLandscapeRight);  // interface landscape left: 1
    device.deliverOrientation(ui::UIDeviceOrientationPortraitUpsideDown);  // 4
    fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("1"));
    device.deliverOrientation(ui::UIDeviceOrientationLandscapeLeft);  // the mask refuses: nothing
    frames();
    EXPECT_EQ(received(), R"([["onRotate",3],["onRotate",0],["onRotate",1],["onRotate",4]])");
    EXPECT_EQ(utils("getOrientation"), "4");
    EXPECT_TRUE(fnd::LogSink::contains("UIInterfaceOrientationPortraitUpsideDown"));
}

TEST_F(OrientationTest, TurnsBeforeTheScriptsAreReadyAreNotReportedLater) {
    fnd::NotificationCenter::defaultCenter().post("changeRotate", fnd::Value("2"));
    ui::UIDevice::currentDevice().deliverOrientation(ui::UIDeviceOrientationLandscapeLeft);
    // The code is updated although no script can hear it yet.
    EXPECT_EQ(utils("getOrientation"), "0");
    scriptsReady();
    // The notification repeats an orientation whose code 0 is already stored, so there is no
    // change to send, and the turn from before is not made up for.
    fnd::NotificationCenter::defaultCenter().post(ui::UIDeviceOrientationDidChangeNotification);
    frames();
    EXPECT_EQ(received(), "[]");
}

// A plain TEST without the fixture, because the fixture launches the hall and the calls here must
// run before that.
TEST(OrientationBeforeSetUpTest, CallsBeforeThePlatformUtilsInstanceExistDoNotCrash) {
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    lhtest::useTestPlatform(bundle.path(), home.path());
    ASSERT_FALSE(PlatformUtils::getInstance());
    // One version for each way of turning, so both the scene requests and the device value writes
    // run without an instance.
    for (const char* version : {"17.0", "15.0"}) {
        ui::UIDevice::currentDevice().setSystemVersion(version);
        PlatformUtils::setOrientation("H");
        PlatformUtils::setOrientation("V");
        PlatformUtils::setOrientationByType(2);
        PlatformUtils::setOrientationByType(1);
        // With no turn handled, the code stays at its starting value 1, whatever was asked.
        EXPECT_EQ(PlatformUtils::getOrientation(), 1);
    }
}
