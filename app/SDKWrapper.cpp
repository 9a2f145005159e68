#include "app/SDKWrapper.h"

#include <mutex>
#include <stdexcept>

#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/TestReset.h"
#include "uikit/UIApplication.h"

namespace {
// Raised inside loadSDKClass and caught there with anything else raised on the way (a plug-in's
// initialiser included): the loading ends with the plug-ins made so far, and never stops the
// launch.
struct SDKWrapperException : std::runtime_error {
    SDKWrapperException(const std::string& name, const std::string& reason) : std::runtime_error(name + ": " + reason) {}
};

constexpr const char* kServiceFile = "%@/service.json";
constexpr const char* kServiceClassesKey = "serviceClasses";

std::shared_ptr<SDKWrapper> g_shared;
std::mutex g_sharedMutex;  // held while the single instance is made
// Set on the thread that makes the single instance while it loads its plug-ins.
thread_local SDKWrapper* t_loading = nullptr;
}  // namespace

// Any allocation of the class by name yields the single instance, also while that instance
// loads its plug-ins (a service file naming the hub itself must not wait for its own making).
[[maybe_unused]] static const bool kSDKWrapperRegistered =
    objc::Registry::shared().registerClass("SDKWrapper", []() -> std::shared_ptr<objc::Object> {
        if (t_loading) return g_shared;
        return SDKWrapper::shared();
    });

std::shared_ptr<SDKWrapper> SDKWrapper::shared() {
    if (t_loading) return g_shared;  // asked again while it loads its plug-ins
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) {
        g_shared = std::make_shared<SDKWrapper>();
        t_loading = g_shared.get();
        g_shared->initSDKWrapper();
        t_loading = nullptr;
    }
    return g_shared;
}

void SDKWrapper::resetForTesting() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_shared.reset();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "SDKWrapper", [] {
    SDKWrapper::resetForTesting();
});

void SDKWrapper::initSDKWrapper() { loadSDKClass(); }

void SDKWrapper::loadSDKClass() {
    std::vector<std::shared_ptr<objc::Object>> list;
    try {
        std::string path = kServiceFile;
        path.replace(path.find("%@"), 2, fnd::Bundle::mainBundle().resourcePath());
        auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
        if (!bytes) throw SDKWrapperException("NSInvalidArgumentException", "data parameter is nil");
        auto parsed = fnd::parseJSON(*bytes);
        if (parsed && !parsed->isDictionary() && !parsed->isNull())
            throw SDKWrapperException("NSInvalidArgumentException", "top-level object is not a dictionary");
        const fnd::Value& classes = parsed ? (*parsed)[kServiceClassesKey] : fnd::Value();
        if (classes.isNull()) throw SDKWrapperException("JSON Exception", "serviceClasses not found");
        if (!classes.isArray()) throw SDKWrapperException("NSInvalidArgumentException", "serviceClasses cannot be enumerated");
        for (const fnd::Value& entry : *classes.array()) {
            if (!entry.isString()) throw SDKWrapperException("NSInvalidArgumentException", "class entry is not a text");
            std::string className = *entry.string();
            size_t dot = className.rfind('.');
            if (dot != std::string::npos) className = className.substr(dot + 1);
            auto instance = objc::Registry::shared().make(className);
            if (!instance) throw SDKWrapperException("Cass Exception", "class '" + className + "' not found");
            list.push_back(std::move(instance));
        }
    } catch (...) {
        // A faulty configuration, or a plug-in whose initialiser throws, keeps the plug-ins
        // made so far; nothing is logged and nothing leaves the loading.
    }
    serviceInstances_ = std::move(list);
}

template <typename Call>
void SDKWrapper::forward(const char* selector, Call call) {
    for (const auto& instance : serviceInstances_) {
        if (!instance->respondsToSelector(selector)) continue;
        if (auto delegate = std::dynamic_pointer_cast<ui::UIApplicationDelegate>(instance)) call(*delegate);
    }
}

void SDKWrapper::applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const fnd::Value& options) {
    forward("application:didFinishLaunchingWithOptions:",
            [&](ui::UIApplicationDelegate& d) { d.applicationDidFinishLaunchingWithOptions(app, options); });
}
void SDKWrapper::applicationDidBecomeActive(ui::UIApplication& app) {
    forward("applicationDidBecomeActive:", [&](ui::UIApplicationDelegate& d) { d.applicationDidBecomeActive(app); });
}
void SDKWrapper::applicationWillResignActive(ui::UIApplication& app) {
    forward("applicationWillResignActive:", [&](ui::UIApplicationDelegate& d) { d.applicationWillResignActive(app); });
}
void SDKWrapper::applicationDidEnterBackground(ui::UIApplication& app) {
    forward("applicationDidEnterBackground:", [&](ui::UIApplicationDelegate& d) { d.applicationDidEnterBackground(app); });
}
void SDKWrapper::applicationWillEnterForeground(ui::UIApplication& app) {
    forward("applicationWillEnterForeground:", [&](ui::UIApplicationDelegate& d) { d.applicationWillEnterForeground(app); });
}
void SDKWrapper::applicationWillTerminate(ui::UIApplication& app) {
    forward("applicationWillTerminate:", [&](ui::UIApplicationDelegate& d) { d.applicationWillTerminate(app); });
}
void SDKWrapper::applicationDidReceiveMemoryWarning(ui::UIApplication& app) {
    forward("applicationDidReceiveMemoryWarning:",
            [&](ui::UIApplicationDelegate& d) { d.applicationDidReceiveMemoryWarning(app); });
}
