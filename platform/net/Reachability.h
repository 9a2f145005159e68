#pragma once
// Network reachability of one host name, in the shape of the platform's reachability sample:
// a watch made for a host name, the current status (not reachable, Wi-Fi, mobile network),
// and change reports that post kNetworkReachabilityChangedNotification on the default
// notification centre from the run loop of the thread that started them. The notification's
// object is the watched host name (notification objects are values here).
//
// The device's network is one process-wide state that a test (or the host) sets; every
// watch reads it. A change of it reports to every started watch. Watches are made, started
// and stopped on the main thread; the state may be set from any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace net {

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum NetworkStatus : int64_t { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // A watch of the host, or null when no reachability reference can be made for the name
    // (an empty name, or a refusal set by a test).
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);

    // Starts change reports on the calling thread's run loop; false when it cannot.
    bool startNotifier();
    void stopNotifier();
    // The status now; NotReachable when the flags cannot be read.
    NetworkStatus currentReachabilityStatus() const;

    const std::string& hostName() const { return hostName_; }
    bool isNotifierStarted() const;

    // ---- the device's network: test and host controls ----
    // Sets the status every watch reads; a change posts one report from every started watch
    // (through its run loop). The device starts not reachable.
    static void setNetworkStatus(NetworkStatus status);
    // Flags that cannot be read (status NotReachable whatever the network); a change reports too.
    static void setFlagsReadable(bool readable);
    // No reachability reference can be made for any host name from now on (or again can).
    static void setRefusesHostNames(bool refuses);
    // The device's network back to not reachable, readable, names accepted; watches are kept.
    static void resetNetwork();

    explicit Reachability(std::string hostName) : hostName_(std::move(hostName)) {}

private:
    std::string hostName_;
};

}  // namespace net
