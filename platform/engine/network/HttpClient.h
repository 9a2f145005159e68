#pragma once
// The engine's HTTP client. sendImmediate runs the request at once on a worker of the
// engine's thread pool: the worker performs it through an HttpAsynConnection, waits for the
// connection's finish flag by running its own run loop (asleep until the connection wakes
// it), fills the response and queues the request's callback on the engine's scheduler, which
// runs it on the engine thread at its next update. One instance for the process.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"

namespace cc {
class Scheduler;
}

namespace cc::network {

class HttpClient {
public:
    static HttpClient* getInstance();

    void sendImmediate(std::shared_ptr<HttpRequest> request);
    // The certificate-authority file handed to each connection (by name, less its extension).
    void setSSLVerification(const std::string& caFile);
    std::string getSSLVerification() const;

    // ---- test controls ----
    // Requests sent and not yet delivered to the scheduler.
    int pendingCount() const { return _pending.load(); }

private:
    HttpClient() = default;
    void processResponse(const std::shared_ptr<HttpResponse>& response);
    void dispatchResponseCallback(const std::shared_ptr<HttpResponse>& response);

    mutable std::mutex _m;
    std::string _sslCaFilename;
    std::atomic<int> _pending{0};
};

}  // namespace cc::network
