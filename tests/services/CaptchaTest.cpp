/*
 * Follows a captcha check from the script call to the script callback, for two products that share
 * one client interface. A test puts an outcome into the shared client, starts a check through the
 * bridge, lets frames run and compares what the scripts received. Session tests look instead at
 * the client's call list and at the session objects held by the view controller. Tests that read
 * callbacks call launchHall() and then scriptsReady() before the first start; the final test
 * leaves out the launch to exercise the calls made too early.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "foundation/Value.h"
#include "kits/CaptchaKits.h"
#include "services/PlatformUtils.h"

using servicestest::HallTest;

namespace {
// Hides the differences between the two products behind start() and client(), so one test body can
// loop over kProducts. Both helpers must get the same product name, or the outcome is set on one
// client while the check starts on the other.
class CaptchaTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        // The clients are shared by the whole process. Expected texts such as "session 1 cancel"
        // count from a fresh client, so calls and serials left by an earlier test would break
        // them.
        kits::GeeTestClient::shared().reset();
        kits::BotionClient::shared().reset();
    }
    std::shared_ptr<ViewController> root() { return AppDelegate::shared()->viewController(); }
    // The args text holds two script literals, already quoted. The second product's bridge method
    // takes a third argument, so ",null" is appended: "cid","en" becomes "cid","en",null. A name
    // other than "geetest" takes the second branch.
    std::string start(const char* product, const std::string& args) {
        return std::string(product) == "geetest" ? utils("startGeetest:lang:", args)
                                                 : utils("startBotion:lang:params:", args + ",null");
    }
    kits::CaptchaClient& client(const char* product) {
        if (std::string(product) == "geetest") return kits::GeeTestClient::shared();
        return kits::BotionClient::shared();
    }
    // What the scripts received, as values.
    fnd::Value receivedValues() {
        // Text that does not parse becomes a null value, so the comparison in the test fails with
        // a message instead of reading an empty optional. Comparing values also keeps the tests
        // independent of how the text was escaped.
        auto parsed = fnd::parseJSON(received());
        return parsed ? *parsed : fnd::Value();
    }
};

const char* const kProducts[] = {"geetest", "botion"};

// callback() builds one entry, the function name followed by its arguments, and callbacks() the
// list of entries. Both return the same kind of array; the two names only make the nesting
// readable: callbacks({callback({"f", "1"})}) stands for [["f","1"]].
fnd::Value callback(std::initializer_list<fnd::Value> items) { return fnd::Value(fnd::Array(items)); }
fnd::Value callbacks(std::initializer_list<fnd::Value> items) { return fnd::Value(fnd::Array(items)); }
}  // namespace

// Both products answer through the same script function, geetestSuccess, and a status of "0" goes
// through it too. Each of the five outcomes runs once per product.
TEST_F(CaptchaTest, EveryResultReachesTheScriptsWithItsStatusAndCompactJSONUnchanged) {
    launchHall();
    scriptsReady();
    // A value that a careless literal would break: backquote, substitution, backslash, quote, line break.
    const std::string awkward = "a`b${c}\\d\"e\nf";
    struct Case {
        kits::CaptchaOutcome outcome;
        std::string status;
        std::string json;
    };
    // The braces fill the status, the result and the error, in that order. An empty result
    // dictionary is expected as an empty text, not as "{}", just like a result that is absent. The
    // last case puts quote, backquote, backslash and substitution into the status, because the
    // status has to survive the trip as well as the JSON does.
    const Case cases[] = {
        {kits::CaptchaOutcome::passed(fnd::Dictionary{{"k", "v"}}), "1", R"({"k":"v"})"},
        // Not passed: still reported; the scripts decide by the status.
        {{std::string("0"), fnd::Dictionary{{"n", int64_t{3}}, {"t", awkward}}, std::nullopt}, "0",
         fnd::toJSON(fnd::Value(fnd::Dictionary{{"n", int64_t{3}}, {"t", awkward}}))},
        {{std::string("0"), fnd::Dictionary{}, std::nullopt}, "0", ""},
        {{std::string("1"), std::nullopt, std::nullopt}, "1", ""},
        {{std::string("\"`\\${x}"), std::nullopt, std::nullopt}, "\"`\\${x}", ""},
    };
    for (const char* product : kProducts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(product) + " " + c.status + " " + c.json);
            // The outcome has to be in place before start(), since the check started next is the
            // one that uses it.
            client(product).nextVerify = c.outcome;
            // The expectation below is a list with exactly one entry, so the callback of the
            // previous round must be gone.
            clearReceived();
            fnd::LogSink::clearCaptured();
            EXPECT_EQ(start(product, R"("cid","en")"), "undefined");
            frames();
            EXPECT_EQ(receivedValues(), callbacks({callback({"geetestSuccess", c.status, c.json})}));
            // The result holds the pass token: the log tells its status and length only.
            EXPECT_TRUE(fnd::LogSink::contains("captcha result: status " + c.status + ", token " +
                                               std::to_string(c.json.size()) + " characters"));
            for (const auto& line : fnd::LogSink::captured()) {
                // Searching for an empty text succeeds at position 0 of any line, so without this
                // condition the cases with no JSON would fail on every log line.
                if (!c.json.empty()) {
                    EXPECT_EQ(line.find(c.json), std::string::npos) << line;
                }
                // The awkward value is searched for on its own as well, because a log line could
                // hold it with other escaping than c.json has, and the search above would then
                // miss it.
                EXPECT_EQ(line.find("a`b"), std::string::npos) << line;
            }
        }
    }
}

// The failure callback carries a single argument, a JSON text inside the received JSON, so this
// test parses twice: once in receivedValues() and once for the object itself.
TEST_F(CaptchaTest, EveryErrorReachesTheScriptsAsCodeMsgDescUpToTheFirstMissingValue) {
    launchHall();
    scriptsReady();
    const fnd::Dictionary desc{{"detail", "timeout`${1}"}, {"retry", int64_t{2}}};
    struct Case {
        kits::CaptchaError error;
        fnd::Dictionary expected;
    };
    // The braces fill code, message and description in order. A missing code therefore gives an
    // empty object although message and description are there, and the callback is still expected.
    const Case cases[] = {
        {{"-50101", "network error", desc}, {{"code", "-50101"}, {"msg", "network error"}, {"desc", fnd::Value(desc)}}},
        {{"-50101", "network error", std::nullopt}, {{"code", "-50101"}, {"msg", "network error"}}},
        // Filling stops at the first missing value, even when later ones are present.
        {{"-50101", std::nullopt, desc}, {{"code", "-50101"}}},
        {{std::nullopt, "network error", desc}, {}},
        // The player's close.
        {kits::CaptchaOutcome::userClosed().error.value(), {{"code", "-20100"}, {"msg", "Captcha session canceled."}}},
    };
    for (const char* product : kProducts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(product) + " " + fnd::toJSON(fnd::Value(c.expected)));
            client(product).nextVerify = kits::CaptchaOutcome::failed(c.error);
            clearReceived();
            start(product, R"("cid","en")");
            frames();
            const fnd::Value got = receivedValues();
            // Fatal checks, because the next line takes element 0 of this array and would read
            // past the end of an empty one.
            ASSERT_TRUE(got.isArray() && got.array()->size() == 1) << received();
            const fnd::Array& entry = *(*got.array())[0].array();
            ASSERT_EQ(entry.size(), 2u) << received();
            EXPECT_EQ(entry[0], fnd::Value("geetestFailure"));
            const std::string* json = entry[1].string();
            ASSERT_NE(json, nullptr) << received();
            // Comparing parsed values leaves the order of the keys open. Both sides are optionals,
            // so a text that does not parse counts as unequal and is printed.
            EXPECT_EQ(fnd::parseJSON(*json), std::optional<fnd::Value>(fnd::Value(c.expected))) << *json;
        }
    }
}

// The two server lists are judged separately: when apiServers is a text and staticServers a proper
// array, the first keeps its default and the second is used. An empty array is still an array and
// is passed on as [].
TEST_F(CaptchaTest, BotionParametersSetOnlyTheServersThatAJSONObjectNames) {
    launchHall();
    struct Case {
        std::string params;  // script literal
        std::string expectedVerify;
        // True where a known key is present with a value that is not an array of texts, null
        // included. Parameters that are no JSON object name no servers at all, so they keep the
        // defaults without this log line.
        bool logsRefusal = false;
    };
    const Case cases[] = {
        {"null", "verify cid fr apiServers=(default) staticServers=(default)"},
        {R"('{"apiServers":["a"],"other":1}')", R"(verify cid fr apiServers=["a"] staticServers=(default))"},
        {R"('{"staticServers":["s1","s2"],"apiServers":"x"}')", R"(verify cid fr apiServers=(default) staticServers=["s1","s2"])", true},
        {R"('{"apiServers":["a",1]}')", "verify cid fr apiServers=(default) staticServers=(default)", true},
        {R"('{"apiServers":null,"staticServers":{"a":"b"}}')", "verify cid fr apiServers=(default) staticServers=(default)", true},
        {R"('{"apiServers":[],"staticServers":["s"]}')", R"(verify cid fr apiServers=[] staticServers=["s"])"},
        {"'[1,2]'", "verify cid fr apiServers=(default) staticServers=(default)"},
        {"'abc'", "verify cid fr apiServers=(default) staticServers=(default)"},
        {"''", "verify cid fr apiServers=(default) staticServers=(default)"},
    };
    auto& botion = kits::BotionClient::shared();
    // The client is not reset between the cases, so the first case runs as session 1, the second
    // as session 2, and so on.
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(utils("startBotion:lang:params:", R"("cid","fr",)" + c.params), "undefined");
        EXPECT_EQ(fnd::LogSink::contains("not an array of texts; the client's default servers stay"), c.logsRefusal);
        ASSERT_FALSE(botion.calls().empty());
        // The table keeps the expectation short and the loop completes it. In the first round
        // "verify cid fr apiServers=..." gets "session 1 " in front, and " fr " turns into "
        // lang=fr ". Each row must contain " fr ", because replace() throws when the search finds
        // nothing.
        std::string expected = c.expectedVerify;
        expected.replace(0, 0, "session " + std::to_string(++serial) + " ");
        expected.replace(expected.find(" fr "), 4, " lang=fr ");
        EXPECT_EQ(botion.calls().back(), expected);
        EXPECT_EQ(root()->botionSession->captchaId(), "cid");
    }
    EXPECT_TRUE(kits::GeeTestClient::shared().calls().empty());
}

TEST_F(CaptchaTest, ScriptArgumentsReachTheControllerUnchangedAndInOrder) {
    launchHall();
    // The script literal "id \"1\"" means the text id "1" with plain quotes, and that is what the
    // session must hold.
    utils("startGeetest:lang:", R"("id \"1\"","zh-Hant")");
    utils("startBotion:lang:params:", R"("id`2","ar",'{"apiServers":["h"]}')");
    ASSERT_TRUE(root()->captchaSession && root()->botionSession);
    EXPECT_EQ(root()->captchaSession->captchaId(), "id \"1\"");
    EXPECT_EQ(root()->captchaSession->configuration().language, "zh-Hant");
    EXPECT_EQ(root()->botionSession->captchaId(), "id`2");
    EXPECT_EQ(root()->botionSession->configuration().language, "ar");
    EXPECT_EQ(root()->botionSession->configuration().apiServers, std::optional<fnd::Value>(fnd::Value(fnd::Array{"h"})));
}

TEST_F(CaptchaTest, ACancelEndsOnlyTheStoredSessionOfItsProductAndKeepsIt) {
    launchHall();
    scriptsReady();
    // Before any start: nothing.
    EXPECT_EQ(utils("destroyGeetest"), "undefined");
    EXPECT_EQ(utils("destroyBotion"), "undefined");
    EXPECT_TRUE(kits::GeeTestClient::shared().calls().empty());
    EXPECT_TRUE(kits::BotionClient::shared().calls().empty());

    // Both checks run at once; each cancel reaches its own product.
    utils("startGeetest:lang:", R"("g","en")");
    utils("startBotion:lang:params:", R"("b","en",null)");
    // Keeps a pointer to the running session, so the check after the cancel proves that the very
    // same object is still stored, not just some session.
    auto geetest = root()->captchaSession;
    utils("destroyGeetest");
    EXPECT_EQ(kits::GeeTestClient::shared().calls().back(), "session 1 cancel");
    EXPECT_EQ(root()->captchaSession, geetest);
    // rfind() with position 0 tests for a prefix. The last call on this client is still its own
    // verify, so the other product's cancel did not reach it.
    EXPECT_EQ(kits::BotionClient::shared().calls().back().rfind("session 1 verify b", 0), 0u);
    utils("destroyBotion");
    EXPECT_EQ(kits::BotionClient::shared().calls().back(), "session 1 cancel");
    ASSERT_TRUE(root()->botionSession);

    // Whatever the client reports after a cancel is handled like any error.
    clearReceived();
    // The earlier cancel left the session stored, so a second destroy still has something to
    // cancel; this time the client answers with the player's close.
    kits::GeeTestClient::shared().onCancel = kits::CaptchaOutcome::userClosed();
    utils("destroyGeetest");
    frames();
    EXPECT_EQ(received(), R"([["geetestFailure","{\"code\":\"-20100\",\"msg\":\"Captcha session canceled.\"}"]])");
}

// One live session after the second start shows that nothing keeps the replaced one alive. The
// client's call list shows that it went away without a cancel.
TEST_F(CaptchaTest, ASecondStartReplacesTheSessionAndReleasesTheFirstWithoutCancellingIt) {
    launchHall();
    for (const char* product : kProducts) {
        SCOPED_TRACE(product);
        auto& c = client(product);
        start(product, R"("first","en")");
        EXPECT_EQ(c.liveSessions(), 1);
        start(product, R"("second","en")");
        frames();
        EXPECT_EQ(c.liveSessions(), 1);
        for (const auto& call : c.calls()) EXPECT_EQ(call.find("cancel"), std::string::npos) << call;
        // The two members have different pointer types, so both branches are cast to the common
        // base to give the conditional expression one type.
        auto session = std::string(product) == "geetest" ? std::static_pointer_cast<kits::CaptchaSession>(root()->captchaSession)
                                                         : std::static_pointer_cast<kits::CaptchaSession>(root()->botionSession);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->captchaId(), "second");
        EXPECT_EQ(session->serial(), 2);
    }
}

// No outcome is prepared here, so a started check stays open until answerShowingCheck() ends it;
// the returned bool says whether the answer was taken.
TEST_F(CaptchaTest, ThePersonAnswersOnlyTheCheckThatIsShowingAndOnlyOnce) {
    launchHall();
    scriptsReady();
    for (const char* product : kProducts) {
        SCOPED_TRACE(product);
        auto& c = client(product);
        EXPECT_FALSE(c.answerShowingCheck(kits::CaptchaOutcome::userClosed()));  // nothing started
        clearReceived();
        start(product, R"("cid","en")");
        EXPECT_FALSE(c.answerShowingCheck(kits::CaptchaOutcome::pending()));  // an answer must end it
        EXPECT_TRUE(c.answerShowingCheck(kits::CaptchaOutcome::passed(fnd::Dictionary{{"k", "v"}})));
        EXPECT_FALSE(c.answerShowingCheck(kits::CaptchaOutcome::userClosed()));  // it has ended
        frames();
        // Exactly one callback: neither the refused pending answer nor the late close adds a
        // second.
        EXPECT_EQ(receivedValues(), callbacks({callback({"geetestSuccess", "1", R"({"k":"v"})"})}));
        // A cancelled check takes no answer.
        start(product, R"("cid","en")");
        utils(std::string(product) == "geetest" ? "destroyGeetest" : "destroyBotion");
        EXPECT_FALSE(c.answerShowingCheck(kits::CaptchaOutcome::userClosed()));
    }
}

// Without launchHall() there is no script bridge to call through, so the static methods are called
// directly and log capture is started by hand. The last expectation shows that the log line ends
// with the name of the skipped call.
TEST_F(CaptchaTest, CallsBeforeSetUpAreLoggedAndDoNothing) {
    fnd::LogSink::startCapture();
    PlatformUtils::startGeetest("g", "en");
    PlatformUtils::destroyGeetest();
    PlatformUtils::startBotion("b", "en", fnd::Value("{}"));
    PlatformUtils::destroyBotion();
    EXPECT_TRUE(kits::GeeTestClient::shared().calls().empty());
    EXPECT_TRUE(kits::BotionClient::shared().calls().empty());
    EXPECT_TRUE(fnd::LogSink::contains("captcha: PlatformUtils is not set up yet; nothing is done: startBotion:lang:params:"));
}
