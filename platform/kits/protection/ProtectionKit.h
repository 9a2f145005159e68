#pragma once
// The network protection kit: a default configuration, a delegate on it, and a start that
// brings up the kit's local proxy. The kit reports its proxy state to the delegate
// asynchronously on the main queue, at start and whenever the state changes.

#include <cstdint>
#include <memory>
#include <string>

class ProtectionKitDelegate {
public:
    virtual ~ProtectionKitDelegate() = default;
    virtual void vellProxyEnable(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort,
                                 int32_t sourcePort, int32_t bypassPort) = 0;
};

class ProtectionKitConfiguration {
public:
    std::weak_ptr<ProtectionKitDelegate> delegate;
};

std::shared_ptr<ProtectionKitConfiguration> makeProtectionKitConfiguration();
void setProtectionKitDelegate(const std::shared_ptr<ProtectionKitConfiguration>& configuration,
                              std::weak_ptr<ProtectionKitDelegate> delegate);
bool startProtectionKit(const std::shared_ptr<ProtectionKitConfiguration>& configuration);

// ---- test controls ----
namespace protection_kit {
// How many times the kit was started, and the configuration of the last start.
int startCount();
std::shared_ptr<ProtectionKitConfiguration> startedConfiguration();
// Sends a proxy-state report to the started configuration's delegate on the main queue.
void report(bool enabled, int64_t reason, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
            int32_t bypassPort);
void reset();
}  // namespace protection_kit
