/*
 * Runs the app's launch in a fixed order and then passes UIKit's events on. The launch builds the
 * window, the root view controller and the engine view, and starts the engine only once these
 * exist. It then starts the outside clients and seeds two writable folders from the bundle. Later
 * lifecycle events go to the plug-in hub first and, for some of them, to the engine bridge. Two
 * pieces of state govern rotation: a process-wide flag behind static accessors, and a per-delegate
 * mask that "changeRotate" notifications rewrite and UIKit reads back.
 */
#include "app/AppDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "app/SDKWrapper.h"
#include "app/ViewController.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/FolderBeneath.h"
#include "foundation/Log.h"
#include "foundation/Random.h"
#include "foundation/RunLoop.h"
#include "foundation/TestReset.h"
#include "kits/OutsideKits.h"
#include "services/LineLogin.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIScreen.h"
#include "SessionManager.h"
#include "engine/cocos/platform/FileUtils.h"
#include "engine/ios/AppDelegateBridge.h"
#include "engine/ios/View.h"

OBJC_CLASS(AppDelegate);
// The selector text must match what callers look up by name; the colon in the setter's selector
// below marks its one argument and is part of the name.
OBJC_CLASS_METHOD(AppDelegate, "getShouldAutoRotate", &AppDelegate::getShouldAutoRotate);
OBJC_CLASS_METHOD(AppDelegate, "setShouldAutoRotate:", &AppDelegate::setShouldAutoRotate);

namespace {
constexpr const char* kUseVellKey = "useVell";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
constexpr const char* kLaunchImageName = "launch_page";
constexpr double kLaunchImageSeconds = 5.0;
constexpr const char* kChangeRotate = "changeRotate";
constexpr const char* kLineSchemePrefix = "line3rdp.";
// The same folder that cc::BaseGame::init puts at the head of the search paths, so a file seeded
// here is found before its namesakes in later paths.
constexpr const char* kHallFolder = "update/hall";
constexpr const char* kDataFolder = "data";
constexpr const char* kProxyLogTag = "[QH][Lanternhall] vellProxyEnable msg = ";

constexpr const char* kSeedSuffix = ".seeding-";  // unlike the hot update's "<folder>_temp"

// Separate from MyInterfaceOrientationMask: changing this flag leaves the mask given to UIKit as
// it is.
std::atomic<bool> g_shouldAutoRotate{true};

// Seeds the folder at `relative` under the writable path when nothing is there yet: the folder
// is made beside its place under a temporary name, filled by `fill` (given its path), and then
// renamed into place with a rename that never replaces, so the folder exists only whole. A
// seeding cut short leaves only its temporary folder, which the next launch clears before it
// seeds again. Errors are ignored, as the copies' are; the walk never follows a link.
void seedFolder(const std::string& relative, const std::function<void(const std::string&)>& fill) {
    const std::string writable = cc::FileUtils::getInstance()->getWritablePath();
    std::string parent, name;
    fnd::splitRelativePath(relative, &parent, &name);
    struct stat st {};
    // lstat looks at the link itself, so even a link whose target is gone counts as present and
    // stops the seeding. An existing folder is never refreshed: its files stay as they are when a
    // later bundle brings other ones.
    if (::lstat((writable + relative).c_str(), &st) == 0) return;  // anything there, a link too
    // The descriptor is owned here from now on; the failed mkdirat and the normal end both close
    // it.
    int parentFd = fnd::openFolderBeneath(writable, parent, true);
    if (parentFd < 0) return;
    const std::string parentPath = writable + (parent.empty() ? "" : parent + "/");
    std::error_code ec;
    // For "update/hall" this gives ".hall.seeding-" inside "update". The folder's name is part of
    // the prefix, so clearing up after one seeded folder leaves another's temporary folder alone.
    const std::string leftover = "." + name + kSeedSuffix;
    // With ec, a parent that cannot be opened gives an empty loop instead of an exception. rfind
    // with position 0 matches only at the start of the name.
    for (const auto& e : std::filesystem::directory_iterator(parentPath, ec))
        if (e.path().filename().string().rfind(leftover, 0) == 0) std::filesystem::remove_all(e.path(), ec);

    const std::string temp = leftover + fnd::randomSuffix();
    // mkdirat fails when the name already exists, so the filling always starts in a folder made by
    // this call.
    if (::mkdirat(parentFd, temp.c_str(), 0777) != 0) {
        ::close(parentFd);
        return;
    }
    // An empty std::function tests false and is skipped; calling it would throw. The hook gets the
    // relative path, such as "update/hall", not the temporary one.
    if (AppDelegate::whileSeeding) AppDelegate::whileSeeding(relative);
    fill(parentPath + temp);
    // A plain rename could silently replace an empty folder at the destination; RENAME_NOREPLACE
    // makes the call fail instead. Both names lie in the same parent, so the change happens in one
    // step and no reader sees a half-filled folder.
    if (::renameat2(parentFd, temp.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE) != 0)
        std::filesystem::remove_all(parentPath + temp, ec);  // something took the place meanwhile: it wins
    ::close(parentFd);
}

// The text before the first colon, compared later with its case as it stands. Without a colon the
// result is empty, which can never equal a prefixed scheme.
std::string urlScheme(const std::string& url) {
    size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}
}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    return std::dynamic_pointer_cast<AppDelegate>(ui::UIApplication::sharedApplication().delegate());
}

