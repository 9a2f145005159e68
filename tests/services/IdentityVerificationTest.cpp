/*
 * Follows an identity verification from the script call to the callback. The app presents a
 * ZolozkitViewController inside a navigation controller, the kit runs from it, and its end is
 * reported on another thread, so the screen and the scripts change once the main loop runs. Tests
 * call start() first, since it sets the root controller that container() reads, and end a run with
 * finishOnKitThread() followed by frames().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "kits/IdentityKit.h"
#include "services/ZolozkitViewController.h"
#include "support/CleanPlatform.h"
#include "uikit/UINavigationController.h"

using servicestest::HallTest;

namespace {

class IdentityVerificationTest : public HallTest {
protected:
    // The archive is written before the launch and its path kept for comparison with the
    // configuration. The kit reset and the log capture come last, so the launch leaves no trace in
    // either record.
    void start(bool withArchive = true) {
        if (withArchive) archive = bundle.write("UIConfig.zip", "PK\x03\x04 look and feel");
        launchHall();
        scriptsReady();
        root = AppDelegate::shared()->viewController();
        kit().reset();
        fnd::LogSink::startCapture();
    }
    kits::IdentityKit& kit() { return kits::IdentityKit::shared(); }
    // The text is pasted into a single-quoted script literal, so the script engine resolves
    // backslash escapes in cfg before the app sees it.
    void verify(const std::string& cfg = "cfg") { utils("initZav:rsaPubKey:locale:", "'" + cfg + "', 'KEY', 'en_US'"); }
    // The kit ends the verification from a thread of its own.
    void finishOnKitThread(bool completed, const kits::IdentityResponse& response) {
        bool finished = false;
        // Joining at once makes the order certain: the kit's report has been made before the test
        // goes on, but its effects are still waiting on the main loop.
        std::thread([&] { finished = kit().finish(completed, response); }).join();
        ASSERT_TRUE(finished);
    }
    // Null when nothing is presented or when the screen on top is of another type, so it doubles
    // as a test of whether the verification is showing.
    std::shared_ptr<ZolozkitViewController> container() {
        auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(root->presentedViewController());
        return nav ? std::dynamic_pointer_cast<ZolozkitViewController>(nav->topViewController()) : nullptr;
    }
    std::string archive;
    std::shared_ptr<ViewController> root;
};

// The backtick, "${", backslash, quote and newline would each change or break script text if the
// value were pasted in without escaping.
const fnd::Value kManyKeys(fnd::Dictionary{{"msg", fnd::Value("a`b${c}\\\"d\nend")},
                                           {"n", fnd::Value(int64_t{2})},
                                           {"list", fnd::Value(fnd::Array{fnd::Value(int64_t{1}), fnd::Value("x")})}});
// Binary data has no JSON form.
const fnd::Value kWithData(fnd::Dictionary{{"image", fnd::Value(fnd::Data{{1, 2, 3}})}});

}  // namespace

TEST_F(IdentityVerificationTest, MetaInfoIsTheKitsTextUnchanged) {
    start();
    const std::string meta = "{\"apdidToken\":\"x\\\"y\",\"line\":\"a\\nb\"}";
    kit().setMetaInfo(meta);
    // The bridge helper returns its result as JSON, so the expected text is encoded once as well;
    // the quotes and backslashes inside must survive that single round.
    EXPECT_EQ(utils("getZavMetaInfo"), fnd::toJSON(fnd::Value(meta)));
}

TEST_F(IdentityVerificationTest, TheKitRunsFromAContainerOverTheGameWithAllFourConfigurationKeys) {
    start();
    // The backslash before the inner quote is used up by the script literal, so the app receives a
    // bare quote. The text is not valid JSON and is passed on regardless.
    const std::string cfg = "{not json: \\\"kept as is";
    verify(cfg);
    auto shown = container();
    ASSERT_TRUE(shown);
    ASSERT_EQ(kit().running().size(), 1u);
    const auto request = kit().running()[0];
    EXPECT_EQ(request.clientCfg, "{not json: \"kept as is");
    EXPECT_EQ(request.currentViewController.lock(), shown);
    const fnd::Dictionary expected = {{"public_key", fnd::Value("KEY")},
                                      {"hummerLocale", fnd::Value("en_US")},
                                      {"chameleonConfig", fnd::Value(archive)}};
    // The whole dictionary is compared, so an additional key would fail as well as a missing one.
    EXPECT_EQ(fnd::Value(request.bizConfig), fnd::Value(expected));
    EXPECT_FALSE(root->lastPresentationAnimated);
    EXPECT_EQ(received(), "[]");
}

TEST_F(IdentityVerificationTest, EachEndIsDismissedAndThenReachesTheScriptsWithTheCodeAndTheExtraInformation) {
    struct Case {
        bool completed;
        std::string code;
        std::optional<fnd::Value> ext;
        std::string name, extText;
    };
    // Absent extra information and information that cannot be written as JSON both arrive as an
    // empty string, while the code is still delivered. The quotes inside the third code check that
    // codes are escaped too.
    const Case cases[] = {
        {true, "1000", kManyKeys, "zavCompleted", fnd::toJSON(kManyKeys)},
        {false, "Z1001", kManyKeys, "zavInterrupted", fnd::toJSON(kManyKeys)},
        {true, "2002\"x\"", std::nullopt, "zavCompleted", ""},
        {false, "1003", kWithData, "zavInterrupted", ""},  // not writable as JSON
    };
    start();
    bool presentedAtResult = true;
    for (const auto& c : cases) {
        clearReceived();
        // Starts as true, so a result block that never runs fails the check below instead of
        // passing by accident.
        presentedAtResult = true;
        verify();
        auto shown = container();
        ASSERT_TRUE(shown);
        // Whether the screen is still up when the outcome is handed on to be queued.
        shown->resultBlock = [&, inner = shown->resultBlock](bool completed, const kits::IdentityResponse& response) {
            presentedAtResult = root->presentedViewController() != nullptr;
            // The original block was captured before being replaced and still has to run,
            // otherwise no callback would reach the scripts.
            inner(completed, response);
        };
        // Drops the test's own reference, so that it is not what keeps the container alive until
        // the result comes in.
        shown.reset();
        finishOnKitThread(c.completed, {c.code, c.ext});
        EXPECT_TRUE(container()) << "the screen is touched only on the main queue";
        frames();
        EXPECT_FALSE(root->presentedViewController()) << c.code;
        // False means the dismissal had already happened when the outcome was handed on.
        EXPECT_FALSE(presentedAtResult) << c.code;
        const fnd::Value expected(fnd::Array{fnd::Value(fnd::Array{fnd::Value(c.name), fnd::Value(c.code), fnd::Value(c.extText)})});
        EXPECT_EQ(received(), fnd::toJSON(expected)) << c.code;
    }
    // The JSON text arrives as one string the scripts can parse.
    clearReceived();
    verify();
    finishOnKitThread(true, {"1000", kManyKeys});
    frames();
    // Index 0 is the first callback and index 2 its third element, after the name and the code.
    // Parsing it must give back the original message.
    EXPECT_EQ(js("JSON.parse(window.received[0][2]).msg"), fnd::toJSON(fnd::Value("a`b${c}\\\"d\nend")));
}

TEST_F(IdentityVerificationTest, AContainerAlreadyGoneGetsNoDismissalAndSendsNoCallback) {
    start();
    verify();
    ASSERT_TRUE(container());
    // Takes the screen away while the kit is still running; the kit can still finish, but its
    // outcome is dropped.
    root->dismissViewControllerAnimated(false);
    ASSERT_FALSE(container());
    finishOnKitThread(true, {"1000", kManyKeys});
    frames();
    EXPECT_EQ(received(), "[]");
    EXPECT_FALSE(fnd::LogSink::contains("onResult called"));
}

TEST_F(IdentityVerificationTest, AMissingArchiveKeyOrLocaleEndsTheRequestAtOnceAsInterrupted) {
    struct Case {
        bool archive;
        std::string args, missing;
    };
    // Missing parts are named in a fixed order, archive, public key, locale, separated by spaces.
    // Null and undefined count as missing just like empty text.
    const Case cases[] = {
        {false, "'cfg', 'KEY', 'en_US'", "UIConfig.zip"},
        {true, "'cfg', '', 'en_US'", "public key"},
        {true, "'cfg', 'KEY', ''", "locale"},
        {true, "'cfg', null, undefined", "public key locale"},
        {false, "'cfg', '', ''", "UIConfig.zip public key locale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        lhtest::resetPlatform();
        // The bundle folder is shared by the cases, so an archive written by an earlier one would
        // hide its absence in the last.
        std::filesystem::remove(bundle.path() + "/UIConfig.zip");
        start(c.archive);
        utils("initZav:rsaPubKey:locale:", c.args);
        EXPECT_TRUE(fnd::LogSink::contains("Zoloz: the verification is not started; missing: " + c.missing));
        EXPECT_FALSE(root->presentedViewController());
        EXPECT_TRUE(kit().running().empty());
        // The request ends before the kit is called at all.
        EXPECT_TRUE(kit().calls().empty());
        frames();
        EXPECT_EQ(received(), R"([["zavInterrupted","-1",""]])");
    }
}

TEST_F(IdentityVerificationTest, TheContainerIsShownOverFullScreenWithClearBackgroundsAndATransparentBar) {
    start();
    verify();
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(nav);
    // Presenting over the full screen keeps the view beneath in place, so the clear backgrounds
    // let the game show through.
    EXPECT_EQ(nav->modalPresentationStyle, ui::UIModalPresentationOverFullScreen);
    EXPECT_EQ(nav->view()->backgroundColor, std::optional<ui::UIColor>(ui::UIColor::clearColor()));
    EXPECT_EQ(container()->view()->backgroundColor, std::optional<ui::UIColor>(ui::UIColor::clearColor()));
    EXPECT_TRUE(nav->navigationBar->backgroundImageForDefaultBarMetrics());
    EXPECT_TRUE(nav->navigationBar->shadowImage);
    EXPECT_TRUE(nav->navigationBar->translucent);
}
