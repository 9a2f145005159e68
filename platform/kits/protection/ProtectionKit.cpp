#include "kits/protection/ProtectionKit.h"
#include "foundation/CallRecord.h"

#include <cstdlib>

#include <map>
#include <mutex>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "foundation/Trace.h"
#include "kits/protection/KitFolder.h"
#include "kits/protection/LocalProxy.h"

namespace protection {
namespace {

constexpr const char* kTracePrefix = "kit.protection: ";
constexpr const char* kCallMakeConfiguration = "make configuration";
constexpr const char* kCallSetDelegate = "set delegate";
constexpr const char* kCallStart = "start";
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr int kStartAttempts = 3;

struct Kit {
    std::mutex m;
    std::vector<std::string> calls;
    bool started = false;
    bool runsProxy = true;
    std::weak_ptr<ProtectionKitDelegate> delegate;
    std::unique_ptr<KitFolder> folder;
    std::unique_ptr<LocalProxy> tunnelProxy;  // the proxy port (HTTPS)
    std::unique_ptr<LocalProxy> bypassProxy;  // the bypass port (plain HTTP)
    // Every proxy this kit ran, by port, so a test can read a port's requests after a move.
    std::map<int, std::vector<std::string>> finishedLogs;
    // The state that reports carry. It describes the last start or stop and is not read back from
    // the processes.
    bool enabled = false;
    int32_t proxyPort = 0, sourcePort = 0, bypassPort = 0;
};

// Never destroyed, so the proxies' destructors do not run at program exit; the exit handler
// registered by LocalProxy::launch ends the processes instead.
Kit& kit() {
    static Kit* k = new Kit();
    return *k;
}

void record(const std::string& call) {
    fnd::recordCall(kit().calls, call);
    fnd::Trace::record(kTracePrefix + call);
}

// Copies the state now, not when the block runs, so a later stop or move cannot change a report
// already queued. The delegate stays weak until delivery; if it has gone by then, the report is
// dropped.
void report(int64_t reason) {
    Kit& k = kit();
    auto delegate = k.delegate;
    bool enabled = k.enabled;
    int32_t proxyPort = k.proxyPort, sourcePort = k.sourcePort, bypassPort = k.bypassPort;
    fnd::DispatchQueue::main()->async([=] {
        if (auto d = delegate.lock()) d->vellProxyEnable(enabled, reason, kLoopbackAddress, proxyPort, sourcePort, bypassPort);
    });
}

void keepLogs(std::unique_ptr<LocalProxy>& proxy) {
    if (!proxy) return;
    kit().finishedLogs[proxy->port()] = proxy->requestLines();
    proxy.reset();
}

// Both processes end before their logs are read, so lines written while stopping are kept too.
// Missing proxies are skipped, which lets this run at any time.
void stopProxies() {
    LocalProxy::stopAll({kit().tunnelProxy.get(), kit().bypassProxy.get()});
    keepLogs(kit().tunnelProxy);
    keepLogs(kit().bypassProxy);
}

// One try on newly chosen ports.
bool startProxiesOnce() {
    Kit& k = kit();
    int tunnel = LocalProxy::freePort(), bypass = LocalProxy::freePort();
    while (bypass == tunnel) bypass = LocalProxy::freePort();
    int source = LocalProxy::freePort();
    k.tunnelProxy = std::make_unique<LocalProxy>(k.folder->path(), tunnel);
    k.bypassProxy = std::make_unique<LocalProxy>(k.folder->path(), bypass, LocalProxy::Program::relay);
    bool launched = k.tunnelProxy->launch() && k.bypassProxy->launch();
    if (!launched || !k.tunnelProxy->awaitReady() || !k.bypassProxy->awaitReady()) {
        stopProxies();
        k.enabled = false;
        return false;
    }
    k.enabled = true;
    k.proxyPort = tunnel;
    k.bypassPort = bypass;
    k.sourcePort = source;
    return true;
}

// A port chosen free can be taken by another program before the proxy binds it; the proxies
// then start again on other ports, a few times at most.
bool startProxies() {
    Kit& k = kit();
    if (!k.folder) {
        // At an orderly exit the proxies end first, then their folder goes.
        static std::once_flag atExit;
        std::call_once(atExit, [] {
            std::atexit([] {
                LocalProxy::stopEverything();
                kit().folder.reset();
            });
        });
        k.folder = KitFolder::make();
        if (!k.folder) return false;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt)
        if (startProxiesOnce()) return true;
    return false;
}

}  // namespace

// ---- test controls ----

std::vector<std::string> ProtectionKitTesting::calls() { return kit().calls; }
bool ProtectionKitTesting::started() { return kit().started; }
std::shared_ptr<ProtectionKitDelegate> ProtectionKitTesting::delegate() { return kit().delegate.lock(); }
void ProtectionKitTesting::setRunsProxy(bool runs) { kit().runsProxy = runs; }

void ProtectionKitTesting::reportAgain() {
    if (kit().started) report(kReasonStarted);
}

// The ports keep their last values in this report, and started stays true, so only reset allows
// another startProtectionKit.
void ProtectionKitTesting::stop() {
    stopProxies();
    kit().enabled = false;
    report(kReasonStopped);
}

bool ProtectionKitTesting::moveToNewPorts() {
    stopProxies();
    bool ok = startProxies();
    report(ok ? kReasonPortsMoved : kReasonStartFailed);
    return ok;
}

// Leaves enabled and the ports as they were, so reportAgain still sends the state from before.
void ProtectionKitTesting::killProxy() { stopProxies(); }

std::string ProtectionKitTesting::proxyIp() { return kLoopbackAddress; }
int32_t ProtectionKitTesting::proxyPort() { return kit().proxyPort; }
int32_t ProtectionKitTesting::sourcePort() { return kit().sourcePort; }
int32_t ProtectionKitTesting::bypassPort() { return kit().bypassPort; }

std::vector<std::string> ProtectionKitTesting::received(int32_t port) {
    Kit& k = kit();
    // Running proxies come first, as their logs are still growing. After moveToNewPorts an old
    // port is found in finishedLogs instead.
    for (auto* p : {k.tunnelProxy.get(), k.bypassProxy.get()}) {
        if (p && p->port() == port) return p->requestLines();
    }
    auto it = k.finishedLogs.find(port);
    return it == k.finishedLogs.end() ? std::vector<std::string>{} : it->second;
}

void ProtectionKitTesting::reset() {
    Kit& k = kit();
    LocalProxy::stopAll({k.tunnelProxy.get(), k.bypassProxy.get()});
    k.tunnelProxy.reset();
    k.bypassProxy.reset();
    k.finishedLogs.clear();
    k.folder.reset();
    k.calls.clear();
    k.started = false;
    k.runsProxy = true;
    k.delegate.reset();
    k.enabled = false;
    k.proxyPort = k.sourcePort = k.bypassPort = 0;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "ProtectionKit", [] {
    ProtectionKitTesting::reset();
});

}  // namespace protection

using protection::kit;

std::shared_ptr<ProtectionKitConfiguration> makeProtectionKitConfiguration() {
    protection::record(protection::kCallMakeConfiguration);
    return std::make_shared<ProtectionKitConfiguration>();
}

void setProtectionKitDelegate(const std::shared_ptr<ProtectionKitConfiguration>& configuration,
                              std::weak_ptr<ProtectionKitDelegate> delegate) {
    protection::record(protection::kCallSetDelegate);
    // Only the configuration is changed; startProtectionKit copies the delegate from it, so
    // setting one after the start has no effect.
    if (configuration) configuration->delegate = std::move(delegate);
}

bool startProtectionKit(const std::shared_ptr<ProtectionKitConfiguration>& configuration) {
    protection::record(protection::kCallStart);
    auto& k = kit();
    if (!configuration || k.started) return false;
    // Set before the proxies are tried, so a failed start also counts and a second call returns
    // false.
    k.started = true;
    k.delegate = configuration->delegate;
    if (!k.runsProxy) return true;
    bool ok = protection::startProxies();
    protection::report(ok ? protection::kReasonStarted : protection::kReasonStartFailed);
    return ok;
}
