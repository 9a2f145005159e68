#include "webkit/WKWebView.h"

#include <dirent.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace wk {

namespace {
constexpr const char* kNoDisplayLog =
    "WKWebView: the web engine cannot start: no display (DISPLAY is not set or its X server does not answer); "
    "no web view is made";
constexpr const char* kDecisionDroppedLog = "WKWebView: a navigation policy decision handler was not called; the navigation is cancelled";
constexpr const char* kDecisionTwiceLog = "WKWebView: a navigation policy decision handler was called more than once";
constexpr const char* kPanelDroppedLog = "WKWebView: a JavaScript panel's completion handler was not called; the panel is closed";
constexpr const char* kPanelTwiceLog = "WKWebView: a JavaScript panel's completion handler was called more than once";
constexpr const char* kNewWebViewLog = "WKWebView: a web view answered for a new window cannot be used; no window opens";
constexpr const char* kNotMainThreadLog = "WKWebView: used off the main thread; the call is ignored";
constexpr const char* kJavaScriptErrorDomain = "WKErrorDomain";
constexpr const char* kRestrictedPortText = "Not allowed to use restricted network port";
constexpr int64_t kJavaScriptExceptionOccurred = 4;

// The web engine's process-wide set-up runs at the first web view: never at program start,
// where the threads it starts would miss the signal mask the host sets in main. The scripts
// run without JIT. The option holds only when set before JavaScriptCore first starts and may
// not be set after that start, so it is set here only while still on (no script engine ran).
void setUpWebEngine() {
    static const bool done = [] {
        gboolean jit = FALSE;
        if (jsc_options_get_boolean(JSC_OPTIONS_USE_JIT, &jit) && jit) jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        return true;
    }();
    (void)done;
}

bool g_displayUnavailable = false;
int g_toolkitState = 0;  // 0 not tried, 1 running, -1 no display
int g_live = 0;

bool startToolkit() {
    setUpWebEngine();
    if (g_displayUnavailable) return false;
    if (g_toolkitState == 0) {
        // The process keeps its own locale; the toolkit must not change it.
        gtk_disable_setlocale();
        g_toolkitState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
    }
    return g_toolkitState == 1;
}

WKNavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return WKNavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return WKNavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return WKNavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return WKNavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return WKNavigationType::FormResubmitted;
        default: return WKNavigationType::Other;
    }
}

net::URLRequest requestOf(WebKitURIRequest* request) {
    net::URLRequest r;
    if (!request) return r;
    if (const char* uri = webkit_uri_request_get_uri(request)) r.url = uri;
    if (const char* method = webkit_uri_request_get_http_method(request)) r.httpMethod = method;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value)) r.allHTTPHeaderFields.emplace_back(name, value);
    }
    return r;
}

// The engine's error as the platform reports it: URL loading errors in NSURLErrorDomain,
// the engine's own (policy) errors in WebKitErrorDomain.
net::NSError errorOf(const GError* e) {
    net::NSError out{net::NSURLErrorDomain, net::NSURLErrorUnknown, e && e->message ? e->message : ""};
    if (!e) return out;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        switch (e->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: out.code = net::NSURLErrorCancelled; break;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: out.code = net::NSURLErrorUnsupportedURL; break;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: out.code = -1100; break;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: out.code = net::NSURLErrorNetworkConnectionLost; break;
            default: break;
        }
    } else if (e->domain == WEBKIT_POLICY_ERROR) {
        out.domain = WKErrorDomain;
        out.code = e->code;  // 100 MIME type, 101 cannot show URL, 102 interrupted by policy, 103 restricted port
    } else if (e->domain == G_IO_ERROR) {
        switch (e->code) {
            case G_IO_ERROR_CANCELLED: out.code = net::NSURLErrorCancelled; break;
            case G_IO_ERROR_CONNECTION_REFUSED: out.code = net::NSURLErrorCannotConnectToHost; break;
            case G_IO_ERROR_TIMED_OUT: out.code = net::NSURLErrorTimedOut; break;
            case G_IO_ERROR_HOST_NOT_FOUND: out.code = net::NSURLErrorCannotFindHost; break;
            case G_IO_ERROR_BROKEN_PIPE: out.code = net::NSURLErrorNetworkConnectionLost; break;
            case G_IO_ERROR_NETWORK_UNREACHABLE: out.code = -1009; break;
            default: break;
        }
    } else if (e->domain == G_RESOLVER_ERROR) {
        out.code = net::NSURLErrorCannotFindHost;
    } else if (e->domain == G_TLS_ERROR) {
        out.code = e->code == G_TLS_ERROR_BAD_CERTIFICATE ? net::NSURLErrorServerCertificateUntrusted
                                                          : net::NSURLErrorSecureConnectionFailed;
    }
    return out;
}

