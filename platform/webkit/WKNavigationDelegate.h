#pragma once
// What a web view tells and asks its navigation delegate: the policy for each navigation of
// each frame, the steps of a main-frame load (start, server redirect, commit, finish or
// failure) and the end of the page's web content process. The web view calls its delegate
// on the main thread, from the main run loop's wait (where the engine's events arrive). A
// policy decision handler must be called once; it may be called later, from the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/URLRequest.h"

namespace wk {

class WKWebView;

// One load started by loadRequest / loadHTMLString or by the page; identity only.
class WKNavigation {
public:
    uint64_t identifier = 0;
};

// The frame a navigation targets or starts from.
struct WKFrameInfo {
    bool mainFrame = true;
    net::URLRequest request;  // the frame's current request, as far as the engine tells it
};

enum class WKNavigationType : int64_t {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1,
};

struct WKNavigationAction {
    net::URLRequest request;
    // None for a navigation that asks for a new window (a target=_blank link, window.open).
    std::optional<WKFrameInfo> targetFrame;
    WKNavigationType navigationType = WKNavigationType::Other;
};

enum class WKNavigationActionPolicy : int64_t { Cancel = 0, Allow = 1 };

// Error domain of the engine's own errors (policy interruptions and the like).
constexpr const char* WKErrorDomain = "WebKitErrorDomain";
enum WKErrorCode : int64_t {
    WebKitErrorCannotShowURL = 101,
    WebKitErrorFrameLoadInterruptedByPolicyChange = 102,
    WebKitErrorCannotUseRestrictedPort = 103,
};

class WKNavigationDelegate {
public:
    using PolicyDecisionHandler = std::function<void(WKNavigationActionPolicy)>;
    virtual ~WKNavigationDelegate() = default;

    // Every navigation of every frame, before it starts. Default: allow.
    virtual void decidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& navigationAction,
                                                 PolicyDecisionHandler decisionHandler) {
        decisionHandler(WKNavigationActionPolicy::Allow);
    }
    virtual void didStartProvisionalNavigation(WKWebView& webView, const std::shared_ptr<WKNavigation>& navigation) {}
    virtual void didReceiveServerRedirectForProvisionalNavigation(WKWebView& webView,
                                                                  const std::shared_ptr<WKNavigation>& navigation) {}
    virtual void didCommitNavigation(WKWebView& webView, const std::shared_ptr<WKNavigation>& navigation) {}
    virtual void didFinishNavigation(WKWebView& webView, const std::shared_ptr<WKNavigation>& navigation) {}
    // A load that failed after its commit.
    virtual void didFailNavigation(WKWebView& webView, const std::shared_ptr<WKNavigation>& navigation,
                                   const net::NSError& error) {}
    // A load that failed before its commit; a load another load replaced ends here with
    // NSURLErrorCancelled (-999).
    virtual void didFailProvisionalNavigation(WKWebView& webView, const std::shared_ptr<WKNavigation>& navigation,
                                              const net::NSError& error) {}
    // The page's web content process ended (crashed, killed or ended by the engine).
    virtual void webViewWebContentProcessDidTerminate(WKWebView& webView) {}
};

}  // namespace wk
