#pragma once
// The web engine as the web view sees it: the toolkit and engine calls behind WKWebView, in
// plain values only. The engine itself (WebKitGTK and GTK) lives in a module of its own
// (WebEngineModule.cpp) that the web view loads when the first web view is made, so that a
// program that shows no web page never loads the toolkit. The module links none of the
// program's libraries: everything it reports goes through the listener interface below, and
// the web view turns it into the platform's types.
//
// Main thread only. The engine's events arrive through GLib's default main context, which
// the main run loop serves in its wait, so every listener call and every completion runs on
// the main thread from the run loop. The module is never unloaded: handles it gave out stay
// valid for the process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wk::engine {

// Changed whenever any type below changes; a module built against another refuses to start.
constexpr int kInterfaceVersion = 3;
// The module's one exported function: the engine, or none for another interface version.
constexpr const char* kFactoryName = "lh_webkit_engine_create";

enum class NavigationKind { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };
enum class LoadEvent { Started, Redirected, Committed, Finished };
enum class DialogKind { Alert, Confirm, Prompt, BeforeUnloadConfirm };
enum class Autoplay { Allow, AllowWithoutSound, Deny };

// Why a load failed, as far as the engine tells it.
enum class ErrorKind {
    Unknown,
    Cancelled,
    UnsupportedURL,
    FileDoesNotExist,
    ConnectionLost,
    CannotConnectToHost,
    TimedOut,
    CannotFindHost,
    NotConnectedToInternet,
    ServerCertificateUntrusted,
    SecureConnectionFailed,
    Policy,  // the engine's own policy errors; code is the engine's code (100 to 103)
};

struct Error {
    ErrorKind kind = ErrorKind::Unknown;
    int64_t code = 0;
    std::string message;
};

struct Request {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Action {
    Request request;
    NavigationKind kind = NavigationKind::Other;
    bool newWindow = false;  // the navigation asks for a new window
};

// A script's value: undefined and null are None; objects and arrays come as JSON text.
struct ScriptResult {
    enum class Kind { None, Boolean, Number, String, JSON, Error };
    Kind kind = Kind::None;
    bool boolean = false;
    double number = 0;
    std::string text;  // String, JSON, or the Error's message
};

struct Cookie {
    std::string name, value, domain, path;
    bool secure = false, httpOnly = false;
    std::optional<double> expires;  // seconds since 1970; none for a session cookie
};

// What a view is made with.
struct Settings {
    bool javaScriptCanOpenWindowsAutomatically = false;
    bool mediaPlaybackAllowsInline = false;
    bool mediaPlaybackRequiresUserGesture = true;
    Autoplay autoplay = Autoplay::Deny;
    bool backForwardNavigationGestures = true;
};

// Where the engine keeps the website data and caches of a view's pages, and the memory limit
// of each of their web content processes. Views made with the same store share one cookie
// store and one set of website data.
struct Store {
    std::string dataDirectory;   // website data: storage, databases, service workers, ...
    std::string cacheDirectory;  // the HTTP cache and the other caches
    uint32_t webContentLimitMiB = 0;  // a web content process past it is ended; 0: no limit
    bool operator==(const Store&) const = default;
};

// A navigation the engine waits on. Destroying it without an answer leaves the answer to
// nobody: the owner answers first.
class PolicyDecision {
public:
    virtual ~PolicyDecision() = default;
    virtual void use() = 0;
    virtual void ignore() = 0;
};

// A JavaScript panel the engine waits on. While the listener's scriptDialog call runs, the
// answer is only set (the engine completes the panel when the call returns); later, close()
// completes it.
class ScriptDialog {
public:
    virtual ~ScriptDialog() = default;
    virtual void setConfirmed(bool confirmed) = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void close() = 0;
};

// What a view tells its owner; every call on the main thread.
class ViewListener {
public:
    virtual ~ViewListener() = default;
    // A navigation of any frame (responses are the engine's own business). False leaves it to
    // the engine's default (allow); true takes it up: the decision is then answered once.
    virtual bool decidePolicy(const Action& action, std::unique_ptr<PolicyDecision> decision) = 0;
    virtual void loadChanged(LoadEvent event) = 0;
    // committed: the load failed after its commit.
    virtual void loadFailed(bool committed, const Error& error) = 0;
    // The page asks for a new window; the engine opens none.
    virtual void createRequested(const Action& action) = 0;
    // False leaves the panel to the engine; true takes it up.
    virtual bool scriptDialog(DialogKind kind, const std::string& message, const std::optional<std::string>& defaultText,
                              std::unique_ptr<ScriptDialog> dialog) = 0;
    virtual void webProcessTerminated() = 0;
};

// One engine view in an offscreen window of its own. Destroying it stops its load, hears no
// more of it, and lets the window go once the toolkit is back in its loop.
class View {
public:
    virtual ~View() = default;
    virtual void loadRequest(const Request& request) = 0;  // sent as GET with the headers
    virtual void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) = 0;
    virtual void stopLoading() = 0;
    virtual void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> done) = 0;
    virtual std::optional<std::string> uri() const = 0;  // none before the first load
    virtual std::string title() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canGoBack() const = 0;
    virtual void setBackForwardNavigationGestures(bool enabled) = 0;
    virtual void setBackgroundColor(double red, double green, double blue, double alpha) = 0;
    virtual void getAllCookies(std::function<void(std::vector<Cookie>)> done) = 0;
    virtual void setSize(int width, int height) = 0;  // in points, each at least 1
    // Ends the view's web content process at once, a busy page included. report: the
    // listener hears of it as of any other end; otherwise it hears nothing of this end (an
    // end of the process for another reason is still heard).
    virtual void terminateWebProcess(bool report) = 0;
    // A boolean setting by the engine's name, as applied; false for any other name.
    virtual bool setting(const std::string& name) const = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Starts the toolkit once; false without a display (and from then on).
    virtual bool start() = 0;
    // After a successful start: a view of that size (in points, each at least 1), shown in
    // its window, keeping its data in the store. The listener outlives the view.
    virtual std::unique_ptr<View> makeView(const Settings& settings, const Store& store, int width, int height,
                                           ViewListener& listener) = 0;
    // Forgets every cookie and all other website data of every store; returns once the
    // engine has done so.
    virtual void removeAllWebsiteData() = 0;
};

using Factory = Engine* (*)(int interfaceVersion);

}  // namespace wk::engine
