// The web engine module: WebKitGTK views, each in a GTK offscreen window, behind the plain
// interface of WebEngine.h. Loaded by the web view when the first web view is made; it links
// the toolkit and none of the program's own libraries. Main thread only: the toolkit's
// signals arrive through GLib's default main context, which the program's main run loop
// serves. The engine object lives for the process.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "webkit/WebEngine.h"

namespace wk::engine {
namespace {

// The default branch takes the toolkit's own "other" type, such as a load started by the program,
// together with values a newer library may add, so the listener gets a defined kind for any input.
NavigationKind navigationKindOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationKind::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::FormResubmitted;
        default: return NavigationKind::Other;
    }
}

// Copies the toolkit's request into plain strings, so the result stays valid after the signal that
// lent the request has returned. A null request, or a field the toolkit has no value for, leaves
// the default of Request in place.
Request requestOf(WebKitURIRequest* request) {
    Request r;
    if (!request) return r;
    if (const char* uri = webkit_uri_request_get_uri(request)) r.url = uri;
    if (const char* method = webkit_uri_request_get_http_method(request)) r.method = method;
    // The toolkit returns null headers for a request that is not HTTP, for example an about: or
    // data: address. A header name that occurs twice gives two pairs in r.headers, in the
    // iterator's order.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
    }
    return r;
}

// Shared by onDecidePolicy and onCreate. The caller gives newWindow because it comes from the
// signal that arrived and is not read from the action. The action stays the toolkit's; nothing
// here takes a reference to it.
Action actionOf(WebKitNavigationAction* action, bool newWindow) {
    Action a;
    a.request = requestOf(webkit_navigation_action_get_request(action));
    a.kind = navigationKindOf(webkit_navigation_action_get_navigation_type(action));
    a.newWindow = newWindow;
    return a;
}

// Maps a toolkit error to the interface's kinds. The domain is tested before the code, because
// code numbers mean something only within their domain: the same number in two domains is two
// different errors. A pair with no case here stays Unknown but keeps its message, and a null error
// gives Unknown with an empty message.
Error errorOf(const GError* e) {
    Error out{ErrorKind::Unknown, 0, e && e->message ? e->message : ""};
    if (!e) return out;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        switch (e->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: out.kind = ErrorKind::Cancelled; break;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: out.kind = ErrorKind::UnsupportedURL; break;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: out.kind = ErrorKind::FileDoesNotExist; break;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: out.kind = ErrorKind::ConnectionLost; break;
            default: break;
        }
    } else if (e->domain == WEBKIT_POLICY_ERROR) {
        // The one domain whose raw code is passed on; for the others out.code stays 0, so a caller
        // can tell policy errors apart by code but must use the kind or message elsewhere.
        out.kind = ErrorKind::Policy;
        out.code = e->code;
    } else if (e->domain == G_IO_ERROR) {
        switch (e->code) {
            case G_IO_ERROR_CANCELLED: out.kind = ErrorKind::Cancelled; break;
            case G_IO_ERROR_CONNECTION_REFUSED: out.kind = ErrorKind::CannotConnectToHost; break;
            case G_IO_ERROR_TIMED_OUT: out.kind = ErrorKind::TimedOut; break;
            case G_IO_ERROR_HOST_NOT_FOUND: out.kind = ErrorKind::CannotFindHost; break;
            case G_IO_ERROR_BROKEN_PIPE: out.kind = ErrorKind::ConnectionLost; break;
            case G_IO_ERROR_NETWORK_UNREACHABLE: out.kind = ErrorKind::NotConnectedToInternet; break;
            default: break;
        }
    } else if (e->domain == G_RESOLVER_ERROR) {
        // Name lookup has an error domain of its own, so a failed lookup can arrive here or as
        // G_IO_ERROR_HOST_NOT_FOUND above; both give the same kind.
        out.kind = ErrorKind::CannotFindHost;
    } else if (e->domain == G_TLS_ERROR) {
        out.kind = e->code == G_TLS_ERROR_BAD_CERTIFICATE ? ErrorKind::ServerCertificateUntrusted : ErrorKind::SecureConnectionFailed;
    }
    return out;
}