std::optional<fnd::Value> valueOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return std::nullopt;
    if (jsc_value_is_boolean(value)) return fnd::Value(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double d = jsc_value_to_double(value);
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return fnd::Value(static_cast<int64_t>(d));
        return fnd::Value(d);
    }
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        fnd::Value v(std::string(s ? s : ""));
        g_free(s);
        return v;
    }
    char* json = jsc_value_to_json(value, 0);
    std::optional<fnd::Value> v;
    if (json) v = fnd::parseJSON(json);
    g_free(json);
    return v;
}

// Every process of this program's family whose command is the engine's web process.
std::vector<int> webProcessesOf(pid_t root) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    if (DIR* d = opendir("/proc")) {
        while (dirent* entry = readdir(d)) {
            int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
            command[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(d);
    }
    std::vector<int> out;
    for (const auto& [pid, name] : command) {
        if (name.rfind("WebKitWebProces", 0) != 0) continue;
        for (int p = parent[pid], guard = 0; p > 1 && guard < 64; p = parent[p], ++guard) {
            if (p == root) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}
}  // namespace

// ---- the toolkit side ----

// One pending answer the engine waits for (a policy decision or a script dialog). Answered
// once: by the handler, or, when the handler is dropped or the web view goes, with the
// default answer.
struct PendingDecision {
    WebKitPolicyDecision* decision = nullptr;
    bool answered = false;
    void answer(bool allow) {
        if (answered) return;
        answered = true;
        if (allow) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
    }
    ~PendingDecision() {
        if (!answered) {
            fnd::NSLog(kDecisionDroppedLog);
            answer(false);
        }
        g_object_unref(decision);
    }
};

struct PendingDialog {
    WebKitScriptDialog* dialog = nullptr;
    bool answered = false;
    // While the engine's signal runs, an answer is only recorded: the engine completes the
    // dialog itself when the signal returns. Later answers close the dialog.
    bool inSignal = true;
    bool closedWithView = false;  // answered because the web view went; later answers are moot
    // confirm: the answer; prompt: the text (none answers as cancelled).
    void answer(std::optional<bool> confirmed, const std::optional<std::string>& text) {
        if (answered) return;
        answered = true;
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed.value_or(false));
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            // A prompt closed without a text answers null, as a cancelled one.
            if (text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
        }
        if (!inSignal) webkit_script_dialog_close(dialog);
    }
    ~PendingDialog() {
        if (!answered) {
            fnd::NSLog(kPanelDroppedLog);
            answer(false, std::nullopt);
        }
        webkit_script_dialog_unref(dialog);
    }
};

struct WKWebView::Engine {
    std::weak_ptr<WKWebView> self;
    GtkWidget* window = nullptr;     // the offscreen window, owns the view
    WebKitWebView* view = nullptr;
    std::shared_ptr<WKNavigation> current;   // the main-frame load under way
    std::shared_ptr<WKNavigation> requested; // made by the last load call, not yet started
    bool currentFailed = false;
    std::string startedURI;  // the URI the current load started with
    uint64_t nextNavigation = 1;
    std::vector<std::weak_ptr<PendingDecision>> decisions;
    std::vector<std::weak_ptr<PendingDialog>> dialogs;

    std::shared_ptr<WKNavigation> makeNavigation() {
        auto n = std::make_shared<WKNavigation>();
        n->identifier = nextNavigation++;
        return n;
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Engine* e);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, Engine* e);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, Engine* e);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, Engine* e);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, Engine* e);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Engine* e);
};

