#include "LaunchFixture.h"

#include <algorithm>
#include <functional>
#include <filesystem>

#include "app/AppDelegate.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Runtime.h"
#include "foundation/Trace.h"
#include "services/PlatformUtils.h"
#include "uikit/UIApplication.h"

namespace launchtest {

// The list is created at first use, so it does not depend on the order in which static objects are
// set up. The reference lets a test clear it halfway.
std::vector<std::string>& marks() {
    static std::vector<std::string> m;
    return m;
}

std::function<void(const std::string&)>& onPluginEvent() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

namespace {
bool exists(const std::string& p) { return std::filesystem::exists(p); }

// Called by the fixture scripts: records the mark and what the launch had done by then.
struct LaunchProbe : objc::Object {
    // The "seen:" marks directly follow the script's own mark, so a test can read the state by
    // slicing the list from there. Conditions that do not hold leave no mark.
    static void mark(std::string what) {
        marks().push_back("script:" + what);
        auto app = AppDelegate::shared();
        std::string writable = cc::FileUtils::getInstance()->getWritablePath();
        if (exists(writable + "update/hall/project.manifest")) marks().push_back("seen:hall-seeded");
        if (PlatformUtils::getInstance()) marks().push_back("seen:platform-utils");
        if (app && app->window && app->window->isKeyWindow()) marks().push_back("seen:window-key");
        if (app && app->launchImageView) marks().push_back("seen:launch-image");
        if (app) marks().push_back("seen:mask=" + std::to_string(app->MyInterfaceOrientationMask));
    }
};

struct ProbePlugin : objc::Object, ui::UIApplicationDelegate {
    bool applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const ui::Options&) override {
        auto app = AppDelegate::shared();
        marks().push_back(std::string("plugin:launch") + (app && app->appDelegateBridge() ? "+bridge" : ""));
        return true;
    }
    void applicationWillResignActive(ui::UIApplication&) override { heard("resign"); }
    void applicationDidBecomeActive(ui::UIApplication&) override { heard("active"); }
    void applicationDidEnterBackground(ui::UIApplication&) override { heard("background"); }
    void applicationWillEnterForeground(ui::UIApplication&) override { heard("foreground"); }
    void applicationWillTerminate(ui::UIApplication&) override { heard("terminate"); }
    void applicationDidReceiveMemoryWarning(ui::UIApplication&) override { heard("memory"); }
    static void heard(const std::string& event) {
        marks().push_back("plugin:" + event);
        if (onPluginEvent()) onPluginEvent()(event);
    }
};
}  // namespace

// The class and selector are found by name at run time, so both must match the strings in the
// scripts that writeBundle writes.
OBJC_CLASS_METHOD(LaunchProbe, "mark:", &LaunchProbe::mark);
OBJC_CLASS(ProbePlugin);
// There is one selector for each method overridden above; keep the two in step.
OBJC_INSTANCE_SELECTORS(ProbePlugin, "application:didFinishLaunchingWithOptions:", "applicationWillResignActive:",
                        "applicationDidBecomeActive:", "applicationDidEnterBackground:",
                        "applicationWillEnterForeground:", "applicationWillTerminate:",
                        "applicationDidReceiveMemoryWarning:");

void LaunchTest::SetUp() {
    marks().clear();
    onPluginEvent() = nullptr;
    fnd::Trace::clear();
}

void LaunchTest::writeBundle(const fnd::Dictionary& extraInfo) {
    fnd::Dictionary info{{"CFBundleIdentifier", "com.example.hall"}, {"LineChannelID", "1234"}};
    // Applied after the defaults, so an extra member with the same key replaces the default.
    for (const auto& [k, v] : extraInfo) info[k] = v;
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(info));
    bundle.write("service.json", R"({"serviceClasses":["demo.ProbePlugin"]})");
    bundle.write("data/project.manifest", R"({"version":"1.0.0"})");
    bundle.write("siteInfo", "site-info");
    bundle.write("siteConfig", "site-config");
    bundle.write("launch_page.png", "png");
    bundle.write("jsb-adapter/web-adapter.js", "jsb.reflection.callStaticMethod('LaunchProbe', 'mark:', 'web-adapter');\n");
    // Besides leaving its mark, this script defines the function that a memory warning calls
    // later.
    bundle.write("main.js",
                 "jsb.reflection.callStaticMethod('LaunchProbe', 'mark:', 'main');\n"
                 "window.G = { PlatformUtils: { memoryWarning: function () {"
                 " jsb.reflection.callStaticMethod('LaunchProbe', 'mark:', 'memoryWarning'); } } };\n");
}

void LaunchTest::launch() {
    clock = lhtest::useTestPlatform(bundle.path(), home.path());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(cc::BasePlatform::getPlatform()->init(), 0);
    ASSERT_TRUE(ui::UIApplication::sharedApplication().launch("AppDelegate"));
}

std::string LaunchTest::writable() const { return cc::FileUtils::getInstance()->getWritablePath(); }

bool LaunchTest::marked(const std::string& m) const { return markIndex(m) >= 0; }

// Gives the position of the first match or -1; repeated marks have to be counted separately.
int LaunchTest::markIndex(const std::string& m) const {
    auto it = std::find(marks().begin(), marks().end(), m);
    return it == marks().end() ? -1 : static_cast<int>(it - marks().begin());
}

}  // namespace launchtest
