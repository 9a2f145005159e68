#pragma once
// HTTP cookies and the app's shared cookie store (the platform's shared HTTP cookie
// storage). The store keeps cookies in the order they were set; a cookie with the name,
// domain and path of one already kept replaces it in place. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // a leading "." makes it a domain cookie (also for the domain's subdomains)
    std::string path = "/";
    bool secure = false;
    bool httpOnly = false;
    std::optional<double> expiresDate;  // seconds since 1970; none for a session cookie
    bool operator==(const HTTPCookie&) const = default;

    // Whether a request to the host would carry the cookie (RFC 6265 domain matching; letter
    // case ignored; a domain cookie never matches an IP address other than its own).
    bool domainMatches(const std::string& host) const;
};

class HTTPCookieStorage {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();

    std::vector<HTTPCookie> cookies() const;
    void setCookie(const HTTPCookie& cookie);
    void deleteCookie(const HTTPCookie& cookie);  // by name, domain and path
    void removeAllCookies();                       // also between tests

private:
    mutable std::mutex m_;
    std::vector<HTTPCookie> cookies_;
};

}  // namespace net
