/*
 * Runs one game page in a web view made on first use and carries messages between the page and
 * native code. Loads enter through loadUrl or loadHTMLString, and their outcome goes as a status
 * number through report to block_. The page calls native code by navigating to a game or wggame
 * URL: the navigation policy cancels that navigation and turns it into a share or a command. Its
 * JavaScript dialogs become native alerts that alertBlock_ puts on screen. Once endPage sets
 * pageEnded_, loads, reports and commands do nothing, and new dialogs are answered at once.
 */
#include "webgame/WebGameView.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <ctime>

#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/URL.h"
#include "net/HTTPCookieStorage.h"
#include "net/URLRequest.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIViewController.h"

namespace {
// The schemes choose the branch and the prefixes are then cut from the decoded text, so each pair
// must change together. kSharePrefix also occurs inside kCommandPrefix: cutting it from a command
// URL would leave a stray "wg" in front.
constexpr const char* kShareScheme = "game";
constexpr const char* kCommandScheme = "wggame";
constexpr const char* kSharePrefix = "game://";
constexpr const char* kCommandPrefix = "wggame://";
constexpr const char* kShareCommand = "share";
constexpr const char* kClipboardCommand = "clipboard";
constexpr const char* kGameRunsCommand = "gamesuc";

constexpr const char* kAlertTitle = "提示";
constexpr const char* kAlertButton = "确认";
constexpr const char* kPromptButton = "完成";

constexpr const char* kBadEscapeLog = "WebGameView: the page command URL is not valid percent-encoding; nothing runs: ";
constexpr const char* kBadURLLog = "WebGameView loadUrl: not a URL: ";
constexpr const char* kNoWebViewLog = "WebGameView: no web view; the load is reported as failed";
constexpr const char* kNoHostLog = "WebGameView getCookie: the page has no host; no cookies are given";
constexpr const char* kPanelNotShownLog = "WebGameView: the page's dialog could not be shown; answered at once";
constexpr const char* kEndedLoadLog = "WebGameView: the game has been left; nothing loads";
constexpr const char* kRefusedWindowLog = "WebGameView: a new window the page could not open itself is refused: ";
constexpr size_t kLoggedUrlChars = 256;

// The page functions of the cookie copy: setCookie(name, value, days), getCookie(name) and
// delCookie(name).
constexpr const char* kCookieFunctions =
    "function setCookie(name, value, expires) {"
    " var exp = new Date();"
    " exp.setTime(exp.getTime() + expires * 24 * 60 * 60 * 1000);"
    " document.cookie = name + '=' + value + ';expires=' + exp.toUTCString() + ';path=/';"
    "}\n"
    "function getCookie(name) {"
    " var arr = document.cookie.match(new RegExp('(^| )' + name + '=([^;]*)(;|$)'));"
    " if (arr != null) return unescape(arr[2]);"
    " return null;"
    "}\n"
    "function delCookie(name) {"
    " var exp = new Date();"
    " exp.setTime(exp.getTime() - 1);"
    " var cval = getCookie(name);"
    " if (cval != null) document.cookie = name + '=' + cval + ';expires=' + exp.toUTCString();"
    "}\n";

// Schemes a page may not open at the top level by itself: the device's own files, the
// engine's built-in resources, and documents made from data: URLs (the engine refuses a
// page's own navigation to each). A new window asking for one is not loaded from here, where
// the page's limits do not apply.
bool pageCannotOpenItself(const std::string& scheme) {
    // Lowercased here so that "File" and "file" are treated alike.
    const std::string lower = fnd::ascii::lower(scheme);
    return lower == "file" || lower == "resource" || lower == "data";
}

// Keeps a log line short, since a data: URL can carry a whole document. Counts bytes: a 300-byte
// text gives its first 256, then "... (44 more bytes)".
std::string shortened(const std::string& text) {
    if (text.size() <= kLoggedUrlChars) return text;
    return text.substr(0, kLoggedUrlChars) + "... (" + std::to_string(text.size() - kLoggedUrlChars) + " more bytes)";
}

// Cuts the piece wherever it occurs, not just at the front. The piece must not be empty: an empty
// one is found at the same place again and the loop would not end.
void removeAll(std::string& text, const std::string& piece) {
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// Empty parts are kept and there is at least one part: "a&" gives "a" and "", and an empty text
// gives one empty part.
std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A completion called at most once, whichever road reaches it first.
template <typename... A>
std::function<void(A...)> once(std::function<void(A...)> fn) {
    // Held by a shared pointer because copies of the returned function must share one state: the
    // alert's button and the fallback each hold a copy, and a call through one has to disarm the
    // other.
    auto pending = std::make_shared<std::function<void(A...)>>(std::move(fn));
    return [pending](A... args) {
        if (!*pending) return;
        // Moved out and cleared before the call, so a completion that comes back here finds
        // nothing left to run.
        auto call = std::move(*pending);
        *pending = nullptr;
        call(args...);
    };
}
}  // namespace

// Without a view the result is an owner with no web view, address or parent set. It has to be made
// by make_shared, because building the web view calls shared_from_this.
std::shared_ptr<WebGameView> WebGameView::initWithViewWebUrl(const std::shared_ptr<ui::UIView>& view, const std::string& webUrl) {
    auto owner = std::make_shared<WebGameView>();
    if (!view) return owner;
    owner->isFinsh_ = false;
    owner->setFrame(view->frame());
    if (auto webView = owner->mWebView()) view->addSubview(webView);
    owner->mWebUrl_ = webUrl;
    // Stays null when the view's controller does not implement WebGameViewParent; the game-runs
    // command then has no one to tell.
    owner->parentController_ = std::dynamic_pointer_cast<WebGameViewParent>(view->nextResponderController());
    return owner;
}

std::shared_ptr<wk::WKWebView> WebGameView::mWebView() {
    if (mWebView_ || webViewTried_) return mWebView_;
    // Set before the attempt, so creation is tried only once; after a failure later calls return
    // null.
    webViewTried_ = true;
    auto configuration = std::make_shared<wk::WKWebViewConfiguration>();
    auto preferences = std::make_shared<wk::WKPreferences>();
    preferences->setJavaScriptCanOpenWindowsAutomatically(false);
    configuration->setPreferences(preferences);
    configuration->setAllowsInlineMediaPlayback(true);
    // No media type waits for a tap, so the game's sound and video may start by themselves.
    configuration->setMediaTypesRequiringUserActionForPlayback(wk::WKAudiovisualMediaTypeNone);
    configuration->setAllowsPictureInPictureMediaPlayback(false);
    auto webView = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 10, 10), configuration);
    if (!webView) return nullptr;
    webView->setUIDelegate(std::static_pointer_cast<wk::WKUIDelegate>(shared_from_this()));
    webView->setNavigationDelegate(std::static_pointer_cast<wk::WKNavigationDelegate>(shared_from_this()));
    // With the clear background below, this lets whatever lies behind show through where the page
    // paints nothing.
    webView->setOpaque(false);
    webView->setBackgroundColor(wk::WKColor::clearColor());
    webView->setAllowsBackForwardNavigationGestures(false);
    // Keeps the scroll view from adding safe-area insets, so the page gets the full frame.
    webView->scrollView().contentInsetAdjustmentBehavior = wk::UIScrollViewContentInsetAdjustmentBehavior::Never;
    mWebView_ = webView;
    return mWebView_;
}

