#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HallFixture.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "kits/OutsideKits.h"
#include "uikit/UIApplication.h"
#include "uikit/UNUserNotificationCenter.h"

using servicestest::HallTest;

namespace {
// The payload value comes back in the client's "handleRemoteNotification" text, so a test can tell
// which notification was handed over. A null trigger is allowed.
ui::UNNotification notification(const std::string& id, std::shared_ptr<ui::UNNotificationTrigger> trigger,
                                const std::string& payloadValue) {
    ui::UNNotification n;
    n.request.identifier = id;
    n.request.content.title = "Hall";
    n.request.content.userInfo = fnd::Value(fnd::Dictionary{{"k", fnd::Value(payloadValue)}});
    n.request.trigger = std::move(trigger);
    return n;
}

class PushTest : public HallTest {
protected:
    void launchAbroad(fnd::Dictionary extra = {}) {
        extra["isAbroad"] = "1";
        extra.emplace("mtpushAppKey", "app-key-1");
        launchHall(extra);
        fnd::RunLoopTestEnvironment().advance(0);  // the permission answer arrives on the main queue
    }
    kits::PushClient& client() { return kits::PushClient::shared(); }
    ui::UNUserNotificationCenter& center() { return ui::UNUserNotificationCenter::currentNotificationCenter(); }
    int indexOf(const std::string& call) {
        const auto& calls = client().calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }
};

// Every "isAbroad" but the text "1" leaves the push service off.
struct IsAbroadCase {
    fnd::Value value;  // null: absent
};
// The test framework calls this to describe the parameter of a failing case.
void PrintTo(const IsAbroadCase& c, std::ostream* os) { *os << (c.value.isNull() ? "absent" : fnd::toJSON(c.value)); }
class PushOffTest : public PushTest, public ::testing::WithParamInterface<IsAbroadCase> {};
}  // namespace

TEST_P(PushOffTest, NothingRegistersTheIdentifierIsEmptyAndTheBadgeIsStillCleared) {
    fnd::Dictionary info;
    if (!GetParam().value.isNull()) info["isAbroad"] = GetParam().value;
    info["siteCode"] = "317";
    ui::UIApplication::sharedApplication().applicationIconBadgeNumber = 9;
    launchHall(info);
    fnd::RunLoopTestEnvironment().advance(0);
    EXPECT_TRUE(client().calls().empty()) << client().calls().front();
    EXPECT_EQ(ui::UIApplication::sharedApplication().remoteNotificationRegistrations(), 0);
    EXPECT_TRUE(center().authorizationRequests().empty());
    EXPECT_EQ(center().delegate(), nullptr);
    EXPECT_EQ(ui::UIApplication::sharedApplication().applicationIconBadgeNumber, 0);
    client().answerRegistrationIDRequests(0, "abc");  // even a client with an identifier is not asked
    fnd::LogSink::clearCaptured();
    EXPECT_EQ(utils("getMTPushID"), "\"\"");
    EXPECT_TRUE(fnd::LogSink::contains("getMTPushID : "));
    // The device token is handed to the client all the same.
    auto& app = ui::UIApplication::sharedApplication();
    app.delegate()->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, fnd::Data{{1, 2, 3}});
    EXPECT_EQ(client().deviceToken(), (fnd::Data{{1, 2, 3}}));
}

// "1 ", the number 1 and true all resemble the text "1" and must still leave the service off.
// Cases are named by index, because values such as "1 " cannot be part of a test name.
INSTANTIATE_TEST_SUITE_P(IsAbroad, PushOffTest,
                         ::testing::Values(IsAbroadCase{fnd::Value()}, IsAbroadCase{fnd::Value("0")}, IsAbroadCase{fnd::Value("")},
                                           IsAbroadCase{fnd::Value("1 ")}, IsAbroadCase{fnd::Value(int64_t{1})},
                                           IsAbroadCase{fnd::Value(true)}),
                         [](const auto& info) { return "value" + std::to_string(info.index); });

