#include <gtest/gtest.h>

#include <algorithm>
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
#include "kits/SignInKits.h"
#include "services/PlatformUtils.h"

using servicestest::HallTest;

namespace {
constexpr const char* kClientID = "123-abc.apps.example";

class SignInTest : public HallTest {
protected:
    // The identifier goes in at launch under the key that the Google login reads; a test that
    // calls launchHall alone runs without one.
    void launchWithGoogleID() { launchHall({{"googleIosAppId", kClientID}}); }
    kits::GoogleSignInClient& google() { return kits::GoogleSignInClient::shared(); }
    kits::FacebookClient& facebook() { return kits::FacebookClient::shared(); }
    std::shared_ptr<ViewController> root() { return AppDelegate::shared()->viewController(); }
    // The client's calls after the launch-time ones.
    std::vector<std::string> callsOf(const kits::RecordingClient& client, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& c : client.calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Counts whole lines that are equal, not lines containing the text, so "error" inside a longer
    // message does not count.
    size_t logLines(const std::string& line) {
        auto lines = fnd::LogSink::captured();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};
}  // namespace

TEST_F(SignInTest, AGoogleSignInSendsTheIDTokenAndEMailOrAnEmptyTokenOnError) {
    launchWithGoogleID();
    scriptsReady();
    struct Case {
        kits::GoogleSignInOutcome outcome;
        std::string callbacks;
    };
    // Each row pairs an outcome with the callback list. Missing token and e-mail fields arrive as
    // the text "(null)", while an error sends an empty token and leaves the e-mail key out. In the
    // last row a user and an error come together, and the error wins.
    const Case cases[] = {
        {{kits::GoogleSignInUser{"eyJ.google", "player@example.com"}, std::nullopt},
         R"([["onGoogleLoginResult",{"id_token":"eyJ.google","email":"player@example.com"}]])"},
        {{kits::GoogleSignInUser{"a\"b\\c\nd`${e}'", "x\"@y"}, std::nullopt},
         R"([["onGoogleLoginResult",{"id_token":"a\"b\\c\nd`${e}'","email":"x\"@y"}]])"},
        {{kits::GoogleSignInUser{std::nullopt, std::nullopt}, std::nullopt},
         R"x([["onGoogleLoginResult",{"id_token":"(null)","email":"(null)"}]])x"},
        // An error: the empty token and no e-mail key.
        {{std::nullopt, "network"}, R"([["onGoogleLoginResult",{"id_token":""}]])"},
        {{kits::GoogleSignInUser{"ignored", "ignored"}, "network"}, R"([["onGoogleLoginResult",{"id_token":""}]])"},
    };
    for (const auto& c : cases) {
        google().nextSignIn = c.outcome;
        // Drops the previous row's callback, so the comparison below sees this login alone.
        clearReceived();
        EXPECT_EQ(utils("googleLogin"), "undefined");
        EXPECT_EQ(received(), "[]");  // the client answers later
        frames();
        EXPECT_EQ(received(), c.callbacks) << c.callbacks;
        EXPECT_EQ(google().lastPresenter(), root());
    }
    // One client call per row, failed rows included: an error comes from the client's answer and
    // does not stop the request.
    EXPECT_EQ(callsOf(google(), "signIn").size(), std::size(cases));
    EXPECT_EQ(callsOf(google(), "signIn").front(), std::string("signIn ") + kClientID);
}

TEST_F(SignInTest, WithoutAGoogleClientIdentifierTheSignInFailsWithALogLineAndAnEmptyToken) {
    launchHall();
    scriptsReady();
    // A successful outcome is prepared on purpose: if the client were asked after all, the token
    // "never" would show up in the callback.
    google().nextSignIn = kits::GoogleSignInOutcome{kits::GoogleSignInUser{"never", "never"}, std::nullopt};
    utils("googleLogin");
    frames();
    EXPECT_EQ(received(), R"([["onGoogleLoginResult",{"id_token":""}]])");
    EXPECT_TRUE(callsOf(google(), "signIn").empty());
    EXPECT_TRUE(fnd::LogSink::contains("googleLogin: no googleIosAppId in Info.plist"));
}

