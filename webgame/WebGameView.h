#pragma once
// WebGameView: the owner of the web view in which one web game of another provider runs
// inside the full-screen web game container. It makes and configures the web view, adds it
// to the container's view, loads the game (a URL or HTML text), reports the page's load
// status through its status block, hands the page's alert and prompt dialogs to its presenter
// block, keeps every page in the one web view, and turns navigations to the "game" and
// "wggame" schemes into page commands (share, game running).
//
// Main thread only: the web view calls the owner (its navigation and UI delegate) on the
// main thread, and every operation that touches the web view must be called there. The
// owner owns the web view; the container owns the owner. The container is held weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uikit/Geometry.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIView.h"
#include "webkit/WKWebView.h"

namespace ui { class UIViewController; }

// What the owner asks of the container it sits in. The container (the controller whose
// view the owner was given) implements it.
class WebGameViewParent {
public:
    virtual ~WebGameViewParent() = default;
    // The page says the game runs: stop the pending retry and close a shown dialog.
    virtual void cancelRetry() = 0;
};

class WebGameView : public wk::WKNavigationDelegate,
                    public wk::WKUIDelegate,
                    public std::enable_shared_from_this<WebGameView> {
public:
    // Load status: 0 a navigation finished, 3 a load failed, 4 the web content process ended.
    enum : int64_t { kStatusFinished = 0, kStatusFailed = 3, kStatusProcessEnded = 4 };
    using StatusBlock = std::function<void(int64_t status)>;
    using AlertBlock = std::function<void(std::shared_ptr<ui::UIAlertController>)>;

    // The owner of a web view on the view (added on top of its subviews, with the view's
    // frame), the share link kept for share requests, the container taken from the view's
    // controller (when it is a WebGameViewParent). Given no view: the bare owner.
    static std::shared_ptr<WebGameView> initWithViewWebUrl(const std::shared_ptr<ui::UIView>& view, const std::string& webUrl);

    // The web view, made on first use. None when no web view can be made here (no display):
    // each load then reports status 3 from the main queue, as a failed load would.
    std::shared_ptr<wk::WKWebView> mWebView();

    // The web view's frame, in the coordinates of the view it was added to.
    void setFrame(ui::CGRect frame);
    // A plain request for the URL text (no headers, default cache policy).
    void loadUrl(const std::string& url);
    // The HTML text, with no base URL.
    void loadHTMLString(const std::string& html);
    // Gives the page the app's cookies of the page's own host (see WebGameView.cpp); nothing
    // before the first finished navigation.
    void getCookie();
    // One "wggame" command text: command "&" argument.
    void dispatchGameCmd(const std::string& cmd);
    // The game has been left: the page ends for good. Loading stops and the page's web
    // content process is ended (a page busy in a script loop too); the end is not reported.
    // From then on the owner loads nothing, reports no status, runs no page command, opens no
    // window and answers the page's dialogs at once. Once only; later calls do nothing.
    void endPage();
    bool pageEnded() const { return pageEnded_; }

    void setBlock(StatusBlock block) { block_ = std::move(block); }
    const StatusBlock& block() const { return block_; }
    void setAlertBlock(AlertBlock block) { alertBlock_ = std::move(block); }
    const AlertBlock& alertBlock() const { return alertBlock_; }

    bool isFinsh() const { return isFinsh_; }
    const std::string& mWebUrl() const { return mWebUrl_; }
    std::shared_ptr<WebGameViewParent> parentController() const { return parentController_.lock(); }

    // ---- navigation delegate ----
    void decidePolicyForNavigationAction(wk::WKWebView& webView, const wk::WKNavigationAction& navigationAction,
                                         PolicyDecisionHandler decisionHandler) override;
    void didFinishNavigation(wk::WKWebView& webView, const std::shared_ptr<wk::WKNavigation>& navigation) override;
    void didFailNavigation(wk::WKWebView& webView, const std::shared_ptr<wk::WKNavigation>& navigation,
                           const net::NSError& error) override;
    void didFailProvisionalNavigation(wk::WKWebView& webView, const std::shared_ptr<wk::WKNavigation>& navigation,
                                      const net::NSError& error) override;
    void webViewWebContentProcessDidTerminate(wk::WKWebView& webView) override;

    // ---- UI delegate (the confirm panel is left to the web view's default: cancelled) ----
    std::shared_ptr<wk::WKWebView> createWebViewWithConfiguration(wk::WKWebView& webView,
                                                                  std::shared_ptr<wk::WKWebViewConfiguration> configuration,
                                                                  const wk::WKNavigationAction& navigationAction,
                                                                  const wk::WKWindowFeatures& windowFeatures) override;
    void runJavaScriptAlertPanelWithMessage(wk::WKWebView& webView, const std::string& message, const wk::WKFrameInfo& frame,
                                            std::function<void()> completionHandler) override;
    void runJavaScriptTextInputPanelWithPrompt(wk::WKWebView& webView, const std::string& prompt,
                                               const std::optional<std::string>& defaultText, const wk::WKFrameInfo& frame,
                                               std::function<void(std::optional<std::string>)> completionHandler) override;

    WebGameView() = default;

private:
    // The web view a load goes to; none, with a log line, once the page has ended or when there
    // is no web view (which also reports a failed load).
    std::shared_ptr<wk::WKWebView> webViewToLoad();
    void report(int64_t status);
    void reportLater(int64_t status);  // from the main queue, once the blocks are set
    void share(const std::string& title);
    // Hands the alert to the presenter block; false when it did not come on screen.
    bool present(const std::shared_ptr<ui::UIAlertController>& alert);

    bool isFinsh_ = false;
    bool pageEnded_ = false;
    std::string mWebUrl_;
    std::weak_ptr<WebGameViewParent> parentController_;
    std::shared_ptr<wk::WKWebView> mWebView_;
    bool webViewTried_ = false;
    std::weak_ptr<ui::UIView> hostView_;
    StatusBlock block_;
    AlertBlock alertBlock_;
};
