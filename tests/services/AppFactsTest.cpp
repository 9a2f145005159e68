/*
 * Checks the facts about the app and the device that scripts can ask for through the bridge: plist
 * values, screen insets, memory, versions, the clipboard, keyboard heights and alerts. Each test
 * launches the hall, puts known values into the simulated platform objects or the bundle folder,
 * and compares the JSON form of the answer. Those platform objects are shared singletons, so table
 * rows set every value they depend on. Where an answer alone does not show the effect, the
 * captured log, the write counter or the presented controller is checked as well.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/MemoryInfo.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"

using servicestest::HallTest;

namespace {
// Bridge answers are compared in JSON form, so an expected text with quotes or line breaks needs
// the same escaping.
std::string quotedJSON(const std::string& s) { return nlohmann::json(s).dump(); }
}  // namespace

TEST_F(HallTest, InfoPlistValuesOfEveryKindComeThroughTheBridgeAsStored) {
    fnd::Array servers{fnd::Value("https://a.test"), fnd::Value("https://b.test")};
    launchHall({{"aText", "t"}, {"aNumber", int64_t{42}}, {"aReal", 1.5}, {"aBool", true}, {"serverCfg", servers},
                {"aDictionary", fnd::Dictionary{{"k", "v"}}}, {"versionCode", "100"}, {"CFBundleDisplayName", "Hall"}});
    struct Case {
        std::string selector, args, expected;
    };
    // Scalars keep their kind, but an array arrives as its description in one string, not as a
    // script array. A dictionary gives undefined, while a key that does not exist gives the empty
    // text, so the two cases can be told apart.
    const Case cases[] = {
        {"getInfoValue:", "'aText'", "\"t\""},
        {"getInfoValue:", "'aNumber'", "42"},
        {"getInfoValue:", "'aReal'", "1.5"},
        {"getInfoValue:", "'aBool'", "true"},
        {"getInfoValue:", "'serverCfg'", quotedJSON(fnd::Value(servers).description())},
        {"getInfoValue:", "'aDictionary'", "undefined"},
        {"getInfoValue:", "'noSuchKey'", "\"\""},
        {"getGateServers", "", quotedJSON(fnd::Value(servers).description())},
        {"getVersionCode", "", "\"100\""},
        {"getPackageName", "", "\"Hall\""},
        {"getBundleName", "", "\"com.example.hall\""},
        {"getEnterGameTime", "", "15"},
        {"unzipSubGames", "", "undefined"},
        {"contactWithUrl:_uid:_rechargeId:", "'u', 'i', 'r'", "undefined"},
    };
    for (const auto& c : cases) EXPECT_EQ(utils(c.selector, c.args), c.expected) << c.selector << " " << c.args;
    EXPECT_TRUE(fnd::LogSink::contains("app名称: Hall"));
}

// The operations differ when their key is absent: the version code is the empty text, the other
// two are undefined.
TEST_F(HallTest, AbsentInfoPlistValuesGiveNothing) {
    launchHall();
    for (const char* selector : {"getGateServers", "getPackageName"}) EXPECT_EQ(utils(selector), "undefined") << selector;
    EXPECT_EQ(utils("getVersionCode"), "\"\"");
}

TEST_F(HallTest, NotchHeightsAreThePixelsOfAPhonesInsetsOnlyWhenItHasABottomInset) {
    launchHall();
    struct Case {
        ui::UIUserInterfaceIdiom idiom;
        double scale, top, bottom;
        const char *hasNotch, *topPixels, *bottomPixels;
    };
    // Heights are points times scale with the fraction cut off: 47.33 * 3 = 141.99 gives 141, and
    // 34 * 3 gives 102. The phone with a top inset of 20 has no bottom inset, so even its top
    // height is 0. The pad reports 0 although it has both insets.
    const Case cases[] = {
        {ui::UIUserInterfaceIdiom::Phone, 3, 47.33, 34, "true", "141", "102"},
        {ui::UIUserInterfaceIdiom::Phone, 2, 44, 34, "true", "88", "68"},
        {ui::UIUserInterfaceIdiom::Phone, 2, 20, 0, "false", "0", "0"},
        {ui::UIUserInterfaceIdiom::Pad, 2, 24, 20, "false", "0", "0"},
    };
    for (const auto& c : cases) {
        ui::UIDevice::currentDevice().setUserInterfaceIdiom(c.idiom);
        ui::UIScreen::mainScreen().setScale(c.scale);
        // The order is top, left, bottom, right.
        ui::UIScreen::mainScreen().setSafeAreaInsets({c.top, 0, c.bottom, 0});
        EXPECT_EQ(utils("hasNotch"), c.hasNotch) << c.top << "/" << c.bottom;
        EXPECT_EQ(utils("getTopNotchHeight"), c.topPixels) << c.top << "/" << c.bottom;
        EXPECT_EQ(utils("getBottomNotchHeight"), c.bottomPixels) << c.top << "/" << c.bottom;
    }
}

TEST_F(HallTest, MemoryFiguresAreRoundedAsEachOperationSays) {
    launchHall();
    constexpr double GiB = 1024.0 * 1024 * 1024, MiB = 1024.0 * 1024;
    struct Case {
        uint64_t physical, available;
        fnd::VMStatistics stats;
        const char *memorySize, *rest, *restLogged, *hostRest;
    };
    // Physical memory is answered in GiB and rounded, 5.6 to 6 and 0.5 to 1, while available
    // memory in MiB is cut, 1234.7 to 1234 and 0.9 to 0. The host figure counts pages: 256 pages
    // of 4096 bytes are exactly 1 MiB and stay 1. In the last row the available memory is 2^42 + 5
    // MiB, logged as 4398046511109, and its low 32 bits are 5.
    const Case cases[] = {
        {uint64_t(5.6 * GiB), uint64_t(1234.7 * MiB), {1000, 500, 100, 50, 16384}, "6", "1234", "1234", "25"},  // 24.2 MiB rounds up
        {uint64_t(4 * GiB), uint64_t(1024 * MiB), {256, 0, 0, 0, 4096}, "4", "1024", "1024", "1"},
        {uint64_t(0.5 * GiB), uint64_t(0.9 * MiB), {0, 0, 0, 0, 4096}, "1", "0", "0", "0"},
        // Past 32 bits: the rest in MiB is logged whole and answered as its low 32 bits; the
        // rounded figures stop at the largest 32-bit number.
        {uint64_t{1} << 62, (uint64_t{1} << 62) + (uint64_t{5} << 20), {UINT32_MAX, 0, 0, 0, uint64_t{1} << 30},
         "2147483647", "5", "4398046511109", "2147483647"},
    };
    for (const auto& c : cases) {
        fnd::MemoryInfo::setSource(std::make_shared<fnd::FixedMemorySource>(c.physical, c.available, c.stats));
        // The log is emptied for each row so that a line from an earlier row cannot satisfy the
        // search below.
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("getMemorySize"), c.memorySize) << c.physical;
        EXPECT_EQ(utils("getRestMemorySize"), c.rest) << c.available;
        EXPECT_TRUE(fnd::LogSink::contains(std::string("PlatformUtils getRestMemorySize: ") + c.restLogged)) << c.available;
        EXPECT_EQ(call("DeviceUtils", "getRestMemorySize"), c.hostRest) << c.stats.pageSize;
    }
    // This machine's own figures are plausible.
    fnd::MemoryInfo::setSource(nullptr);
    EXPECT_GT(std::stoi(utils("getMemorySize")), 0);
    EXPECT_GE(std::stoi(utils("getRestMemorySize")), 0);
}

TEST_F(HallTest, SystemVersionAndBrandComeFromTheDevice) {
    launchHall();
    ui::UIDevice::currentDevice().setSystemVersion("15.7.1");
    EXPECT_EQ(utils("getSystemVersion"), "\"15.7.1\"");
    // The brand is the machine name reported by uname, so the expected value is read from the same
    // call and holds on whichever machine runs the test.
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(utils("getDeviceBrand"), quotedJSON(name.machine));
    EXPECT_EQ(call("DeviceUtils", "getDeviceBrand"), quotedJSON(name.machine));
}

TEST_F(HallTest, HallVersionIsTheBundledManifestsAndABadManifestGivesNothing) {
    launchHall();
    EXPECT_EQ(utils("getHallVersion"), "\"1.0.0\"");
    // A hot update's manifest in the writable hall folder is not read.
    std::ofstream(writable() + "update/hall/project.manifest") << R"({"version":"9.9.9"})";
    EXPECT_EQ(utils("getHallVersion"), "\"1.0.0\"");
    // Valid JSON is not enough: the top level must be an object with a version, so an array or a
    // bare text holding "1.0.0" gives undefined just as broken text does. Each rewrite takes
    // effect without a new launch, so the manifest is read again for every call.
    const char* bad[] = {"[\"1.0.0\"]", "\"1.0.0\"", "not json", "{\"noVersion\":1}"};
    for (const char* manifest : bad) {
        bundle.write("data/project.manifest", manifest);
        EXPECT_EQ(utils("getHallVersion"), "undefined") << manifest;
    }
    // A missing file is answered like an unreadable one, with undefined and not with an error in
    // the scripts.
    std::filesystem::remove(bundle.path() + "/data/project.manifest");
    EXPECT_EQ(utils("getHallVersion"), "undefined");
    EXPECT_TRUE(fnd::LogSink::contains("getHallVersion:"));
}

TEST_F(HallTest, OnlyTextsAreCopiedAndClearingLeavesTheEmptyText) {
    launchHall();
    auto& board = ui::UIPasteboard::generalPasteboard();
    EXPECT_EQ(utils("getClip"), "undefined");
    utils("copy:", "'code 123'");
    EXPECT_EQ(utils("getClip"), "\"code 123\"");
    EXPECT_TRUE(fnd::LogSink::contains("copy success"));
    // The counter shows that a refused copy never touches the board; comparing the text alone
    // would miss a rewrite of the same content.
    int writes = board.writes;
    // Pasted without quotes, these reach the operation as undefined, null and a number. The number
    // is refused too, not turned into the text "42".
    for (const char* notText : {"undefined", "null", "42"}) {
        fnd::LogSink::clearCaptured();
        utils("copy:", notText);
        EXPECT_EQ(board.writes, writes) << notText;
        EXPECT_FALSE(fnd::LogSink::contains("copy success")) << notText;
        EXPECT_TRUE(fnd::LogSink::contains("nothing was copied")) << notText;
    }
    EXPECT_EQ(utils("getClip"), "\"code 123\"");
    fnd::LogSink::clearCaptured();
    utils("clearClipboard");
    EXPECT_EQ(utils("getClip"), "\"\"");
    // The whole captured list is compared, so clearing must log exactly these two lines in this
    // order, and the getClip call before it must log nothing.
    EXPECT_EQ(fnd::LogSink::captured(), (std::vector<std::string>{"清除剪切板内容", "In finally block"}));
}

// The height of 100 arrives before the scripts are ready and is dropped, not kept for later, so it
// is missing from the final list too. Fractions are cut, 291.5 to 291 and 300.9 to 300, the
// heights travel as texts, and hiding the keyboard is reported as "0".
TEST_F(HallTest, KeyboardHeightsReachTheScriptsInWholePointsOnlyOnceTheyAreReady) {
    launchHall();
    auto& app = ui::UIApplication::sharedApplication();
    app.deliverKeyboardWillShow(100);
    frames();
    EXPECT_EQ(received(), "[]");
    scriptsReady();
    app.deliverKeyboardWillShow(291.5);
    app.deliverKeyboardWillShow(300.9);  // shown again while shown: sent again
    app.deliverKeyboardWillHide();
    frames();
    EXPECT_EQ(received(), R"([["GetKeyBoardHeight","291"],["GetKeyBoardHeight","300"],["GetKeyBoardHeight","0"]])");
}

TEST_F(HallTest, MessageIsAnAlertOnTheRootControllerWhichRefusesItWhilePresentingAnother) {
    // The title and the button label are looked up in this table, so the test supplies its own
    // wording to recognise them by.
    bundle.write("en.lproj/Localizable.strings", "\"tip_title\" = \"Tip\";\n\"ok\" = \"OK\";\n");
    launchHall();
    auto root = AppDelegate::shared()->viewController();
    utils("showMsg:", "'Saved.'");
    // The cast gives null both when nothing is presented and when it is another kind of
    // controller; the assertion then ends the test before the pointer is used.
    auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(root->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Tip");
    EXPECT_EQ(alert->message(), "Saved.");
    EXPECT_EQ(alert->preferredStyle(), ui::UIAlertControllerStyle::Alert);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
    EXPECT_EQ(alert->actions()[0]->style(), ui::UIAlertActionStyle::Default);
    EXPECT_FALSE(alert->actions()[0]->hasHandler());
    EXPECT_TRUE(root->lastPresentationAnimated);
    // The button only closes it.
    EXPECT_TRUE(alert->tapActionAtIndex(0));
    EXPECT_FALSE(root->presentedViewController());

    // While the root presents another controller the message is not shown.
    auto container = std::make_shared<ui::UIViewController>();
    // Any presented controller blocks the alert, not just another alert. The refused message is
    // only logged, and the container stays in place.
    root->presentViewController(container, false);
    utils("showMsg:", "'Hidden'");
    EXPECT_EQ(root->presentedViewController(), container);
    EXPECT_TRUE(fnd::LogSink::contains("which is already presenting"));
}
