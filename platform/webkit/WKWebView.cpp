#include "webkit/WKWebView.h"

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/MemoryInfo.h"
#include "foundation/RunLoop.h"
#include "webkit/WebEngine.h"

namespace wk {

namespace {
constexpr const char* kNoDisplayLog =
    "WKWebView: the web engine cannot start: no display (DISPLAY is not set or its X server does not answer); "
    "no web view is made";
constexpr const char* kNoModuleLog = "WKWebView: the web engine cannot start: its module does not load (";
constexpr const char* kNoModuleLogEnd = "); no web view is made";
constexpr const char* kDecisionDroppedLog = "WKWebView: a navigation policy decision handler was not called; the navigation is cancelled";
constexpr const char* kDecisionTwiceLog = "WKWebView: a navigation policy decision handler was called more than once";
constexpr const char* kPanelDroppedLog = "WKWebView: a JavaScript panel's completion handler was not called; the panel is closed";
constexpr const char* kPanelTwiceLog = "WKWebView: a JavaScript panel's completion handler was called more than once";
constexpr const char* kNewWebViewLog = "WKWebView: a web view answered for a new window cannot be used; no window opens";
constexpr const char* kNotMainThreadLog = "WKWebView: used off the main thread; the call is ignored";
constexpr const char* kJavaScriptErrorDomain = "WKErrorDomain";
constexpr const char* kRestrictedPortText = "Not allowed to use restricted network port";
constexpr int64_t kJavaScriptExceptionOccurred = 4;

// The engine module: where the build put it, else beside the running program, else in the
// lib folder beside the program's folder.
#ifndef LH_WEBKIT_ENGINE_PATH
#define LH_WEBKIT_ENGINE_PATH ""
#endif
#ifndef LH_WEBKIT_ENGINE_NAME
#define LH_WEBKIT_ENGINE_NAME "liblh_webkit_engine.so"
#endif

std::string& g_moduleForTesting = *new std::string();  // read by the load's thread too

std::vector<std::string> moduleCandidates() {
    if (!g_moduleForTesting.empty()) return {g_moduleForTesting};
    std::vector<std::string> out;
    if (*LH_WEBKIT_ENGINE_PATH) out.emplace_back(LH_WEBKIT_ENGINE_PATH);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string folder(exe, static_cast<size_t>(n));
        folder.erase(folder.find_last_of('/') + 1);
        out.push_back(folder + LH_WEBKIT_ENGINE_NAME);
        out.push_back(folder + "../lib/" + LH_WEBKIT_ENGINE_NAME);
    }
    return out;
}

// Loads the module (once; it stays for the process) and makes its engine; none, with the
// reason, when no candidate loads.
engine::Engine* loadEngine(std::string& why) {
    std::string missing;
    why.clear();
    for (const std::string& path : moduleCandidates()) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            missing += (missing.empty() ? "" : ", ") + path;
            continue;
        }
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = dlerror();
            why = error ? error : path;
            continue;
        }
        auto factory = reinterpret_cast<engine::Factory>(dlsym(module, engine::kFactoryName));
        engine::Engine* made = factory ? factory(engine::kInterfaceVersion) : nullptr;
        if (made) return made;
        why = path + ": not a web engine module of this program";
    }
    if (why.empty()) why = "no file at " + missing;
    return nullptr;
}

bool g_displayUnavailable = false;
engine::Engine* g_engine = nullptr;
// How far the toolkit came: it starts once, with the first web view, and stays as it ended.
enum class ToolkitState { NotTried, Running, NoDisplay, NoModule };
ToolkitState g_toolkitState = ToolkitState::NotTried;
std::string g_noModuleReason;
int g_live = 0;
// Whether a web view started the engine (any thread reads it).
std::atomic<bool> g_engineStarted{false};

void endEngineProcessesAtExit() { WKWebView::endEngineProcesses(); }

// A load of the module under way on a thread of its own (prepareEngine): the engine, or none
// with the reason. Never destroyed, so the end of the program neither waits for the load nor
// pulls its state from under it.
struct Prepared {
    engine::Engine* engine = nullptr;
    std::string why;
};
std::future<Prepared>& g_preparing = *new std::future<Prepared>();