// Turns a script value into one tagged result, with the member matching the kind filled in. The
// value is borrowed: the caller releases it. Null and undefined return the default result, so a
// script that returns nothing is not an error.
ScriptResult resultOf(JSCValue* value) {
    ScriptResult r;
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return r;
    if (jsc_value_is_boolean(value)) {
        r.kind = ScriptResult::Kind::Boolean;
        r.boolean = jsc_value_to_boolean(value);
    } else if (jsc_value_is_number(value)) {
        r.kind = ScriptResult::Kind::Number;
        r.number = jsc_value_to_double(value);
    } else if (jsc_value_is_string(value)) {
        r.kind = ScriptResult::Kind::String;
        char* s = jsc_value_to_string(value);
        r.text = s ? s : "";
        // The toolkit hands over a newly allocated text, copied into r.text first and then freed.
        // g_free accepts null, so the null case needs no branch of its own.
        g_free(s);
    } else if (char* json = jsc_value_to_json(value, 0)) {
        r.kind = ScriptResult::Kind::JSON;
        r.text = json;
        g_free(json);
    }
    return r;
}

// Before-unload dialogs take the default branch, so a dialog that is not an alert, confirm or
// prompt is treated as a yes-or-no question.
DialogKind dialogKindOf(WebKitScriptDialogType type) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: return DialogKind::Alert;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: return DialogKind::Confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: return DialogKind::Prompt;
        default: return DialogKind::BeforeUnloadConfirm;
    }
}

// Carries one pending decision to the listener. The reference taken here keeps the toolkit's
// object alive after the signal handler has returned, so a listener that takes the decision on can
// call use() or ignore() later. The reference goes with this object.
class GtkPolicyDecision final : public PolicyDecision {
public:
    explicit GtkPolicyDecision(WebKitPolicyDecision* decision) : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))) {}
    ~GtkPolicyDecision() override { g_object_unref(decision_); }
    void use() override { webkit_policy_decision_use(decision_); }
    void ignore() override { webkit_policy_decision_ignore(decision_); }

private:
    WebKitPolicyDecision* decision_;
};

// Holds a reference to the dialog so that it can be answered after the signal handler has
// returned; the page's script waits until the dialog is closed. The answer must be set before
// close().
class GtkScriptDialog final : public ScriptDialog {
public:
    explicit GtkScriptDialog(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~GtkScriptDialog() override { webkit_script_dialog_unref(dialog_); }
    // The toolkit accepts this for confirm and before-unload dialogs only, and setText for prompts
    // only, so the caller must go by the DialogKind it was given.
    void setConfirmed(bool confirmed) override { webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed); }
    void setText(const std::string& text) override { webkit_script_dialog_prompt_set_text(dialog_, text.c_str()); }
    void close() override { webkit_script_dialog_close(dialog_); }

private:
    WebKitScriptDialog* dialog_;
};

