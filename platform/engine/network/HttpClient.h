#pragma once
// The engine's HTTP client. sendImmediate starts the request at once on a worker of the
// engine's thread pool: the worker asks the domain checker and starts an HttpAsynConnection,
// then is free again, so neither a slow host nor a proxied host's wait for its session holds
// a worker. The connection's completion (on its session's queue) fills the response and queues
// the request's callback on the engine's scheduler, which runs it on the engine thread at its
// next update. A response body longer than the limit fails the request as a transport error.
// A data: URL is answered on the worker from the URL itself (status 200, its MIME type as the
// Content-Type, its decoded body), whatever the method; one that does not decode fails.
// One instance for the process.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"

class HttpAsynConnection;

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
    // The most body bytes a response may have (default 256 MiB; 0: no limit).
    void setMaxResponseBytes(size_t bytes) { _maxResponseBytes.store(bytes); }
    size_t getMaxResponseBytes() const { return _maxResponseBytes.load(); }
    static constexpr size_t kDefaultMaxResponseBytes = size_t{256} << 20;

    // ---- test controls ----
    // Requests sent and not yet delivered to the scheduler.
    int pendingCount() const { return _pending.load(); }

private:
    HttpClient() = default;
    void startRequest(const std::shared_ptr<HttpResponse>& response);
    void processResponse(const std::shared_ptr<HttpResponse>& response, HttpAsynConnection& connection);
    void answerDataURL(HttpResponse& response);
    void dispatchResponseCallback(const std::shared_ptr<HttpResponse>& response);

    mutable std::mutex _m;
    std::string _sslCaFilename;
    std::atomic<int> _pending{0};
    std::atomic<size_t> _maxResponseBytes{kDefaultMaxResponseBytes};
};

}  // namespace cc::network
