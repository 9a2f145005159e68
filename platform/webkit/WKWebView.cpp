#include "webkit/WKWebView.h"

#include "foundation/Log.h"

namespace wk {

struct WKWebView::Engine {};

std::shared_ptr<WKWebView> WKWebView::initWithFrame(ui::CGRect, const std::shared_ptr<WKWebViewConfiguration>&) {
    fnd::NSLog("WKWebView: the web engine is not built yet");
    return nullptr;
}
WKWebView::~WKWebView() = default;
std::shared_ptr<WKWebViewConfiguration> WKWebView::configuration() const { return configuration_; }
void WKWebView::setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> d) { navigationDelegate_ = std::move(d); }
std::shared_ptr<WKNavigationDelegate> WKWebView::navigationDelegate() const { return navigationDelegate_.lock(); }
void WKWebView::setUIDelegate(std::weak_ptr<WKUIDelegate> d) { uiDelegate_ = std::move(d); }
std::shared_ptr<WKUIDelegate> WKWebView::UIDelegate() const { return uiDelegate_.lock(); }
std::shared_ptr<WKNavigation> WKWebView::loadRequest(const net::URLRequest&) { return nullptr; }
std::shared_ptr<WKNavigation> WKWebView::loadHTMLStringBaseURL(const std::string&, const std::optional<std::string>&) { return nullptr; }
void WKWebView::stopLoading() {}
void WKWebView::evaluateJavaScript(const std::string&, JavaScriptCompletion) {}
std::optional<std::string> WKWebView::URL() const { return std::nullopt; }
std::string WKWebView::title() const { return ""; }
bool WKWebView::isLoading() const { return false; }
bool WKWebView::canGoBack() const { return false; }
void WKWebView::setAllowsBackForwardNavigationGestures(bool v) { allowsBackForwardNavigationGestures_ = v; }
void WKWebView::setOpaque(bool v) { opaque_ = v; }
void WKWebView::setBackgroundColor(WKColor c) { backgroundColor_ = c; }
void WKWebView::getAllCookies(std::function<void(std::vector<net::HTTPCookie>)> done) { if (done) done({}); }
void WKWebView::setFrame(ui::CGRect frame) { UIView::setFrame(frame); }
bool WKWebView::terminateWebContentProcessForTesting() { return false; }
std::vector<int> WKWebView::webContentProcessIdentifiersForTesting() { return {}; }
void WKWebView::setDisplayUnavailableForTesting(bool) {}
int WKWebView::liveWebViewsForTesting() { return 0; }
bool WKWebView::engineSettingForTesting(const std::string&) const { return false; }

}  // namespace wk
