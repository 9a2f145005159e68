/*
 * Carries one HTTP request through three steps that may run on different threads: startRequest
 * clears the last result and asks the session manager for a session, onSession makes and resumes
 * the data task, and onComplete stores the outcome and signals the end. One mutex guards the
 * fields these steps share, while the task is resumed or cancelled and the completion handler is
 * run with it released. The callbacks hold a shared pointer to the connection, so it lives until
 * its request is over even when the caller lets go of it.
 */
#include "cocos/network/HttpAsynConnection.h"

#include "SessionManager.h"
#include "foundation/TestReset.h"

namespace {
constexpr double kSessionTimeout = 2.0;
constexpr int64_t kStatusOK = 200;
constexpr const char* kStatusOKText = "OK";
constexpr const char* kBackendDomain = "CCBackendDomain";
constexpr const char* kBadResponse = "Bad HTTP Response Code";

std::mutex g_checkerMutex;
// Allocated once and never freed, so a thread still running at process exit finds the slot intact.
// Use it only with g_checkerMutex held.
std::shared_ptr<VellDelegate>& checkerSlot() {
    static auto* c = new std::shared_ptr<VellDelegate>();
    return *c;
}
}  // namespace

void HttpAsynConnection::setVellDomain(std::shared_ptr<VellDelegate> c) {
    std::lock_guard<std::mutex> lock(g_checkerMutex);
    checkerSlot() = std::move(c);
}
// Hands out a shared pointer of its own, so the checker a request is using stays alive when
// another thread replaces it.
std::shared_ptr<VellDelegate> HttpAsynConnection::vellDomain() {
    std::lock_guard<std::mutex> lock(g_checkerMutex);
    return checkerSlot();
}
void HttpAsynConnection::resetVellDomainForTesting() { setVellDomain(nullptr); }

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "HttpAsynConnection", [] {
    HttpAsynConnection::resetVellDomainForTesting();
});

// The connection must already be owned by a shared_ptr, or shared_from_this throws. cancelled_ is
// left as it is, so a cancel() made before the start still takes effect in onSession.
void HttpAsynConnection::startRequest(const net::URLRequest& request) {
    {
        std::lock_guard<std::mutex> lock(m_);
        responseData_.clear();
        responseError_.reset();
        connError_.reset();
        // A caller with a completion handler does not wait, and its thread may be gone by
        // the end: only a waiting caller's run loop is woken.
        waiter_ = completionHandler_ ? nullptr : &fnd::RunLoop::current();
    }
    // Lowered before the session is asked for, since the completion may raise it at any time after
    // that.
    finish_.store(false, std::memory_order_release);

    bool proxied = false;
    // Without a checker no host counts as proxied.
    if (auto c = vellDomain()) proxied = c->checkVellDomains(net::hostOfURL(request.url));

    auto self = shared_from_this();
    SessionManager::sharedManager()->checkForVellSessionWithTimeout(
        kSessionTimeout, proxied, [self, request](std::shared_ptr<net::URLSession> session) { self->onSession(std::move(session), request); });
}

void HttpAsynConnection::onSession(std::shared_ptr<net::URLSession> session, const net::URLRequest& request) {
    auto self = shared_from_this();
    auto task = session->dataTaskWithRequest(
        request, [self](std::string& data, const std::optional<net::HTTPURLResponse>& response,
                        const std::optional<net::NSError>& error) { self->onComplete(data, response, error); });
    // cancel() sets cancelled_ and reads task_ under the same lock, so no cancel is lost: either
    // it came first and is seen here, or it finds task_ and cancels the task itself.
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        session_ = session;
        task_ = task;
        cancelled = cancelled_;
        task->setMaximumResponseLength(maxResponseBytes_);
    }
    // Outside the lock, because onComplete takes the same mutex and would deadlock if it ran
    // within one of these calls.
    task->resume();
    if (cancelled) task->cancel();
}

