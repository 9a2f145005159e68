#include "SessionManager.h"

SessionManager* SessionManager::sharedManager() {
    static SessionManager* m = new SessionManager();
    return m;
}

void SessionManager::vellProxyEnable(bool enabled, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                                     int32_t bypassPort) {
    VellProxyInfo info{enabled, proxyIp, proxyPort, sourcePort, bypassPort};
    std::lock_guard<std::mutex> lock(vellProxyLock_);
    if (info_ && *info_ == info) return;
    info_ = info;
}

std::optional<VellProxyInfo> SessionManager::proxyInfo() const {
    std::lock_guard<std::mutex> lock(vellProxyLock_);
    return info_;
}

void SessionManager::resetForTesting() {
    std::lock_guard<std::mutex> lock(vellProxyLock_);
    info_.reset();
}