// One web view with its window, and the bridge between toolkit signals and the ViewListener. The
// toolkit object can outlive this one: the destructor cuts the signals at once but leaves the
// window to a later turn of the loop. The static handlers get this object as their last argument,
// so none may stay connected once it is gone.
class GtkView final : public View {
public:
    // gone: called as the view goes.
    GtkView(const Settings& s, WebKitWebContext* context, int width, int height, ViewListener& listener, std::function<void()> gone)
        : listener_(listener), gone_(std::move(gone)) {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, s.javaScriptCanOpenWindowsAutomatically);
        webkit_settings_set_media_playback_allows_inline(settings, s.mediaPlaybackAllowsInline);
        webkit_settings_set_media_playback_requires_user_gesture(settings, s.mediaPlaybackRequiresUserGesture);
        WebKitAutoplayPolicy autoplay = s.autoplay == Autoplay::Allow               ? WEBKIT_AUTOPLAY_ALLOW
                                        : s.autoplay == Autoplay::AllowWithoutSound ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND
                                                                                     : WEBKIT_AUTOPLAY_DENY;
        // Autoplay is set in website policies and not in WebKitSettings. The view accepts policies
        // only at construction, so they must exist before g_object_new below; setting them later
        // would have no effect.
        WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", autoplay, nullptr);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, s.backForwardNavigationGestures);
        // Nothing is drawn on screen here; the engine needs no GPU.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // The context can also be given only at construction. It decides which cookies, cache and
        // processes the view uses. The trailing nullptr ends the property list.
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "website-policies", policies, nullptr));
        // The view took its own references to the settings and policies, so the ones made here are
        // dropped; without this each view would leak both.
        g_object_unref(settings);
        g_object_unref(policies);

        window_ = gtk_offscreen_window_new();
        // Adding the view makes the window its owner: a new widget starts with a floating
        // reference, which the container takes over. That is why the destructor destroys the
        // window and never releases view_ itself.
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // The handlers are connected before the constructor returns and thus before a caller can
        // load anything, so the listener misses no event of the first load.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
        g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
        // Must follow the creation of both view_ and window_, since setSize uses the two of them.
        setSize(width, height);
        gtk_widget_show_all(window_);
    }

    ~GtkView() override {
        // This comes first: stopping the load and ending the process below can raise load-failed
        // and web-process-terminated, and those would call into a listener that may itself be
        // going away.
        g_signal_handlers_disconnect_by_data(view_, this);
        webkit_web_view_stop_loading(view_);
        // The page's process ends with its view, at once: a busy page would not hear the
        // engine's request to close. The view's own processes serve no other view.
        if (webkit_web_view_get_uri(view_)) webkit_web_view_terminate_web_process(view_);
        // This may run inside one of the engine's own signals: the window goes once the
        // toolkit is back in its loop.
        g_idle_add(
            [](gpointer window) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(window));
                return G_SOURCE_REMOVE;
            },
            window_);
        // The engine's callback runs last, after everything that needs the view's context: it
        // lowers the context's view count and may release the engine's hold on it. The widget
        // still in the window keeps its own reference until the idle callback destroys it.
        if (gone_) gone_();
    }

    // Starts a load with the request's address and headers. The load runs on its own, and its
    // progress and failure come back through the load-changed and load-failed handlers.
    void loadRequest(const Request& request) override {
        WebKitURIRequest* r = webkit_uri_request_new(request.url.c_str());
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r)) {
            // Replace, not append: the given value wins over one already present under that name.
            // If request.headers holds the same name twice, the later pair is the one sent.
            for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        webkit_web_view_load_request(view_, r);
        g_object_unref(r);
    }

    void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) override {
        // Relative addresses in the HTML are resolved against the base. Without one the toolkit
        // uses about:blank, so relative links and images lead nowhere.
        webkit_web_view_load_html(view_, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
    }

    void stopLoading() override { webkit_web_view_stop_loading(view_); }

    void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> done) override {
        // The C callback can carry only a pointer, so the function is moved to the heap. The
        // callback takes it into a unique_ptr first, which frees it on each way out, on success
        // and on failure alike. The callback reads nothing from GtkView, so it does not depend on
        // this object still being there.
        auto* completion = new std::function<void(ScriptResult)>(std::move(done));
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(ScriptResult)>> completion(static_cast<std::function<void(ScriptResult)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
                ScriptResult out;
                // A script that returns undefined still gives a value here, so null means the call
                // failed, for instance through an exception in the script. The message then
                // travels in out.text with Kind::Error.
                if (value) {
                    out = resultOf(value);
                    g_object_unref(value);
                } else {
                    out.kind = ScriptResult::Kind::Error;
                    out.text = error && error->message ? error->message : "";
                }
                if (error) g_error_free(error);
                if (*completion) (*completion)(std::move(out));
            },
            completion);
    }

    // Empty and null addresses both come back as no value, so callers have one case to test before
    // the first load.
    std::optional<std::string> uri() const override {
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || !*uri) return std::nullopt;
        return std::string(uri);
    }

    std::string title() const override {
        const char* t = webkit_web_view_get_title(view_);
        return t ? t : "";
    }

    bool isLoading() const override { return webkit_web_view_is_loading(view_); }
    bool canGoBack() const override { return webkit_web_view_can_go_back(view_); }

    void setBackForwardNavigationGestures(bool enabled) override {
        webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), enabled);
    }

    void setBackgroundColor(double red, double green, double blue, double alpha) override {
        GdkRGBA rgba{red, green, blue, alpha};
        webkit_web_view_set_background_color(view_, &rgba);
    }

    void getAllCookies(std::function<void(std::vector<Cookie>)> done) override {
        // The cookie manager belongs to the context, so the answer covers the cookies of all views
        // that share this view's store, not just those of the page shown.
        WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view_));
        auto* completion = new std::function<void(std::vector<Cookie>)>(std::move(done));
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(std::vector<Cookie>)>> completion(
                    static_cast<std::function<void(std::vector<Cookie>)>*>(data));
                std::vector<Cookie> cookies;
                // No error is asked for: a failed call gives a null list, the loop does not run,
                // and the caller receives an empty vector just as if there were no cookies.
                GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(object), result, nullptr);
                for (GList* it = list; it; it = it->next) {
                    auto* c = static_cast<SoupCookie*>(it->data);
                    Cookie cookie;
                    cookie.name = soup_cookie_get_name(c);
                    cookie.value = soup_cookie_get_value(c);
                    cookie.domain = soup_cookie_get_domain(c);
                    cookie.path = soup_cookie_get_path(c);
                    cookie.secure = soup_cookie_get_secure(c);
                    cookie.httpOnly = soup_cookie_get_http_only(c);
                    // Session cookies have no expiry date and leave cookie.expires at its default.
                    // Otherwise it is in seconds since 1970 UTC: midnight at the start of 2
                    // January 1970 gives 86400. The date belongs to the cookie and is not freed
                    // here.
                    if (GDateTime* expires = soup_cookie_get_expires(c)) cookie.expires = static_cast<double>(g_date_time_to_unix(expires));
                    cookies.push_back(std::move(cookie));
                }
                // The caller of the finish function owns both the list and its cookies. They are
                // freed after their fields were copied and before the completion runs, so the
                // completion works on the copies.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                if (*completion) (*completion)(std::move(cookies));
            },
            completion);
    }

    void setSize(int width, int height) override {
        // The size request is the view's minimum. Going from 800x600 to 400x300, the minimum has
        // to come down as well, or the window would be held at the old size.
        gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
        gtk_window_resize(GTK_WINDOW(window_), width, height);
    }

    void terminateWebProcess(bool report) override {
        // The engine tells this end as an end asked for by the API, during the call or later.
        quietEnd_ = !report;
        webkit_web_view_terminate_web_process(view_);
    }

    // Reads a toolkit setting by its property name, such as "enable-javascript". An unknown name
    // and a property that is not boolean both give false, so false alone does not prove that the
    // setting exists and is off.
    bool setting(const std::string& name) const override {
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name.c_str());
        // The type must match before g_object_get writes into value: a text or number property
        // would store something of another size or meaning in a gboolean.
        if (!spec || spec->value_type != G_TYPE_BOOLEAN) return false;
        gboolean value = FALSE;
        g_object_get(settings, name.c_str(), &value, nullptr);
        return value;
    }