TEST_F(PushTest, RegistrationAsksForTheTypesThenSetsTheClientUpAndAsksForTheIdentifier) {
    launchAbroad({{"siteCode", "317"}});
    // The whole order matters: types, debug mode, setup and the identifier request happen during
    // the launch, and the rest follows once the permission answer arrives. "debug" is in the list
    // because the site code is "317".
    const std::vector<std::string> expected{
        "register types 38", "debug", "setup app-key-1 channel 12345 production 1 idfa none", "registrationID request",
        "authorization granted", "registerForRemoteNotifications", "registerDeviceToken 32"};
    EXPECT_EQ(client().calls(), expected);
    EXPECT_EQ(center().authorizationRequests(), std::vector<int64_t>{38});
    EXPECT_NE(center().delegate(), nullptr);
    auto& app = ui::UIApplication::sharedApplication();
    EXPECT_EQ(app.applicationIconBadgeNumber, 0);
    // The registration reached the application, whose device token came back to the client.
    EXPECT_EQ(app.remoteNotificationRegistrations(), 1);
    EXPECT_EQ(client().deviceToken(), app.remoteNotificationDeviceToken);
}

TEST_F(PushTest, ARefusedPermissionRegistersNothingWithTheApplication) {
    center().grantsAuthorization = false;
    launchAbroad();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(ui::UIApplication::sharedApplication().remoteNotificationRegistrations(), 0);
    EXPECT_EQ(indexOf("registerForRemoteNotifications"), -1);
    EXPECT_TRUE(client().deviceToken().bytes.empty());
}

namespace {
// A null siteCode stands for an absent key.
struct SiteCodeCase {
    fnd::Value siteCode;
    bool debug;
};
void PrintTo(const SiteCodeCase& c, std::ostream* os) {
    *os << (c.siteCode.isNull() ? "absent" : fnd::toJSON(c.siteCode)) << (c.debug ? " debug" : " no debug");
}
class PushSiteCodeTest : public PushTest, public ::testing::WithParamInterface<SiteCodeCase> {};
}  // namespace

TEST_P(PushSiteCodeTest, DebugModeIsOnBeforeTheSetUpOnlyForTheSiteCodeText317) {
    fnd::Dictionary info;
    if (!GetParam().siteCode.isNull()) info["siteCode"] = GetParam().siteCode;
    launchAbroad(info);
    const char* setup = "setup app-key-1 channel 12345 production 1 idfa none";
    // Without this, the cases that expect no debug mode would also pass on a client that was never
    // set up.
    ASSERT_GE(indexOf(setup), 0);
    EXPECT_EQ(client().debugMode(), GetParam().debug);
    // Debug mode has to be the call directly before the setup: with the setup at index 2, "debug"
    // must be at index 1.
    if (GetParam().debug) EXPECT_EQ(indexOf("debug"), indexOf(setup) - 1);
    else EXPECT_EQ(indexOf("debug"), -1);
}

// The number 317 and the text "3170" rule out a numeric comparison and a match on the beginning of
// the text.
INSTANTIATE_TEST_SUITE_P(SiteCodes, PushSiteCodeTest,
                         ::testing::Values(SiteCodeCase{fnd::Value("317"), true}, SiteCodeCase{fnd::Value("318"), false},
                                           SiteCodeCase{fnd::Value(int64_t{317}), false},
                                           SiteCodeCase{fnd::Value("3170"), false}, SiteCodeCase{fnd::Value(), false}),
                         [](const auto& info) { return "siteCode" + std::to_string(info.index); });

TEST_F(PushTest, TheIdentifierReachesTheScriptsOnceTheClientHasIt) {
    launchAbroad();
    scriptsReady();
    EXPECT_EQ(utils("getMTPushID"), "\"\"");  // no identifier yet
    ASSERT_EQ(client().pendingRegistrationIDRequests(), 1u);
    // The quote, the backtick and the newline would each break a script string if the identifier
    // were put into the call without escaping.
    client().answerRegistrationIDRequests(0, "id\"with`quotes\n");
    EXPECT_TRUE(fnd::LogSink::contains("getmtpushsuc:id\"with`quotes\n"));
    frames();
    EXPECT_EQ(received(), R"([["onCompletePushId","id\"with`quotes\n",1]])");
    fnd::LogSink::clearCaptured();
    EXPECT_EQ(utils("getMTPushID"), R"("id\"with`quotes\n")");
    EXPECT_TRUE(fnd::LogSink::contains("getMTPushID : id\"with`quotes"));
}

