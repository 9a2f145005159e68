/*
 * Drives the script class jsb.AssetsManager from JavaScript text and checks what comes back:
 * values, log lines, events and the requests two local servers saw. The fixture starts the script
 * engine and puts the manifests on origin and the package files on mirror, so a request's server
 * tells whether the manifest's URL or the host URL was used. Scripts leave their results in global
 * variables, which str() reads as text and native() turns into the C++ manager. Anything that
 * waits for the network runs the main loop until such a variable changes.
 */
#include "extensions/assets-manager/AssetsManagerBinding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "AssetServer.h"
#include "HotUpdateTestSupport.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"

using cc::extension::AssetsManagerEx;

namespace {

constexpr const char* kSetHostUrl = "js_cc_extension_AssetsManager_setHostUrl";

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The size check comes first: without it a shorter string would make the unsigned subtraction
    // wrap.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A started script engine with jsb.AssetsManager, a local manifest at version 1.0 and a
// version 2.0 on the origin whose package URL is "/pkg/" (so the host URL decides the server).
class AssetsManagerBindingTest : public amtest::HotUpdateFixture {
protected:
    void SetUp() override {
        startWorld();
        registerAssetsManagerBinding();
        ASSERT_TRUE(se::ScriptEngine::getInstance()->start());
        localPath = root.write("project.manifest",
                               amtest::manifestJSON("1.0", "/pkg/", origin.url("/project.manifest"),
                                                    origin.url("/version.manifest"), {{"a.txt", "a1", 3}}));
        origin.put("/version.manifest", amtest::manifestJSON("2.0", "/pkg/", "", "", {}));
        origin.put("/project.manifest", amtest::manifestJSON("2.0", "/pkg/", "", "", {{"a.txt", "a2", 3}, {"b.txt", "b2", 3}}));
        // Three bytes each, the size the 2.0 manifest gives, and served by the mirror only, so an
        // update that ignores the host URL cannot finish.
        mirror.put("/pkg/a.txt", "A2!");
        mirror.put("/pkg/b.txt", "B2!");
        eval("var local = '" + localPath + "';");
    }
    void TearDown() override {
        se::ScriptEngine::getInstance()->resetForTest();
        fnd::RunLoopTestEnvironment().reset();
    }

    void eval(const std::string& text) { ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str())) << text; }
    // The expression is wrapped in String(), so numbers, booleans and undefined compare as text; a
    // script error yields "<threw>".
    std::string str(const std::string& expression) {
        se::Value v;
        if (!se::ScriptEngine::getInstance()->evalString(("String(" + expression + ")").c_str(), 0, &v)) return "<threw>";
        return v.toString();
    }
    // Gives null for a value with no manager behind it, such as a plain object.
    std::shared_ptr<AssetsManagerEx> native(const std::string& expression) {
        se::Value v;
        se::ScriptEngine::getInstance()->evalString(expression.c_str(), 0, &v);
        return assetsManagerOf(v);
    }
    std::string storage(const std::string& name) { return root.path() + "/" + name + "/"; }

};

TEST_F(AssetsManagerBindingTest, TheClassRegistersSetHostUrlFirst) {
    // Object.keys() lists these names in the order they were defined, so this pins the order of
    // registration as well as the set of methods.
    EXPECT_EQ(str("Object.keys(jsb.AssetsManager.prototype).join()"),
              "setHostUrl,checkUpdate,prepareUpdate,update,downloadFailedAssets,getState,setEventCallback");
    eval("var am = new jsb.AssetsManager(local, '" + storage("hall") + "');");
    EXPECT_EQ(str("am instanceof jsb.AssetsManager"), "true");
    EXPECT_EQ(str("am.getState()"), "1");
    ASSERT_NE(native("am"), nullptr);
    EXPECT_EQ(native("am")->getStoragePath(), storage("hall"));
    EXPECT_EQ(native("({})"), nullptr);
}