bool AppDelegate::getShouldAutoRotate() { return g_shouldAutoRotate.load(); }
void AppDelegate::setShouldAutoRotate(bool value) { g_shouldAutoRotate = value; }

// Registered during static initialisation. The flag belongs to the process and not to a delegate,
// so making a new delegate would not bring back its default.
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "AppDelegate", [] {
    AppDelegate::setShouldAutoRotate(true);
});

bool AppDelegate::applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const ui::Options& options) {
    // 1. The plug-in hub first, before anything else exists.
    SDKWrapper::shared()->applicationDidFinishLaunchingWithOptions(app, options);

    // 2. The engine's application-delegate bridge.
    appDelegateBridge_ = std::make_shared<AppDelegateBridge>();

    // 3. The protection kit, only when configured.
    fnd::Value useVell = PlatformUtils::getInfoValue(kUseVellKey);
    // Only the text "1" turns the kit on; a number 1 or a boolean true in the configuration does
    // not. The type test comes first because string() is dereferenced right after it.
    if (useVell.isString() && *useVell.string() == "1") {
        auto configuration = makeProtectionKitConfiguration();
        // The delegate is handed over before the start, so reports made while the kit starts have
        // a receiver. It is passed weakly, so this reference does not keep the delegate alive.
        setProtectionKitDelegate(configuration, weak_from_this());
        startProtectionKit(configuration);
        // Done well before the engine starts below, so the domain check is in place when the first
        // scripts run.
        HttpAsynConnection::setVellDomain(shared_from_this());
    }

    // 4-7. Window, root view controller and its engine view.
    ui::CGRect screen = ui::UIScreen::mainScreen().bounds();
    window = std::make_shared<ui::UIWindow>(screen);
    viewController_ = std::make_shared<ViewController>();
    auto engineView = std::make_shared<View>(screen);
    // The view's size is in points; the scale turns it into pixels. At scale 3, a view 390 points
    // wide draws 1170 pixels across.
    engineView->contentScaleFactor = ui::UIScreen::mainScreen().scale();
    engineView->multipleTouchEnabled = true;
    // The engine view must be in place before the launch image is added, since that goes in
    // through the controller's view().
    viewController_->setView(engineView);
    viewController_->initView();

    // 8-9. The launch image over the engine view, removed after five seconds at the latest.
    launchImageView = std::make_shared<ui::UIImageView>(screen);
    launchImageView->image = ui::UIImage::imageNamed(kLaunchImageName);
    viewController_->view()->addSubview(launchImageView);
    auto self = shared_from_this();
    // The timer is not cancelled when the image goes earlier; hideLaunchImage then finds no image
    // and returns. The strong capture keeps the delegate alive until the timer has fired.
    fnd::RunLoop::main().after(kLaunchImageSeconds, [self] { self->hideLaunchImage(); });

    // 10. Show the window.
    window->setRootViewController(viewController_);
    window->makeKeyAndVisible();

    // 11. Start the engine: the game object, its search paths and the first scripts.
    appDelegateBridge_->applicationDidFinishLaunchingWithOptions(&app, options);

    // 12-14. Outside clients.
    kits::FacebookClient::shared().applicationDidFinishLaunchingWithOptions(options);
    kits::CrashReporter::shared().start();
    LineLogin::registerLine();

    // 15-16. Seed the writable folders.
    copyHallCfg2WritablePath();
    copyDataFile2WritablePath();

    // 17. The scripts' native services.
    PlatformUtils::setupWithOptions(viewController_, options);

    // 18-19. Portrait to begin with, then follow "changeRotate".
    MyInterfaceOrientationMask = ui::UIInterfaceOrientationMaskPortrait;
    // The observer is not removed here, so a strong capture would hold the delegate for as long as
    // the notification centre keeps the block. With the weak one, a late notification does
    // nothing.
    std::weak_ptr<AppDelegate> weak = self;
    fnd::NotificationCenter::defaultCenter().addObserver(kChangeRotate, [weak](const fnd::Notification& n) {
        if (auto me = weak.lock()) me->changeRotate(n);
    });
    return true;
}

