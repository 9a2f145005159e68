/*
 * Carries a request from the caller through a pool worker to its callback on the engine thread.
 * sendImmediate wraps the request in a response and queues startRequest, which either answers a
 * data: URL on the spot or starts a connection whose completion handler fills the response. Both
 * routes end in dispatchResponseCallback, which hands the callback to the current engine's
 * scheduler or drops the response when there is no engine. The response is shared along the whole
 * path and keeps its request alive. The pending count rises once on sending and falls once at the
 * end of either outcome.
 */
#include "engine/network/HttpClient.h"

#include <cstdio>

#include "cocos/network/HttpAsynConnection.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/network/DataURL.h"
#include "engine/network/LegacyThreadPool.h"
#include "foundation/Log.h"

namespace cc::network {
namespace {
constexpr const char* kLogNoEngine = "HttpClient: no running engine, the response to %s is dropped";
constexpr const char* kStatusLine = "HTTP/1.1 %lld %s\n";
constexpr const char* kLogBadDataURL = "HttpClient: the data: URL does not decode; the request fails";
constexpr const char* kBadDataURLText = "bad URL";

const char* methodName(HttpRequest::Type type) {
    switch (type) {
        case HttpRequest::Type::GET: return "GET";
        case HttpRequest::Type::POST: return "POST";
        case HttpRequest::Type::PUT: return "PUT";
        case HttpRequest::Type::DELETE: return "DELETE";
        case HttpRequest::Type::HEAD: return "HEAD";
        case HttpRequest::Type::PATCH: return "PATCH";
        // UNKNOWN is sent as GET.
        default: return "GET";
    }
}

// "dir/cacert.pem" -> "cacert"
std::string nameLessExtension(const std::string& file) {
    size_t slash = file.find_last_of('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The dot is looked for after the folders are cut off, so one in a folder name does not count.
    // Only the last extension goes: "a.b.pem" gives "a.b".
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
}  // namespace

HttpClient* HttpClient::getInstance() {
    // The instance is never deleted, so the bare this held by queued tasks and handlers stays
    // valid for the life of the process.
    static auto* client = new HttpClient();
    return client;
}

void HttpClient::setSSLVerification(const std::string& caFile) {
    std::lock_guard<std::mutex> lock(_m);
    _sslCaFilename = caFile;
}

// Returns a copy made under the lock, because workers read the name while another thread may be
// replacing it.
std::string HttpClient::getSSLVerification() const {
    std::lock_guard<std::mutex> lock(_m);
    return _sslCaFilename;
}

void HttpClient::sendImmediate(std::shared_ptr<HttpRequest> request) {
    if (!request) return;
    // The first request loads the network library beside the main thread; the transfer
    // waits for it, the main thread does not.
    net::URLSession::prepareNetworkLibraryInBackground();
    auto response = std::make_shared<HttpResponse>(std::move(request));
    // Counted before the task is queued, so a worker that finishes at once cannot take the count
    // below zero.
    _pending.fetch_add(1);
    LegacyThreadPool::getDefaultThreadPool()->pushTask([this, response](int) { startRequest(response); });
}

void HttpClient::startRequest(const std::shared_ptr<HttpResponse>& response) {
    const HttpRequest& request = *response->getHttpRequest();
    if (isDataURL(request.getUrl())) {
        answerDataURL(*response);
        dispatchResponseCallback(response);
        return;
    }
    auto connection = std::make_shared<HttpAsynConnection>();
    connection->setSrcURL(request.getUrl());
    connection->setSslFile(std::nullopt);
    // The setting is read when the worker starts the request, so a change made after sendImmediate
    // can still apply to a request waiting in the pool.
    std::string ca = getSSLVerification();
    if (!ca.empty()) connection->setSslFile(nameLessExtension(ca));

    net::URLRequest urlRequest;
    urlRequest.url = request.getUrl();
    // A method text set on the request wins over its type.
    urlRequest.httpMethod = request.getMethod().empty() ? methodName(request.getRequestType()) : request.getMethod();
    for (const std::string& line : request.getHeaders()) {
        size_t colon = line.find(':');
        // A header line without a colon is skipped. Only the first colon splits, so "Host: a:80"
        // gives the name "Host" and the value "a:80".
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // Leading spaces are dropped. A value that is blank throughout finds no start and becomes
        // an empty string, since substr would throw on npos.
        size_t start = value.find_first_not_of(' ');
        urlRequest.allHTTPHeaderFields.emplace_back(line.substr(0, colon),
                                                    start == std::string::npos ? std::string() : value.substr(start));
    }
    const std::string& method = urlRequest.httpMethod;
    // The check uses the resolved method text; data set on a GET or DELETE request is not sent.
    if ((method == "POST" || method == "PUT" || method == "PATCH") && !request.getRequestData().empty())
        urlRequest.httpBody = request.getRequestData();
    urlRequest.timeoutInterval = request.getTimeout();
    urlRequest.cachePolicy = net::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;

    connection->setMaxResponseBytes(getMaxResponseBytes());
    // The connection keeps its handler until it has run; the handler keeps the connection.
    connection->setCompletionHandler([this, response, c = std::weak_ptr<HttpAsynConnection>(connection)] {
        // The weak reference avoids a cycle between the connection and its own handler. Should the
        // connection be gone, the response keeps its initial failed state and is still dispatched,
        // so the pending count is settled.
        auto connection = c.lock();
        if (connection) processResponse(response, *connection);
        response->getHttpRequest()->setCancelHandler(nullptr);
        dispatchResponseCallback(response);
    });
    // Installed before the connection starts. If the request was cancelled while it waited in the
    // pool, setCancelHandler runs this at once and the connection is cancelled ahead of its start.
    response->getHttpRequest()->setCancelHandler([c = std::weak_ptr<HttpAsynConnection>(connection)] {
        if (auto connection = c.lock()) connection->cancel();
    });
    connection->startRequest(urlRequest);
}

void HttpClient::answerDataURL(HttpResponse& response) {
    const HttpRequest& request = *response.getHttpRequest();
    std::optional<DataURL> data = DataURL::parse(request.getUrl());
    // Fails in the same shape as a transport error: no success, response code -1, and an error
    // code and text.
    if (!data) {
        fnd::NSLog(kLogBadDataURL);
        response.setSucceed(false);
        response.setResponseCode(-1);
        response.setErrorCode(net::NSURLErrorBadURL);
        response.setErrorBuffer(kBadDataURLText);
        return;
    }
    // Any method is answered alike; a HEAD request's answer has no body.
    std::string method = request.getMethod().empty() ? methodName(request.getRequestType()) : request.getMethod();
    response.setSucceed(true);
    response.setResponseCode(200);
    response.setResponseURL(request.getUrl());
    response.setResponseHeader("HTTP/1.1 200 OK\nContent-Type: " + data->mimeType.serialize());
    if (method != "HEAD") response.setResponseData(std::move(data->body));
}

void HttpClient::processResponse(const std::shared_ptr<HttpResponse>& response, HttpAsynConnection& connection) {
    // A connection error means there is no usable answer, so no header or body is copied.
    if (auto error = connection.connError()) {
        response->setSucceed(false);
        response->setResponseCode(-1);
        response->setErrorCode(error->code);
        response->setErrorBuffer(error->localizedDescription);
        return;
    }
    // Success means that an answer arrived, whatever its status code. A responseError adds only
    // its text and leaves the success flag and error code alone.
    response->setSucceed(true);
    response->setResponseCode(connection.responseCode());
    response->setResponseURL(connection.responseURL());
    if (auto error = connection.responseError()) response->setErrorBuffer(error->localizedDescription);
    char statusLine[256];
    std::snprintf(statusLine, sizeof statusLine, kStatusLine, static_cast<long long>(connection.responseCode()),
                  connection.statusString().c_str());
    std::string header = statusLine;
    for (const auto& [name, value] : connection.responseHeader()) header += name + ": " + value + "\n";
    // The last line break is removed, so the header text ends without one, as it does for a data:
    // URL.
    if (!header.empty() && header.back() == '\n') header.pop_back();
    response->setResponseHeader(std::move(header));
    response->setResponseData(connection.takeResponseData());
}

void HttpClient::dispatchResponseCallback(const std::shared_ptr<HttpResponse>& response) {
    auto app = ApplicationManager::getInstance()->getCurrentApp();
    // The local shared pointer keeps the scheduler alive through the call below. A missing
    // application, engine or scheduler all lead to the drop.
    std::shared_ptr<Scheduler> scheduler = app && app->getEngine() ? app->getEngine()->getScheduler() : nullptr;
    if (!scheduler) {
        char line[512];
        std::snprintf(line, sizeof line, kLogNoEngine, response->getHttpRequest()->getUrl().c_str());
        fnd::NSLog(line);
        // The callback will not run on this path, so the count is settled here instead.
        _pending.fetch_sub(1);
        return;
    }
    scheduler->performInEngineThread([this, response] {
        // Lowered on the engine thread just before the callback, so a callback that reads
        // pendingCount no longer finds its own request in it.
        _pending.fetch_sub(1);
        const auto& callback = response->getHttpRequest()->getCallback();
        if (callback) callback(this, response);
    });
}

}  // namespace cc::network
