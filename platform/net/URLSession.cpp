#include "net/URLSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/Ascii.h"
#include "foundation/Bundle.h"
#include "foundation/LoadedLibrary.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "foundation/ThreadQoS.h"
#include "foundation/URL.h"
#include "net/ResponseBodyPool.h"

namespace net {
namespace {

constexpr int kMaxRedirects = 16;
constexpr unsigned long long kMaxReserve = 64ull << 20;  // a larger body grows as it comes
// curl reads into this buffer and hands each piece to the body: one that stays in the core's
// cache moves a large body faster than a larger one.
constexpr long kReceiveBufferBytes = 64 * 1024;
constexpr const char* kLogInvalidatedSession = "Task created in a session that has been invalidated";
constexpr const char* kLogReservedField = "URLSession: the request's header field \"%s\" is the session's own; it is not sent";
constexpr const char* kLogBadField = "URLSession: a request header field that is not a valid name and value is not sent: \"%s\"";
constexpr const char* kLogNoSocket = "URLSession: no socket for a connection to %s: %s";
constexpr const char* kLogNoTransfer = "URLSession: the network library could not start the transfer of %s";
// Idle connections a session keeps for reuse: as many as a hall has in flight at once, so a
// batch after a batch reuses them all, and few enough that many origins answered one after
// another give their descriptors back (libcurl closes the oldest idle one past this).
constexpr long kMaxKeptConnections = 64;
// Transfer handles kept for the next transfers (a handle holds its receive buffer).
constexpr size_t kMaxSpareHandles = 64;
// The niceness of the thread that loads the network library ahead of the first transfer.
constexpr int kLoaderNice = 10;
// The system's part of the default User-Agent (the platform this stands in for).
constexpr const char* kSystemAgent = "CFNetwork/1496.0.7 Darwin/23.5.0";

// Header fields that decide how a request is framed or where it goes: the session sets them
// itself and never takes a request's values for them.
constexpr const char* kReservedFields[] = {"Content-Length", "Transfer-Encoding", "Host", "Connection", "Keep-Alive",
                                           "Proxy-Connection", "TE", "Trailer", "Upgrade", "Expect"};

std::once_flag g_curlInit;
std::atomic<uint64_t> g_nextTaskId{1};

NSError urlError(int64_t code, const std::string& description) { return NSError{NSURLErrorDomain, code, description}; }

// Takes a number as it is, or text that begins with one, so "8080" gives 8080. stoi throws for
// text without leading digits or beyond int's range, which gives none, as does a value of another
// type.
std::optional<int> portNumber(const fnd::Value& v) {
    if (v.isNumber()) return static_cast<int>(v.integerOr(0));
    if (v.isString()) {
        try {
            return std::stoi(*v.string());
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool truthy(const fnd::Value& v) {
    return v.isNumber() && v.boolOr(false);
}

// The proxy for one URL from the configuration's dictionary; "" for none.
std::string proxyFor(const URLSessionConfiguration& config, const std::string& url, bool* tunnel) {
    *tunnel = false;
    const fnd::Value& d = config.connectionProxyDictionary;
    if (!d.isDictionary()) return {};
    bool https = url.rfind("https://", 0) == 0 || url.rfind("HTTPS://", 0) == 0;
    const char* enableKey = https ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable;
    const char* hostKey = https ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy;
    const char* portKey = https ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort;
    if (!truthy(d[enableKey])) return {};
    const fnd::Value& host = d[hostKey];
    if (!host.isString() || host.string()->empty()) return {};
    // A missing or unreadable port becomes 80, for the https proxy too. The tunnel flag is set
    // only once a proxy is certain, so a URL without one never asks for a tunnel.
    auto port = portNumber(d[portKey]);
    *tunnel = https;
    return "http://" + *host.string() + ":" + std::to_string(port.value_or(80));
}

// A name for a log line: control bytes written as \xNN, at most 100 bytes.
std::string forLog(const std::string& text) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (char ch : text.substr(0, 100)) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

bool sameField(std::string_view a, std::string_view b) { return fnd::ascii::equalsIgnoringCase(a, b); }

bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c != '\0' && isTokenChar(static_cast<unsigned char>(c)); });
}

// A product token of the User-Agent: every byte that is not a token character written as %XX.
std::string productToken(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '%' && isTokenChar(c) && c != '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string infoText(const char* key) {
    fnd::Value v = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    return v.isString() ? *v.string() : std::string();
}

// Drops the header fields the session keeps for itself and those that could not go on the
// wire as one field (a name that is no token, a value with a line break or a zero byte), each
// with a log line.
void keepSendableFields(URLRequest& request) {
    auto& fields = request.allHTTPHeaderFields;
    for (auto it = fields.begin(); it != fields.end();) {
        const std::string& name = it->first;
        bool reserved = std::any_of(std::begin(kReservedFields), std::end(kReservedFields),
                                    [&](const char* f) { return sameField(name, f); });
        bool sendable = isToken(name) && it->second.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
        if (reserved || !sendable) {
            char line[512];
            std::snprintf(line, sizeof line, reserved ? kLogReservedField : kLogBadField, forLog(name).c_str());
            fnd::NSLog(line);
            it = fields.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

std::string defaultUserAgent() {
    // The app's name and version from its bundle, as the platform's session writes them.
    std::string name = infoText("CFBundleName");
    if (name.empty()) name = infoText("CFBundleExecutable");
    if (name.empty()) name = program_invocation_short_name ? program_invocation_short_name : "";
    std::string version = infoText("CFBundleVersion");
    if (version.empty()) version = infoText("CFBundleShortVersionString");
    std::string agent;
    if (!name.empty()) agent = productToken(name) + (version.empty() ? "" : "/" + productToken(version)) + " ";
    return agent + kSystemAgent;
}

// ---- values ----

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(fnd::ascii::toLower(a[i]));
        auto cb = static_cast<unsigned char>(fnd::ascii::toLower(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

void URLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    for (auto& [k, v] : allHTTPHeaderFields) {
        if (sameField(k, field)) {
            v = value;
            return;
        }
    }
    allHTTPHeaderFields.emplace_back(field, value);
}

std::string HTTPURLResponse::localizedStringForStatusCode(int64_t code) {
    static const std::map<int64_t, const char*> texts = {
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
        {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"}, {206, "partial content"},
        {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"}, {303, "see other"}, {304, "not modified"},
        {305, "needs proxy"}, {307, "temporarily redirected"}, {308, "permanent redirect"}, {400, "bad request"},
        {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"}, {404, "not found"},
        {405, "method not allowed"}, {406, "unacceptable"}, {407, "proxy authentication required"},
        {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"}, {411, "length required"},
        {412, "precondition failed"}, {413, "request too large"}, {414, "requested URL too long"},
        {415, "unsupported media type"}, {416, "requested range not satisfiable"}, {417, "expectation failed"},
        {429, "too many requests"}, {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
        {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"}};
    // An exact text wins; other codes fall back to their class, so 418 gives "client error". Codes
    // outside 100 to 599, such as 0, give "server error".
    auto it = texts.find(code);
    if (it != texts.end()) return it->second;
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    if (code >= 500 && code < 600) return "server error";
    return "server error";
}

std::string hostOfURL(const std::string& url) {
    // An ordinary URL's host is the text the library would read, found without loading it
    // (the engine asks for the host of every request before the request starts).
    if (auto host = fnd::plainURLHost(url)) return *host;
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLU* u = curl_url();
    std::string host;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    // An IPv6 literal comes back in brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// ---- one transfer (one request, following redirects) ----

struct Transfer {
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<URLSession> session;
    struct SessionCore* core = nullptr;
    URLRequest current;
    int redirects = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string body;
    HeaderFields headers;
    bool untrusted = false;         // the server trust was refused
    bool challengeCancelled = false;  // the delegate cancelled the challenge
    bool tooLong = false;             // the body went past the task's limit
    bool readEnough = false;          // the body reached the task's read limit: stopped there
    char errbuf[CURL_ERROR_SIZE] = {0};

    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
    }
};

// The session's state and its transfer thread: one curl multi handle (so one connection
// pool) driven by one thread, started with the first task and ended once the session is
// invalid or released and no transfer is left.
struct SessionCore : std::enable_shared_from_this<SessionCore> {
    URLSessionConfiguration config;
    std::shared_ptr<fnd::DispatchQueue> queue;

    mutable std::mutex m;
    std::shared_ptr<URLSessionDelegate> delegate;
    bool invalidated = false;
    bool released = false;  // the URLSession object is gone
    size_t running = 0;     // resumed tasks whose completion has not run yet
    std::deque<std::function<void()>> commands;  // run on the transfer thread
    bool threadRunning = false;
    bool cancelAll = false;  // invalidateAndCancel: every transfer ends now
    bool closing = false;    // closeAllConnections: the thread ends once nothing is left
    std::condition_variable threadEnded;
    CURLM* multi = nullptr;
    std::atomic<size_t> connections{0};

    // Transfer thread only.
    std::map<CURL*, std::shared_ptr<Transfer>> transfers;
    std::vector<CURL*> spareHandles;

    ~SessionCore() {
        for (CURL* easy : spareHandles) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        // Never let the delegate queue die on its own thread: release it from a pool thread.
        if (queue && queue->isCurrent()) {
            fnd::DispatchQueue::global()->async([q = std::move(queue)]() mutable { q.reset(); });
        }
    }

    std::shared_ptr<URLSessionDelegate> currentDelegate() const {
        std::lock_guard<std::mutex> lock(m);
        return delegate;
    }

    // Queues work for the transfer thread, starting it when needed.
    void command(std::function<void()> fn) {
        std::unique_lock<std::mutex> lock(m);
        // Work already waiting has woken the thread (or the thread sees it before it sleeps):
        // one wake-up serves every command queued before the thread takes them.
        const bool waiting = !commands.empty();
        commands.push_back(std::move(fn));
        if (!multi) {
            multi = curl_multi_init();
            // Kept-alive connections stay for the next requests however the transfers drain.
            if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxKeptConnections);
        }
        if (!threadRunning) {
            threadRunning = true;
            auto self = shared_from_this();
            std::thread([self] {
                // Commands and answers come in bursts: each is taken whole once the thread
                // that hands them over lets go of the CPU (ThreadQoS.h).
                fnd::setCurrentThreadQoS(fnd::QoS::Utility);
                self->loop();
            }).detach();
            return;
        }
        // Under the lock: the transfer thread cleans the handle up under it when it ends.
        if (multi && !waiting) curl_multi_wakeup(multi);
    }

    // A transfer handle: a spare one set back to its defaults, or a new one (null when the
    // library has none to give).
    CURL* takeHandle() {
        if (spareHandles.empty()) return curl_easy_init();
        CURL* easy = spareHandles.back();
        spareHandles.pop_back();
        curl_easy_reset(easy);
        return easy;
    }
    void giveHandle(CURL* easy) {
        if (!easy) return;
        if (spareHandles.size() < kMaxSpareHandles) spareHandles.push_back(easy);
        else curl_easy_cleanup(easy);
    }

    void loop() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard<std::mutex> lock(m);
                batch.swap(commands);
                // Without a multi handle (the library could not make one) every transfer has
                // already ended with an error: the thread ends, and the next task tries again.
                if (batch.empty() && transfers.empty() && (invalidated || released || closing || !multi)) {
                    // Nothing can use the pool any more: close its connections now rather
                    // than when the last reference goes (a kept-alive tunnel holds its proxy).
                    for (CURL* easy : spareHandles) curl_easy_cleanup(easy);
                    spareHandles.clear();
                    if (multi) curl_multi_cleanup(multi);
                    multi = nullptr;
                    threadRunning = false;
                    threadEnded.notify_all();
                    return;
                }
            }
            for (auto& fn : batch) fn();
            if (!multi) continue;
            checkCancelled();
            int stillRunning = 0;
            curl_multi_perform(multi, &stillRunning);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, easy);
                auto it = transfers.find(easy);
                if (it == transfers.end()) {
                    giveHandle(easy);
                    continue;
                }
                std::shared_ptr<Transfer> t = std::move(it->second);
                transfers.erase(it);
                finished(std::move(t), code);
            }
            {
                std::lock_guard<std::mutex> lock(m);
                // New work, or the end: no sleep first.
                if (!commands.empty() || (transfers.empty() && (invalidated || released || closing))) continue;
            }
            int numfds = 0;
            curl_multi_poll(multi, nullptr, 0, transfers.empty() ? 1000 : 100, &numfds);
        }
    }

    void checkCancelled() {
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (cancelAll || it->second->task->cancelled_.load()) {
                CURL* easy = it->first;
                std::shared_ptr<Transfer> t = std::move(it->second);
                it = transfers.erase(it);
                curl_multi_remove_handle(multi, easy);
                giveHandle(easy);
                t->easy = nullptr;
                complete(std::move(t), std::nullopt, urlError(NSURLErrorCancelled, "cancelled"));
            } else {
                ++it;
            }
        }
    }

    // Starts (or restarts, after a redirect) the transfer's current request.
    void start(std::shared_ptr<Transfer> t);
    void finished(std::shared_ptr<Transfer> t, CURLcode code);
    void complete(std::shared_ptr<Transfer> t, std::optional<HTTPURLResponse> response, std::optional<NSError> error);
};

namespace {

size_t onBody(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (size_t enough = t->task->bodyReadLimit(); enough > 0 && size * n >= enough - std::min(enough, t->body.size())) {
        t->body.append(ptr, enough - std::min(enough, t->body.size()));
        t->readEnough = true;
        return 0;  // ends the transfer; it completes as a response
    }
    size_t limit = t->task->maximumResponseLength();
    if (limit > 0 && size * n > limit - std::min(limit, t->body.size())) {
        t->tooLong = true;
        return 0;  // ends the transfer
    }
    t->body.append(ptr, size * n);
    return size * n;
}

size_t onHeader(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(ptr, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (an interim 1xx answer came before): start its fields afresh.
        t->headers.clear();
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // The blanks around a value are not part of it (they go before fields of one name combine).
    size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
    // A body of announced length is given its room at once, within the task's limit.
    if (t->body.empty() && sameField(name, "Content-Length")) {
        char* end = nullptr;
        unsigned long long announced = std::strtoull(value.c_str(), &end, 10);
        size_t limit = t->task->maximumResponseLength();
        size_t enough = t->task->bodyReadLimit();
        if (end && *end == '\0' && announced > 0 && announced <= kMaxReserve && (limit == 0 || announced <= limit) &&
            (enough == 0 || announced <= enough) && t->body.capacity() < announced)
            t->body = ResponseBodyPool::shared().take(static_cast<size_t>(announced));
    }
    auto it = t->headers.find(name);
    if (it == t->headers.end()) t->headers.emplace(name, value);
    else it->second += ", " + value;
    return size * n;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    curl_socket_t s = socket(address->family, address->socktype, address->protocol);
    if (s != CURL_SOCKET_BAD) {
        t->core->connections.fetch_add(1);
    } else {
        // Out of descriptors (or of memory): the transfer ends as a connection failure.
        int error = errno;
        char line[512];
        std::snprintf(line, sizeof line, kLogNoSocket, forLog(hostOfURL(t->current.url)).c_str(), std::strerror(error));
        fnd::NSLog(line);
    }
    return s;
}

// Replaces OpenSSL's chain verification: the chain the server presented becomes a server
// trust, which the session's delegate (on the session's queue) or the ordinary evaluation
// judges.
int onVerifyChain(X509_STORE_CTX* ctx, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    std::vector<sec::SecCertificateRef> chain;
    STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(ctx);
    auto add = [&](X509* x) {
        // Called twice: without a buffer it only gives the length, then it writes the DER bytes
        // and moves p past them, hence the separate pointer.
        int len = i2d_X509(x, nullptr);
        if (len <= 0) return;
        std::vector<uint8_t> der(static_cast<size_t>(len));
        unsigned char* p = der.data();
        i2d_X509(x, &p);
        if (auto c = sec::SecCertificate::createWithData(der)) chain.push_back(std::move(c));
    };
    if (presented && sk_X509_num(presented) > 0) {
        for (int i = 0; i < sk_X509_num(presented); ++i) add(sk_X509_value(presented, i));
    } else if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) {
        add(leaf);
    }
    std::string host = hostOfURL(t->current.url);
    auto trust = std::make_shared<const sec::SecTrust>(std::move(chain), host);

    SessionCore& core = *t->core;
    auto delegate = core.currentDelegate();
    URLSessionAuthChallengeDisposition disposition = URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    if (delegate) {
        URLAuthenticationChallenge challenge;
        challenge.protectionSpace.host = host;
        challenge.protectionSpace.serverTrust = trust;
        auto answer = std::make_shared<std::promise<URLSessionAuthChallengeDisposition>>();
        auto future = answer->get_future();
        auto session = t->session;
        core.queue->async([delegate, session, challenge, answer] {
            // A second answer would make set_value throw, so only the first one counts.
            auto once = std::make_shared<std::once_flag>();
            delegate->didReceiveChallenge(*session, challenge,
                                          [answer, once](URLSessionAuthChallengeDisposition d, std::optional<URLCredential>) {
                                              std::call_once(*once, [&] { answer->set_value(d); });
                                          });
        });
        // The transfer thread stands still until the delegate answers, and with it the session's
        // other transfers. The delegate's queue must therefore be free to run: code on it that
        // waits for a transfer of this session would block both.
        disposition = future.get();
    }
    switch (disposition) {
        // UseCredential accepts the chain as it is, without evaluate; whatever checking it needs
        // is the delegate's part.
        case URLSessionAuthChallengeDisposition::UseCredential:
            return 1;
        case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
            t->challengeCancelled = true;
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        default:
            break;
    }
    if (trust->evaluate()) return 1;
    t->untrusted = true;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

// libcurl's TLS library, already loaded by libcurl when this runs; looked up rather than linked
// so that a program that sends nothing never loads it.
fnd::LoadedLibrary& libssl() {
    static auto* library = new fnd::LoadedLibrary("libssl.so.3", "network: libssl");
    return *library;
}

CURLcode onSslContext(CURL*, void* sslctx, void* user) {
    static const auto setVerify = libssl().function<decltype(&SSL_CTX_set_cert_verify_callback)>("SSL_CTX_set_cert_verify_callback");
    // Without it the chain could not be checked against the trust rules: no connection at all.
    if (!setVerify) return CURLE_SSL_CERTPROBLEM;
    setVerify(static_cast<SSL_CTX*>(sslctx), onVerifyChain, user);
    return CURLE_OK;
}

NSError errorFor(CURLcode code, const Transfer& t) {
    // The flags come first: each marks a decision made here in a callback, for which libcurl's own
    // code is only a general failure.
    if (t.challengeCancelled) return urlError(NSURLErrorCancelled, "cancelled");
    if (t.untrusted) return urlError(NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid.");
    if (t.tooLong) return urlError(NSURLErrorDataLengthExceedsMaximum, "resource exceeds maximum size");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return urlError(NSURLErrorTimedOut, "The request timed out.");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return urlError(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
        case CURLE_COULDNT_CONNECT:
            return urlError(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return urlError(NSURLErrorNetworkConnectionLost, "The network connection was lost.");
        case CURLE_PEER_FAILED_VERIFICATION:
            return urlError(NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid.");
        case CURLE_SSL_CONNECT_ERROR:
            return urlError(NSURLErrorSecureConnectionFailed,
                            "An SSL error has occurred and a secure connection to the server cannot be made.");
        case CURLE_URL_MALFORMAT:
            return urlError(NSURLErrorBadURL, "bad URL");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return urlError(NSURLErrorUnsupportedURL, "unsupported URL");
        case CURLE_WEIRD_SERVER_REPLY:
            return urlError(NSURLErrorBadServerResponse, "The server returned a bad response.");
        default:
            return urlError(NSURLErrorUnknown, std::string("An unknown error occurred: ") + curl_easy_strerror(code));
    }
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

void SessionCore::start(std::shared_ptr<Transfer> t) {
    CURL* easy = multi ? takeHandle() : nullptr;
    if (!easy) {
        char line[512];
        std::snprintf(line, sizeof line, kLogNoTransfer, forLog(hostOfURL(t->current.url)).c_str());
        fnd::NSLog(line);
        complete(std::move(t), std::nullopt, urlError(NSURLErrorCannotConnectToHost, "Could not connect to the server."));
        return;
    }
    t->easy = easy;
    t->body.clear();
    t->headers.clear();
    t->untrusted = t->challengeCancelled = t->tooLong = t->readEnough = false;
    if (t->headerList) {
        curl_slist_free_all(t->headerList);
        t->headerList = nullptr;
    }
    const URLRequest& r = t->current;
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
    bool tunnel = false;
    std::string proxy = proxyFor(config, r.url, &tunnel);
    // An empty proxy text also keeps the environment's proxy variables out.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (tunnel) curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    double timeout = r.timeoutInterval > 0 ? r.timeoutInterval : config.timeoutIntervalForRequest;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000.0));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Trust is decided by the verification callback; host names are checked there too.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());

    const std::string& method = r.httpMethod.empty() ? std::string("GET") : r.httpMethod;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!r.httpBody.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.httpBody.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.httpBody.c_str());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    // A body goes out with the content type the request names, and none of curl's own.
    bool typed = std::any_of(r.allHTTPHeaderFields.begin(), r.allHTTPHeaderFields.end(),
                             [](const auto& field) { return sameField(field.first, "Content-Type"); });
    if (!typed) t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    bool ownAgent = false;
    for (const auto& [k, v] : r.allHTTPHeaderFields) {
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
        ownAgent = ownAgent || sameField(k, "User-Agent");
    }
    if (!ownAgent) curl_easy_setopt(easy, CURLOPT_USERAGENT, defaultUserAgent().c_str());  // copied by curl
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    curl_multi_add_handle(multi, easy);
    transfers.emplace(easy, std::move(t));
}

void SessionCore::finished(std::shared_ptr<Transfer> t, CURLcode code) {
    CURL* easy = t->easy;
    if (code == CURLE_WRITE_ERROR && t->readEnough) code = CURLE_OK;  // stopped reading on purpose
    if (code != CURLE_OK) {
        NSError error = errorFor(code, *t);
        giveHandle(easy);
        t->easy = nullptr;
        complete(std::move(t), std::nullopt, error);
        return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
    std::string redirectURL = redirect ? redirect : "";
    giveHandle(easy);
    t->easy = nullptr;

    HTTPURLResponse response;
    response.url = t->current.url;
    response.statusCode = status;
    response.allHeaderFields = t->headers;

    if (!isRedirect(status) || redirectURL.empty()) {
        complete(std::move(t), response, std::nullopt);
        return;
    }
    if (t->redirects >= kMaxRedirects) {
        complete(std::move(t), std::nullopt, urlError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects"));
        return;
    }
    URLRequest next = t->current;
    next.url = redirectURL;
    if (status == 303 || ((status == 301 || status == 302) && next.httpMethod == "POST")) {
        next.httpMethod = "GET";
        next.httpBody.clear();
    }
    auto delegate = currentDelegate();
    if (!delegate) {
        t->current = next;
        ++t->redirects;
        start(std::move(t));
        return;
    }
    // The delegate decides on the session's queue; the transfer waits here meanwhile.
    auto self = shared_from_this();
    auto held = std::move(t);
    queue->async([self, delegate, held, response, next] {
        auto once = std::make_shared<std::once_flag>();
        delegate->willPerformHTTPRedirection(*held->session, *held->task, response, next,
                                             [self, held, response, once](std::optional<URLRequest> follow) {
                                                 std::call_once(*once, [&] {
                                                     self->command([self, t = held, response, follow] {
                                                         if (follow) {
                                                             t->current = *follow;
                                                             keepSendableFields(t->current);
                                                             ++t->redirects;
                                                             self->start(std::move(t));
                                                         } else {
                                                             self->complete(std::move(t), response, std::nullopt);
                                                         }
                                                     });
                                                 });
                                             });
    });
}

void SessionCore::complete(std::shared_ptr<Transfer> t, std::optional<HTTPURLResponse> response,
                           std::optional<NSError> error) {
    auto task = t->task;
    auto session = t->session;
    std::string body = std::move(t->body);
    if (error) body.clear();
    auto self = shared_from_this();
    queue->async([self, task, session, body = std::move(body), response, error]() mutable {
        task->state_ = URLSessionTaskState::Completed;
        if (task->download_) {
            std::string location;
            std::optional<NSError> err = error;
            if (!err) {
                // A download arrives in memory like other bodies and is written out only now.
                // mkstemp replaces the X's in path to make a new file, so path has to be a
                // writable array.
                char path[] = "/tmp/lh-download-XXXXXX";
                int fd = mkstemp(path);
                if (fd >= 0) {
                    size_t off = 0;
                    // write may take fewer bytes than asked, so it is called until all are out;
                    // when it stops early the file is removed and the task fails with
                    // NSURLErrorCannotCreateFile. An empty body leaves an empty file, which counts
                    // as success.
                    while (off < body.size()) {
                        ssize_t w = ::write(fd, body.data() + off, body.size() - off);
                        if (w <= 0) break;
                        off += static_cast<size_t>(w);
                    }
                    ::close(fd);
                    if (off == body.size()) location = path;
                    else ::unlink(path);
                }
                if (location.empty()) err = urlError(NSURLErrorCannotCreateFile, "cannot create file");
            }
            if (task->completion_) task->completion_(location, err ? std::nullopt : response, err);
            // The file is there only while the completion runs: a completion that wants to keep it
            // must move or copy it before returning. If it was moved, unlink finds nothing.
            if (!location.empty()) ::unlink(location.c_str());
        } else if (task->completion_) {
            task->completion_(body, response, error);
        }
        // Dropped so that a completion that captured its own task no longer keeps it alive, and so
        // that the finished task lets go of its session.
        task->completion_ = nullptr;
        task->session_.reset();
        bool becameInvalid = false;
        std::shared_ptr<URLSessionDelegate> delegate;
        {
            std::lock_guard<std::mutex> lock(self->m);
            // Counted down only after the completion, so didBecomeInvalid comes after the last
            // completion.
            --self->running;
            if (self->invalidated && self->running == 0 && self->delegate) {
                becameInvalid = true;
                delegate = std::move(self->delegate);
            }
        }
        if (becameInvalid) delegate->didBecomeInvalid(*session);
    });
}

// ---- tasks ----

void URLSessionTask::resume() {
    URLSessionTaskState expected = URLSessionTaskState::Suspended;
    if (!state_.compare_exchange_strong(expected, URLSessionTaskState::Running)) return;
    auto session = session_;
    if (!session) return;
    auto core = session->core_;
    if (refused_) {
        auto self = shared_from_this();
        core->queue->async([self] {
            self->state_ = URLSessionTaskState::Completed;
            auto completion = std::move(self->completion_);
            self->session_.reset();
            std::string none;
            if (completion) completion(none, std::nullopt, urlError(NSURLErrorCancelled, "cancelled"));
        });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(core->m);
        ++core->running;
    }
    auto t = std::make_shared<Transfer>();
    t->task = shared_from_this();
    t->session = session;
    t->core = core.get();
    t->current = request_;
    keepSendableFields(t->current);
    core->command([core, t] { core->start(t); });
}

void URLSessionTask::cancel() {
    // Only a mark: checkCancelled ends the transfer on the transfer thread. A suspended task stays
    // as it is until resume and then ends as cancelled; a task whose result is already on its way
    // to the queue keeps that result.
    cancelled_ = true;
    if (auto s = session_) {
        std::lock_guard<std::mutex> lock(s->core_->m);
        if (s->core_->multi) curl_multi_wakeup(s->core_->multi);
    }
}

// ---- sessions ----

namespace {
std::atomic<bool> g_sharedSessionMade{false};
}  // namespace

std::shared_ptr<URLSession> URLSession::sharedSession() {
    static auto* shared = [] {
        auto* made = new std::shared_ptr<URLSession>(sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration()));
        g_sharedSessionMade.store(true);
        return made;
    }();
    return *shared;
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::shared_ptr<URLSessionDelegate> delegate,
                                                                 std::shared_ptr<fnd::DispatchQueue> delegateQueue) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::shared_ptr<URLSession> s(new URLSession());
    s->core_ = std::make_shared<SessionCore>();
    s->core_->config = configuration;
    s->core_->delegate = std::move(delegate);
    s->core_->queue = delegateQueue ? std::move(delegateQueue) : fnd::DispatchQueue::makeSerial("com.apple.NSURLSession-delegate", fnd::QoS::Utility);
    return s;
}

namespace {
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "URLSession", [] {
    if (g_sharedSessionMade.load() && !URLSession::sharedSession()->closeAllConnections(10)) fnd::NSLog("URLSession: the shared session's connections did not close");
});
}  // namespace

void URLSession::prepareNetworkLibraryInBackground() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            // Below the main thread: on a single busy core the hall's first frame comes first.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLoaderNice);
            std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        }).detach();
    });
}

URLSession::~URLSession() {
    // Resumed tasks hold their session until their completion has run, so the object goes only
    // when none is under way; the flag then lets loop end and close the pool.
    std::lock_guard<std::mutex> lock(core_->m);
    core_->released = true;
    if (core_->multi) curl_multi_wakeup(core_->multi);
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request, DataCompletion completion) {
    auto task = std::make_shared<URLSessionTask>();
    task->request_ = request;
    task->id_ = g_nextTaskId.fetch_add(1);
    task->completion_ = std::move(completion);
    {
        std::lock_guard<std::mutex> lock(core_->m);
        // An invalid session still gives out a task, marked as refused; the error comes through
        // its completion once it is resumed.
        if (core_->invalidated) {
            fnd::NSLog(kLogInvalidatedSession);
            task->refused_ = true;
        }
    }
    task->session_ = shared_from_this();
    return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request,
                                                                            DownloadCompletion completion) {
    auto task = dataTaskWithRequest(request, std::move(completion));
    task->download_ = true;
    return task;
}

void URLSession::finishTasksAndInvalidate() {
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(core_->m);
        if (core_->invalidated) return;
        core_->invalidated = true;
        if (core_->multi) curl_multi_wakeup(core_->multi);
        // With nothing running no completion will come to report the end, so it is done here;
        // otherwise the delegate stays for the running transfers and the last completion reports.
        if (core_->running == 0) delegate = std::move(core_->delegate);
    }
    if (delegate) {
        auto self = shared_from_this();
        core_->queue->async([self, delegate] { delegate->didBecomeInvalid(*self); });
    }
}

void URLSession::invalidateAndCancel() {
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(core_->m);
        // Set before the check below, so it also ends the transfers left over from an earlier
        // finishTasksAndInvalidate.
        core_->cancelAll = true;
        if (core_->multi) curl_multi_wakeup(core_->multi);
        if (core_->invalidated) return;
        core_->invalidated = true;
        if (core_->running == 0) delegate = std::move(core_->delegate);
    }
    if (delegate) {
        auto self = shared_from_this();
        core_->queue->async([self, delegate] { delegate->didBecomeInvalid(*self); });
    }
}

bool URLSession::waitUntilClosed(double seconds) {
    std::unique_lock<std::mutex> lock(core_->m);
    // True at once when no transfer thread was ever started. A running thread ends only after the
    // session was invalidated and its transfers are done, so calling this on a valid session with
    // a running thread waits the full time and returns false.
    return core_->threadEnded.wait_for(lock, std::chrono::duration<double>(seconds),
                                       [&] { return !core_->threadRunning; });
}

bool URLSession::closeAllConnections(double seconds) {
    std::unique_lock<std::mutex> lock(core_->m);
    const bool cancelAll = core_->cancelAll;
    core_->closing = true;
    core_->cancelAll = true;
    if (core_->multi) curl_multi_wakeup(core_->multi);
    const bool closed = core_->threadEnded.wait_for(lock, std::chrono::duration<double>(seconds),
                                                    [&] { return !core_->threadRunning; });
    core_->closing = false;
    core_->cancelAll = cancelAll;
    lock.unlock();
    // The cancelled tasks' completions have run too when this returns.
    if (closed && !core_->queue->isCurrent()) core_->queue->sync([] {});
    return closed;
}

bool URLSession::isInvalidated() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->invalidated;
}

const URLSessionConfiguration& URLSession::configuration() const { return core_->config; }
std::shared_ptr<fnd::DispatchQueue> URLSession::delegateQueue() const { return core_->queue; }
std::shared_ptr<URLSessionDelegate> URLSession::delegate() const { return core_->currentDelegate(); }

size_t URLSession::runningTaskCount() const {
    // A task counts until its completion has returned, so within its own completion it is still
    // included.
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->running;
}

size_t URLSession::connectionsOpened() const { return core_->connections.load(); }

}  // namespace net
