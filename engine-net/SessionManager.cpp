/*
 * Turns proxy reports into a proxied URL session and decides which session a request gets. A
 * report that differs from the stored record passes from vellProxyEnable to onVellXProxyChanged,
 * which retires the old session before it builds a new one with this manager as delegate. Waiting
 * requests poll for that session on a global queue and get their answer on the main queue. The
 * record is under lock_ and the session reference under sessionRefMutex_; where both are held,
 * lock_ is taken first.
 */
#include "SessionManager.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/TestReset.h"

namespace {
constexpr const char* kLogReport = "proxy enable [%d], changed [%d]";
constexpr const char* kLogChanged = "网络代理变化了~~~~~";
constexpr const char* kLogSessionSet = "设置了维尔请求session对象!!!!";
constexpr const char* kLogNoAddress = "proxy enabled without an address: no proxied session";
constexpr double kPollInterval = 0.1;
constexpr auto kManualClockRecheck = std::chrono::milliseconds(1);

// Is a report the same as the stored record? The record's own test, except that two records
// without an address (the kit reported none, or an empty one) are the same report when the
// other fields are: a repeated report is no change.
bool sameReport(const VellProxyInfo& report, const std::optional<VellProxyInfo>& stored) {
    if (report.isEqualTo(stored ? &*stored : nullptr)) return true;
    // Reached when the record's own test found a difference. With nothing stored, or an address on
    // either side, that verdict stands.
    if (!stored || report.proxyIp || stored->proxyIp) return false;
    return report.enabled == stored->enabled && report.proxyPort == stored->proxyPort &&
           report.bypassPort == stored->bypassPort && report.sourcePort == stored->sourcePort;
}
}  // namespace

SessionManager* SessionManager::sharedManager() {
    // The heap-held shared_ptr is never deleted, so the raw pointer stays valid during static
    // destruction, and shared_from_this has an owner to work with.
    static auto* instance = new std::shared_ptr<SessionManager>(std::make_shared<SessionManager>());
    return instance->get();
}

SessionManager::SessionManager() : policy_(std::make_shared<VellSecurityPolicy>()) {}

void SessionManager::vellProxyEnable(bool enabled, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                                     int32_t bypassPort) {
    VellProxyInfo info;
    info.enabled = enabled;
    // An empty address is stored as none, so later code only has to test whether proxyIp is
    // present.
    if (!proxyIp.empty()) info.proxyIp = proxyIp;
    info.proxyPort = proxyPort;
    info.sourcePort = sourcePort;
    info.bypassPort = bypassPort;

    bool changed = false;
    {
        // Compare and store form one step under the lock. The lock must be released before
        // onVellXProxyChanged, which takes this non-recursive mutex again through proxyInfo.
        std::lock_guard<std::mutex> lock(lock_);
        changed = !sameReport(info, proxyInfo_);
        if (changed) proxyInfo_ = info;
    }
    if (changed) onVellXProxyChanged();
    char line[64];
    std::snprintf(line, sizeof line, kLogReport, enabled ? 1 : 0, changed ? 1 : 0);
    fnd::NSLog(line);
}

void SessionManager::onVellXProxyChanged() {
    fnd::NSLog(kLogChanged);
    // The old session lets its running tasks end.
    if (auto old = exchangeVellSession(nullptr)) old->finishTasksAndInvalidate();

    // The old session is already gone here, so a disabled record or one without an address leaves
    // no proxied session at all.
    std::optional<VellProxyInfo> info = proxyInfo();
    if (!info || !info->enabled) return;
    if (!info->proxyIp) {
        // Without an address there is nothing to route through.
        fnd::NSLog(kLogNoAddress);
        return;
    }
    net::URLSessionConfiguration configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    // The two schemes share the address but not the port: with proxyPort 8001 and bypassPort 8002,
    // HTTPS goes to 8001 and plain HTTP to 8002. The sourcePort is not passed on.
    configuration.connectionProxyDictionary = fnd::Dictionary{
        {net::kCFNetworkProxiesHTTPSEnable, true},
        {net::kCFNetworkProxiesHTTPSProxy, *info->proxyIp},
        {net::kCFNetworkProxiesHTTPSPort, int64_t{info->proxyPort}},
        {net::kCFNetworkProxiesHTTPEnable, true},
        {net::kCFNetworkProxiesHTTPProxy, *info->proxyIp},
        {net::kCFNetworkProxiesHTTPPort, int64_t{info->bypassPort}},
    };
    auto session = net::URLSession::sessionWithConfiguration(configuration, shared_from_this());
    {
        std::lock_guard<std::mutex> lock(lock_);
        exchangeVellSession(std::move(session));
    }
    fnd::NSLog(kLogSessionSet);
}

std::shared_ptr<net::URLSession> SessionManager::vellSession() const {
    std::lock_guard<std::mutex> lock(sessionRefMutex_);
    return vellSession_;
}

// Stores the given session, or clears the reference on null, and returns the previous one, which
// the caller must invalidate if its tasks are to be wound up.
std::shared_ptr<net::URLSession> SessionManager::exchangeVellSession(std::shared_ptr<net::URLSession> session) {
    std::lock_guard<std::mutex> lock(sessionRefMutex_);
    if (session) {
        // Weak entries let a retired session die once its other owners release it; dropping
        // expired ones here keeps the list from growing with each proxy change.
        std::erase_if(madeSessions_, [](const std::weak_ptr<net::URLSession>& w) { return w.expired(); });
        madeSessions_.push_back(session);
    }
    vellSession_.swap(session);
    return session;
}

