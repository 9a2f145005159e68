#pragma once
// The values a URL session works with: the request, the HTTP response and the error a task
// ends with. Plain values, copied freely between threads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace net {

enum class URLRequestCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalAndRemoteCacheData };

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;
    std::string httpBody;
    double timeoutInterval = 60.0;  // seconds
    URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;

    // Replaces (or adds) a header field; names compare without regard to letter case.
    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
};

// Header field names compare without regard to letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

struct HTTPURLResponse {
    std::string url;  // the URL that answered (after followed redirects)
    int64_t statusCode = 0;
    HeaderFields allHeaderFields;
    // The platform's text for a status code ("not found", "internal server error", ...).
    static std::string localizedStringForStatusCode(int64_t code);
};

// An error with a domain, a code and its description.
struct NSError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;
    bool operator==(const NSError&) const = default;
};

constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
// Codes of NSURLErrorDomain.
enum URLErrorCode : int64_t {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
    NSURLErrorCannotCreateFile = -3000,
};

// The host of a URL text as the network library reads it and connects to (an IPv6 address
// without its brackets; "" when it has none or cannot be parsed). An ordinary URL is read
// without the library (fnd::plainURLHost); only the other forms load it.
std::string hostOfURL(const std::string& url);

}  // namespace net