// The toolkit starts with the first web view: never at program start, where the threads it
// starts would miss the signal mask the host sets in main. Logs why when it cannot.
bool startToolkit() {
    if (g_displayUnavailable) {
        fnd::NSLog(kNoDisplayLog);
        return false;
    }
    if (g_toolkitState == ToolkitState::NotTried) {
        if (g_preparing.valid()) {
            Prepared prepared = g_preparing.get();
            g_engine = prepared.engine;
            g_noModuleReason = std::move(prepared.why);
        } else {
            g_engine = loadEngine(g_noModuleReason);
        }
        if (!g_engine) g_toolkitState = ToolkitState::NoModule;
        else g_toolkitState = g_engine->start() ? ToolkitState::Running : ToolkitState::NoDisplay;
        if (g_toolkitState == ToolkitState::Running) {
            // The engine's processes end with the program, however busy their pages are.
            g_engineStarted = true;
            std::atexit(endEngineProcessesAtExit);
        }
    }
    if (g_toolkitState == ToolkitState::NoDisplay) fnd::NSLog(kNoDisplayLog);
    if (g_toolkitState == ToolkitState::NoModule) fnd::NSLog(kNoModuleLog + g_noModuleReason + kNoModuleLogEnd);
    return g_toolkitState == ToolkitState::Running;
}

WKNavigationType navigationTypeOf(engine::NavigationKind kind) {
    switch (kind) {
        case engine::NavigationKind::LinkClicked: return WKNavigationType::LinkActivated;
        case engine::NavigationKind::FormSubmitted: return WKNavigationType::FormSubmitted;
        case engine::NavigationKind::BackForward: return WKNavigationType::BackForward;
        case engine::NavigationKind::Reload: return WKNavigationType::Reload;
        case engine::NavigationKind::FormResubmitted: return WKNavigationType::FormResubmitted;
        case engine::NavigationKind::Other: break;
    }
    return WKNavigationType::Other;
}

WKNavigationAction actionOf(const engine::Action& a) {
    WKNavigationAction action;
    action.request.url = a.request.url;
    if (!a.request.method.empty()) action.request.httpMethod = a.request.method;
    action.request.allHTTPHeaderFields = a.request.headers;
    action.navigationType = navigationTypeOf(a.kind);
    // A navigation that asks for a new window has no target frame. For the others the
    // toolkit names no frame; they are reported as the main frame's.
    if (!a.newWindow) action.targetFrame = WKFrameInfo{true, action.request};
    return action;
}

// The engine's error as the platform reports it: URL loading errors in NSURLErrorDomain,
// the engine's own (policy) errors in WebKitErrorDomain.
net::NSError errorOf(const engine::Error& e) {
    net::NSError out{net::NSURLErrorDomain, net::NSURLErrorUnknown, e.message};
    switch (e.kind) {
        case engine::ErrorKind::Unknown: break;
        case engine::ErrorKind::Cancelled: out.code = net::NSURLErrorCancelled; break;
        case engine::ErrorKind::UnsupportedURL: out.code = net::NSURLErrorUnsupportedURL; break;
        case engine::ErrorKind::FileDoesNotExist: out.code = -1100; break;
        case engine::ErrorKind::ConnectionLost: out.code = net::NSURLErrorNetworkConnectionLost; break;
        case engine::ErrorKind::CannotConnectToHost: out.code = net::NSURLErrorCannotConnectToHost; break;
        case engine::ErrorKind::TimedOut: out.code = net::NSURLErrorTimedOut; break;
        case engine::ErrorKind::CannotFindHost: out.code = net::NSURLErrorCannotFindHost; break;
        case engine::ErrorKind::NotConnectedToInternet: out.code = -1009; break;
        case engine::ErrorKind::ServerCertificateUntrusted: out.code = net::NSURLErrorServerCertificateUntrusted; break;
        case engine::ErrorKind::SecureConnectionFailed: out.code = net::NSURLErrorSecureConnectionFailed; break;
        case engine::ErrorKind::Policy:
            out.domain = WKErrorDomain;
            out.code = e.code;  // 100 MIME type, 101 cannot show URL, 102 interrupted by policy, 103 restricted port
            break;
    }
    return out;
}

