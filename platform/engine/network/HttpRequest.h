#pragma once
// One request of the engine's HTTP client: method, URL, header lines ("Name: value"), body
// (bytes), timeout and the callback that receives the response on the engine thread. Filled on
// the engine thread before it is sent; read by the client's worker afterwards. cancel() may be
// called from any thread at any time: the request then ends as soon as it can, with an error.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cc::network {

class HttpClient;
class HttpResponse;

class HttpRequest {
public:
    enum class Type { GET, POST, PUT, DELETE, HEAD, PATCH, UNKNOWN };
    using Callback = std::function<void(HttpClient* client, const std::shared_ptr<HttpResponse>& response)>;

    void setRequestType(Type type) { _type = type; }
    Type getRequestType() const { return _type; }
    // A method text of its own ("OPTIONS", "PROPFIND", ...); when set it is sent as given
    // instead of the type's name.
    void setMethod(const std::string& method) { _method = method; }
    const std::string& getMethod() const { return _method; }
    void setUrl(const std::string& url) { _url = url; }
    const std::string& getUrl() const { return _url; }
    void setRequestData(const std::string& data) { _data = data; }
    const std::string& getRequestData() const { return _data; }
    void setHeaders(const std::vector<std::string>& headers) { _headers = headers; }
    const std::vector<std::string>& getHeaders() const { return _headers; }
    void setTimeout(double seconds) { _timeout = seconds; }
    double getTimeout() const { return _timeout; }
    void setResponseCallback(Callback callback) { _callback = std::move(callback); }
    const Callback& getCallback() const { return _callback; }

    // Ends the request early (any thread). The handler set by the client stops its transfer;
    // set after the cancel, it runs at once.
    void cancel() {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(_cancelMutex);
            _cancelled = true;
            handler = _cancelHandler;
        }
        if (handler) handler();
    }
    bool isCancelled() const {
        std::lock_guard<std::mutex> lock(_cancelMutex);
        return _cancelled;
    }
    void setCancelHandler(std::function<void()> handler) {
        bool now = false;
        {
            std::lock_guard<std::mutex> lock(_cancelMutex);
            _cancelHandler = handler;
            now = _cancelled;
        }
        if (now && handler) handler();
    }

private:
    Type _type = Type::GET;
    std::string _url;
    std::string _data;
    std::vector<std::string> _headers;
    double _timeout = 60.0;
    Callback _callback;
    std::string _method;
    mutable std::mutex _cancelMutex;
    bool _cancelled = false;
    std::function<void()> _cancelHandler;
};

}  // namespace cc::network
