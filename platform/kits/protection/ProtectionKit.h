#pragma once
// The network protection kit. Started once by the application delegate, it runs a local
// forward proxy on loopback (two listening ports: the proxy port for HTTPS tunnels, served by
// squid, and the bypass port for plain HTTP, served by the kit's own relay) and reports the
// proxy's state to its delegate, asynchronously on the main queue. The kit owns its proxy
// processes; the delegate is held weakly.
//
// The proxy forwards only to addresses in 127.0.0.0/8. Calls are for the main thread; the
// test controls may be called from the test's main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProtectionKitDelegate {
public:
    virtual ~ProtectionKitDelegate() = default;
    virtual void vellProxyEnable(bool enabled, int64_t reason, const std::string& proxyIp,
                                 int32_t proxyPort, int32_t sourcePort, int32_t bypassPort) = 0;
};

// The kit's configuration with its defaults; the delegate is set on it.
class ProtectionKitConfiguration {
public:
    std::weak_ptr<ProtectionKitDelegate> delegate;
};

std::shared_ptr<ProtectionKitConfiguration> makeProtectionKitConfiguration();
void setProtectionKitDelegate(const std::shared_ptr<ProtectionKitConfiguration>& configuration,
                              std::weak_ptr<ProtectionKitDelegate> delegate);
// Starts the local proxy and reports its state. False when the proxy could not be started
// (then a disabled state is reported) or the kit was already started.
bool startProtectionKit(const std::shared_ptr<ProtectionKitConfiguration>& configuration);

namespace protection {

// Reasons carried by the state reports.
constexpr int64_t kReasonStarted = 0;
constexpr int64_t kReasonStopped = 1;
constexpr int64_t kReasonPortsMoved = 2;
constexpr int64_t kReasonStartFailed = 3;

// ---- test controls ----
class ProtectionKitTesting {
public:
    // Recorded calls: "make configuration", "set delegate", "start" (also in fnd::Trace as
    // "kit.protection: <call>").
    static std::vector<std::string> calls();
    static bool started();
    // The delegate given to the started configuration (null when none or released).
    static std::shared_ptr<ProtectionKitDelegate> delegate();
    // When false, startProtectionKit only records and reports nothing, running no proxy
    // (for tests of the launch order). True by default.
    static void setRunsProxy(bool runs);
    // Makes the kit report its current state again (the same values).
    static void reportAgain();
    // Stops the proxy processes and reports the proxy off.
    static void stop();
    // Restarts the proxy on new ports and reports the new state.
    static bool moveToNewPorts();
    // Kills the proxy processes without a report (a proxy that dies).
    static void killProxy();
    static std::string proxyIp();
    static int32_t proxyPort();
    static int32_t sourcePort();
    static int32_t bypassPort();
    // Request lines the proxy received on a port ("CONNECT 127.0.0.2:443 HTTP/1.1",
    // "GET http://127.0.0.3:8080/a HTTP/1.1"), in order; empty for a port that is not the kit's.
    static std::vector<std::string> received(int32_t port);
    // Stops the proxy without a report and forgets every call, the delegate and the settings.
    static void reset();
};

}  // namespace protection
