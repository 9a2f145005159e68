#pragma once
// The cellular radio's network information: the radio access technology of the current
// cellular connection, one of the technology constants below, another one, or none. The
// technology is one process-wide state of the device that a test (or the host) sets; every
// network-info object reads it. Any thread.

#include <optional>
#include <string>

namespace net {

inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CTRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* CTRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* CTRadioAccessTechnologyNRNSA = "CTRadioAccessTechnologyNRNSA";
inline constexpr const char* CTRadioAccessTechnologyNR = "CTRadioAccessTechnologyNR";

class CTTelephonyNetworkInfo {
public:
    // The technology now; none without a cellular connection.
    std::optional<std::string> currentRadioAccessTechnology() const;

    // ---- the device's radio: test and host control (none at start) ----
    static void setCurrentRadioAccessTechnology(std::optional<std::string> technology);
};

}  // namespace net
