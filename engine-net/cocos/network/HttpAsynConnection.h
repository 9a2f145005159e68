#pragma once
// HttpAsynConnection: performs one request of the engine's HTTP client as a URL-session data
// task, on the session the session manager hands over for the request's host (the proxied
// session for a host the domain checker names, the plain shared session otherwise). The
// engine's worker thread calls startRequest, then waits until finish() is true and reads the
// response fields, which the task's completion fills (on the session's queue) before it sets
// finish last. Every field is read and written whole from any thread.
//
// The domain checker is class-wide, set once at launch when the protection kit is started;
// it is the application delegate, which lives for the process.

#include <atomic>
#include <cstdint>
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

    // ---- fields ----
    void setSrcURL(const std::string& url);
    std::string srcURL() const;
    void setSslFile(const std::optional<std::string>& file);
    std::optional<std::string> sslFile() const;
    net::HeaderFields responseHeader() const;
    std::string responseData() const;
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
    void onComplete(const std::string& data, const std::optional<net::HTTPURLResponse>& response,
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
    fnd::RunLoop* waiter_ = nullptr;  // the run loop of the thread that started the request
    std::atomic<bool> finish_{false};
};
