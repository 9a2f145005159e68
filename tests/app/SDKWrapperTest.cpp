#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "app/SDKWrapper.h"
#include "support/TestSupport.h"
#include "uikit/UIApplication.h"

namespace {
// Shared by all plug-in instances and not emptied by the fixture, so a test clears it just before
// sending the events it wants to count.
std::vector<std::string> g_calls;

// Answers every lifecycle event.
struct FullPlugin : objc::Object, ui::UIApplicationDelegate {
    bool applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const ui::Options&) override { return note("launch"); }
    void applicationDidBecomeActive(ui::UIApplication&) override { note("active"); }
    void applicationWillResignActive(ui::UIApplication&) override { note("resign"); }
    void applicationDidEnterBackground(ui::UIApplication&) override { note("background"); }
    void applicationWillEnterForeground(ui::UIApplication&) override { note("foreground"); }
    void applicationWillTerminate(ui::UIApplication&) override { note("terminate"); }
    void applicationDidReceiveMemoryWarning(ui::UIApplication&) override { note("memory"); }
    bool note(const std::string& what) {
        g_calls.push_back(tag() + ":" + what);
        return true;
    }
    // Every instance made in this program has a tag of its own.
    std::string tag() const { return "full#" + std::to_string(serial); }
    static inline int made = 0;
    const int serial = ++made;
};
// Has every member but answers only entering the background.
struct BackgroundPlugin : FullPlugin {};
// Its initialiser fails.
struct ThrowingPlugin : FullPlugin {
    // The throw comes after the FullPlugin base is built, so making this class by name finds the
    // class and then fails in its constructor.
    ThrowingPlugin() { throw std::runtime_error("plug-in initialiser failed"); }
};
}  // namespace

OBJC_CLASS(FullPlugin);
OBJC_INSTANCE_SELECTORS(FullPlugin, "application:didFinishLaunchingWithOptions:", "applicationDidBecomeActive:",
                        "applicationWillResignActive:", "applicationDidEnterBackground:",
                        "applicationWillEnterForeground:", "applicationWillTerminate:",
                        "applicationDidReceiveMemoryWarning:");
OBJC_CLASS(BackgroundPlugin);
// BackgroundPlugin inherits all seven overrides from FullPlugin, so this selector list is the only
// thing that limits it to one event. A hub that called the C++ members without asking first would
// reach the other six too.
OBJC_INSTANCE_SELECTORS(BackgroundPlugin, "applicationDidEnterBackground:");
// Registered so that the lookup by name succeeds; otherwise the ThrowingPlugin case would merely
// repeat the one for a missing class.
OBJC_CLASS(ThrowingPlugin);

class SDKWrapperTest : public ::testing::Test {
protected:
    // The file has to be written and the platform pointed at the bundle before loadSDKClass()
    // runs, since that call reads both. With writeFile false the JSON text is ignored and the
    // bundle stays without a service file.
    void load(const std::string& serviceJson, bool writeFile = true) {
        if (writeFile) bundle.write("service.json", serviceJson);
        lhtest::useTestPlatform(bundle.path(), home.path());
        hub.loadSDKClass();
    }
    std::vector<std::string> classNames() const {
        std::vector<std::string> names;
        for (const auto& p : hub.serviceInstances()) names.push_back(p->className());
        return names;
    }
    // Members are destroyed in reverse order, so the hub goes before the directories it was loaded
    // from.
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    SDKWrapper hub;
};

TEST_F(SDKWrapperTest, ServiceFileDecidesWhichPluginsAreMade) {
    using V = std::vector<std::string>;
    // An entry that can't be made ends the list: after "Missing", the number 7 or ThrowingPlugin,
    // the BackgroundPlugin behind it is not made, while the FullPlugin before it is kept. A dotted
    // name such as "a.b.FullPlugin" yields the class after the last dot, and a class listed three
    // times yields three instances. Text that doesn't parse, or parses to another shape, gives an
    // empty list.
    struct Case { const char* json; V expected; } cases[] = {
        {R"({"serviceClasses":["FullPlugin","mod.FullPlugin","a.b.FullPlugin"]})", V{"FullPlugin", "FullPlugin", "FullPlugin"}},
        {R"({"serviceClasses":["FullPlugin","Missing","BackgroundPlugin"]})", V{"FullPlugin"}},
        {R"({"serviceClasses":[]})", V{}},
        {R"({"other":["FullPlugin"]})", V{}},
        {R"(["FullPlugin"])", V{}},
        {R"({"serviceClasses":"FullPlugin"})", V{}},
        {R"({"serviceClasses":["FullPlugin",7,"BackgroundPlugin"]})", V{"FullPlugin"}},
        {R"({"serviceClasses":["FullPlugin","ThrowingPlugin","BackgroundPlugin"]})", V{"FullPlugin"}},
        {"not json", V{}},
        {"", V{}},
    };
    for (const auto& c : cases) {
        // The same hub loads every case, so each load must replace the earlier plug-ins: the first
        // case leaves three and the second expects exactly one.
        load(c.json);
        EXPECT_EQ(classNames(), c.expected) << c.json;
    }
}