TEST_F(AssetsManagerBindingTest, SetHostUrlConvertsItsOneArgumentOrFailsQuietlyKeepingTheOldValue) {
    const std::string failedToInvoke = std::string("[ERROR] Failed to invoke ") + kSetHostUrl + "\n";
    struct Case {
        const char* call;
        const char* host;           // what the units begin with
        const char* countMessage;   // the argument-count line ends so, or null
        bool conversionFails;
    };
    const Case cases[] = {
        {"am.setHostUrl('http://h.example/cdn')", "http://h.example/cdn", nullptr, false},
        {"am.setHostUrl(8080)", "8080", nullptr, false},
        {"am.setHostUrl(0.5)", "0.5", nullptr, false},
        {"am.setHostUrl(null)", "", nullptr, false},
        {"am.setHostUrl(undefined)", "", nullptr, false},
        {"am.setHostUrl(true)", "http://seed", nullptr, true},
        {"am.setHostUrl({})", "http://seed", nullptr, true},
        {"am.setHostUrl()", "http://seed", "): wrong number of arguments: 0, was expecting 1", false},
        {"am.setHostUrl('http://x', 'http://y')", "http://seed", "): wrong number of arguments: 2, was expecting 1", false},
    };
    // A storage folder per row keeps what one manager stored from reaching the next.
    int row = 0;
    for (const auto& c : cases) {
        eval("var found = false; var am = new jsb.AssetsManager(local, '" + storage("row" + std::to_string(row++)) +
             "'); am.setHostUrl('http://seed');"
             "am.setEventCallback(function (e) { if (e.getEventCode() === 3) found = true; });");
        // The setup above may have logged; only the lines of the one call below are to be counted.
        fnd::LogSink::clearCaptured();
        // The flag turns true only if the call returned normally.
        eval(std::string("var reached = false; ") + c.call + "; reached = true;");
        EXPECT_EQ(str("reached"), "true") << c.call;
        auto lines = fnd::LogSink::captured();
        if (c.countMessage) {
            ASSERT_EQ(lines.size(), 2u) << c.call;
            EXPECT_TRUE(startsWith(lines[0], "[SE_ERROR] (")) << lines[0];
            EXPECT_TRUE(endsWith(lines[0], c.countMessage)) << lines[0];
            EXPECT_NE(lines[0].find("AssetsManagerBinding.cpp, "), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1], failedToInvoke);
        } else if (c.conversionFails) {
            ASSERT_EQ(lines.size(), 3u) << c.call;
            EXPECT_TRUE(startsWith(lines[0], "jsb: ERROR: File ")) << lines[0];
            EXPECT_NE(lines[0].find("AssetsManagerBinding.cpp: Line: "), std::string::npos) << lines[0];
            EXPECT_TRUE(endsWith(lines[0], std::string(", Function: ") + kSetHostUrl + "\n")) << lines[0];
            EXPECT_EQ(lines[1], "Error processing arguments");
            EXPECT_EQ(lines[2], failedToInvoke);
        } else {
            EXPECT_TRUE(lines.empty()) << c.call << ": " << (lines.empty() ? "" : lines[0]);
        }
        // The host is read back from the unit URL that the check builds: 8080 gives
        // "8080/pkg/a.txt?md5=a2". The units are not downloaded, so the made-up hosts are not
        // contacted.
        eval("am.checkUpdate();");
        ASSERT_TRUE(amtest::runMainUntil([&] { return str("found") == "true"; })) << c.call;
        auto manager = native("am");
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->getDownloadUnits().at("a.txt").srcUrl, std::string(c.host) + "/pkg/a.txt?md5=a2") << c.call;
    }
}