gboolean WKWebView::Engine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                           Engine* e) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the engine's own handling
    auto self = e->self.lock();
    auto delegate = self ? self->navigationDelegate() : nullptr;
    if (!delegate) return FALSE;
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WKNavigationAction action;
    action.request = requestOf(webkit_navigation_action_get_request(a));
    action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(a));
    // A navigation that asks for a new window has no target frame. For the others the
    // toolkit names no frame; they are reported as the main frame's.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) action.targetFrame = WKFrameInfo{true, action.request};

    auto pending = std::make_shared<PendingDecision>();
    pending->decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    e->decisions.push_back(pending);
    std::erase_if(e->decisions, [](const std::weak_ptr<PendingDecision>& w) { return w.expired(); });
    delegate->decidePolicyForNavigationAction(*self, action, [pending](WKNavigationActionPolicy policy) {
        if (pending->answered) {
            fnd::NSLog(kDecisionTwiceLog);
            return;
        }
        pending->answer(policy == WKNavigationActionPolicy::Allow);
    });
    return TRUE;
}

void WKWebView::Engine::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, Engine* e) {
    auto self = e->self.lock();
    if (!self) return;
    auto delegate = self->navigationDelegate();
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            e->current = e->requested ? e->requested : e->makeNavigation();
            e->requested = nullptr;
            e->currentFailed = false;
            e->startedURI = self->URL().value_or("");
            if (delegate) delegate->didStartProvisionalNavigation(*self, e->current);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            if (delegate) delegate->didReceiveServerRedirectForProvisionalNavigation(*self, e->current);
            break;
        case WEBKIT_LOAD_COMMITTED: {
            // A web address the engine will not use (a restricted port) commits the engine's
            // own blank page and no failure: that is this load's failure.
            bool web = e->startedURI.rfind("http://", 0) == 0 || e->startedURI.rfind("https://", 0) == 0;
            if (web && self->URL().value_or("") == "about:blank") {
                e->currentFailed = true;
                if (delegate)
                    delegate->didFailProvisionalNavigation(
                        *self, e->current, net::NSError{WKErrorDomain, WebKitErrorCannotUseRestrictedPort, kRestrictedPortText});
                break;
            }
            if (delegate) delegate->didCommitNavigation(*self, e->current);
            break;
        }
        case WEBKIT_LOAD_FINISHED: {
            // The toolkit also ends a failed load with "finished"; the failure was the report.
            auto navigation = std::move(e->current);
            bool failed = e->currentFailed;
            e->currentFailed = false;
            if (!failed && delegate) delegate->didFinishNavigation(*self, navigation);
            break;
        }
    }
}

gboolean WKWebView::Engine::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, char*, GError* error, Engine* e) {
    auto self = e->self.lock();
    if (!self) return TRUE;
    e->currentFailed = true;
    auto navigation = e->current;
    net::NSError nsError = errorOf(error);
    if (auto delegate = self->navigationDelegate()) {
        if (event == WEBKIT_LOAD_COMMITTED) delegate->didFailNavigation(*self, navigation, nsError);
        else delegate->didFailProvisionalNavigation(*self, navigation, nsError);
    }
    return TRUE;  // no error page: the page shown stays, as on the device
}

GtkWidget* WKWebView::Engine::onCreate(WebKitWebView*, WebKitNavigationAction* a, Engine* e) {
    auto self = e->self.lock();
    auto delegate = self ? self->UIDelegate() : nullptr;
    if (!delegate) return nullptr;
    WKNavigationAction action;
    action.request = requestOf(webkit_navigation_action_get_request(a));
    action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(a));
    auto configuration = std::make_shared<WKWebViewConfiguration>(*self->configuration_);
    if (delegate->createWebViewWithConfiguration(*self, configuration, action, WKWindowFeatures{})) fnd::NSLog(kNewWebViewLog);
    return nullptr;
}