// A nonzero code means failure: the scripts get no callback, and getMTPushID goes on returning an
// empty text.
TEST_F(PushTest, AFailedIdentifierRequestIsOnlyLogged) {
    launchAbroad();
    scriptsReady();
    client().answerRegistrationIDRequests(6001, "");
    frames();
    EXPECT_TRUE(fnd::LogSink::contains("getmtpushfail:6001"));
    EXPECT_FALSE(fnd::LogSink::contains("getmtpushsuc:"));
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(utils("getMTPushID"), "\"\"");
}

// The callback is dropped, not kept for later: even after the scripts are ready and further frames
// have run nothing arrives, so they have to ask for the identifier themselves.
TEST_F(PushTest, AnIdentifierBeforeTheScriptsAreReadyIsLeftForGetMTPushID) {
    launchAbroad();
    client().answerRegistrationIDRequests(0, "abc");
    frames();
    scriptsReady();
    frames();
    EXPECT_EQ(received(), "[]");
    EXPECT_EQ(utils("getMTPushID"), "\"abc\"");
}

TEST_F(PushTest, AnIdentifierAnsweredOnAnotherThreadArrivesInTheScripts) {
    launchAbroad();
    scriptsReady();
    // Joining first ensures the answer has been given before frames() lets it through to the
    // scripts.
    std::thread([this] { client().answerRegistrationIDRequests(0, "abc"); }).join();
    frames();
    EXPECT_EQ(received(), R"([["onCompletePushId","abc",1]])");
}

// The trigger type alone decides: a timed notification or one without a trigger is shown in the
// same way but kept from the client.
TEST_F(PushTest, NotificationsAreShownAsAlertsAndOnlyPushedOnesReachTheClient) {
    launchAbroad();
    struct Case {
        std::string id;
        std::shared_ptr<ui::UNNotificationTrigger> trigger;
        bool handedOver;
    };
    const Case cases[] = {
        {"push", std::make_shared<ui::UNPushNotificationTrigger>(), true},
        {"local", std::make_shared<ui::UNTimeIntervalNotificationTrigger>(5), false},
        {"at-once", nullptr, false},
    };
    for (const auto& c : cases) {
        std::string handed = "handleRemoteNotification {\"k\":\"" + c.id + "\"}";
        center().deliverNotification(notification(c.id, c.trigger, c.id));
        ASSERT_FALSE(center().presentations().empty()) << c.id;
        EXPECT_EQ(center().presentations().back().identifier, c.id);
        EXPECT_EQ(center().presentations().back().options, ui::UNNotificationPresentationOptionAlert) << c.id;
        EXPECT_EQ(indexOf(handed) >= 0, c.handedOver) << c.id;

        // The response must be completed for every notification, including those not handed over,
        // so the count has to grow by one each time.
        int completed = center().completedResponses();
        // The "-opened" payload separates the call made for the tap from the one made when the
        // notification was shown.
        center().deliverResponse(ui::UNNotificationResponse{notification(c.id, c.trigger, c.id + "-opened")});
        EXPECT_EQ(center().completedResponses(), completed + 1) << c.id;
        EXPECT_EQ(indexOf("handleRemoteNotification {\"k\":\"" + c.id + "-opened\"}") >= 0, c.handedOver) << c.id;
    }
    // Opening the settings, with or without a notification, must not reach the client, not even
    // for a pushed one.
    size_t calls = client().calls().size();
    center().deliverOpenSettings(nullptr);
    auto push = notification("push", std::make_shared<ui::UNPushNotificationTrigger>(), "x");
    center().deliverOpenSettings(&push);
    EXPECT_EQ(client().calls().size(), calls);
}
