#pragma once
// One request of the engine's HTTP client: method, URL, header lines ("Name: value"), body,
// timeout and the callback that receives the response on the engine thread. Filled on the
// engine thread before it is sent; read by the client's worker afterwards.

#include <functional>
#include <memory>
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

private:
    Type _type = Type::GET;
    std::string _url;
    std::string _data;
    std::vector<std::string> _headers;
    double _timeout = 60.0;
    Callback _callback;
};

}  // namespace cc::network