private:
    // Called for navigations, new windows and responses. The return value tells the toolkit who
    // decides: true means the listener has taken the decision and answers through the object it
    // was given, false leaves it to the toolkit's default handling.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, GtkView* v) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the engine's own handling
        // Both remaining decision types are navigation policy decisions, so the cast holds. A
        // response decision is of another class, which is why it has to leave above.
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        Action action = actionOf(a, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        return v->listener_.decidePolicy(action, std::make_unique<GtkPolicyDecision>(decision));
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, GtkView* v) {
        switch (event) {
            case WEBKIT_LOAD_STARTED: v->listener_.loadChanged(LoadEvent::Started); break;
            case WEBKIT_LOAD_REDIRECTED: v->listener_.loadChanged(LoadEvent::Redirected); break;
            case WEBKIT_LOAD_COMMITTED: v->listener_.loadChanged(LoadEvent::Committed); break;
            case WEBKIT_LOAD_FINISHED: v->listener_.loadChanged(LoadEvent::Finished); break;
        }
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, char*, GError* error, GtkView* v) {
        // The first argument tells whether the load had already been committed, meaning that new
        // content had begun to replace the old page. A failure before that point leaves the former
        // page in place.
        v->listener_.loadFailed(event == WEBKIT_LOAD_COMMITTED, errorOf(error));
        return TRUE;  // no error page: the page shown stays
    }

    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* a, GtkView* v) {
        v->listener_.createRequested(actionOf(a, true));
        // Null tells the toolkit that no new view is made, so window.open in the page yields no
        // window. The listener gets the requested address and may act on it by itself.
        return nullptr;
    }

    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, GtkView* v) {
        const char* message = webkit_script_dialog_get_message(dialog);
        std::optional<std::string> defaultText;
        DialogKind kind = dialogKindOf(webkit_script_dialog_get_dialog_type(dialog));
        if (kind == DialogKind::Prompt) {
            // The toolkit allows this question for prompts only, hence the test of the kind. A
            // missing default stays apart from an empty one: defaultText has no value in the first
            // case.
            if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) defaultText = text;
        }
        // True means that the listener takes care of the dialog and closes it through the object;
        // false lets the toolkit go on with its own dialog.
        return v->listener_.scriptDialog(kind, message ? message : "", defaultText, std::make_unique<GtkScriptDialog>(dialog));
    }

    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkView* v) {
        // Only an end asked for through the API can be quiet, and the flag serves once. A crash or
        // a process that passed its memory limit has another reason and is reported even while the
        // flag is set.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && v->quietEnd_) {
            v->quietEnd_ = false;
            return;
        }
        v->listener_.webProcessTerminated();
    }

    // Held by reference, so the listener must outlive the view.
    ViewListener& listener_;
    std::function<void()> gone_;
    GtkWidget* window_ = nullptr;  // the offscreen window, owns the view
    WebKitWebView* view_ = nullptr;
    bool quietEnd_ = false;  // the last end asked for through the API is not to be told
};

