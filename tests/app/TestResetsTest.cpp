// The clean platform's resets (foundation/TestReset.h): what this program links registers how
// a test puts it back, and the clean platform runs them before each test.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/TestReset.h"

namespace {

bool g_resetRan = false;
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "TestResetsTest", [] { g_resetRan = true; });

const char* layerName(fnd::TestResetLayer layer) {
    switch (layer) {
    case fnd::TestResetLayer::App: return "app";
    case fnd::TestResetLayer::Applications: return "applications";
    case fnd::TestResetLayer::Engine: return "engine";
    case fnd::TestResetLayer::Platform: return "platform";
    case fnd::TestResetLayer::Foundation: return "foundation";
    case fnd::TestResetLayer::Records: return "records";
    }
    return "?";
}

// Every single instance and piece of class-level state this program links is put back before
// each test, in the order of the layers: a new one registers its reset and is added here.
TEST(TestResetsTest, TheProgramsResetsAreRegisteredInLayerOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"app", "AppDelegate"},
        {"app", "CCSensorsDataUtil"},
        {"app", "HttpAsynConnection"},
        {"app", "LineLogin"},
        {"app", "PlatformUtils"},
        {"app", "PlatformUtilsAppFacts"},
        {"app", "PlatformUtilsProxiedHosts"},
        {"app", "PlatformUtilsTexts"},
        {"app", "PlatformUtilsVoiceRecorder"},
        {"app", "SDKWrapper"},
        {"app", "SessionManager"},
        {"app", "TestResetsTest"},
        {"app", "UDIDUtil"},
        {"applications", "ApplicationManager"},
        {"engine", "BasePlatform"},
        {"engine", "FileUtils"},
        {"engine", "RenderPipeline"},
        {"engine", "ScriptEngine"},
        {"platform", "AVAudioSession"},
        {"platform", "AnalyticsClient"},
        {"platform", "BotionClient"},
        {"platform", "CTTelephonyNetworkInfo"},
        {"platform", "CrashReporter"},
        {"platform", "DeviceRiskClient"},
        {"platform", "FacebookClient"},
        {"platform", "GeeTestClient"},
        {"platform", "GoogleSignInClient"},
        {"platform", "IdentityKit"},
        {"platform", "Keychain"},
        {"platform", "LineClient"},
        {"platform", "LiveChatClient"},
        {"platform", "PHPhotoLibrary"},
        {"platform", "ProtectionKit"},
        {"platform", "PushClient"},
        {"platform", "Reachability"},
        {"platform", "SavedPhotosAlbum"},
        {"platform", "TrustStore"},
        {"platform", "UIActionSheet"},
        {"platform", "UIApplication"},
        {"platform", "UIApplicationStatusBar"},
        {"platform", "UIDevice"},
        {"platform", "UIPasteboard"},
        {"platform", "UIScreen"},
        {"platform", "UIViewController"},
        {"platform", "UNUserNotificationCenter"},
        {"platform", "URLSession"},
        {"foundation", "MemoryInfo"},
        {"foundation", "NotificationCenter"},
        {"foundation", "RunLoop"},
        {"foundation", "UserDefaults"},
        {"records", "LogSink"},
        {"records", "Trace"},
    };
    std::vector<std::pair<std::string, std::string>> registered;
    for (const fnd::TestReset& r : fnd::testResets()) registered.emplace_back(layerName(r.layer), r.name);
    EXPECT_EQ(registered, expected);
}

// The clean platform walks the registry before each test: this file's own reset has run.
TEST(TestResetsTest, TheCleanPlatformRunsEveryResetBeforeEachTest) {
    EXPECT_TRUE(g_resetRan);
    g_resetRan = false;
}

}  // namespace