gboolean WKWebView::Engine::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, Engine* e) {
    auto self = e->self.lock();
    if (!self) return FALSE;
    auto delegate = self->UIDelegate();
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto pending = std::make_shared<PendingDialog>();
    pending->dialog = webkit_script_dialog_ref(dialog);
    std::erase_if(e->dialogs, [](const std::weak_ptr<PendingDialog>& w) { return w.expired(); });
    e->dialogs.push_back(pending);
    std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    WKFrameInfo frame{true, net::URLRequest{}};
    if (auto uri = self->URL()) frame.request.url = *uri;
    std::weak_ptr<PendingDialog> weakPending = pending;
    auto twice = [weakPending] {
        auto d = weakPending.lock();
        if (!d || !d->closedWithView) fnd::NSLog(kPanelTwiceLog);
    };
    // The UI delegate's defaults answer at once, as the engine does without a delegate.
    std::shared_ptr<WKUIDelegate> fallback;
    if (!delegate) {
        fallback = std::make_shared<WKUIDelegate>();
        delegate = fallback;
    }
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            delegate->runJavaScriptAlertPanelWithMessage(*self, message, frame, [pending, twice] {
                if (pending->answered) return twice();
                pending->answer(std::nullopt, std::nullopt);
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            delegate->runJavaScriptConfirmPanelWithMessage(*self, message, frame, [pending, twice](bool ok) {
                if (pending->answered) return twice();
                pending->answer(ok, std::nullopt);
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
            std::optional<std::string> defaultText;
            if (text) defaultText = text;
            delegate->runJavaScriptTextInputPanelWithPrompt(*self, message, defaultText, frame,
                                                             [pending, twice](std::optional<std::string> answer) {
                                                                 if (pending->answered) return twice();
                                                                 pending->answer(answer.has_value(), answer);
                                                             });
            break;
        }
        default:  // leaving the page: the platform's web view asks no one
            pending->answer(true, std::nullopt);
            break;
    }
    pending->inSignal = false;
    return TRUE;
}

void WKWebView::Engine::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, Engine* e) {
    auto self = e->self.lock();
    if (!self) return;
    e->current = nullptr;
    e->currentFailed = false;
    if (auto delegate = self->navigationDelegate()) delegate->webViewWebContentProcessDidTerminate(*self);
}

// ---- the web view ----

WKWebView::WKWebView(ui::CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration)
    : ui::UIView(frame), configuration_(std::move(configuration)), engine_(std::make_unique<Engine>()) {}

std::shared_ptr<WKWebView> WKWebView::initWithFrame(ui::CGRect frame, const std::shared_ptr<WKWebViewConfiguration>& configuration) {
    if (!fnd::RunLoop::isMainThread()) {
        fnd::NSLog(kNotMainThreadLog);
        return nullptr;
    }
    if (!startToolkit()) {
        fnd::NSLog(kNoDisplayLog);
        return nullptr;
    }
    auto copy = std::make_shared<WKWebViewConfiguration>(configuration ? *configuration : WKWebViewConfiguration{});
    copy->preferences = std::make_shared<WKPreferences>(copy->preferences ? *copy->preferences : WKPreferences{});
    std::shared_ptr<WKWebView> webView(new WKWebView(frame, copy));
    Engine& e = *webView->engine_;
    e.self = webView;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, copy->preferences->javaScriptCanOpenWindowsAutomatically);
    webkit_settings_set_media_playback_allows_inline(settings, copy->allowsInlineMediaPlayback);
    // Media that need no user action: the engine's autoplay rule for sound and its gesture rule.
    uint64_t requiring = copy->mediaTypesRequiringUserActionForPlayback;
    webkit_settings_set_media_playback_requires_user_gesture(settings, (requiring & WKAudiovisualMediaTypeVideo) != 0);
    WebKitAutoplayPolicy autoplay = requiring == WKAudiovisualMediaTypeNone ? WEBKIT_AUTOPLAY_ALLOW
                                    : (requiring & WKAudiovisualMediaTypeVideo) ? WEBKIT_AUTOPLAY_DENY
                                                                                : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", autoplay, nullptr);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, webView->allowsBackForwardNavigationGestures_);
    // Nothing is drawn on screen here; the engine needs no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "website-policies", policies, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);

    e.window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(e.window), GTK_WIDGET(e.view));
    g_signal_connect(e.view, "decide-policy", G_CALLBACK(Engine::onDecidePolicy), &e);
    g_signal_connect(e.view, "load-changed", G_CALLBACK(Engine::onLoadChanged), &e);
    g_signal_connect(e.view, "load-failed", G_CALLBACK(Engine::onLoadFailed), &e);
    g_signal_connect(e.view, "create", G_CALLBACK(Engine::onCreate), &e);
    g_signal_connect(e.view, "script-dialog", G_CALLBACK(Engine::onScriptDialog), &e);
    g_signal_connect(e.view, "web-process-terminated", G_CALLBACK(Engine::onWebProcessTerminated), &e);
    webView->setFrame(frame);
    gtk_widget_show_all(e.window);
    ++g_live;
    return webView;
}