void WebGameView::setFrame(ui::CGRect frame) {
    if (auto webView = mWebView()) webView->setFrame(frame);
}

// Reports on a later turn of the main run loop, so a load call returns before block_ hears of its
// failure. The weak pointer means a waiting report does not keep the object alive.
void WebGameView::reportLater(int64_t status) {
    std::weak_ptr<WebGameView> weak = weak_from_this();
    fnd::RunLoop::main().post([weak, status] {
        if (auto self = weak.lock()) self->report(status);
    });
}

void WebGameView::endPage() {
    if (pageEnded_) return;
    // Set before the page is stopped, so callbacks caused by the stop or by the ended process are
    // dropped in report.
    pageEnded_ = true;
    // Reads the member, not the accessor, which would create a web view just to end it.
    if (!mWebView_) return;
    mWebView_->stopLoading();
    mWebView_->terminateWebContentProcess();
}

// The two null results differ: an ended page is only logged, while a missing web view is also
// reported as failed. Callers just return.
std::shared_ptr<wk::WKWebView> WebGameView::webViewToLoad() {
    if (pageEnded_) {
        fnd::NSLog(kEndedLoadLog);
        return nullptr;
    }
    auto webView = mWebView();
    if (!webView) {
        fnd::NSLog(kNoWebViewLog);
        reportLater(kStatusFailed);
    }
    return webView;
}