std::optional<fnd::Value> valueOf(const engine::ScriptResult& r) {
    switch (r.kind) {
        case engine::ScriptResult::Kind::Boolean: return fnd::Value(r.boolean);
        case engine::ScriptResult::Kind::Number: {
            double d = r.number;
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return fnd::Value(static_cast<int64_t>(d));
            return fnd::Value(d);
        }
        case engine::ScriptResult::Kind::String: return fnd::Value(r.text);
        case engine::ScriptResult::Kind::JSON: return fnd::parseJSON(r.text);
        case engine::ScriptResult::Kind::None:
        case engine::ScriptResult::Kind::Error: break;
    }
    return std::nullopt;
}

// The engine keeps a web view's website data and caches in the app's home, as the device
// keeps them in the app's container, and ends a web content process past the device's limit.
engine::Store storeOfThisHome() {
    engine::Store store;
    std::string home = fnd::Environment::homePath();
    store.dataDirectory = home + "/Library/WebKit";
    store.cacheDirectory = home + "/Library/Caches/WebKit";
    uint64_t mib = fnd::MemoryInfo::webContentLimit() >> 20;
    store.webContentLimitMiB = static_cast<uint32_t>(std::clamp<uint64_t>(mib, 1, UINT32_MAX));
    return store;
}

// The processes of this program's family that the web engine started, by the command the
// engine gives them: its web content processes ("WebKitWebProcess") and the others (the
// network process, "WebKitNetworkProcess"). The kernel keeps the first 15 bytes of a command.
constexpr const char* kEngineCommandPrefix = "WebKit";
constexpr const char* kWebContentCommand = "WebKitWebProces";
constexpr const char* kNetworkCommand = "WebKitNetworkPr";
// How long the network process has, once the program has ended, to finish its own end (it
// ends when its connection to the program closes, writing out what it holds); then it is
// ended too.
constexpr int kNetworkGraceMilliseconds = 500;

struct EngineProcess {
    int pid = 0;
    bool webContent = false;
    bool network = false;
};

