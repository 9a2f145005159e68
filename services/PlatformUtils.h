#pragma once
// PlatformUtils: the class whose class operations the game scripts call by name through the
// reflection bridge, and the one road by which native code calls back into the scripts
// (callJSMethod). One instance, made by the application delegate at the end of its launch
// and kept for the process. Script-facing operations run on the main (script) thread;
// callJSMethod may be called from any thread.
//
// The class's operations are spread over several files by service; each file registers the
// operations it defines with the class registry.

#include <atomic>
#include <memory>
#include <string>

#include "foundation/Runtime.h"
#include "foundation/Value.h"

class ViewController;

class PlatformUtils : public objc::Object {
public:
    // ---- the single instance ----
    static void setupWithOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& launchOptions);
    static std::shared_ptr<PlatformUtils> getInstance();

    // ---- readiness and the callback queue ----
    static void init();                             // "init": the scripts are ready for callbacks
    static void callJSMethod(const std::string& text);  // "callJSMethod:"

    // ---- launch image ----
    static void hideLaunchImage();  // "hideLaunchImage"

    // ---- app facts ----
    static objc::Id getInfoValue(const std::string& key);  // "getInfoValue:": the Info.plist value as stored

    // ---- proxied host list ----
    static void setFrontDomains(const std::string& json);  // "setFrontDomains:"
    static bool checkVellDomains(const std::string& host);  // "checkVellDomains:"; any thread

    // ---- instance ----
    PlatformUtils();
    void initWithViewControllerAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    void callJSMethodOnInstance(const std::string& text);

    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    bool bDidJSInit() const { return bDidJSInit_.load(); }
    int32_t iOrientType = 1;
    fnd::Value preLandscapeType = fnd::Value(int64_t{4});
    std::string networkType = "NONE";
    int32_t networkStrength = 0;

    // ---- test control: forget the instance and the scripts' readiness ----
    static void resetForTesting();

private:
    void initPlatformAndOptions(std::shared_ptr<ViewController> viewController, const fnd::Value& options);
    std::shared_ptr<ViewController> viewController_;
    std::atomic<bool> bDidJSInit_{false};
};