void WebGameView::loadUrl(const std::string& url) {
    auto webView = webViewToLoad();
    if (!webView) return;
    if (!fnd::URL::URLWithString(url)) {
        fnd::NSLog(kBadURLLog + url);
        reportLater(kStatusFailed);
        return;
    }
    net::URLRequest request;
    request.url = url;
    webView->loadRequest(request);
}

void WebGameView::loadHTMLString(const std::string& html) {
    auto webView = webViewToLoad();
    if (!webView) return;
    // With no base URL, relative links in the html have nothing to resolve against.
    webView->loadHTMLStringBaseURL(html, std::nullopt);
}

// Copies cookies from the native store into the page by running a script there; nothing is
// returned. Does nothing until a first load has finished.
void WebGameView::getCookie() {
    if (!isFinsh_ || pageEnded_) return;
    auto webView = mWebView();
    if (!webView) return;
    std::string page = webView->URL().value_or("");
    std::string host = net::hostOfURL(page);
    if (host.empty()) {
        fnd::NSLog(kNoHostLog);
        return;
    }
    auto pageUrl = fnd::URL::URLWithString(page);
    bool secureChannel = pageUrl && pageUrl->scheme() == "https";
    double now = static_cast<double>(std::time(nullptr));
    std::string script = kCookieFunctions;
    for (const auto& cookie : net::HTTPCookieStorage::sharedHTTPCookieStorage().cookies()) {
        // Only what the page's own host would be sent, and nothing kept from page script.
        if (cookie.httpOnly || !cookie.domainMatches(host)) continue;
        if (cookie.secure && !secureChannel) continue;
        // A cookie without an expiry date passes; one expiring exactly now does not.
        if (cookie.expiresDate && *cookie.expiresDate <= now) continue;
        // Name and value go in as quoted script literals, so a quote inside them cannot break the
        // script. The 1 is a lifetime in days: the page's copy lasts 24 hours whatever the
        // original's expiry.
        script += "setCookie(" + script::quoted(cookie.name) + "," + script::quoted(cookie.value) + ",1);\n";
    }
    webView->evaluateJavaScript(script, nullptr);
}

void WebGameView::dispatchGameCmd(const std::string& cmd) {
    if (pageEnded_) return;
    std::vector<std::string> parts = splitAll(cmd, '&');
    // At least one '&' is needed: "share&Hello" shares "Hello", while a bare "share" is dropped.
    // Parts after the second are ignored.
    if (parts.size() < 2) return;
    const std::string& command = parts[0];
    const std::string& argument = parts[1];
    if (command == kShareCommand) {
        share(argument);
    } else if (command == kClipboardCommand) {
        // accepted and ignored
    } else if (command == kGameRunsCommand) {
        if (auto parent = parentController_.lock()) parent->cancelRetry();
    }
}

void WebGameView::share(const std::string& title) {
    nlohmann::ordered_json request;
    request["title"] = title;
    // The address given at creation, not the one the page has since moved to.
    request["content"] = mWebUrl_;
    request["path"] = "";
    // The title comes from percent-decoded text and may hold invalid UTF-8. The replace handler
    // substitutes such bytes, where the default one would throw.
    PlatformUtils::clickShare(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void WebGameView::report(int64_t status) {
    if (pageEnded_) return;  // a page that has been ended has nothing more to tell
    // block_ may release the last owner, so the object is held until the call returns. The block
    // is copied for the same reason: it may be replaced while it runs.
    auto keep = shared_from_this();
    if (auto blockCopy = block_) blockCopy(status);
}

// ---- navigation delegate ----

void WebGameView::decidePolicyForNavigationAction(wk::WKWebView& webView, const wk::WKNavigationAction& navigationAction,
                                                  PolicyDecisionHandler decisionHandler) {
    if (pageEnded_) {
        decisionHandler(wk::WKNavigationActionPolicy::Cancel);
        return;
    }
    const std::string& absolute = navigationAction.request.url;
    std::string scheme = fnd::URL::schemeOf(absolute);
    if (scheme != kShareScheme && scheme != kCommandScheme) {
        decisionHandler(wk::WKNavigationActionPolicy::Allow);
        return;
    }
    auto keep = shared_from_this();
    // Answered before decoding and dispatch, so every path below has given its one decision, even
    // when the escapes are bad.
    decisionHandler(wk::WKNavigationActionPolicy::Cancel);
    std::optional<std::string> decoded = fnd::URL::removingPercentEncoding(absolute);
    if (!decoded) {
        fnd::NSLog(kBadEscapeLog + absolute);
        return;
    }
    std::string text = *decoded;
    if (scheme == kShareScheme) {
        removeAll(text, kSharePrefix);
        share(text);
    } else {
        removeAll(text, kCommandPrefix);
        dispatchGameCmd(text);
    }
}

void WebGameView::didFinishNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) {
    // Set before the report, so block_ can already call getCookie.
    isFinsh_ = true;
    report(kStatusFinished);
}

void WebGameView::didFailNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&, const net::NSError&) {
    report(kStatusFailed);
}

