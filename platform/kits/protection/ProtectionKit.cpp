#include "kits/protection/ProtectionKit.h"

#include <mutex>

#include "foundation/DispatchQueue.h"
#include "foundation/Trace.h"

namespace {
std::mutex g_m;
int g_starts = 0;
std::shared_ptr<ProtectionKitConfiguration> g_started;
}  // namespace

std::shared_ptr<ProtectionKitConfiguration> makeProtectionKitConfiguration() {
    fnd::Trace::record("kit.protection: makeConfiguration");
    return std::make_shared<ProtectionKitConfiguration>();
}

void setProtectionKitDelegate(const std::shared_ptr<ProtectionKitConfiguration>& configuration,
                              std::weak_ptr<ProtectionKitDelegate> delegate) {
    fnd::Trace::record("kit.protection: setDelegate");
    if (configuration) configuration->delegate = std::move(delegate);
}

bool startProtectionKit(const std::shared_ptr<ProtectionKitConfiguration>& configuration) {
    fnd::Trace::record("kit.protection: start");
    if (!configuration) return false;
    std::lock_guard<std::mutex> lock(g_m);
    ++g_starts;
    g_started = configuration;
    return true;
}

namespace protection_kit {
int startCount() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_starts;
}
std::shared_ptr<ProtectionKitConfiguration> startedConfiguration() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_started;
}
void report(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
            int32_t bypassPort) {
    auto configuration = startedConfiguration();
    if (!configuration) return;
    std::weak_ptr<ProtectionKitDelegate> delegate = configuration->delegate;
    fnd::DispatchQueue::main()->async([=] {
        if (auto d = delegate.lock()) d->vellProxyEnable(enabled, reason, proxyIp, proxyPort, sourcePort, bypassPort);
    });
}
void reset() {
    std::lock_guard<std::mutex> lock(g_m);
    g_starts = 0;
    g_started.reset();
}
}  // namespace protection_kit
