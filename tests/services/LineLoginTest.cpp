/*
 * Runs the LINE login against a fake client: natively through LineLogin with a completion, from
 * the scripts through the lineLogin operation, and through the call that continues a user
 * activity. A login test arranges the client's answer first, starts the login and then runs the
 * main queue, because the answer is delivered only there. The client is one shared object, so its
 * arranged answer, its set-up and its call log outlive a single login. The checks read that log,
 * the completion's arguments or the callbacks recorded by the scripts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/OutsideKits.h"
#include "services/LineLogin.h"
#include "services/PlatformUtils.h"
#include "uikit/UIApplication.h"

using servicestest::HallTest;

namespace {
class LineLoginTest : public HallTest {
protected:
    kits::LineClient& line() { return kits::LineClient::shared(); }
    // The client's log also holds entries such as "setup 1234" and "openURL ...". rfind with
    // position 0 matches only at the start of the entry, so "login openid profile email" is kept
    // and the others are dropped.
    std::vector<std::string> loginCalls() {
        std::vector<std::string> out;
        for (const auto& c : line().calls())
            if (c.rfind("login", 0) == 0) out.push_back(c);
        return out;
    }
};

// How the client should answer. A success may come without an ID token (nullopt), and the error
// text is used only when succeeds is false.
struct Outcome {
    bool succeeds;
    std::optional<std::string> idToken;
    std::string error;
};

void configure(const Outcome& o) {
    if (o.succeeds) kits::LineClient::shared().succeedLoginsWith(o.idToken);
    else kits::LineClient::shared().failLoginsWith(o.error);
}
}  // namespace

TEST_F(LineLoginTest, TheLoginAsksForOpenIDProfileAndEmailAndEndsInAStatusAndTheIDToken) {
    launchHall();
    struct Case {
        Outcome outcome;
        LoginResultStatus status;
        std::string token, printed;
    };
    const Case cases[] = {
        {{true, "eyJ.id.token", ""}, LoginResultStatus::Success, "eyJ.id.token", ""},
        {{true, std::nullopt, ""}, LoginResultStatus::Success, "", ""},
        {{false, std::nullopt, "LineSDKError: the user cancelled the login"}, LoginResultStatus::Failure, "",
         "LineSDKError: the user cancelled the login\n"},
        {{false, std::nullopt, "LineSDKError: network"}, LoginResultStatus::Failure, "", "LineSDKError: network\n"},
    };
    auto root = AppDelegate::shared()->viewController();
    for (const auto& c : cases) {
        // The reset empties the call log, which the exact one-entry check on loginCalls() relies
        // on in every round. The client is then set up again by hand before the login.
        kits::resetAllKits();
        line().setup("1234", "");
        configure(c.outcome);
        std::vector<std::string> heard;
        // The capture must span both the call and the drain, since a failure's text is printed
        // when the answer arrives. That text goes to the output only: the completion's error
        // argument stays empty even for a failure.
        testing::internal::CaptureStdout();
        LineLogin::getSharedInstance()->loginLineFromControllerCompleteWithError(
            root, [&](LoginResultStatus status, const std::string& token, const std::string& other, const std::string& error) {
                heard.push_back(std::to_string(static_cast<int>(status)) + "|" + token + "|" + other + "|" + error);
            });
        // The client answers later, on the main queue.
        EXPECT_TRUE(heard.empty());
        fnd::RunLoopTestEnvironment().drain();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.token;
        // The entry reads status|token|other|error, so a success ends in "|eyJ.id.token||".
        // Comparing the whole vector also proves that the completion ran exactly once.
        EXPECT_EQ(heard, std::vector<std::string>{std::to_string(static_cast<int>(c.status)) + "|" + c.token + "||"});
        EXPECT_EQ(loginCalls(), std::vector<std::string>{"login openid profile email"});
        EXPECT_EQ(line().lastLoginPresenter(), root);
    }
}

TEST_F(LineLoginTest, TheScriptsGetTheIDTokenOnSuccessAndAnEmptyOneForEveryOtherOutcome) {
    launchHall();
    scriptsReady();
    struct Case {
        Outcome outcome;
        std::string callbacks;
    };
    // The second token holds a quote, a backslash, a newline, a backtick and ${e}, which would end
    // or change a script literal if they were pasted in unescaped. It has to come back as the same
    // text.
    const Case cases[] = {
        {{true, "eyJ.id.token", ""}, R"([["onLineLoginResult",{"id_token":"eyJ.id.token"}]])"},
        {{true, "a\"b\\c\nd`${e}'", ""}, R"([["onLineLoginResult",{"id_token":"a\"b\\c\nd`${e}'"}]])"},
        {{true, std::nullopt, ""}, R"([["onLineLoginResult",{"id_token":""}]])"},
        {{false, std::nullopt, "LineSDKError: the user cancelled the login"}, R"([["onLineLoginResult",{"id_token":""}]])"},
    };
    for (const auto& c : cases) {
        configure(c.outcome);
        clearReceived();
        testing::internal::CaptureStdout();
        EXPECT_EQ(utils("lineLogin"), "undefined");
        frames();
        // The captured text is dropped here; the printed error is checked in the test above.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(received(), c.callbacks) << c.callbacks;
        EXPECT_EQ(line().lastLoginPresenter(), AppDelegate::shared()->viewController());
    }
    // The log is not reset between these cases, so it ends with one login for each of the four.
    EXPECT_EQ(loginCalls().size(), std::size(cases));
}

TEST_F(LineLoginTest, WithoutALaunchTimeSetUpTheLoginFailsWithALogLineAndAnEmptyToken) {
    // A channel identifier that is not a text leaves the client without set-up.
    launchHall({{"LineChannelID", int64_t{1234}}});
    ASSERT_FALSE(line().isSetUp());
    scriptsReady();
    // A success is arranged on purpose: the empty token below can then come only from the missing
    // set-up, not from the client's answer.
    line().succeedLoginsWith("never");
    utils("lineLogin");
    frames();
    EXPECT_EQ(received(), R"([["onLineLoginResult",{"id_token":""}]])");
    EXPECT_TRUE(loginCalls().empty());
    EXPECT_TRUE(fnd::LogSink::contains("LineLogin: LINE sign-in is not set up"));
}

TEST_F(LineLoginTest, AfterDestroyLineALoginUsesAFreshSharedInstanceAndTheLaunchTimeSetUp) {
    launchHall();
    scriptsReady();
    auto first = LineLogin::getSharedInstance();
    EXPECT_EQ(LineLogin::getSharedInstance(), first);
    LineLogin::destroyLine();
    auto second = LineLogin::getSharedInstance();
    EXPECT_NE(second, first);
    // The channel set-up is held by the client and not by the LineLogin instance, so destroying
    // the instance leaves it in place and the next login works without another set-up.
    EXPECT_EQ(line().channelID(), "1234");
    line().succeedLoginsWith("tok");
    utils("lineLogin");
    frames();
    EXPECT_EQ(received(), R"([["onLineLoginResult",{"id_token":"tok"}]])");
    EXPECT_EQ(line().calls().front(), "setup 1234");
}

TEST_F(LineLoginTest, ALoginBeforePlatformUtilsIsSetUpStartsNothing) {
    launchHall();
    // Takes back the set-up made during launch, so the direct call below finds none and only logs.
    PlatformUtils::resetForTesting();
    PlatformUtils::lineLogin();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(loginCalls().empty());
    EXPECT_TRUE(fnd::LogSink::contains("lineLogin: PlatformUtils is not set up yet"));
}

TEST_F(LineLoginTest, AContinuedActivityHandsItsWebPageURLToTheClientWithEmptyOptions) {
    launchHall();
    line().claimedURLPrefixes = {"https://access.line.me/"};
    auto& app = ui::UIApplication::sharedApplication();
    struct Case {
        std::optional<std::string> webpageURL;
        std::string call;
        bool claimed;
    };
    const Case cases[] = {
        {"https://access.line.me/oauth?x=1", "openURL https://access.line.me/oauth?x=1", true},
        {"https://example.com/other", "openURL https://example.com/other", false},
        {std::nullopt, "openURL ", false},
    };
    for (const auto& c : cases) {
        fnd::NSUserActivity activity{"NSUserActivityTypeBrowsingWeb", std::nullopt};
        if (c.webpageURL) activity.webpageURL = fnd::URL::URLWithString(*c.webpageURL);
        bool restored = false;
        // The result is the client's own claim on the URL, by prefix. An activity without a web
        // page still reaches the client, as an empty text, which is why the last expected entry is
        // "openURL " with nothing after the space. The restoration handler must stay uncalled in
        // all three cases.
        EXPECT_EQ(LineLogin::applicationContinueUserActivityRestorationHandler(
                      app, activity, [&](const std::vector<std::shared_ptr<objc::Object>>&) { restored = true; }),
                  c.claimed)
            << c.call;
        EXPECT_EQ(line().calls().back(), c.call);
        EXPECT_FALSE(restored);
    }
}