void HttpAsynConnection::setCompletionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_);
    completionHandler_ = std::move(handler);
}

void HttpAsynConnection::setMaxResponseBytes(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    maxResponseBytes_ = bytes;
}

void HttpAsynConnection::cancel() {
    std::shared_ptr<net::URLSessionDataTask> task;
    {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        task = task_;
    }
    if (task) task->cancel();
}

void HttpAsynConnection::onComplete(std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                    const std::optional<net::NSError>& error) {
    std::function<void()> handler;
    {
        // Everything, the flag last and the waiter's wake-up included, under the lock: a
        // reader of any field after seeing the flag waits until this is over.
        std::lock_guard<std::mutex> lock(m_);
        // A connection error stores only connError_, and whatever body arrived is dropped.
        if (error) {
            connError_ = error;
        } else {
            if (response) {
                responseURL_ = response->url;
                responseHeader_ = response->allHeaderFields;
                responseCode_ = response->statusCode;
                statusString_ = responseCode_ == kStatusOK ? std::string(kStatusOKText)
                                                           : net::HTTPURLResponse::localizedStringForStatusCode(responseCode_);
                // A 404 sets responseError_ but keeps its body and leaves connError_ empty; a 204
                // sets neither.
                if (responseCode_ < 200 || responseCode_ >= 300)
                    responseError_ = net::NSError{kBackendDomain, responseCode_, kBadResponse};
                responseData_.clear();
            }
            // The task's buffer is taken over, not copied.
            if (responseData_.empty()) responseData_ = std::move(data);
            else if (!data.empty()) responseData_.append(data);
        }
        // The connection holds the task and the task's callback holds the connection; letting go
        // here breaks that ring. A later cancel() finds no task and does nothing to it.
        task_.reset();
        finish_.store(true, std::memory_order_release);
        if (waiter_) waiter_->wakeUp();
        // Moved out so that it runs once, and after the lock is released: the handler may then
        // call the getters, which take the same mutex.
        handler = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (handler) handler();
}

bool HttpAsynConnection::finish() const {
    std::lock_guard<std::mutex> lock(m_);
    return finish_.load(std::memory_order_acquire);
}

void HttpAsynConnection::setSrcURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_);
    srcURL_ = url;
}
std::string HttpAsynConnection::srcURL() const {
    std::lock_guard<std::mutex> lock(m_);
    return srcURL_;
}
void HttpAsynConnection::setSslFile(const std::optional<std::string>& file) {
    std::lock_guard<std::mutex> lock(m_);
    sslFile_ = file;
}
std::optional<std::string> HttpAsynConnection::sslFile() const {
    std::lock_guard<std::mutex> lock(m_);
    return sslFile_;
}
net::HeaderFields HttpAsynConnection::responseHeader() const {
    std::lock_guard<std::mutex> lock(m_);
    return responseHeader_;
}
std::string HttpAsynConnection::responseData() const {
    std::lock_guard<std::mutex> lock(m_);
    return responseData_;
}
std::string HttpAsynConnection::takeResponseData() {
    std::lock_guard<std::mutex> lock(m_);
    return std::move(responseData_);
}
std::string HttpAsynConnection::responseURL() const {
    std::lock_guard<std::mutex> lock(m_);
    return responseURL_;
}
int64_t HttpAsynConnection::responseCode() const {
    std::lock_guard<std::mutex> lock(m_);
    return responseCode_;
}
std::string HttpAsynConnection::statusString() const {
    std::lock_guard<std::mutex> lock(m_);
    return statusString_;
}
std::optional<net::NSError> HttpAsynConnection::responseError() const {
    std::lock_guard<std::mutex> lock(m_);
    return responseError_;
}
std::optional<net::NSError> HttpAsynConnection::connError() const {
    std::lock_guard<std::mutex> lock(m_);
    return connError_;
}
std::shared_ptr<net::URLSession> HttpAsynConnection::session() const {
    std::lock_guard<std::mutex> lock(m_);
    return session_;
}