TEST_F(SignInTest, GoogleSignOutGoesToTheClientAndTellsTheScriptsNothing) {
    launchWithGoogleID();
    scriptsReady();
    EXPECT_EQ(utils("googleLogout"), "undefined");
    frames();
    EXPECT_EQ(callsOf(google(), "signOut"), std::vector<std::string>{"signOut"});
    EXPECT_EQ(received(), "[]");
}

// The login has two stages: the access token comes first, then a graph request for the e-mail. A
// cancelled login, a login error or a missing current token ends it before the graph request, and
// a graph error ends it after. In these four cases the scripts hear nothing, unlike Google, where
// an error still sends an empty token.
TEST_F(SignInTest, AFacebookLoginSendsTheAccessTokenAndTheGraphEMailOnlyWhenBothSucceed) {
    launchHall();
    scriptsReady();
    const std::string kLogin = "logIn public_profile email";
    const std::string kGraph = "graphRequest me?fields=id,name,email {}";
    struct Case {
        const char* name;
        kits::FacebookLoginOutcome login;
        kits::FacebookGraphOutcome graph;
        std::string callbacks, log;
        bool graphRequested;
    };
    const fnd::Value withEmail(fnd::Dictionary{{"id", "1"}, {"email", "fb@example.com"}});
    // The login fields are error, cancelled, token and whether a current token exists. The "error"
    // row carries a token too, which shows that the error is looked at first. A profile without an
    // e-mail still counts as success and sends "(null)".
    const Case cases[] = {
        {"granted", {std::nullopt, false, "fbtok", true}, {withEmail, std::nullopt},
         R"([["onFacebookLoginResult",{"id_token":"fbtok","email":"fb@example.com"}]])", "", true},
        {"escaped", {std::nullopt, false, "t\"o\\k\n", true}, {fnd::Value(fnd::Dictionary{{"email", "a`${b}\""}}), std::nullopt},
         R"([["onFacebookLoginResult",{"id_token":"t\"o\\k\n","email":"a`${b}\""}]])", "", true},
        {"no e-mail", {std::nullopt, false, "fbtok", true}, {fnd::Value(fnd::Dictionary{{"id", "1"}}), std::nullopt},
         R"x([["onFacebookLoginResult",{"id_token":"fbtok","email":"(null)"}]])x", "", true},
        {"cancelled", {std::nullopt, true, std::nullopt, true}, {withEmail, std::nullopt}, "[]", "Cancelled", false},
        {"error", {"denied", false, "fbtok", true}, {withEmail, std::nullopt}, "[]", "error", false},
        {"no current token", {std::nullopt, false, "fbtok", false}, {withEmail, std::nullopt}, "[]", "", false},
        {"graph error", {std::nullopt, false, "fbtok", true}, {fnd::Value(), "graph failed"}, "[]", "", true},
    };
    for (const auto& c : cases) {
        // Starts the manager numbering and the call record afresh, so each row can expect
        // "loginManager 1". It must come before the outcomes are set, since they belong to the
        // kits being reset.
        kits::resetAllKits();
        fnd::LogSink::clearCaptured();
        facebook().nextLogin = c.login;
        facebook().nextGraph = c.graph;
        clearReceived();
        EXPECT_EQ(utils("facebookLogin"), "undefined");
        frames();
        EXPECT_EQ(received(), c.callbacks) << c.name;
        if (!c.log.empty()) {
            EXPECT_EQ(logLines(c.log), 1u) << c.name;
        }
        // Adding both counts also catches the wrong line: a cancelled login must not log "error"
        // as well, and a quiet row must log neither.
        EXPECT_EQ(logLines("Cancelled") + logLines("error"), c.log.empty() ? 0u : 1u) << c.name;
        std::vector<std::string> expected{"loginManager 1 " + kLogin};
        if (c.graphRequested) expected.push_back(kGraph);
        EXPECT_EQ(facebook().calls(), expected) << c.name;
        EXPECT_EQ(facebook().lastPresenter(), root()) << c.name;
    }
}

