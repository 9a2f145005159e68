#pragma once
// The response of one request of the engine's HTTP client: success, the response code (-1
// for a transport failure), the header text ("HTTP/1.1 <code> <status>" then one
// "Name: value" line per field), the body, the URL that answered (after redirects the plain
// session followed), and the error text with its code. Written by the client's worker, then
// read on the engine thread.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/network/HttpRequest.h"

namespace cc::network {

class HttpResponse {
public:
    explicit HttpResponse(std::shared_ptr<HttpRequest> request) : _request(std::move(request)) {}
    const std::shared_ptr<HttpRequest>& getHttpRequest() const { return _request; }

    bool isSucceed() const { return _succeed; }
    int64_t getResponseCode() const { return _responseCode; }
    const std::string& getResponseHeader() const { return _responseHeader; }
    const std::string& getResponseData() const { return _responseData; }
    const std::string& getErrorBuffer() const { return _errorBuffer; }
    // The transport error's code (NSURLErrorDomain), 0 when the request did not fail.
    int64_t getErrorCode() const { return _errorCode; }
    const std::string& getResponseURL() const { return _responseURL; }
    // Moves the body out (the response keeps an empty one).
    std::string takeResponseData() { return std::move(_responseData); }

    void setSucceed(bool v) { _succeed = v; }
    void setResponseCode(int64_t v) { _responseCode = v; }
    void setResponseHeader(std::string v) { _responseHeader = std::move(v); }
    void setResponseData(std::string v) { _responseData = std::move(v); }
    void setErrorBuffer(std::string v) { _errorBuffer = std::move(v); }
    void setErrorCode(int64_t v) { _errorCode = v; }
    void setResponseURL(std::string v) { _responseURL = std::move(v); }

private:
    std::shared_ptr<HttpRequest> _request;
    bool _succeed = false;
    int64_t _responseCode = 0;
    std::string _responseHeader;
    std::string _responseData;
    std::string _errorBuffer;
    int64_t _errorCode = 0;
    std::string _responseURL;
};

}  // namespace cc::network