bool SessionManager::closeSessionsForExit(double seconds) {
    std::vector<std::shared_ptr<net::URLSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(sessionRefMutex_);
        for (const auto& w : madeSessions_)
            if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
    // All sessions are cancelled before the first wait, so they close side by side within one
    // shared deadline.
    for (const auto& s : sessions) s->invalidateAndCancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool closed = true;
    for (const auto& s : sessions) {
        // With 2 s in total, a first session that takes 1.5 s leaves 0.5 s for the next. Once the
        // time is used up, the rest are still asked, with a wait of 0.
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // The wait stands left of &&, so it still runs after an earlier session has failed to
        // close.
        closed = s->waitUntilClosed(left > 0 ? left : 0) && closed;
    }
    return closed;
}

std::optional<VellProxyInfo> SessionManager::proxyInfo() {
    std::lock_guard<std::mutex> lock(lock_);
    return proxyInfo_;
}

// The record and the session are read under separate locks, not as one snapshot, so a caller must
// fetch the session again and allow for null.
bool SessionManager::isVellSessionAvailable() {
    std::optional<VellProxyInfo> info = proxyInfo();
    return info && info->enabled && vellSession() != nullptr;
}

std::shared_ptr<net::URLSession> SessionManager::normalSession() {
    // Never destroyed: requests on other threads may ask for it while the program ends.
    static const auto* shared = new std::shared_ptr<net::URLSession>(net::URLSession::sharedSession());
    return *shared;
}

// Manual and steady clocks count from different origins, so only readings from the same clock may
// be compared.
double SessionManager::pollNow() const {
    auto clock = fnd::RunLoop::main().clock();
    if (clock->isManual()) return clock->now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// In the manual branch the 1e-9 tolerance absorbs floating-point rounding, so a clock moved
// exactly to the target ends the wait.
void SessionManager::pollSleepUntil(double until) const {
    auto clock = fnd::RunLoop::main().clock();
    if (!clock->isManual()) {
        double left = until - pollNow();
        if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
        return;
    }
    // On a test clock the sleep ends when the test has moved the clock on far enough.
    while (fnd::RunLoop::main().clock()->now() < until - 1e-9) std::this_thread::sleep_for(kManualClockRecheck);
}

void SessionManager::checkForVellSessionWithTimeout(double timeout, bool isVellDomain, SessionHandler onFinish) {
    if (!isVellDomain) {
        if (onFinish) onFinish(normalSession());
        return;
    }
    // Taken before queueing, so time spent waiting for a worker counts against the timeout.
    const double start = pollNow();
    waitsRunning_.fetch_add(1);
    auto self = shared_from_this();
    fnd::DispatchQueue::global(fnd::QoS::UserInteractive)->async([self, timeout, start, onFinish = std::move(onFinish)] {
        bool found = false;
        for (;;) {
            const double checkedAt = self->pollNow();
            // Tested before availability, so a timeout of 0 makes no check and yields the plain
            // session. With 0.25, checks fall at about 0, 0.1 and 0.2, and the loop ends near 0.3.
            if (checkedAt - start >= timeout) break;
            self->checks_.fetch_add(1);
            if (self->isVellSessionAvailable()) {
                found = true;
                break;
            }
            self->pollSleepUntil(checkedAt + kPollInterval);  // 0.1 s after this check
        }
        fnd::DispatchQueue::main()->async([self, found, onFinish] {
            // Counted down even without a handler, and before the handler runs, so a handler no
            // longer sees its own wait in the count.
            self->waitsRunning_.fetch_sub(1);
            if (!onFinish) return;
            // The session stored now: the one found may have been dropped in the meantime.
            std::shared_ptr<net::URLSession> session = found ? self->vellSession() : nullptr;
            onFinish(session ? session : self->normalSession());
        });
    });
}

void SessionManager::didReceiveChallenge(net::URLSession& session, const net::URLAuthenticationChallenge& challenge,
                                         ChallengeCompletion completion) {
    std::shared_ptr<const VellSecurityPolicy> policy;
    {
        // The copied pointer keeps the policy alive while shouldTrust runs outside the lock, even
        // if another is set meanwhile.
        std::lock_guard<std::mutex> lock(policyMutex_);
        policy = policy_;
    }
    const auto& trust = challenge.protectionSpace.serverTrust;
    if (policy->shouldTrust(trust)) {
        completion(net::URLSessionAuthChallengeDisposition::UseCredential, net::URLCredential::credentialForTrust(trust));
    } else {
        completion(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
}

void SessionManager::willPerformHTTPRedirection(net::URLSession& session, net::URLSessionTask& task,
                                                const net::HTTPURLResponse& response, const net::URLRequest& newRequest,
                                                RedirectCompletion completion) {
    completion(std::nullopt);
}

void SessionManager::setSecurityPolicyForTesting(std::shared_ptr<const VellSecurityPolicy> policy) {
    std::lock_guard<std::mutex> lock(policyMutex_);
    // policy_ is never null, which didReceiveChallenge relies on when it dereferences its copy.
    policy_ = policy ? std::move(policy) : std::make_shared<VellSecurityPolicy>();
}

void SessionManager::resetForTesting() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        proxyInfo_.reset();
    }
    if (auto old = exchangeVellSession(nullptr)) old->finishTasksAndInvalidate();
    setSecurityPolicyForTesting(nullptr);
    // waitsRunning_ is left alone: waits still pending will each subtract one, and zeroing it
    // would drive it negative.
    checks_.store(0);
}

// Initialising this constant registers the reset during static initialisation; the manager itself
// is looked up only when the reset runs.
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "SessionManager", [] {
    SessionManager::sharedManager()->resetForTesting();
});