// Object.create() gives an object the methods without running the constructor, so no manager is
// attached. The calls then return undefined, log nothing and start no request.
TEST_F(AssetsManagerBindingTest, CallsOnAnObjectWithoutAManagerDoNothing) {
    fnd::LogSink::clearCaptured();
    eval("var fake = Object.create(jsb.AssetsManager.prototype);"
         "fake.setHostUrl('http://x'); fake.checkUpdate(); fake.prepareUpdate(); fake.update();"
         "fake.downloadFailedAssets(); fake.setEventCallback(function () {});"
         "var state = fake.getState();"
         "jsb.AssetsManager.prototype.setHostUrl.call({}, 'http://y');");
    EXPECT_EQ(str("state"), "undefined");
    EXPECT_TRUE(fnd::LogSink::captured().empty());
    // Runs whatever a call might have queued before the server's log is checked.
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(AssetsManagerBindingTest, ConstructorAndEventCallbackArgumentsAreChecked) {
    struct Case {
        const char* script;
        const char* result;
        const char* logged;
    };
    const Case cases[] = {
        {"new jsb.AssetsManager(local)", "threw", "): wrong number of arguments: 1, was expecting 2"},
        {"new jsb.AssetsManager(local, {})", "threw", "Error processing arguments"},
        {"new jsb.AssetsManager(local, S, 5)", "threw", "Error processing arguments"},
        {"new jsb.AssetsManager(local, S, null).getState()", "1", nullptr},
        {"new jsb.AssetsManager(local, S).setEventCallback(3)", "undefined", "Error processing arguments"},
        {"new jsb.AssetsManager(local, S).setEventCallback(null)", "undefined", nullptr},
    };
    eval("var S = '" + storage("made") + "';");
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        // The try is inside the script because a throwing constructor would otherwise fail eval()
        // itself. The constructor throws on bad arguments, whereas setEventCallback() logs and
        // returns undefined.
        eval(std::string("var result; try { result = String(") + c.script + "); } catch (e) { result = 'threw'; }");
        EXPECT_EQ(str("result"), c.result) << c.script;
        if (c.logged) EXPECT_TRUE(fnd::LogSink::contains(c.logged)) << c.script;
        else EXPECT_TRUE(fnd::LogSink::captured().empty()) << c.script;
    }
}

TEST_F(AssetsManagerBindingTest, AScriptDrivenUpdateUsesTheHostSetBeforeTheCheck) {
    eval("var codes = [], stateAtFound = -1, done = false;"
         "var am = new jsb.AssetsManager(local, '" + storage("hall") + "', function (a, b) { return a === b ? 0 : -1; });"
         "am.setHostUrl('" + mirror.url() + "');"
         "am.setEventCallback(function (e) {"
         "  codes.push(e.getEventCode());"
         "  if (e.getEventCode() === 3) {"
         "    stateAtFound = am.getState();"
         "    am.setHostUrl('http://127.0.0.1:9/too-late');"  // the units are built already
         "    am.update();"
         "  }"
         "  if (e.getEventCode() === 8 || e.getEventCode() === 9) done = true;"
         "});"
         "am.checkUpdate();");
    ASSERT_TRUE(amtest::runMainUntil([&] { return str("done") == "true"; }));
    // 3 announces the new version, 6 and 5 follow for each of the two units, and 8 ends the
    // update.
    EXPECT_EQ(str("codes.join()"), "3,6,5,6,5,8");
    // Read inside the event, when the check is over and update() has not been called yet.
    EXPECT_EQ(str("stateAtFound"), "9");
    EXPECT_EQ(str("am.getState()"), "12");
    auto unitRequests = mirror.requests();  // the units are fetched side by side, in any order
    std::sort(unitRequests.begin(), unitRequests.end());
    EXPECT_EQ(unitRequests, (std::vector<std::string>{"/pkg/a.txt?md5=a2", "/pkg/b.txt?md5=b2"}));
    // The manifests are fetched from their own full URLs, which the host does not touch.
    EXPECT_EQ(origin.requests(), (std::vector<std::string>{"/version.manifest", "/project.manifest"}));
    EXPECT_EQ(lhtest::readFile(storage("hall") + "a.txt"), "A2!");
    EXPECT_EQ(lhtest::readFile(storage("hall") + "b.txt"), "B2!");
}

}  // namespace
