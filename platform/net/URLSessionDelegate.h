#pragma once
// What a URL session asks its delegate: how to answer a server-trust challenge and whether
// to follow a redirect. The session calls its delegate on the session's own serial queue;
// each completion must be called once (it may be called from any thread).

#include <functional>
#include <memory>
#include <optional>

#include "net/URLRequest.h"
#include "security/SecTrust.h"

namespace net {

class URLSession;
class URLSessionTask;

enum class URLSessionAuthChallengeDisposition : int {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

constexpr const char* NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string authenticationMethod = NSURLAuthenticationMethodServerTrust;
    std::shared_ptr<const sec::SecTrust> serverTrust;  // null for other methods
};

struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
};

// A credential that accepts the server trust it was made for.
struct URLCredential {
    std::shared_ptr<const sec::SecTrust> trust;
    static URLCredential credentialForTrust(std::shared_ptr<const sec::SecTrust> trust) { return {std::move(trust)}; }
};

class URLSessionDelegate {
public:
    using ChallengeCompletion = std::function<void(URLSessionAuthChallengeDisposition, std::optional<URLCredential>)>;
    using RedirectCompletion = std::function<void(std::optional<URLRequest>)>;
    virtual ~URLSessionDelegate() = default;

    // Server trust of a TLS connection. Default: default handling (the ordinary evaluation).
    virtual void didReceiveChallenge(URLSession& session, const URLAuthenticationChallenge& challenge,
                                     ChallengeCompletion completion) {
        completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    // A 3xx answer with a new request. Answer the request to follow, or none to end the task
    // with the redirect response itself. Default: follow.
    virtual void willPerformHTTPRedirection(URLSession& session, URLSessionTask& task, const HTTPURLResponse& response,
                                            const URLRequest& newRequest, RedirectCompletion completion) {
        completion(newRequest);
    }
    // The session has become invalid after finishTasksAndInvalidate; the delegate is then released.
    virtual void didBecomeInvalid(URLSession& session) {}
};

}  // namespace net