void AppDelegate::applicationWillResignActive(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationWillResignActive(app);
    // The bridge is made in the second launch step, so an event that comes before it reaches the
    // hub alone.
    if (appDelegateBridge_) appDelegateBridge_->applicationWillResignActive(&app);
}

void AppDelegate::applicationDidBecomeActive(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationDidBecomeActive(app);
    if (appDelegateBridge_) appDelegateBridge_->applicationDidBecomeActive(&app);
}

// Background and foreground changes go to the hub only; the engine bridge hears of resigning,
// becoming active and terminating.
void AppDelegate::applicationDidEnterBackground(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationDidEnterBackground(app);
}

void AppDelegate::applicationWillEnterForeground(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationWillEnterForeground(app);
}

void AppDelegate::applicationWillTerminate(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationWillTerminate(app);
    if (appDelegateBridge_) appDelegateBridge_->applicationWillTerminate(&app);
}

void AppDelegate::applicationDidReceiveMemoryWarning(ui::UIApplication& app) {
    SDKWrapper::shared()->applicationDidReceiveMemoryWarning(app);
    // Memory warnings go to the scripts by a callback, not through the engine bridge.
    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtilsOptional, "memoryWarning"));
}

bool AppDelegate::applicationOpenURLOptions(ui::UIApplication& app, const std::string& url, const ui::Options& options) {
    // The clients are asked in turn and the first to claim the URL ends the routing, so the order
    // matters when two could accept it.
    if (kits::GoogleSignInClient::shared().handleURL(url)) return true;
    if (kits::FacebookClient::shared().applicationOpenURL(url, options[ui::UIApplicationOpenURLOptionsSourceApplicationKey],
                                                          options[ui::UIApplicationOpenURLOptionsAnnotationKey]))
        return true;
    std::string bundleID = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kBundleIdentifierKey).stringOr("");
    // With the bundle identifier "com.example.app" the scheme must be "line3rdp.com.example.app".
    // Only this branch can answer false; a URL that nobody claims is still reported as handled.
    if (urlScheme(url) == kLineSchemePrefix + bundleID) return LineLogin::applicationOpenurlOpen(app, url);
    return true;
}

bool AppDelegate::applicationOpenURLSourceApplicationAnnotation(ui::UIApplication&, const std::string&,
                                                                const std::string&, const fnd::Value&) {
    return true;
}

int64_t AppDelegate::applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication&, ui::UIWindow*) {
    // changeRotate only stores the mask, so a new value takes effect when UIKit next asks here.
    return MyInterfaceOrientationMask;
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::UIApplication&, const fnd::Data& token) {
    kits::PushClient::shared().registerDeviceToken(token);
}