TEST_F(SignInTest, EachFacebookLoginTakesANewManagerAndLogoutUsesTheLatest) {
    launchHall();
    scriptsReady();
    // Clears calls recorded during launch; otherwise the check for an empty record below would
    // fail.
    kits::resetAllKits();
    // Before any login there is no manager: logout does nothing.
    utils("facebookLogout");
    frames();
    EXPECT_FALSE(root()->loginManager);
    EXPECT_TRUE(facebook().calls().empty());

    utils("facebookLogin");
    utils("facebookLogin");
    frames();
    ASSERT_TRUE(root()->loginManager);
    // Two logins in a row leave the second manager on the controller, so the logout is recorded
    // under number 2 and manager 1 gets none.
    EXPECT_EQ(root()->loginManager->serial(), 2);
    utils("facebookLogout");
    EXPECT_EQ(callsOf(facebook(), "loginManager"),
              (std::vector<std::string>{"loginManager 1 logIn public_profile email",
                                        "loginManager 2 logIn public_profile email", "loginManager 2 logOut"}));
    EXPECT_EQ(received(), "[]");
}

// Results are discarded, not queued: they arrive during the first frames call, and making the
// scripts ready afterwards does not bring them back.
TEST_F(SignInTest, SignInResultsBeforeTheScriptsAreReadyAreDropped) {
    launchWithGoogleID();
    google().nextSignIn = kits::GoogleSignInOutcome{kits::GoogleSignInUser{"tok", "mail"}, std::nullopt};
    facebook().nextLogin = kits::FacebookLoginOutcome{std::nullopt, false, "fbtok", true};
    utils("googleLogin");
    utils("facebookLogin");
    frames();
    scriptsReady();
    frames();
    EXPECT_EQ(received(), "[]");
    // Shows that both logins really ran, Facebook's as far as the graph request, so the empty list
    // comes from dropped results and not from logins that never started.
    EXPECT_EQ(callsOf(google(), "signIn").size(), 1u);
    EXPECT_EQ(callsOf(facebook(), "graphRequest").size(), 1u);
}

TEST_F(SignInTest, SignInsThatWaitForThePersonEndOnlyWithTheirAnswer) {
    launchWithGoogleID();
    scriptsReady();
    google().waitsForThePlayer = true;
    facebook().waitsForThePlayer = true;
    EXPECT_FALSE(google().answerSignIn({kits::GoogleSignInUser{"t", "e"}, std::nullopt}));  // none waits yet
    EXPECT_FALSE(facebook().answerLogin({std::nullopt, false, "f", true}, fnd::Value(fnd::Dictionary{})));
    utils("googleLogin");
    utils("facebookLogin");
    fnd::RunLoopTestEnvironment().advance(5.0);
    EXPECT_EQ(received(), "[]");  // still waiting
    EXPECT_TRUE(google().answerSignIn({kits::GoogleSignInUser{"g-tok", "g@x"}, std::nullopt}));
    EXPECT_TRUE(facebook().answerLogin({std::nullopt, false, "f-tok", true}, fnd::Value(fnd::Dictionary{{"email", "f@x"}})));
    EXPECT_FALSE(google().answerSignIn({std::nullopt, "again"}));  // answered already
    frames();
    frames();
    EXPECT_EQ(received(), R"([["onGoogleLoginResult",{"id_token":"g-tok","email":"g@x"}],)"
                          R"(["onFacebookLoginResult",{"id_token":"f-tok","email":"f@x"}]])");
}