std::vector<EngineProcess> engineProcessesOf(pid_t root) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    if (DIR* d = opendir("/proc")) {
        while (dirent* entry = readdir(d)) {
            int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            // A process that ends while it is read fails the read (ESRCH), which the stream
            // throws for: it is skipped like one already gone.
            std::string stat;
            try {
                std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
                stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::ios_base::failure&) {
                continue;
            }
            size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            if (state == "Z" || state == "X") continue;  // ended, waiting to be reaped
            parent[pid] = ppid;
            command[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(d);
    }
    std::vector<EngineProcess> out;
    for (const auto& [pid, name] : command) {
        if (name.rfind(kEngineCommandPrefix, 0) != 0) continue;
        for (int p = parent[pid], guard = 0; p > 1 && guard < 64; p = parent[p], ++guard) {
            if (p == root) {
                out.push_back({pid, name == kWebContentCommand, name == kNetworkCommand});
                break;
            }
        }
    }
    return out;
}

std::vector<int> webProcessesOf(pid_t root) {
    std::vector<int> out;
    for (const EngineProcess& p : engineProcessesOf(root))
        if (p.webContent) out.push_back(p.pid);
    return out;
}

int pidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void pidfdKill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// In a child of this program, which lives on after it: waits up to the grace for the processes
// (by pidfd) to end and ends those still running. Only calls that are safe after a fork in a
// program with threads; the program's other descriptors are closed first, so that the
// network process sees its connection close when the program ends.
[[noreturn]] void undertake(const std::vector<int>& pidfds) {
    int highest = *std::max_element(pidfds.begin(), pidfds.end());
    for (int fd = 0; fd <= highest; ++fd)
        if (std::find(pidfds.begin(), pidfds.end(), fd) == pidfds.end()) close(fd);
    syscall(SYS_close_range, highest + 1, ~0U, 0);
    pollfd waits[16];
    size_t n = std::min<size_t>(pidfds.size(), 16);
    for (size_t i = 0; i < n; ++i) waits[i] = {pidfds[i], POLLIN, 0};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        bool running = false;
        for (size_t i = 0; i < n; ++i) running = running || waits[i].fd >= 0;
        if (!running || spent >= kNetworkGraceMilliseconds) break;
        if (poll(waits, n, static_cast<int>(kNetworkGraceMilliseconds - spent)) > 0) {
            for (size_t i = 0; i < n; ++i)
                if (waits[i].revents) waits[i].fd = -1;  // ended
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (waits[i].fd >= 0) pidfdKill(waits[i].fd);
    for (size_t i = n; i < pidfds.size(); ++i) pidfdKill(pidfds[i]);
    _exit(0);
}
}  // namespace

// ---- the engine's side ----

// One pending answer the engine waits for (a policy decision or a script dialog). Answered
// once: by the handler, or, when the handler is dropped or the web view goes, with the
// default answer.
struct PendingDecision {
    std::unique_ptr<engine::PolicyDecision> decision;
    bool answered = false;
    void answer(bool allow) {
        if (answered) return;
        answered = true;
        if (allow) decision->use();
        else decision->ignore();
    }
    ~PendingDecision() {
        if (!answered) {
            fnd::NSLog(kDecisionDroppedLog);
            answer(false);
        }
    }
};

struct PendingDialog {
    std::unique_ptr<engine::ScriptDialog> dialog;
    engine::DialogKind kind = engine::DialogKind::Alert;
    bool answered = false;
    // While the engine's signal runs, an answer is only recorded: the engine completes the
    // dialog itself when the signal returns. Later answers close the dialog.
    bool inSignal = true;
    bool closedWithView = false;  // answered because the web view went; later answers are moot
    // confirm: the answer; prompt: the text (none answers as cancelled).
    void answer(std::optional<bool> confirmed, const std::optional<std::string>& text) {
        if (answered) return;
        answered = true;
        if (kind == engine::DialogKind::Confirm || kind == engine::DialogKind::BeforeUnloadConfirm)
            dialog->setConfirmed(confirmed.value_or(false));
        // A prompt closed without a text answers null, as a cancelled one.
        if (kind == engine::DialogKind::Prompt && text) dialog->setText(*text);
        if (!inSignal) dialog->close();
    }
    ~PendingDialog() {
        if (!answered) {
            fnd::NSLog(kPanelDroppedLog);
            answer(false, std::nullopt);
        }
    }
};

// What the engine view tells the web view, turned into the delegates' calls. Every call
// comes on the main thread from the run loop's wait.
struct WKWebView::Engine final : engine::ViewListener {
    std::weak_ptr<WKWebView> self;
    std::unique_ptr<engine::View> view;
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

    bool decidePolicy(const engine::Action& a, std::unique_ptr<engine::PolicyDecision> decision) override;
    void loadChanged(engine::LoadEvent event) override;
    void loadFailed(bool committed, const engine::Error& error) override;
    void createRequested(const engine::Action& a) override;
    bool scriptDialog(engine::DialogKind kind, const std::string& message, const std::optional<std::string>& defaultText,
                      std::unique_ptr<engine::ScriptDialog> dialog) override;
    void webProcessTerminated() override;
};

bool WKWebView::Engine::decidePolicy(const engine::Action& a, std::unique_ptr<engine::PolicyDecision> decision) {
    auto self = this->self.lock();
    auto delegate = self ? self->navigationDelegate() : nullptr;
    if (!delegate) return false;
    WKNavigationAction action = actionOf(a);
    auto pending = std::make_shared<PendingDecision>();
    pending->decision = std::move(decision);
    decisions.push_back(pending);
    std::erase_if(decisions, [](const std::weak_ptr<PendingDecision>& w) { return w.expired(); });
    delegate->decidePolicyForNavigationAction(*self, action, [pending](WKNavigationActionPolicy policy) {
        if (pending->answered) {
            fnd::NSLog(kDecisionTwiceLog);
            return;
        }
        pending->answer(policy == WKNavigationActionPolicy::Allow);
    });
    return true;
}

void WKWebView::Engine::loadChanged(engine::LoadEvent event) {
    auto self = this->self.lock();
    if (!self) return;
    auto delegate = self->navigationDelegate();
    switch (event) {
        case engine::LoadEvent::Started:
            current = requested ? requested : makeNavigation();
            requested = nullptr;
            currentFailed = false;
            startedURI = self->URL().value_or("");
            if (delegate) delegate->didStartProvisionalNavigation(*self, current);
            break;
        case engine::LoadEvent::Redirected:
            if (delegate) delegate->didReceiveServerRedirectForProvisionalNavigation(*self, current);
            break;
        case engine::LoadEvent::Committed: {
            // A web address the engine will not use (a restricted port) commits the engine's
            // own blank page and no failure: that is this load's failure.
            bool web = startedURI.rfind("http://", 0) == 0 || startedURI.rfind("https://", 0) == 0;
            if (web && self->URL().value_or("") == "about:blank") {
                currentFailed = true;
                if (delegate)
                    delegate->didFailProvisionalNavigation(
                        *self, current, net::NSError{WKErrorDomain, WebKitErrorCannotUseRestrictedPort, kRestrictedPortText});
                break;
            }
            if (delegate) delegate->didCommitNavigation(*self, current);
            break;
        }
        case engine::LoadEvent::Finished: {
            // The toolkit also ends a failed load with "finished"; the failure was the report.
            auto navigation = std::move(current);
            bool failed = currentFailed;
            currentFailed = false;
            if (!failed && delegate) delegate->didFinishNavigation(*self, navigation);
            break;
        }
    }
}

void WKWebView::Engine::loadFailed(bool committed, const engine::Error& error) {
    auto self = this->self.lock();
    if (!self) return;
    currentFailed = true;
    auto navigation = current;
    net::NSError nsError = errorOf(error);
    if (auto delegate = self->navigationDelegate()) {
        if (committed) delegate->didFailNavigation(*self, navigation, nsError);
        else delegate->didFailProvisionalNavigation(*self, navigation, nsError);
    }
    // No error page: the page shown stays, as on the device.
}

void WKWebView::Engine::createRequested(const engine::Action& a) {
    auto self = this->self.lock();
    auto delegate = self ? self->UIDelegate() : nullptr;
    if (!delegate) return;
    WKNavigationAction action = actionOf(a);
    auto configuration = std::make_shared<WKWebViewConfiguration>(*self->configuration_);
    if (delegate->createWebViewWithConfiguration(*self, configuration, action, WKWindowFeatures{})) fnd::NSLog(kNewWebViewLog);
}

bool WKWebView::Engine::scriptDialog(engine::DialogKind kind, const std::string& message,
                                     const std::optional<std::string>& defaultText, std::unique_ptr<engine::ScriptDialog> dialog) {
    auto self = this->self.lock();
    if (!self) return false;
    auto delegate = self->UIDelegate();
    auto pending = std::make_shared<PendingDialog>();
    pending->dialog = std::move(dialog);
    pending->kind = kind;
    std::erase_if(dialogs, [](const std::weak_ptr<PendingDialog>& w) { return w.expired(); });
    dialogs.push_back(pending);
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
    switch (kind) {
        case engine::DialogKind::Alert:
            delegate->runJavaScriptAlertPanelWithMessage(*self, message, frame, [pending, twice] {
                if (pending->answered) return twice();
                pending->answer(std::nullopt, std::nullopt);
            });
            break;
        case engine::DialogKind::Confirm:
            delegate->runJavaScriptConfirmPanelWithMessage(*self, message, frame, [pending, twice](bool ok) {
                if (pending->answered) return twice();
                pending->answer(ok, std::nullopt);
            });
            break;
        case engine::DialogKind::Prompt:
            delegate->runJavaScriptTextInputPanelWithPrompt(*self, message, defaultText, frame,
                                                             [pending, twice](std::optional<std::string> answer) {
                                                                 if (pending->answered) return twice();
                                                                 pending->answer(answer.has_value(), answer);
                                                             });
            break;
        case engine::DialogKind::BeforeUnloadConfirm:  // leaving the page: the platform's web view asks no one
            pending->answer(true, std::nullopt);
            break;
    }
    pending->inSignal = false;
    return true;
}

void WKWebView::Engine::webProcessTerminated() {
    auto self = this->self.lock();
    if (!self) return;
    current = nullptr;
    currentFailed = false;
    if (auto delegate = self->navigationDelegate()) delegate->webViewWebContentProcessDidTerminate(*self);
}

namespace {
// The view's size in whole points, each at least 1.
std::pair<int, int> sizeOf(ui::CGRect frame) {
    return {std::max(1, static_cast<int>(std::lround(frame.size.width))), std::max(1, static_cast<int>(std::lround(frame.size.height)))};
}
}  // namespace

// ---- the web view ----

WKWebView::WKWebView(ui::CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration)
    : ui::UIView(frame), configuration_(std::move(configuration)), engine_(std::make_unique<Engine>()) {}

std::shared_ptr<WKWebView> WKWebView::initWithFrame(ui::CGRect frame, const std::shared_ptr<WKWebViewConfiguration>& configuration) {
    if (!fnd::RunLoop::isMainThread()) {
        fnd::NSLog(kNotMainThreadLog);
        return nullptr;
    }
    if (!startToolkit()) return nullptr;
    auto copy = std::make_shared<WKWebViewConfiguration>(configuration ? *configuration : WKWebViewConfiguration{});
    copy->preferences = std::make_shared<WKPreferences>(copy->preferences ? *copy->preferences : WKPreferences{});
    std::shared_ptr<WKWebView> webView(new WKWebView(frame, copy));
    Engine& e = *webView->engine_;
    e.self = webView;

    engine::Settings settings;
    settings.javaScriptCanOpenWindowsAutomatically = copy->preferences->javaScriptCanOpenWindowsAutomatically;
    settings.mediaPlaybackAllowsInline = copy->allowsInlineMediaPlayback;
    // Media that need no user action: the engine's autoplay rule for sound and its gesture rule.
    uint64_t requiring = copy->mediaTypesRequiringUserActionForPlayback;
    settings.mediaPlaybackRequiresUserGesture = (requiring & WKAudiovisualMediaTypeVideo) != 0;
    settings.autoplay = requiring == WKAudiovisualMediaTypeNone ? engine::Autoplay::Allow
                        : (requiring & WKAudiovisualMediaTypeVideo) ? engine::Autoplay::Deny
                                                                    : engine::Autoplay::AllowWithoutSound;
    settings.backForwardNavigationGestures = webView->allowsBackForwardNavigationGestures_;
    webView->UIView::setFrame(frame);
    auto [width, height] = sizeOf(frame);
    e.view = g_engine->makeView(settings, storeOfThisHome(), width, height, e);
    ++g_live;
    return webView;
}

WKWebView::~WKWebView() {
    Engine& e = *engine_;
    // Answer whatever the page still waits for (the listener hears nothing of this view any
    // more: it is going), then let the engine view go.
    for (auto& weak : e.dialogs) {
        if (auto d = weak.lock(); d && !d->answered) {
            d->closedWithView = true;
            d->answer(false, std::nullopt);
        }
    }
    for (auto& weak : e.decisions)
        if (auto d = weak.lock()) d->answer(false);
    e.view.reset();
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
    engine_->requested = engine_->makeNavigation();
    auto navigation = engine_->requested;
    engine_->view->loadRequest(engine::Request{request.url, request.httpMethod, request.allHTTPHeaderFields});
    return navigation;
}

std::shared_ptr<WKNavigation> WKWebView::loadHTMLStringBaseURL(const std::string& html, const std::optional<std::string>& baseURL) {
    engine_->requested = engine_->makeNavigation();
    auto navigation = engine_->requested;
    engine_->view->loadHTML(html, baseURL);
    return navigation;
}

void WKWebView::stopLoading() { engine_->view->stopLoading(); }

void WKWebView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completionHandler) {
    engine_->view->evaluateJavaScript(script, [completion = std::move(completionHandler)](engine::ScriptResult r) {
        if (!completion) return;
        if (r.kind == engine::ScriptResult::Kind::Error)
            completion(std::nullopt, net::NSError{kJavaScriptErrorDomain, kJavaScriptExceptionOccurred, r.text});
        else
            completion(valueOf(r), std::nullopt);
    });
}

