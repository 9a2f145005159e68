/*
 * Shares a link through PlatformUtils with a preset outcome in the Facebook client, then compares
 * the log lines and the dialogs the client recorded. Most of the work happens after the call
 * returns, so the run loop has to run before the dialogs are read. The kits and the log are shared
 * and are reset before a share whose results are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/OutsideKits.h"
#include "kits/SignInKits.h"
#include "services/PlatformUtils.h"

using servicestest::HallTest;

namespace {
using Kind = kits::FacebookShareOutcome::Kind;
constexpr const char* kLink = "https://example.com/hall?ref=share";

class FacebookShareTest : public HallTest {
protected:
    kits::FacebookClient& facebook() { return kits::FacebookClient::shared(); }
    // Matches anywhere in the line, so the outcome lines such as "--fbsharecancel" are collected
    // along with "fbshare:" and the link.
    std::vector<std::string> shareLines() {
        std::vector<std::string> out;
        for (const auto& line : fnd::LogSink::captured())
            if (line.find("fbshare") != std::string::npos) out.push_back(line);
        return out;
    }
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        for (const auto& c : facebook().calls())
            if (c.rfind("shareDialog", 0) == 0) out.push_back(c);
        return out;
    }
};
}  // namespace

TEST_F(FacebookShareTest, AShareLogsTheLinkTwiceShowsOneDialogAndOnlyLogsTheOutcome) {
    launchHall();
    scriptsReady();
    const fnd::Value results(fnd::Dictionary{{"postId", "123_456"}});
    struct Case {
        kits::FacebookShareOutcome outcome;
        std::vector<std::string> outcomeLines;
    };
    const Case cases[] = {
        {{Kind::Completed, results, ""}, {"--fbshareresults:" + results.description()}},
        // The error itself is not logged.
        {{Kind::Failed, fnd::Value(), "secret failure text"}, {"--fbshareerror"}},
        {{Kind::Cancelled, fnd::Value(), ""}, {"--fbsharecancel"}},
        {{Kind::Pending, fnd::Value(), ""}, {}},
    };
    for (const auto& c : cases) {
        kits::resetAllKits();
        fnd::LogSink::clearCaptured();
        // Set after the reset, so that the reset cannot take it away again.
        facebook().nextShare = c.outcome;
        clearReceived();
        EXPECT_EQ(utils("facebookShare:", std::string("\"") + kLink + "\""), "undefined");
        frames();
        // Two link lines belong to one share. A completed share therefore gives three lines, a
        // pending one just these two.
        std::vector<std::string> expected{std::string("fbshare:") + kLink, std::string("fbshare:") + kLink};
        expected.insert(expected.end(), c.outcomeLines.begin(), c.outcomeLines.end());
        EXPECT_EQ(shareLines(), expected);
        EXPECT_FALSE(fnd::LogSink::contains("secret failure text"));
        EXPECT_EQ(dialogs(), std::vector<std::string>{std::string("shareDialog ") + kLink});
        EXPECT_EQ(facebook().lastPresenter(), AppDelegate::shared()->viewController());
        EXPECT_EQ(received(), "[]");
    }
}

TEST_F(FacebookShareTest, ALinkThatIsNotAURLIsSharedWithoutAURL) {
    launchHall();
    kits::resetAllKits();
    // An empty text, one with spaces and one with a broken percent escape: each still brings up a
    // dialog, so three are expected.
    const char* const links[] = {"", "not a link", "https://example.com/%zz"};
    for (const char* link : links) PlatformUtils::facebookShare(link);
    frames();
    EXPECT_EQ(dialogs(), std::vector<std::string>(std::size(links), "shareDialog (no URL)"));
}

TEST_F(FacebookShareTest, AShareBeforePlatformUtilsIsSetUpShowsNoDialog) {
    launchHall();
    kits::resetAllKits();
    // Has to follow launchHall, which sets PlatformUtils up.
    PlatformUtils::resetForTesting();
    fnd::LogSink::clearCaptured();
    PlatformUtils::facebookShare(kLink);
    // Lets any queued work run first, since a dialog still waiting in the run loop would make the
    // empty list below meaningless.
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(dialogs().empty());
    // One line instead of the usual two: the first is written before the missing set-up is
    // noticed, the second is not reached.
    EXPECT_EQ(shareLines(), std::vector<std::string>{std::string("fbshare:") + kLink});
    EXPECT_TRUE(fnd::LogSink::contains("facebookShare: PlatformUtils is not set up yet"));
}
