/*
 * Checks how PlatformUtils opens links in other apps and what happens when no installed app takes
 * them. The simulated UIApplication knows a set of schemes that can be opened and records both the
 * questions asked and the links opened. A case chooses the installed schemes, makes a script call,
 * and compares those records with the alert on the root controller and the callbacks the scripts
 * received. The last test makes a very long run of calls to show that the records stay bounded.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/CallRecord.h"
#include "foundation/Log.h"
#include "foundation/Trace.h"
#include "kits/OutsideKits.h"
#include "services/PlatformUtils.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"

using servicestest::HallTest;

namespace {
constexpr const char* kQQChat12345 = "mqq://im/chat?chat_type=wpa&uin=12345&version=1&src_type=web";

class OutsideAppsTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        // The texts are written into the bundle before the launch, so the alerts can be compared
        // with known words. Each message names a different app, which shows whether the right one
        // was chosen.
        bundle.write("en.lproj/Localizable.strings",
                     "\"tip_title\" = \"Tip\";\n\"ok\" = \"OK\";\n\"not_found_wechat\" = \"No WeChat\";\n"
                     "\"not_found_alipay\" = \"No Alipay\";\n\"not_found_qq\" = \"No QQ\";\n");
        launchHall();
        scriptsReady();
        root = AppDelegate::shared()->viewController();
    }
    ui::UIApplication& app() { return ui::UIApplication::sharedApplication(); }
    // Starts a case on a device with apps for these schemes installed.
    void installed(const std::set<std::string>& schemes) {
        // The reset empties the application's records but also removes its delegate, so a test
        // that needs incoming links must not use this helper.
        app().reset();
        app().openableSchemes = schemes;
        clearReceived();
    }
    // The message of the one-button alert on the root controller ("" when none), closed after reading.
    std::string message() {
        // The cast gives null both when nothing is presented and when the controller is not an
        // alert, so either reads as an empty message.
        auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(root->presentedViewController());
        if (!alert) return "";
        EXPECT_EQ(alert->title(), "Tip");
        std::string text = alert->message();
        // The tap closes the alert; left open, it would be read again as the next case's message.
        // The text was copied beforehand.
        alert->tapActionAtIndex(0);
        return text;
    }
    // The links handed to openURL; every one with empty options.
    std::vector<std::string> opened() {
        std::vector<std::string> out;
        for (const auto& r : app().openURLRequests()) {
            EXPECT_EQ(r.options, fnd::Value(fnd::Dictionary{})) << r.url;
            out.push_back(r.url);
        }
        return out;
    }
    std::shared_ptr<ViewController> root;
};

using Links = std::vector<std::string>;
}  // namespace

TEST_F(OutsideAppsTest, AppLinksOpenWhenTheirAppIsInstalledAndOtherwiseTellThePlayer) {
    struct Case {
        std::string selector, args;
        std::set<std::string> schemes;
        Links opened, asked;
        std::string message, result;
    };
    const Case cases[] = {
        {"wxOpen", "", {"weixin"}, {"weixin://"}, {"weixin://"}, "", "undefined"},
        {"wxOpen", "", {"alipays", "mqq"}, {}, {"weixin://"}, "No WeChat", "undefined"},
        {"alipayOpen", "", {"alipays"}, {"alipays://"}, {"alipays://"}, "", "undefined"},
        {"alipayOpen", "", {"weixin"}, {}, {"alipays://"}, "No Alipay", "undefined"},
        {"isAliPayInstalled", "", {"alipays"}, {}, {"alipays://"}, "", "true"},
        {"isAliPayInstalled", "", {}, {}, {"alipays://"}, "", "false"},
        // The chat link is opened at once, without asking about it; a number or a text.
        {"contactQQ:", "12345", {"mqq"}, {kQQChat12345}, {"mqq://"}, "", "undefined"},
        {"contactQQ:", "'12345'", {"mqq"}, {kQQChat12345}, {"mqq://"}, "", "undefined"},
        {"contactQQ:", "12345", {"weixin"}, {}, {"mqq://"}, "No QQ", "undefined"},
    };
    for (const auto& c : cases) {
        installed(c.schemes);
        EXPECT_EQ(utils(c.selector, c.args), c.result) << c.selector << " " << c.args;
        EXPECT_EQ(opened(), c.opened) << c.selector << " " << c.args;
        EXPECT_EQ(app().canOpenURLQueries(), c.asked) << c.selector << " " << c.args;
        EXPECT_EQ(message(), c.message) << c.selector << " " << c.args;
        frames();
        EXPECT_EQ(received(), "[]") << c.selector << " " << c.args;
    }
}

TEST_F(OutsideAppsTest, ALinkNoAppTakesShowsTheTypesMessageFirstAndThenTellsTheScriptsTheType) {
    struct Case {
        std::string type, link;
        std::set<std::string> schemes;
        Links opened;
        std::string message, callbacks;
    };
    // The type chooses the message: "1" names QQ, "2" WeChat, and the others have none, yet the
    // scripts hear the type in every failed case. "not a link" fails although weixin is installed,
    // since the text names no scheme. The last row shows that schemes match regardless of case
    // while the link is opened as written.
    const Case cases[] = {
        {"1", "mqq://im/chat?uin=1", {}, {}, "No QQ", R"([["openAppCallback","1"]])"},
        {"2", "weixin://dl/chat", {"mqq"}, {}, "No WeChat", R"([["openAppCallback","2"]])"},
        {"3", "line://ti/p/x", {}, {}, "", R"([["openAppCallback","3"]])"},
        {"2", "not a link", {"weixin"}, {}, "No WeChat", R"([["openAppCallback","2"]])"},
        {"", "", {}, {}, "", R"([["openAppCallback",""]])"},
        {R"(a\"b`${x}\n)", "x://y", {}, {}, "", R"([["openAppCallback","a\"b`${x}\n"]])"},
        // An app takes it: opened, nothing else.
        {"1", "mqq://im/chat?uin=1", {"mqq"}, {"mqq://im/chat?uin=1"}, "", "[]"},
        {"3", "LINE://ti/p/x", {"line"}, {"LINE://ti/p/x"}, "", "[]"},
    };
    for (const auto& c : cases) {
        installed(c.schemes);
        // The type goes between double quotes as script source, so the escapes in a(...)-style
        // rows are resolved by the script engine and escaped again in the JSON of the callback.
        utils("openAPP:imId:url:", "\"" + c.type + "\", 'any id', '" + c.link + "'");
        EXPECT_EQ(opened(), c.opened) << c.type << " " << c.link;
        // Read before frames() runs, so the alert must already be up when the call returns, ahead
        // of the callback.
        EXPECT_EQ(message(), c.message) << c.type << " " << c.link;
        frames();
        EXPECT_EQ(received(), c.callbacks) << c.type << " " << c.link;
    }
}

TEST_F(OutsideAppsTest, TheFirstLinkOfTheListThatAnAppTakesIsTheOnlyOneOpened) {
    struct Case {
        std::string json;
        Links opened, asked;
        std::string log;
    };
    // Links are asked about in order, and the first one taken ends the search: with "a", "b" and
    // "c" in the list, "c" is never asked. "bad link" is passed over without a question. Elements
    // that are not texts are logged and skipped, even an object that contains a link which could
    // be opened.
    const Case cases[] = {
        {R"(["a://1","b://2","c://3"])", {"b://2"}, {"a://1", "b://2"}, ""},
        {R"(["c://3","b://2"])", {"c://3"}, {"c://3"}, ""},
        {R"(["a://1","bad link","b://2"])", {"b://2"}, {"a://1", "b://2"}, ""},
        {R"([5,{"u":"c://3"},"b://2"])", {"b://2"}, {"b://2"}, "findUsOpenUrl: a list element is not a text"},
        {R"(["a://1"])", {}, {"a://1"}, ""},
        {"[]", {}, {}, ""},
        {"not json", {}, {}, "findUsOpenUrl: the text is not JSON"},
        {R"({"k":"b://2"})", {}, {}, "findUsOpenUrl: not a JSON array of links"},
        {R"("b://2")", {}, {}, "findUsOpenUrl: not a JSON array of links"},
    };
    for (const auto& c : cases) {
        installed({"b", "c"});
        fnd::LogSink::clearCaptured();
        utils("findUsOpenUrl:", "'" + c.json + "'");
        EXPECT_EQ(opened(), c.opened) << c.json;
        EXPECT_EQ(app().canOpenURLQueries(), c.asked) << c.json;
        // An empty log text means that the case makes no demand on the log, not that the log must
        // be empty.
        if (!c.log.empty()) {
            EXPECT_TRUE(fnd::LogSink::contains(c.log)) << c.json;
        }
        EXPECT_EQ(message(), "") << c.json;
        frames();
        EXPECT_EQ(received(), "[]") << c.json;
    }
}

TEST_F(OutsideAppsTest, AMissingOrEmptyLinkListOnlyLogs) {
    // An empty text and the two script values for nothing all end the same way: one log line, with
    // no question, link or alert.
    for (const char* arg : {"''", "undefined", "null"}) {
        installed({"b"});
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("findUsOpenUrl:", arg), "undefined") << arg;
        EXPECT_TRUE(fnd::LogSink::contains("jsonString为空了！～～")) << arg;
        EXPECT_TRUE(app().canOpenURLQueries().empty()) << arg;
        EXPECT_TRUE(opened().empty()) << arg;
        EXPECT_EQ(message(), "") << arg;
    }
}

TEST_F(OutsideAppsTest, ALongRunOfLinksKeepsTheRecordsOfThePlatformBounded) {
    app().openableSchemes = {"weixin", "mqq"};  // the delegate stays, to hear the incoming links
    clearReceived();
    // Emptied first, so the size measured at the end comes from this run alone.
    fnd::Trace::clear();
    // Each link is a little over 10 KB, so a record that kept all 20000 of them would grow to
    // about 200 MB.
    const std::string link = "weixin://dl/" + std::string(10 * 1024, 'x');
    const size_t calls = 20000;
    for (size_t i = 0; i < calls; ++i) {
        // The types alternate, but every link uses weixin, which can be opened, so neither type
        // leads to an alert or a callback.
        PlatformUtils::openAPPImIdUrl(i % 2 ? "1" : "2", objc::Id(), link + std::to_string(i));
        app().deliverOpenURL(link + std::to_string(i));  // offered to the sign-in clients, which record it
    }
    frames();
    // Every call asked and opened; the records keep the latest ones only.
    const auto& facebook = kits::FacebookClient::shared().calls();
    ASSERT_FALSE(facebook.empty());
    // A record may grow to twice the limit, so the check allows for that and does not demand the
    // limit itself.
    EXPECT_LE(facebook.size(), 2 * fnd::kCallRecordLimit);
    // The newest entry, ending in 19999, has to survive; a record that simply stopped accepting
    // calls would pass the size check but fail here.
    EXPECT_NE(facebook.back().find(link + std::to_string(calls - 1)), std::string::npos);
    ASSERT_FALSE(app().openURLRequests().empty());
    EXPECT_LE(app().openURLRequests().size(), 2 * fnd::kCallRecordLimit);
    EXPECT_LE(app().canOpenURLQueries().size(), 2 * fnd::kCallRecordLimit);
    EXPECT_EQ(app().openURLRequests().back().url, link + std::to_string(calls - 1));
    EXPECT_EQ(app().canOpenURLQueries().back(), link + std::to_string(calls - 1));
    size_t traced = 0;
    for (const auto& e : fnd::Trace::events()) traced += e.size();
    // The trace is bounded by its total text, not its number of events: 8 << 20 is 8 MB, far below
    // what all the links would need.
    EXPECT_LE(traced, size_t{8} << 20);
    EXPECT_EQ(received(), "[]");
}