TEST_F(SDKWrapperTest, MissingServiceFileGivesNoPlugins) {
    load("", false);
    EXPECT_TRUE(hub.serviceInstances().empty());
}

TEST_F(SDKWrapperTest, EventsReachOnlyPluginsThatAnswerThemInListOrder) {
    load(R"({"serviceClasses":["FullPlugin","BackgroundPlugin","FullPlugin"]})");
    ASSERT_EQ(hub.serviceInstances().size(), 3u);
    auto& app = ui::UIApplication::sharedApplication();
    g_calls.clear();
    hub.applicationDidFinishLaunchingWithOptions(app, fnd::Value(fnd::Dictionary{}));
    hub.applicationWillResignActive(app);
    hub.applicationDidEnterBackground(app);
    hub.applicationWillEnterForeground(app);
    hub.applicationDidBecomeActive(app);
    hub.applicationDidReceiveMemoryWarning(app);
    hub.applicationWillTerminate(app);
    // Two full plug-ins hear all seven; the background-only one hears one event. Each event
    // reaches the plug-ins that answer it in the order of the list, one event after another.
    std::vector<std::string> tags;
    for (const auto& p : hub.serviceInstances()) {
        auto* plugin = dynamic_cast<FullPlugin*>(p.get());
        ASSERT_NE(plugin, nullptr);
        tags.push_back(plugin->tag());
    }
    ASSERT_NE(tags[0], tags[2]);  // two distinct instances of the class listed twice
    std::vector<std::string> expected;
    for (const char* event : {"launch", "resign", "background", "foreground", "active", "memory", "terminate"}) {
        for (size_t i = 0; i < tags.size(); ++i)
            if (i != 1 || std::string(event) == "background") expected.push_back(tags[i] + ":" + event);
    }
    EXPECT_EQ(g_calls, expected);
}

TEST(SDKWrapperSingleInstance, SharedAllocAndCopyAndMakingByNameAllYieldOneInstance) {
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    lhtest::useTestPlatform(bundle.path(), home.path());
    auto shared = SDKWrapper::shared();
    EXPECT_EQ(SDKWrapper::alloc(), shared);
    EXPECT_EQ(shared->copy(), shared);
    // The cast brings both sides to the same pointer type; the registry must hand back the shared
    // hub and not build a second one.
    EXPECT_EQ(objc::Registry::shared().make("SDKWrapper"), std::static_pointer_cast<objc::Object>(shared));
}

namespace {
// Makes the hub for the first time from a service file that names the hub itself; exits 0
// when the loading finished with the hub in its list, inert as a plug-in.
[[noreturn]] void firstUseWithTheHubListed() {
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    bundle.write("service.json", R"({"serviceClasses":["FullPlugin","SDKWrapper","BackgroundPlugin"]})");
    lhtest::useTestPlatform(bundle.path(), home.path());
    auto shared = SDKWrapper::shared();
    std::vector<std::string> names;
    for (const auto& p : shared->serviceInstances()) names.push_back(p->className());
    // Clears anything recorded during loading, so that the count below covers the single
    // background event.
    g_calls.clear();
    // FullPlugin and BackgroundPlugin add one entry each. The hub is in its own list but must not
    // pass the event round again, which would raise the count above two or never end.
    shared->applicationDidEnterBackground(ui::UIApplication::sharedApplication());
    bool ok = names == std::vector<std::string>{"FullPlugin", "SDKWrapper", "BackgroundPlugin"} &&
              shared->serviceInstances()[1] == std::static_pointer_cast<objc::Object>(shared) && g_calls.size() == 2u;
    // The exit code is the only result that reaches the parent test, so all the conditions are
    // folded into it.
    std::exit(ok ? 0 : 1);
}
}  // namespace

// The hub's first use must come in a fresh process, so it runs in a child of its own.
TEST(SDKWrapperSingleInstance, HubNamedInItsOwnServiceFileDoesNotHangItsFirstUse) {
    // In this style the child runs the test program anew up to this statement, so the shared hub
    // does not exist there yet. A plain fork would inherit a hub already made by an earlier test
    // and skip the loading under test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstUseWithTheHubListed(), ::testing::ExitedWithCode(0), "");
}