WKWebView::~WKWebView() {
    Engine& e = *engine_;
    g_signal_handlers_disconnect_by_data(e.view, &e);
    // Answer whatever the page still waits for, then let the window go once the toolkit is
    // back in its loop (this may run inside one of the engine's own signals).
    for (auto& weak : e.dialogs) {
        if (auto d = weak.lock(); d && !d->answered) {
            d->closedWithView = true;
            d->answer(false, std::nullopt);
        }
    }
    for (auto& weak : e.decisions)
        if (auto d = weak.lock()) d->answer(false);
    webkit_web_view_stop_loading(e.view);
    g_idle_add(
        [](gpointer window) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(window));
            return G_SOURCE_REMOVE;
        },
        e.window);
    --g_live;
}

std::shared_ptr<WKWebViewConfiguration> WKWebView::configuration() const {
    auto copy = std::make_shared<WKWebViewConfiguration>(*configuration_);
    copy->preferences = std::make_shared<WKPreferences>(*configuration_->preferences);
    return copy;
}

void WKWebView::setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
std::shared_ptr<WKNavigationDelegate> WKWebView::navigationDelegate() const { return navigationDelegate_.lock(); }
void WKWebView::setUIDelegate(std::weak_ptr<WKUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
std::shared_ptr<WKUIDelegate> WKWebView::UIDelegate() const { return uiDelegate_.lock(); }

std::shared_ptr<WKNavigation> WKWebView::loadRequest(const net::URLRequest& request) {
    if (request.url.empty()) return nullptr;
    WebKitURIRequest* r = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r)) {
        for (const auto& [name, value] : request.allHTTPHeaderFields) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    engine_->requested = engine_->makeNavigation();
    auto navigation = engine_->requested;
    webkit_web_view_load_request(engine_->view, r);
    g_object_unref(r);
    return navigation;
}

std::shared_ptr<WKNavigation> WKWebView::loadHTMLStringBaseURL(const std::string& html, const std::optional<std::string>& baseURL) {
    engine_->requested = engine_->makeNavigation();
    auto navigation = engine_->requested;
    webkit_web_view_load_html(engine_->view, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
    return navigation;
}

void WKWebView::stopLoading() { webkit_web_view_stop_loading(engine_->view); }

void WKWebView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completionHandler) {
    auto* done = new JavaScriptCompletion(std::move(completionHandler));
    webkit_web_view_evaluate_javascript(
        engine_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<JavaScriptCompletion> completion(static_cast<JavaScriptCompletion*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            std::optional<fnd::Value> out;
            std::optional<net::NSError> failure;
            if (value) {
                out = valueOf(value);
                g_object_unref(value);
            } else {
                failure = net::NSError{kJavaScriptErrorDomain, kJavaScriptExceptionOccurred, error ? error->message : ""};
            }
            if (error) g_error_free(error);
            if (*completion) (*completion)(out, failure);
        },
        done);
}

