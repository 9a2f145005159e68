#pragma once
// What a web view asks its UI delegate: a new web view for a navigation that wants a new
// window, and the page's JavaScript panels (alert, confirm, prompt). Called on the main
// thread. Each panel's completion handler must be called exactly once; the page's script
// waits until it is. The defaults answer at once, as the engine does for a delegate that
// does not provide the panel: alert returns, confirm answers as cancelled, prompt as null.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webkit/WKNavigationDelegate.h"
#include "webkit/WKWebViewConfiguration.h"

namespace wk {

// What the page asked of the new window (window.open features); only what the engine says.
struct WKWindowFeatures {
    std::optional<double> x, y, width, height;
};

class WKUIDelegate {
public:
    virtual ~WKUIDelegate() = default;

    // Answer a web view to load the navigation in a new window, or none for no window.
    virtual std::shared_ptr<WKWebView> createWebViewWithConfiguration(WKWebView& webView,
                                                                      std::shared_ptr<WKWebViewConfiguration> configuration,
                                                                      const WKNavigationAction& navigationAction,
                                                                      const WKWindowFeatures& windowFeatures) {
        return nullptr;
    }
    virtual void runJavaScriptAlertPanelWithMessage(WKWebView& webView, const std::string& message, const WKFrameInfo& frame,
                                                    std::function<void()> completionHandler) {
        completionHandler();
    }
    virtual void runJavaScriptConfirmPanelWithMessage(WKWebView& webView, const std::string& message,
                                                      const WKFrameInfo& frame, std::function<void(bool)> completionHandler) {
        completionHandler(false);
    }
    // defaultText is none when the page gave no default.
    virtual void runJavaScriptTextInputPanelWithPrompt(WKWebView& webView, const std::string& prompt,
                                                       const std::optional<std::string>& defaultText,
                                                       const WKFrameInfo& frame,
                                                       std::function<void(std::optional<std::string>)> completionHandler) {
        completionHandler(std::nullopt);
    }
};

}  // namespace wk
