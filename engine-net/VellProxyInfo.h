#pragma once
// The protection kit's proxy as last reported: enabled flag, local proxy address and the
// three ports. A plain value, copied on every read. Equal only when all five fields are
// equal; a record without an address equals no record.

#include <cstdint>
#include <string>

struct VellProxyInfo {
    bool enabled = false;
    std::string proxyIp;  // empty: no address
    int32_t proxyPort = 0;
    int32_t sourcePort = 0;
    int32_t bypassPort = 0;

    bool operator==(const VellProxyInfo& o) const {
        if (proxyIp.empty() || o.proxyIp.empty()) return false;
        return enabled == o.enabled && proxyIp == o.proxyIp && proxyPort == o.proxyPort && sourcePort == o.sourcePort &&
               bypassPort == o.bypassPort;
    }
    bool operator!=(const VellProxyInfo& o) const { return !(*this == o); }
};