// Owns the contexts and hands out the views. A view does not know the engine; it reports its end
// through the callback from makeView, which captures this engine, so the engine must outlive its
// views. start() must have returned true before a view is made, since GTK widgets need an
// initialised toolkit.
class GtkEngine final : public Engine {
public:
    // The first call does the work and its result is kept: after a failure, later calls return
    // false without trying again.
    bool start() override {
        if (state_ == 0) {
            // The scripts run without JIT. The option holds only when set before
            // JavaScriptCore first starts, and setting one after that start is not allowed:
            // it is set here only while it is still on (no script engine ran first).
            gboolean jit = FALSE;
            if (jsc_options_get_boolean(JSC_OPTIONS_USE_JIT, &jit) && jit) jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
            // The process keeps its own locale; the toolkit must not change it.
            gtk_disable_setlocale();
            state_ = gtk_init_check(nullptr, nullptr) ? 1 : -1;
        }
        return state_ == 1;
    }

    std::unique_ptr<View> makeView(const Settings& settings, const Store& store, int width, int height,
                                   ViewListener& listener) override {
        // Set before dropUnused runs, so that the context of the store now asked for is spared and
        // the former one becomes a candidate to go.
        current_ = store;
        Context& context = contextFor(store);
        // Counted before the view is built. From here until the view's end the count keeps
        // dropUnused from releasing the context.
        ++context.views;
        Context* made = &context;
        // Capturing the Context by pointer works because each one sits in its own unique_ptr:
        // growth or erasure in the vector moves the pointers and not the Context objects.
        auto view = std::make_unique<GtkView>(settings, context.context, width, height, listener, [this, made] {
            --made->views;
            dropUnused();
        });
        // Releases the previous store's context when it has no views left. If it still has some,
        // the callback of the last one does it.
        dropUnused();
        return view;
    }