void AppDelegate::changeRotate(const fnd::Notification& notification) {
    // The object must be a text: "0" gives landscape and "1" portrait. Any other text, a number 0
    // or no object at all allows every orientation.
    const std::string* object = notification.object.string();
    if (object && *object == "0") MyInterfaceOrientationMask = ui::UIInterfaceOrientationMaskLandscape;
    else if (object && *object == "1") MyInterfaceOrientationMask = ui::UIInterfaceOrientationMaskPortrait;
    else MyInterfaceOrientationMask = ui::UIInterfaceOrientationMaskAll;
}

void AppDelegate::hideLaunchImage() {
    // Makes repeated calls harmless, whichever comes first, the timer or another caller.
    if (!launchImageView) return;
    launchImageView->removeFromSuperview();
    launchImageView.reset();
}

std::function<void(const std::string& folder)> AppDelegate::whileSeeding;

void AppDelegate::copyHallCfg2WritablePath() {
    seedFolder(kHallFolder, [this](const std::string& folder) {
        auto source = fnd::Bundle::mainBundle().pathForResource("project", "manifest", "data");
        copyFile2PathToPath(source.value_or(""), folder + "/project.manifest");
    });
}

void AppDelegate::copyDataFile2WritablePath() {
    seedFolder(kDataFolder, [this](const std::string& folder) {
        // Each file is copied on its own, so one that is absent from the bundle does not hold back
        // the other.
        for (const char* name : {"siteInfo", "siteConfig"}) {
            auto source = fnd::Bundle::mainBundle().pathForResource(name);
            copyFile2PathToPath(source.value_or(""), folder + "/" + name);
        }
    });
}

void AppDelegate::copyFile2PathToPath(const std::string& source, const std::string& destination) {
    bool isDirectory = false;
    // An empty source is how the callers pass on a resource the bundle did not find; it is skipped
    // quietly, as a directory is.
    if (source.empty() || !fnd::FileManager::defaultManager().fileExistsAtPath(source, &isDirectory) || isDirectory) return;
    // A failed copy (for example onto an existing file) is ignored.
    fnd::FileManager::defaultManager().copyItemAtPath(source, destination);
}

void AppDelegate::vellProxyEnable(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort,
                                  int32_t sourcePort, int32_t bypassPort) {
    // The leading std::string makes each + join text instead of adding to a character pointer. The
    // reason appears only in this log line; the session manager gets the other values.
    std::string message = std::string("proxy ") + (enabled ? "Open" : "Close") + " reason:" + std::to_string(reason) +
                          " proxyIp:" + proxyIp + " proxyPort:" + std::to_string(proxyPort) +
                          " sourcePort:" + std::to_string(sourcePort) + " bypassPort:" + std::to_string(bypassPort);
    fnd::NSLog(kProxyLogTag + message);
    SessionManager::sharedManager()->vellProxyEnable(enabled, proxyIp, proxyPort, sourcePort, bypassPort);
}

// Uses no member of the delegate, which matters because HTTP worker threads call it while the main
// thread may be changing those members.
bool AppDelegate::checkVellDomains(const std::string& host) { return PlatformUtils::checkVellDomains(host); }

void AppDelegate::changeStatusBarState(int32_t state) {
    // The controller exists only from the window step of the launch on; an earlier call is
    // dropped, not queued. The same holds for the forwards below.
    if (viewController_) viewController_->changeStatusBarState(state);
}

void AppDelegate::showExitBtn() {
    if (viewController_) viewController_->showExitBtn();
}

void AppDelegate::showWebviewCloseBtn() {
    if (viewController_) viewController_->showWebviewCloseBtn();
}

void AppDelegate::hideWebviewCloseBtn() {
    if (viewController_) viewController_->hideWebviewCloseBtn();
}

void AppDelegate::googleLogin() {
    if (viewController_) viewController_->googleLogin();
}

void AppDelegate::googleLogout() {
    if (viewController_) viewController_->googleLogout();
}

void AppDelegate::facebookLogin() {
    if (viewController_) viewController_->facebookLogin();
}

void AppDelegate::facebookLogout() {
    if (viewController_) viewController_->facebookLogout();
}
