#pragma once
// The cookies in the store the web engine keeps apart from its pages. What a page sets reaches
// that store a little after the page has it, so the store is asked again until it holds at
// least `atLeast` cookies or ten seconds have passed; then what it last said is returned.

#include <chrono>
#include <vector>

#include "net/HTTPCookieStorage.h"
#include "webkit/WKWebView.h"

namespace lhtest {

// waitFor(done): runs the main run loop until done() is true, false when it never was.
template <class WaitFor>
std::vector<net::HTTPCookie> engineCookies(wk::WKWebView& view, size_t atLeast, WaitFor&& waitFor) {
    std::vector<net::HTTPCookie> cookies;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        bool done = false;
        view.getAllCookies([&](std::vector<net::HTTPCookie> c) {
            cookies = std::move(c);
            done = true;
        });
        if (!waitFor([&] { return done; })) break;
    } while (cookies.size() < atLeast && std::chrono::steady_clock::now() < deadline);
    return cookies;
}

}  // namespace lhtest