    // Clears the data of the contexts that exist now; directories of a store without a context are
    // not touched. The toolkit clears asynchronously, so the default main context is run here for
    // the callback to arrive, and other events are served meanwhile.
    void removeAllWebsiteData() override {
        // The engine's signals run while it waits, and a view that goes then may let its
        // context go: the contexts are held here until each is done.
        std::vector<WebKitWebContext*> contexts;
        for (auto& c : contexts_) contexts.push_back(WEBKIT_WEB_CONTEXT(g_object_ref(c->context)));
        for (WebKitWebContext* context : contexts) {
            WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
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
            g_object_unref(context);
        }
    }

private:
    // The engine's context of a store, with its processes and its cookie store. The context
    // of the store last asked for is kept, views or none, so that its cookies and data stay
    // for the next view; another store's context goes with its last view (a program that
    // changes homes, such as a test program, keeps no engine processes for homes it left).
    struct Context {
        Store store;
        WebKitWebContext* context = nullptr;
        int views = 0;
    };

    // Runs after a view is made and after one goes. With stores A and B, B being current: A's
    // context is released when its count reaches 0, while B's stays even at 0.
    void dropUnused() {
        std::erase_if(contexts_, [this](const std::unique_ptr<Context>& c) {
            if (c->views > 0 || c->store == current_) return false;
            g_object_unref(c->context);  // its views hold it until their windows have gone
            return true;
        });
    }

    // Returns the context of the store, making it on first use. Views of equal stores share one
    // context and so see the same cookies. The new context starts with no views; makeView does the
    // counting.
    Context& contextFor(const Store& store) {
        for (auto& c : contexts_)
            if (c->store == store) return *c;
        WebKitWebsiteDataManager* manager =
            webkit_website_data_manager_new("base-data-directory", store.dataDirectory.c_str(), "base-cache-directory",
                                            store.cacheDirectory.c_str(), nullptr);
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        // With a limit of 0 or less the memory settings keep the toolkit's defaults.
        if (store.webContentLimitMiB > 0) {
            // The process is measured often, so that a page that takes memory fast passes
            // its limit by little; near the limit it frees what it can, and past it the
            // engine ends it (the view hears of that end as of any other).
            webkit_memory_pressure_settings_set_memory_limit(memory, store.webContentLimitMiB);
            // The thresholds are fractions of the limit and must stay in the order conservative,
            // strict, kill, so they are set from the highest down. With a limit of 1000 MiB,
            // memory is freed from 800, more strictly from 900, and the process is ended at 1000.
            webkit_memory_pressure_settings_set_kill_threshold(memory, kKillFraction);
            webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictFraction);
            webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeFraction);
            webkit_memory_pressure_settings_set_poll_interval(memory, kPollSeconds);
        }
        auto* context = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", memory, nullptr));
        // The context keeps its own copy of the memory settings and its own reference to the data
        // manager, so both are released here.
        webkit_memory_pressure_settings_free(memory);
        g_object_unref(manager);
        contexts_.push_back(std::make_unique<Context>(Context{store, context, 0}));
        return *contexts_.back();
    }

    // Each fraction must stay below the next one; only the last may reach the whole limit.
    static constexpr double kConservativeFraction = 0.8, kStrictFraction = 0.9, kKillFraction = 1.0;
    static constexpr double kPollSeconds = 0.1;

    int state_ = 0;  // 0 not tried, 1 running, -1 no display
    std::vector<std::unique_ptr<Context>> contexts_;
    Store current_;  // the store of the last view made
};

}  // namespace
}  // namespace wk::engine

// C linkage keeps the name unmangled and the visibility attribute exports it, so the loader can
// find it by name. Creating the engine does not start the toolkit; that is left to start().
extern "C" __attribute__((visibility("default"))) wk::engine::Engine* lh_webkit_engine_create(int interfaceVersion) {
    // Checked before anything is built: a caller with another interface version would use the
    // virtual functions with a different layout, so it gets null instead.
    if (interfaceVersion != wk::engine::kInterfaceVersion) return nullptr;
    // Later calls return the same engine. The caller must not delete it.
    static wk::engine::GtkEngine* engine = new wk::engine::GtkEngine();  // lives for the process
    return engine;
}
