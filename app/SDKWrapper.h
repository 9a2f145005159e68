#pragma once
// The plug-in hub: service objects named in the bundle's "service.json" are made once, at
// the hub's first use, and receive the application's lifecycle events in list order before
// the engine hears of them. One instance per process, never released. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Runtime.h"
#include "foundation/Value.h"

namespace ui { class UIApplication; }

class SDKWrapper : public objc::Object {
public:
    // The single instance; the first call makes it and loads the plug-ins.
    static std::shared_ptr<SDKWrapper> shared();
    // Allocating or copying the class yields the single instance.
    static std::shared_ptr<SDKWrapper> alloc() { return shared(); }
    std::shared_ptr<SDKWrapper> copy() const { return shared(); }
    // ---- test control: forget the single instance; the next first use makes it anew ----
    static void resetForTesting();

    void initSDKWrapper();
    void loadSDKClass();

    void applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const fnd::Value& options);
    void applicationDidBecomeActive(ui::UIApplication& app);
    void applicationWillResignActive(ui::UIApplication& app);
    void applicationDidEnterBackground(ui::UIApplication& app);
    void applicationWillEnterForeground(ui::UIApplication& app);
    void applicationWillTerminate(ui::UIApplication& app);
    void applicationDidReceiveMemoryWarning(ui::UIApplication& app);

    std::string name;
    const std::vector<std::shared_ptr<objc::Object>>& serviceInstances() const { return serviceInstances_; }

    SDKWrapper() = default;

private:
    template <typename Call>
    void forward(const char* selector, Call call);
    std::vector<std::shared_ptr<objc::Object>> serviceInstances_;
};
