#pragma once
// SessionManager: keeps the latest proxy record of the protection kit, one URL session
// routed through the kit's local proxy while the proxy is on (vellSession), and hands each
// HTTP request of the engine either that session or the plain shared one. One instance for
// the process, never released. It is the delegate of the proxied session: server-trust
// challenges go through the certificate pin, redirects are not followed.
//
// Threads: reports arrive on the main thread; session requests come from the engine's worker
// threads; a proxied-host request waits on the user-interactive global queue and is handed its
// session on the main queue. The lock "VellProxyLock" guards the record and the store of a
// new proxied session; the reference to the proxied session is read and swapped under a lock
// of its own, held only for that (a plain-host request takes neither).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VellProxyInfo.h"
#include "VellSecurityPolicy.h"
#include "net/URLSession.h"

class SessionManager : public net::URLSessionDelegate, public std::enable_shared_from_this<SessionManager> {
public:
    using SessionHandler = std::function<void(std::shared_ptr<net::URLSession>)>;

    static SessionManager* sharedManager();

    // A proxy-state report of the kit (main thread).
    void vellProxyEnable(bool enabled, const std::string& proxyIp, int32_t proxyPort, int32_t sourcePort,
                         int32_t bypassPort);
    // Calls onFinish once with the session to use: at once on the calling thread for a plain
    // host; for a proxied host on the main queue, after waiting up to the timeout for a usable
    // proxied session.
    void checkForVellSessionWithTimeout(double timeout, bool isVellDomain, SessionHandler onFinish);
    bool isVellSessionAvailable();
    // A copy of the stored record, taken under the lock; none before the first report.
    std::optional<VellProxyInfo> proxyInfo();
    std::shared_ptr<net::URLSession> normalSession();
    void onVellXProxyChanged();

    // ---- the proxied session's delegate ----
    void didReceiveChallenge(net::URLSession& session, const net::URLAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override;
    void willPerformHTTPRedirection(net::URLSession& session, net::URLSessionTask& task,
                                    const net::HTTPURLResponse& response, const net::URLRequest& newRequest,
                                    RedirectCompletion completion) override;

    // The proxied session (null while there is none).
    std::shared_ptr<net::URLSession> vellSession() const;

    // At the end of the program, before the protection kit goes: every proxied session made
    // so far, the current one and those still finishing their tasks, cancels its tasks and
    // closes its connections (tunnels through the kit's proxy included). Waits for that at
    // most the seconds given; false when some session had not closed by then.
    bool closeSessionsForExit(double seconds);

    // ---- test controls ----
    // The pin used for the proxied session's challenges (null restores the built-in one).
    void setSecurityPolicyForTesting(std::shared_ptr<const VellSecurityPolicy> policy);
    // The waits of proxied-host requests measure and sleep on the main run loop's clock when it
    // is a manual clock (a sleeping wait then ends when a test moves that clock on); on wall
    // time otherwise.
    // Availability checks made by waits so far, and waits still running.
    uint64_t availabilityChecks() const { return checks_.load(); }
    int waitsRunning() const { return waitsRunning_.load(); }
    // Forgets the record, drops the proxied session (letting its tasks finish), restores the
    // built-in pin and zeroes the check count.
    void resetForTesting();

    SessionManager();

private:
    double pollNow() const;
    void pollSleepUntil(double until) const;

    std::mutex lock_;  // "VellProxyLock"
    std::optional<VellProxyInfo> proxyInfo_;
    std::shared_ptr<net::URLSession> exchangeVellSession(std::shared_ptr<net::URLSession> session);
    mutable std::mutex sessionRefMutex_;
    std::shared_ptr<net::URLSession> vellSession_;
    std::vector<std::weak_ptr<net::URLSession>> madeSessions_;  // under sessionRefMutex_
    std::shared_ptr<const VellSecurityPolicy> policy_;
    std::mutex policyMutex_;
    std::atomic<uint64_t> checks_{0};
    std::atomic<int> waitsRunning_{0};
};