std::optional<std::string> WKWebView::URL() const { return engine_->view->uri(); }
std::string WKWebView::title() const { return engine_->view->title(); }
bool WKWebView::isLoading() const { return engine_->view->isLoading(); }
bool WKWebView::canGoBack() const { return engine_->view->canGoBack(); }

void WKWebView::setAllowsBackForwardNavigationGestures(bool value) {
    allowsBackForwardNavigationGestures_ = value;
    engine_->view->setBackForwardNavigationGestures(value);
}

void WKWebView::setOpaque(bool value) {
    opaque_ = value;
    setBackgroundColor(backgroundColor_);
}

void WKWebView::setBackgroundColor(WKColor color) {
    backgroundColor_ = color;
    // A view that is not opaque shows what is under it where the page has no background.
    engine_->view->setBackgroundColor(color.red, color.green, color.blue, opaque_ ? 1.0 : color.alpha);
}

void WKWebView::getAllCookies(std::function<void(std::vector<net::HTTPCookie>)> completionHandler) {
    engine_->view->getAllCookies([completion = std::move(completionHandler)](std::vector<engine::Cookie> found) {
        if (!completion) return;
        std::vector<net::HTTPCookie> cookies;
        for (auto& c : found) {
            net::HTTPCookie cookie;
            cookie.name = std::move(c.name);
            cookie.value = std::move(c.value);
            cookie.domain = std::move(c.domain);
            cookie.path = std::move(c.path);
            cookie.secure = c.secure;
            cookie.httpOnly = c.httpOnly;
            cookie.expiresDate = c.expires;
            cookies.push_back(std::move(cookie));
        }
        completion(std::move(cookies));
    });
}