std::optional<std::string> WKWebView::URL() const {
    const char* uri = webkit_web_view_get_uri(engine_->view);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

std::string WKWebView::title() const {
    const char* t = webkit_web_view_get_title(engine_->view);
    return t ? t : "";
}

bool WKWebView::isLoading() const { return webkit_web_view_is_loading(engine_->view); }
bool WKWebView::canGoBack() const { return webkit_web_view_can_go_back(engine_->view); }

void WKWebView::setAllowsBackForwardNavigationGestures(bool value) {
    allowsBackForwardNavigationGestures_ = value;
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(engine_->view), value);
}

void WKWebView::setOpaque(bool value) {
    opaque_ = value;
    setBackgroundColor(backgroundColor_);
}

void WKWebView::setBackgroundColor(WKColor color) {
    backgroundColor_ = color;
    // A view that is not opaque shows what is under it where the page has no background.
    GdkRGBA rgba{color.red, color.green, color.blue, opaque_ ? 1.0 : color.alpha};
    webkit_web_view_set_background_color(engine_->view, &rgba);
}

void WKWebView::getAllCookies(std::function<void(std::vector<net::HTTPCookie>)> completionHandler) {
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(engine_->view));
    auto* done = new std::function<void(std::vector<net::HTTPCookie>)>(std::move(completionHandler));
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::vector<net::HTTPCookie>)>> completion(
                static_cast<std::function<void(std::vector<net::HTTPCookie>)>*>(data));
            std::vector<net::HTTPCookie> cookies;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(object), result, nullptr);
            for (GList* it = list; it; it = it->next) {
                auto* c = static_cast<SoupCookie*>(it->data);
                net::HTTPCookie cookie;
                cookie.name = soup_cookie_get_name(c);
                cookie.value = soup_cookie_get_value(c);
                cookie.domain = soup_cookie_get_domain(c);
                cookie.path = soup_cookie_get_path(c);
                cookie.secure = soup_cookie_get_secure(c);
                cookie.httpOnly = soup_cookie_get_http_only(c);
                if (GDateTime* expires = soup_cookie_get_expires(c)) cookie.expiresDate = static_cast<double>(g_date_time_to_unix(expires));
                cookies.push_back(std::move(cookie));
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            if (*completion) (*completion)(std::move(cookies));
        },
        done);
}

void WKWebView::setFrame(ui::CGRect frame) {
    UIView::setFrame(frame);
    int width = std::max(1, static_cast<int>(std::lround(frame.size.width)));
    int height = std::max(1, static_cast<int>(std::lround(frame.size.height)));
    gtk_widget_set_size_request(GTK_WIDGET(engine_->view), width, height);
    gtk_window_resize(GTK_WINDOW(engine_->window), width, height);
}

bool WKWebView::terminateWebContentProcessForTesting() {
    if (!URL()) return false;
    webkit_web_view_terminate_web_process(engine_->view);
    return true;
}

std::vector<int> WKWebView::webContentProcessIdentifiersForTesting() { return webProcessesOf(getpid()); }

void WKWebView::setDisplayUnavailableForTesting(bool unavailable) { g_displayUnavailable = unavailable; }

void WKWebView::removeAllWebsiteDataForTesting() {
    if (g_toolkitState != 1) return;  // no web view was made: the engine holds nothing yet
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
    bool done = false;
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(object), result, nullptr);
            *static_cast<bool*>(data) = true;
        },
        &done);
    GMainContext* ctx = g_main_context_default();
    for (int guard = 0; !done && guard < 100000; ++guard) g_main_context_iteration(ctx, TRUE);
}

int WKWebView::liveWebViewsForTesting() { return g_live; }

bool WKWebView::engineSettingForTesting(const std::string& name) const {
    WebKitSettings* settings = webkit_web_view_get_settings(engine_->view);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name.c_str());
    if (!spec || spec->value_type != G_TYPE_BOOLEAN) return false;
    gboolean value = FALSE;
    g_object_get(settings, name.c_str(), &value, nullptr);
    return value;
}

}  // namespace wk
