#include "services/PlatformUtils.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "app/AppDelegate.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"

namespace {
std::mutex g_instanceMutex;
// Never destroyed: work on other threads (a download's answer, a request's) may still ask for
// the instance while the program ends.
std::shared_ptr<PlatformUtils>& g_instance = *new std::shared_ptr<PlatformUtils>();
// The scripts may call "init" before the instance exists ("main.js" runs during the launch,
// the instance is made at its end); their readiness is kept here and honoured at set-up.
std::atomic<bool> g_scriptsReady{false};

}  // namespace

OBJC_CLASS_METHOD(PlatformUtils, "init", &PlatformUtils::init);
// The cast picks the text overload, since callJSMethod also accepts a script::Callback.
OBJC_CLASS_METHOD(PlatformUtils, "callJSMethod:", static_cast<void (*)(const std::string&)>(&PlatformUtils::callJSMethod));
OBJC_CLASS_METHOD(PlatformUtils, "hideLaunchImage", &PlatformUtils::hideLaunchImage);
OBJC_CLASS_METHOD(PlatformUtils, "getInfoValue:", &PlatformUtils::getInfoValue);

PlatformUtils::PlatformUtils() = default;

void PlatformUtils::setupWithOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& launchOptions) {
    auto instance = std::make_shared<PlatformUtils>();
    // Runs before the instance is published, so getInstance does not hand out a half-initialised
    // object, and the mutex is not held while the services start.
    instance->initWithViewControllerAndOptions(std::move(viewController), launchOptions);
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = instance;
}

std::shared_ptr<PlatformUtils> PlatformUtils::getInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

void PlatformUtils::initWithViewControllerAndOptions(std::shared_ptr<ViewController> viewController,
                                                     const fnd::Value& options) {
    initPlatformAndOptions(std::move(viewController), options);
}

void PlatformUtils::initPlatformAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options) {
    (void)options;
    bDidJSInit_ = g_scriptsReady.load();
    iOrientType = 1;
    preLandscapeType = fnd::Value(int64_t{4});
    networkType = "NONE";
    networkStrength = 0;
    viewController_ = std::move(viewController);
    setUpNetworkMonitor();
    // Needs a shared_ptr owner already in place, which make_shared in setupWithOptions provides;
    // in the constructor this would be empty. The weak reference keeps the observer from holding
    // the instance alive, and a notification after its release does nothing.
    std::weak_ptr<PlatformUtils> weak = weak_from_this();
    fnd::NotificationCenter::defaultCenter().addObserver(ui::UIDeviceOrientationDidChangeNotification,
                                                         [weak](const fnd::Notification& n) {
                                                             if (auto self = weak.lock()) self->orientationChanged(n);
                                                         });
    registerPushService(options);  // only when "isAbroad" is "1"
    ui::UIApplication::sharedApplication().applicationIconBadgeNumber = 0;
    AddObserverKeyboard();
}

void PlatformUtils::init() {
    g_scriptsReady = true;
    if (auto instance = getInstance()) instance->bDidJSInit_ = true;
}

void PlatformUtils::callJSMethod(const std::string& text) {
    if (auto instance = getInstance()) instance->callJSMethodOnInstance(text);
}

namespace {
std::shared_ptr<cc::Scheduler> engineScheduler() {
    std::shared_ptr<cc::CocosApplication> app = cc::ApplicationManager::getInstance()->getCurrentApp();
    // Early in the launch there may be no application or engine yet; the null tells both callers
    // to drop their entry.
    if (!app || !app->getEngine()) return nullptr;
    return app->getEngine()->getScheduler();
}

void evaluateText(std::string& text) { se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, nullptr, nullptr); }

}  // namespace

// A packed callback: the function looked up and called with the values, one entry at a time
// like the texts, with the text itself as the answer where a call is not possible.
void PlatformUtils::runCallbackEntry(std::string& packed) {
    script::UnpackedCall call;
    if (!script::unpackCall(packed, &call)) {
        // The copy stops at the first zero byte, so what is evaluated is the part of the packed
        // form before it.
        std::string text(packed.c_str());
        evaluateText(text);
        return;
    }
    // window['G'].PlatformUtils.<name>, or window['G']?.PlatformUtils?.<name>.
    const std::string_view path[] = {"window", "G", "PlatformUtils", call.name};
    // A fixed array: the loop below relies on unpackCall keeping valueCount within kMaxValues.
    se::ScriptEngine::CallValue values[script::UnpackedCall::kMaxValues];
    for (size_t i = 0; i < call.valueCount; ++i)
        values[i] = se::ScriptEngine::CallValue{call.values[i].isNumber, call.values[i].number, call.values[i].text};
    // The path has four parts. For the optional form the third argument is 2, the index of
    // "PlatformUtils", the first part reached through "?."; otherwise it is 4, past the end, so no
    // part is optional.
    se::ScriptEngine::getInstance()->callFunction(path, std::size(path), call.optional ? 2 : std::size(path), values,
                                                  call.valueCount, call.text);
}

void PlatformUtils::callJSMethodOnInstance(const std::string& text) {
    if (!bDidJSInit_) return;
    // The text ends at its first zero byte, as a C string would.
    std::string owned(text.c_str(), std::strlen(text.c_str()));
    // The text is moved into the queue entry because it runs later, when the caller's string may
    // be gone.
    if (auto scheduler = engineScheduler()) scheduler->performInEngineThread(evaluateText, std::move(owned));
}

void PlatformUtils::callJSMethod(script::Callback callback) {
    if (auto instance = getInstance()) instance->callJSMethodOnInstance(std::move(callback));
}

void PlatformUtils::callJSMethodOnInstance(script::Callback callback) {
    if (!bDidJSInit_) return;
    // Without a packed form the callback takes the text route, which repeats the readiness check.
    if (callback.packed().empty()) {
        callJSMethodOnInstance(callback.text());
        return;
    }
    if (auto scheduler = engineScheduler())
        scheduler->performInEngineThread(runCallbackEntry, std::move(callback).takePacked());
}

void PlatformUtils::hideLaunchImage() {
    fnd::NSLog("PlatformUtils hideLaunchImage");
    // Without an application delegate the request is just logged.
    if (auto app = AppDelegate::shared()) app->hideLaunchImage();
}

objc::Id PlatformUtils::getInfoValue(const std::string& key) {
    fnd::Value v = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    // A missing key gives the scripts an empty text in place of null; other values keep their
    // stored type, so a number stays a number.
    return v.isNull() ? fnd::Value("") : v;
}

void PlatformUtils::resetForTesting() {
    std::shared_ptr<PlatformUtils> dropped;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        dropped.swap(g_instance);
        g_scriptsReady = false;
    }
    if (dropped && dropped->networkTimer_) fnd::RunLoop::main().cancel(dropped->networkTimer_);
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "PlatformUtils", [] {
    PlatformUtils::resetForTesting();
});