void WKWebView::setFrame(ui::CGRect frame) {
    UIView::setFrame(frame);
    auto [width, height] = sizeOf(frame);
    engine_->view->setSize(width, height);
}

void WKWebView::terminateWebContentProcess() {
    // The load under way ends with the process; nothing of it is reported any more.
    engine_->current = nullptr;
    engine_->requested = nullptr;
    engine_->currentFailed = false;
    engine_->view->terminateWebProcess(false);
}

bool WKWebView::terminateWebContentProcessForTesting() {
    if (!URL()) return false;
    engine_->view->terminateWebProcess(true);
    return true;
}

std::vector<int> WKWebView::webContentProcessIdentifiersForTesting() { return webProcessesOf(getpid()); }

void WKWebView::keepEngineLibraryFilesInHome(const std::string& home) {
    if (home.empty()) return;
    std::string absolute = home;
    if (absolute[0] != '/') {
        // The folders of this environment must be absolute; others are ignored.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return;
        absolute = std::string(cwd) + "/" + absolute;
    }
    setenv("XDG_CACHE_HOME", (absolute + "/Library/Caches").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (absolute + "/Library/Application Support").c_str(), 1);
}

void WKWebView::endEngineProcesses() {
    if (!g_engineStarted) return;
    std::vector<int> pidfds;
    for (const EngineProcess& p : engineProcessesOf(getpid())) {
        int pidfd = pidfdOpen(p.pid);
        if (pidfd < 0) {
            if (errno != ESRCH) kill(p.pid, SIGKILL);
            continue;
        }
        // A web content process holds nothing to keep: it ends now, a busy page included.
        if (!p.network) {
            pidfdKill(pidfd);
            close(pidfd);
            continue;
        }
        pidfds.push_back(pidfd);
    }
    if (pidfds.empty()) return;
    pid_t child = fork();
    if (child == 0) undertake(pidfds);
    if (child < 0)
        for (int fd : pidfds) pidfdKill(fd);
    for (int fd : pidfds) close(fd);
}

void WKWebView::setDisplayUnavailableForTesting(bool unavailable) { g_displayUnavailable = unavailable; }

void WKWebView::removeAllWebsiteDataForTesting() {
    if (g_toolkitState != ToolkitState::Running) return;  // no web view was made: the engine holds nothing yet
    g_engine->removeAllWebsiteData();
}

int WKWebView::liveWebViewsForTesting() { return g_live; }

bool WKWebView::engineSettingForTesting(const std::string& name) const { return engine_->view->setting(name); }

void WKWebView::setEngineModuleForTesting(const std::string& path) { g_moduleForTesting = path; }

void WKWebView::prepareEngine() {
    if (!fnd::RunLoop::isMainThread()) {
        fnd::NSLog(kNotMainThreadLog);
        return;
    }
    if (g_toolkitState != ToolkitState::NotTried || g_preparing.valid() || g_displayUnavailable) return;
    // The thread starts from the main thread, so it and the threads the libraries start keep
    // the main thread's signal mask. The toolkit itself is still started on the main thread.
    g_preparing = std::async(std::launch::async, [] {
        Prepared prepared;
        prepared.engine = loadEngine(prepared.why);
        return prepared;
    });
}

}  // namespace wk
