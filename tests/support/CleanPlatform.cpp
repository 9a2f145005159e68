#include "support/CleanPlatform.h"

#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/SDKWrapper.h"
#include "avfoundation/AVAudioSession.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "engine/cocos/platform/FileUtils.h"
#include "engine/cocos/renderer/RenderPipeline.h"
#include "foundation/Log.h"
#include "foundation/MemoryInfo.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Trace.h"
#include "foundation/UserDefaults.h"
#include "kits/OutsideKits.h"
#include "kits/protection/ProtectionKit.h"
#include "net/CTTelephonyNetworkInfo.h"
#include "net/Reachability.h"
#include "photos/PhotoAlbum.h"
#include "photos/UIActionSheet.h"
#include "security/Keychain.h"
#include "security/TrustStore.h"
#include "SessionManager.h"
#include "cocos/network/HttpAsynConnection.h"
#include "services/LineLogin.h"
#include "services/PlatformUtils.h"
#include "services/UDIDUtil.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStatusBar.h"
#include "uikit/UIViewController.h"
#include "uikit/UNUserNotificationCenter.h"

namespace lhtest {

void resetPlatform() {
    // The app's single instances and class-level state.
    PlatformUtils::resetForTesting();
    SDKWrapper::resetForTesting();
    UDIDUtil::shared().forgetForTesting();
    LineLogin::destroyLine();
    AppDelegate::setShouldAutoRotate(true);
    SessionManager::sharedManager()->resetForTesting();
    HttpAsynConnection::resetVellDomainForTesting();

    // The engine.
    cc::ApplicationManager::getInstance()->releaseAllApplications();
    cc::BasePlatform::getPlatform()->resetForTest();
    se::ScriptEngine::getInstance()->resetForTest();
    // A sink set by an earlier test may refer to objects of that test that are gone by now, so it
    // is taken off rather than kept. The presentation observer below is dropped in the same way.
    se::ScriptEngine::setConsoleSink(nullptr);
    cc::FileUtils::getInstance()->resetSearchPaths();
    cc::render::resetRenderPipelineForTest();

    // The platform pieces.
    ui::UIApplication::sharedApplication().reset();
    ui::UIViewController::setPresentationObserver(nullptr);
    auto& device = ui::UIDevice::currentDevice();
    device.resetOrientation(ui::UIDeviceOrientationPortrait);
    device.setUserInterfaceIdiom(ui::UIUserInterfaceIdiom::Phone);
    device.setSystemVersion("17.5");
    fnd::MemoryInfo::setWebContentLimit(0);
    auto& screen = ui::UIScreen::mainScreen();
    // 390 by 844 points at scale 3 make 1170 by 2532 pixels. The insets set below leave 844 - 47 -
    // 34 = 763 points of height between them.
    screen.setBounds(ui::CGRectMake(0, 0, 390, 844));
    screen.setScale(3.0);
    screen.setSafeAreaInsets(ui::UIEdgeInsets{47, 0, 34, 0});
    ui::UIApplicationStatusBar::setStatusBar(nullptr);
    ui::UIPasteboard::generalPasteboard().resetForTesting();
    ui::UNUserNotificationCenter::currentNotificationCenter().reset();
    net::Reachability::resetNetwork();
    net::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt);
    sec::Keychain::reload();
    sec::TrustStore::shared().reset();
    av::AVAudioSession::setAvailable(true);
    av::AVAudioSession::microphoneRoute().reset();
    photos::UIActionSheet::resetForTesting();
    photos::PHPhotoLibrary::resetForTesting();
    photos::SavedPhotosAlbum::resetForTesting();
    kits::resetAllKits();
    protection::ProtectionKitTesting::reset();

    fnd::NotificationCenter::defaultCenter().reset();
    fnd::RunLoop::main().reset();
    // This runs before the fixture's set-up, so a fixture that changes the home folder has to
    // reload the defaults again, as useTestPlatform does.
    fnd::UserDefaults::standardUserDefaults().reload();
    fnd::Trace::clear();
    // Comes last, so that lines captured while the resets above ran do not count as output of the
    // coming test.
    fnd::LogSink::clearCaptured();
}

namespace {
// Runs before each test is made, so before its fixture's set-up.
class CleanPlatformListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resetPlatform(); }
};

// The initialiser runs for its side effect; the bool only gives it something to initialise.
// googletest's listener list takes ownership of the appended listener, so the new has no delete
// here.
const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanPlatformListener);
    return true;
}();
}  // namespace

}  // namespace lhtest