void WebGameView::didFailProvisionalNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&,
                                               const net::NSError& error) {
    // A load that was stopped or replaced by another ends with this code; it is not a failure of
    // the game.
    if (error.code == net::NSURLErrorCancelled) return;
    report(kStatusFailed);
}

void WebGameView::webViewWebContentProcessDidTerminate(wk::WKWebView&) { report(kStatusProcessEnded); }

// ---- UI delegate ----

std::shared_ptr<wk::WKWebView> WebGameView::createWebViewWithConfiguration(wk::WKWebView& webView,
                                                                          std::shared_ptr<wk::WKWebViewConfiguration>,
                                                                          const wk::WKNavigationAction& navigationAction,
                                                                          const wk::WKWindowFeatures&) {
    if (pageEnded_) return nullptr;
    const std::string& url = navigationAction.request.url;
    if (pageCannotOpenItself(fnd::URL::schemeOf(url))) {
        // Loaded from here it would show, say, the device's own files in the game's view.
        fnd::NSLog(kRefusedWindowLog + shortened(url));
        return nullptr;
    }
    // A link for a new window has no target frame, so its request loads in this same view. The
    // null returned below means that no second web view opens.
    if (!navigationAction.targetFrame || !navigationAction.targetFrame->mainFrame) webView.loadRequest(navigationAction.request);
    return nullptr;
}

bool WebGameView::present(const std::shared_ptr<ui::UIAlertController>& alert) {
    if (auto presenter = alertBlock_) presenter(alert);
    // Checked right after the presenter returns, so alertBlock_ must present the alert during the
    // call. One that is unset or presents later counts as not shown.
    if (alert->presentingViewController()) return true;
    fnd::NSLog(kPanelNotShownLog);
    return false;
}

void WebGameView::runJavaScriptAlertPanelWithMessage(wk::WKWebView&, const std::string& message, const wk::WKFrameInfo&,
                                                     std::function<void()> completionHandler) {
    auto done = once<>(std::move(completionHandler));
    if (pageEnded_) return done();
    auto alert = ui::UIAlertController::alertControllerWithTitle(kAlertTitle, message, ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle(kAlertButton, ui::UIAlertActionStyle::Default,
                                                        [done](const ui::UIAlertAction&) { done(); }));
    // The page's script waits for the answer, so an alert nobody can tap is answered here.
    if (!present(alert)) done();
}

void WebGameView::runJavaScriptTextInputPanelWithPrompt(wk::WKWebView&, const std::string& prompt,
                                                        const std::optional<std::string>& defaultText, const wk::WKFrameInfo&,
                                                        std::function<void(std::optional<std::string>)> completionHandler) {
    auto done = once<std::optional<std::string>>(std::move(completionHandler));
    // No value is the cancelled answer: the page's prompt() returns null. An empty text would be a
    // real answer.
    if (pageEnded_) return done(std::nullopt);
    auto alert = ui::UIAlertController::alertControllerWithTitle(prompt, "", ui::UIAlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler([&](ui::UITextField& field) { field.text = defaultText.value_or(""); });
    // The alert owns its action, so a strong pointer captured there would form a cycle and keep
    // both alive.
    std::weak_ptr<ui::UIAlertController> weakAlert = alert;
    alert->addAction(ui::UIAlertAction::actionWithTitle(kPromptButton, ui::UIAlertActionStyle::Default,
                                                        [done, weakAlert](const ui::UIAlertAction&) {
                                                            auto shown = weakAlert.lock();
                                                            std::string text;
                                                            if (shown && !shown->textFields().empty())
                                                                text = shown->textFields().front()->text;
                                                            done(text);
                                                        }));
    if (!present(alert)) done(std::nullopt);
}
