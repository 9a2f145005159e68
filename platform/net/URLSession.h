#pragma once
// URL sessions on libcurl. A session has a configuration (timeouts and the connection proxy
// dictionary; environment proxy settings never apply), an optional delegate and one serial
// queue on which every delegate call and every task completion runs. Each session keeps its
// own pool of connections, so no connection is shared between two sessions.
//
// Tasks run on threads of their own; create and resume them from any thread. A session
// holds its delegate until it becomes invalid. finishTasksAndInvalidate refuses new tasks and
// lets the running ones end.
//
// A session keeps up to 64 idle connections for reuse (the oldest idle one is closed past
// that), so a batch of requests after a batch reuses them and many origins answered one
// after another give their descriptors back. A request that cannot get a socket ends with
// NSURLErrorCannotConnectToHost and a log line.
//
// The session frames and routes every request itself: a request's values for Content-Length,
// Transfer-Encoding, Host, Connection, Keep-Alive, Proxy-Connection, TE, Trailer, Upgrade
// and Expect are dropped (one log line each), as is a field whose name is no token or whose
// value holds a line break or a zero byte. A request without a User-Agent of its own carries
// defaultUserAgent().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Value.h"
#include "net/URLRequest.h"
#include "net/URLSessionDelegate.h"

namespace net {

// The User-Agent of a request that sets none: the app's name and version from the main
// bundle (CFBundleName, else CFBundleExecutable, else the program's name; CFBundleVersion,
// else CFBundleShortVersionString), then the system's part, e.g.
// "Lanternhall-mobile/1.0.0 CFNetwork/1496.0.7 Darwin/23.5.0". Any thread.
std::string defaultUserAgent();

// Keys of the connection proxy dictionary.
constexpr const char* kCFNetworkProxiesHTTPSEnable = "HTTPSEnable";
constexpr const char* kCFNetworkProxiesHTTPSProxy = "HTTPSProxy";
constexpr const char* kCFNetworkProxiesHTTPSPort = "HTTPSPort";
constexpr const char* kCFNetworkProxiesHTTPEnable = "HTTPEnable";
constexpr const char* kCFNetworkProxiesHTTPProxy = "HTTPProxy";
constexpr const char* kCFNetworkProxiesHTTPPort = "HTTPPort";

struct URLSessionConfiguration {
    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
    // Null, or a dictionary with the keys above: an https request goes through a tunnel to
    // the HTTPS proxy, a plain http request to the HTTP proxy.
    fnd::Value connectionProxyDictionary;
    double timeoutIntervalForRequest = 60.0;  // used when a request gives no timeout
};

enum class URLSessionTaskState { Running, Suspended, Canceling, Completed };

class URLSession;
struct SessionCore;
struct Transfer;

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    virtual ~URLSessionTask() = default;
    void resume();
    void cancel();
    URLSessionTaskState state() const { return state_.load(); }
    const URLRequest& originalRequest() const { return request_; }
    uint64_t taskIdentifier() const { return id_; }
    // The most body bytes the task accepts (0, the default: no limit); a longer body ends the
    // task with NSURLErrorDataLengthExceedsMaximum. Set before resume.
    void setMaximumResponseLength(size_t bytes) { maxBody_ = bytes; }
    size_t maximumResponseLength() const { return maxBody_; }
    // The most body bytes the task reads (0, the default: all of it). Once that many have come
    // the task stops reading and completes as a response with them, not as an error. Set
    // before resume.
    void setBodyReadLimit(size_t bytes) { readLimit_ = bytes; }
    size_t bodyReadLimit() const { return readLimit_; }

protected:
    friend class URLSession;
    friend struct SessionCore;
    friend struct Transfer;
    URLRequest request_;
    uint64_t id_ = 0;
    std::atomic<URLSessionTaskState> state_{URLSessionTaskState::Suspended};
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<URLSession> session_;  // kept until the task has completed
    bool download_ = false;
    bool refused_ = false;  // made on an invalidated session: ends at once with an error
    size_t maxBody_ = 0;
    size_t readLimit_ = 0;
    std::function<void(std::string&, const std::optional<HTTPURLResponse>&, const std::optional<NSError>&)> completion_;
};

using URLSessionDataTask = URLSessionTask;
using URLSessionDownloadTask = URLSessionTask;

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // data: the task's own body buffer, dropped once the completion returns; the completion
    // may move it out instead of copying it.
    using DataCompletion = std::function<void(std::string& data, const std::optional<HTTPURLResponse>& response,
                                              const std::optional<NSError>& error)>;
    // location: a temporary file holding the body; it is removed when the completion returns.
    using DownloadCompletion = std::function<void(const std::string& location, const std::optional<HTTPURLResponse>& response,
                                                  const std::optional<NSError>& error)>;

    // The process's shared plain session: default configuration, no delegate.
    static std::shared_ptr<URLSession> sharedSession();
    // Without a delegate queue the session makes its own serial queue.
    static std::shared_ptr<URLSession> sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                                                                std::shared_ptr<fnd::DispatchQueue> delegateQueue = nullptr);
    ~URLSession();
    // Opens and sets up the network library on a thread of its own, below the caller's
    // priority, unless that is done or under way; returns at once. A first request from the
    // main thread calls it so that the main thread never waits for the library: whatever
    // needs the library first waits for the load instead.
    static void prepareNetworkLibraryInBackground();

    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request, DataCompletion completion);
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request, DownloadCompletion completion);

    void finishTasksAndInvalidate();
    // Refuses new tasks, cancels the running ones (each completes with the cancelled error)
    // and closes the session's connections once they have ended.
    void invalidateAndCancel();
    // Waits until the session has no transfer left and its connections are closed (at once
    // for a session that never ran a task); false when the seconds passed first.
    bool waitUntilClosed(double seconds);
    bool isInvalidated() const;

    const URLSessionConfiguration& configuration() const;
    std::shared_ptr<fnd::DispatchQueue> delegateQueue() const;
    std::shared_ptr<URLSessionDelegate> delegate() const;

    // ---- test controls ----
    // Tasks resumed and not yet completed.
    size_t runningTaskCount() const;
    // Connections this session opened so far (a reused connection is not counted again).
    size_t connectionsOpened() const;
    // Cancels what the session runs and closes every connection it keeps, then lets it go on as
    // a new session would; the cancelled tasks' completions have run when it returns (unless
    // called on the delegate queue). False when that took longer than the seconds. The shared session
    // lives as long as the process: the tests' reset puts it back this way.
    bool closeAllConnections(double seconds);

private:
    friend class URLSessionTask;
    friend struct SessionCore;
    URLSession() = default;
    std::shared_ptr<SessionCore> core_;
};

}  // namespace net
