#pragma once
// Stand-ins for the pieces the application plays on the network road: a certificate pin with
// a digest of the test's choice, a domain checker that names the proxied hosts (and counts
// the questions), and a kit delegate that hands reports to the session manager.

#include <atomic>
#include <set>
#include <string>

#include "SessionManager.h"
#include "VellSecurityPolicy.h"
#include "cocos/network/HttpAsynConnection.h"
#include "kits/protection/ProtectionKit.h"

namespace lhtest {

class TestPin : public VellSecurityPolicy {
public:
    explicit TestPin(std::string pin) : pin_(std::move(pin)) {}
    std::string certifiacationSHA1() const override { return pin_; }

private:
    std::string pin_;
};

class HostChecker : public VellDelegate {
public:
    explicit HostChecker(std::set<std::string> hosts) : hosts_(std::move(hosts)) {}
    bool checkVellDomains(const std::string& host) override {
        asked++;
        return hosts_.count(host) != 0;
    }
    std::atomic<int> asked{0};

private:
    std::set<std::string> hosts_;
};

class ReportForwarder : public ProtectionKitDelegate {
public:
    void vellProxyEnable(bool enabled, int64_t, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                         int32_t bypassPort) override {
        SessionManager::sharedManager()->vellProxyEnable(enabled, proxyIp, proxyPort, sourcePort, bypassPort);
    }
};

}  // namespace lhtest
