#pragma once
// HttpAsynConnection: performs one request of the engine's HTTP client as a URL-session data
// task, on the session the session manager hands over for the request's host (the proxied
// session for a host the domain checker names, the plain shared session otherwise). The
// engine's worker thread calls startRequest, then waits until finish() is true and reads the
// response fields, which the task's completion fills (on the session's queue) before it sets
// finish last. Every field is read and written whole from any thread.
//
// Instead of waiting, a caller may give a completion handler: it runs once, on the session's
// queue, right after finish is set. cancel() ends a request early with a cancelled error, and
// a body limit ends a response that grows beyond it with an error, so a body is never
// buffered without bound.
//
// The domain checker is class-wide, set once at launch when the protection kit is started;
// it is the application delegate, which lives for the process.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/RunLoop.h"
#include "net/URLRequest.h"
#include "net/URLSession.h"

class VellDelegate {
public:
    virtual ~VellDelegate() = default;
    // Are requests to this host (possibly empty) routed through the protection kit's proxy?
    virtual bool checkVellDomains(const std::string& host) = 0;
};

class HttpAsynConnection : public std::enable_shared_from_this<HttpAsynConnection> {
public:
    // The domain checker for every later request.
    static void setVellDomain(std::shared_ptr<VellDelegate> checker);
    static std::shared_ptr<VellDelegate> vellDomain();

    // Begins the request and returns at once; the end is the moment finish() becomes true.
    // The calling thread's run loop is woken when it does.
    void startRequest(const net::URLRequest& request);
    // Runs once, on the session's queue, after finish() has become true. Set before startRequest.
    void setCompletionHandler(std::function<void()> handler);
    // Ends the request early (any thread): the task is cancelled, or never made when the
    // session has not been handed over yet. The request then finishes with connError set.
    void cancel();
    // The most body bytes the response may have (0: no limit). Set before startRequest.
    void setMaxResponseBytes(size_t bytes);

    // ---- fields ----
    void setSrcURL(const std::string& url);
    std::string srcURL() const;
    void setSslFile(const std::optional<std::string>& file);
    std::optional<std::string> sslFile() const;
    net::HeaderFields responseHeader() const;
    std::string responseData() const;
    // Moves the body out once the request has finished.
    std::string takeResponseData();
    // The URL that answered (after redirects the session followed); "" without a response.
    std::string responseURL() const;
    int64_t responseCode() const;
    std::string statusString() const;
    std::optional<net::NSError> responseError() const;
    std::optional<net::NSError> connError() const;
    // Read under the connection's lock: once it is true, the completion (which wakes the
    // waiting run loop under that lock) is over, so the waiting thread may end at once.
    bool finish() const;

    // ---- test controls ----
    // The session the request ran on (null until handed over).
    std::shared_ptr<net::URLSession> session() const;
    static void resetVellDomainForTesting();

private:
    void onSession(std::shared_ptr<net::URLSession> session, const net::URLRequest& request);
    void onComplete(std::string& data, const std::optional<net::HTTPURLResponse>& response,
                    const std::optional<net::NSError>& error);

    mutable std::mutex m_;
    std::string srcURL_;
    std::optional<std::string> sslFile_;
    net::HeaderFields responseHeader_;
    std::string responseData_;
    int64_t responseCode_ = 0;
    std::string statusString_;
    std::optional<net::NSError> responseError_;
    std::optional<net::NSError> connError_;
    std::shared_ptr<net::URLSession> session_;
    std::shared_ptr<net::URLSessionDataTask> task_;
    std::string responseURL_;
    fnd::RunLoop* waiter_ = nullptr;  // the run loop of the thread that started the request
    std::function<void()> completionHandler_;
    size_t maxResponseBytes_ = 0;
    bool cancelled_ = false;
    std::atomic<bool> finish_{false};
};
