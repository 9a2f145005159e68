#pragma once
// The web view: a real web engine (WebKitGTK) that loads pages, runs their scripts and asks
// its navigation and UI delegates, as the platform's web view does. Each web view lives in an
// offscreen window of its own; the view's frame gives the page its size.
//
// Main thread only. The engine's events arrive through GLib's default main context, which
// the main run loop serves in its wait, so every delegate call runs on the main thread from
// the run loop. The engine and its toolkit live in a module (WebEngine.h) that the first web
// view loads and sets up: a program that opens no web view never loads them. Without a
// display (no X server, no Xvfb), or when the module does not load, initWithFrame makes none
// and logs one line saying why.
// Delegates are held weakly. A web view owns its offscreen window and engine view, and
// destroys them with itself; its web content process ends with it.
// Website data and caches: a web view keeps them in the home it is made in (Library/WebKit
// and Library/Caches/WebKit of fnd::Environment's home), shared with the other web views of
// that home. Memory: each of its web content processes is held to the device's limit
// (fnd::MemoryInfo::webContentLimit when the view is made); a page past it has its process
// ended, which the navigation delegate hears of as of any other end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "net/HTTPCookieStorage.h"
#include "net/URLRequest.h"
#include "uikit/UIView.h"
#include "webkit/WKNavigationDelegate.h"
#include "webkit/WKUIDelegate.h"
#include "webkit/WKWebViewConfiguration.h"

namespace wk {

// How a scroll view adjusts its content insets for the safe area.
enum class UIScrollViewContentInsetAdjustmentBehavior : int64_t { Automatic = 0, ScrollableAxes = 1, Never = 2, Always = 3 };

// The web view's scroll view: only the setting the app makes.
struct WKScrollView {
    UIScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior = UIScrollViewContentInsetAdjustmentBehavior::Automatic;
};

// A colour as red, green, blue and alpha, each 0 to 1.
struct WKColor {
    double red = 1, green = 1, blue = 1, alpha = 1;
    static WKColor clearColor() { return {0, 0, 0, 0}; }
    static WKColor whiteColor() { return {1, 1, 1, 1}; }
    bool operator==(const WKColor&) const = default;
};

class WKWebView : public ui::UIView {
public:
    using JavaScriptCompletion = std::function<void(const std::optional<fnd::Value>& result, const std::optional<net::NSError>& error)>;

    // A web view with its own copy of the configuration; none when the engine cannot start
    // here (no display), with one log line.
    static std::shared_ptr<WKWebView> initWithFrame(ui::CGRect frame, const std::shared_ptr<WKWebViewConfiguration>& configuration);
    // Loads the web engine's libraries on a thread of their own, for a web view that will be
    // made soon: loading them takes a good part of a second's tenth, which the first web view
    // would otherwise spend on the main thread. The first web view waits for a load still
    // under way. Does nothing once the engine is loaded or being loaded. Main thread.
    static void prepareEngine();
    // Ends the processes the web engine started for this program: its web content processes
    // at once (busy pages included), and its network process once it has had a short while
    // (half a second) to end by itself after this program ends. Runs by itself as the program
    // exits; a program that ends by _exit calls it first. Any thread; touches neither the
    // engine nor the toolkit (a stuck main thread does not hold it up). Does nothing before
    // the first web view.
    static void endEngineProcesses();
    // The web engine keeps its own website data and caches in the home (Library/WebKit and
    // Library/Caches/WebKit of the home a web view is made in). The libraries it loads keep
    // theirs (the graphics driver's shader cache, the media framework's registry, the sound
    // client's settings) in the user's cache and settings folders, which this points at the
    // home's Library/Caches and Library/Application Support, for this program and every
    // process it starts. It changes the environment: call it as the program starts, before
    // any other thread runs.
    static void keepEngineLibraryFilesInHome(const std::string& home);
    ~WKWebView() override;
    WKWebView(const WKWebView&) = delete;
    WKWebView& operator=(const WKWebView&) = delete;

    std::shared_ptr<WKWebViewConfiguration> configuration() const;  // a copy of what the view was made with

    void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate);
    std::shared_ptr<WKNavigationDelegate> navigationDelegate() const;
    void setUIDelegate(std::weak_ptr<WKUIDelegate> delegate);
    std::shared_ptr<WKUIDelegate> UIDelegate() const;

    // Loads the request (its URL and headers; the engine sends it as GET); none without a URL.
    std::shared_ptr<WKNavigation> loadRequest(const net::URLRequest& request);
    // Loads the HTML text; without a base URL the page's own URL is "about:blank".
    std::shared_ptr<WKNavigation> loadHTMLStringBaseURL(const std::string& html, const std::optional<std::string>& baseURL);
    void stopLoading();
    // Runs the script in the page's main frame; the completion gets its value as a
    // property-list value (undefined and null as none) or the script's error.
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completionHandler = nullptr);

    std::optional<std::string> URL() const;  // the page's current URL, none before the first load
    std::string title() const;
    bool isLoading() const;
    bool canGoBack() const;

    bool allowsBackForwardNavigationGestures() const { return allowsBackForwardNavigationGestures_; }
    void setAllowsBackForwardNavigationGestures(bool value);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool value);
    WKColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(WKColor color);
    WKScrollView& scrollView() { return scrollView_; }

    // The engine's cookie store of this web view (configuration.websiteDataStore.httpCookieStore):
    // every cookie it holds, to the completion on the main thread.
    void getAllCookies(std::function<void(std::vector<net::HTTPCookie>)> completionHandler);

    // Ends the page's web content process at once (a page busy in a script loop included):
    // the page stops and shows nothing more. This end, asked for by the owner, is not told
    // to the navigation delegate as the end of the web content process; an end for any other
    // reason still is. A later load starts a new process.
    void terminateWebContentProcess();

    void setFrame(ui::CGRect frame) override;
    std::string typeName() const override { return "WKWebView"; }

    // ---- test controls ----
    // Ends the page's web content process with the engine's own call; the delegate hears of
    // it as of any other end. False when there is no process to end.
    bool terminateWebContentProcessForTesting();
    // The web content processes of this program now (process ids), to end one by its pid.
    static std::vector<int> webContentProcessIdentifiersForTesting();
    // Acts as if the toolkit had found no display: web views made from now on are none.
    static void setDisplayUnavailableForTesting(bool unavailable);
    // Forgets every cookie and all other website data the engine holds (between tests);
    // returns once the engine has done so.
    static void removeAllWebsiteDataForTesting();
    // Web views alive now.
    static int liveWebViewsForTesting();
    // The engine's settings as applied (what the page sees), by the engine's setting name.
    bool engineSettingForTesting(const std::string& name) const;
    // The engine module to load instead of the one the build made; only before the first
    // web view (the module loads once).
    static void setEngineModuleForTesting(const std::string& path);

    struct Engine;  // what the engine tells the view; defined in WKWebView.cpp

private:
    WKWebView(ui::CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration);
    std::shared_ptr<WKWebViewConfiguration> configuration_;
    std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WKUIDelegate> uiDelegate_;
    bool allowsBackForwardNavigationGestures_ = true;
    bool opaque_ = true;
    WKColor backgroundColor_ = WKColor::whiteColor();
    WKScrollView scrollView_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace wk
