#pragma once
// The proxy record: the state of the protection kit's local proxy as last reported (on or
// off, its address and its three ports). A plain value, copied on every read. Two records are
// equal only when all five fields are; a record without an address equals no record.

#include <cstdint>
#include <optional>
#include <string>

class VellProxyInfo {
public:
    bool enabled = false;
    std::optional<std::string> proxyIp;  // none in a new record
    int32_t proxyPort = 0;   // the port for HTTPS (tunnels)
    int32_t sourcePort = 0;  // kept and compared only
    int32_t bypassPort = 0;  // the port for plain HTTP

    // The record's own test, compared in this order: enabled, proxyIp, proxyPort, bypassPort, sourcePort.
    bool isEqualTo(const VellProxyInfo* other) const;
};
