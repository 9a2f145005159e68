/*
 * Decides whether a cookie's domain covers a host, and keeps the shared cookies in a vector behind
 * a mutex. Setting and deleting find a cookie through the same key comparison, and readers get a
 * copy of the list.
 */
#include "net/HTTPCookieStorage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "foundation/Ascii.h"

namespace net {

namespace {
using fnd::ascii::lower;
bool isIPAddress(const std::string& host) {
    unsigned char buf[16];
    // inet_pton takes no brackets, so "[::1]" is tested as "::1".
    std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    return inet_pton(AF_INET, bare.c_str(), buf) == 1 || inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}
bool sameKey(const HTTPCookie& a, const HTTPCookie& b) {
    // The leading dot counts: ".a.com" and "a.com" are different cookies.
    return a.name == b.name && lower(a.domain) == lower(b.domain) && a.path == b.path;
}
}  // namespace

bool HTTPCookie::domainMatches(const std::string& host) const {
    if (host.empty() || domain.empty()) return false;
    std::string h = lower(host);
    std::string d = lower(domain);
    bool domainCookie = d.front() == '.';
    if (domainCookie) d.erase(0, 1);
    if (d.empty()) return false;
    if (h == d) return true;
    // Without the address test, ".3.4" would match the host 1.2.3.4.
    if (!domainCookie || isIPAddress(h)) return false;
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
    static HTTPCookieStorage* storage = new HTTPCookieStorage;  // lives for the process
    return *storage;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    std::lock_guard<std::mutex> lock(m_);
    return cookies_;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& kept : cookies_) {
        if (sameKey(kept, cookie)) {
            kept = cookie;
            return;
        }
    }
    cookies_.push_back(cookie);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard<std::mutex> lock(m_);
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), [&](const HTTPCookie& c) { return sameKey(c, cookie); }),
                   cookies_.end());
}

void HTTPCookieStorage::removeAllCookies() {
    std::lock_guard<std::mutex> lock(m_);
    cookies_.clear();
}

}  // namespace net
