#pragma once
// Hands each engine HTTP request a URL session: the proxied session through the protection
// kit's local proxy, or the plain shared session. Keeps the last proxy record under its lock
// "VellProxyLock". One instance for the process; thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "VellProxyInfo.h"

class SessionManager {
public:
    static SessionManager* sharedManager();

    // A proxy-state report from the kit (main queue).
    void vellProxyEnable(bool enabled, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                         int32_t bypassPort);
    // A copy of the stored record; none before the first report.
    std::optional<VellProxyInfo> proxyInfo() const;

    // ---- test control ----
    void resetForTesting();

private:
    mutable std::mutex vellProxyLock_;
    std::optional<VellProxyInfo> info_;
};
