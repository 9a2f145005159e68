/*
 * Answers GET requests from a table of routes that the tests change while the server runs. The
 * tests' calls and httplib's handler threads meet in one mutex, which guards the routes, the
 * request log, the peers and the wait flags; the condition variable wakes held requests and paused
 * streams. serve() picks one answer per request: 404 for an unknown path, then a wait if the path
 * is held, then a failure, a stream, a cut body or the plain body, in that order. start() has to
 * succeed before url() is of use, since the port is known only once bound.
 */
#include "AssetServer.h"

#include <algorithm>
#include <chrono>

#include "support/TestSupport.h"

namespace amtest {

AssetServer::AssetServer() {
    // One pattern takes the GET requests of any path and serve() looks the path up per request, so
    // routes may be added or changed after start().
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

AssetServer::~AssetServer() {
    // Handlers waiting on a hold or a paused stream are woken first; otherwise they would keep
    // their threads for up to 30 s and the join would wait for them.
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

bool AssetServer::start() {
    // A client's connections are kept for as many requests as it sends on them, answers go out
    // at once, and the connections it opens at once all get in.
    server_.set_keep_alive_max_count(100000);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    lhtest::widenListenQueue(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server_.is_running();
}

std::string AssetServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void AssetServer::put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Failures, cuts and a hold set on the path stay in force; only the body and the streaming
    // flag change.
    routes_[path].body = body;
    routes_[path].streams = false;
}

void AssetServer::failNext(const std::string& path, int status, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path].failStatus = status;
    routes_[path].failTimes = times;
}

void AssetServer::hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path].held = true;
}

void AssetServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays true from here on, so a hold() set after the first release() no longer delays
        // requests.
        releasedAll_ = true;
        for (auto& [path, route] : routes_) route.streamResumed = true;
    }
    released_.notify_all();
}

int AssetServer::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

std::vector<std::string> AssetServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void AssetServer::cutNextWithoutLength(const std::string& path, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path].cutTimes = times;
}

void AssetServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    peers_.clear();
}

size_t AssetServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.size();
}

void AssetServer::stream(const std::string& path, uint64_t bytes, bool declareLength, uint64_t pauseAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    Route& route = routes_[path];
    route.streams = true;
    route.streamBytes = bytes;
    route.declareLength = declareLength;
    route.pauseAfter = pauseAfter;
    route.streamed = 0;
    route.streamEnded = false;
    route.streamResumed = false;  // each stream pauses until the next release()
}

uint64_t AssetServer::streamed(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    return it == routes_.end() ? 0 : it->second.streamed;
}

bool AssetServer::streamEnded(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    return it != routes_.end() && it->second.streamEnded;
}

void AssetServer::serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Logged before the lookup and the hold, so unknown paths and requests still waiting show up
    // in requests() too.
    requests_.push_back(req.target);
    peers_.emplace(req.remote_addr, req.remote_port);
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
        res.status = 404;
        return;
    }
    if (it->second.held) {
        ++waiting_;
        // The wait gives the mutex up, so other requests are served meanwhile. The iterator stays
        // valid because routes are added to the map but not erased.
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return releasedAll_; });
        --waiting_;
    }
    Route& route = it->second;
    if (route.failTimes > 0) {
        --route.failTimes;
        if (route.failStatus != 0) {
            res.status = route.failStatus;
            return;
        }
        // For the body "b v2" 2 bytes go out and 104 are declared, so the client sees a transfer
        // that ended early.
        std::string partial = route.body.substr(0, route.body.size() / 2);
        res.set_content_provider(route.body.size() + 100, "application/octet-stream",
                                 [partial](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(partial.data(), partial.size());
                                     return false;  // closes short of the promised length
                                 });
        return;
    }
    if (route.streams) {
        // Copied into the callbacks, which httplib runs after serve() has returned and let go of
        // the mutex.
        const std::string path = req.path;
        const uint64_t total = route.streamBytes;
        // Sends the next piece of the body; false once it is all out, or the client is gone.
        auto provide = [this, path, total](size_t offset, httplib::DataSink& sink) {
            static const std::string piece(64 * 1024, 'z');
            std::unique_lock<std::mutex> lock(mutex_);
            Route& r = routes_[path];
            // Checked only between pieces of 64 KiB: with pauseAfter 100000 the pieces at 0 and
            // 65536 go out and the wait comes at 131072.
            if (offset >= r.pauseAfter)
                released_.wait_for(lock, std::chrono::seconds(30), [&r] { return r.streamResumed; });
            if (offset >= total) return false;
            // Writing may block on a slow client, and streamed(), put() and other requests need
            // the mutex in the meantime.
            lock.unlock();
            size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - offset));
            if (!sink.write(piece.data(), n)) return false;
            lock.lock();
            r.streamed += n;
            return true;
        };
        auto ended = [this, path](bool) {
            std::lock_guard<std::mutex> lock(mutex_);
            routes_[path].streamEnded = true;
        };
        if (route.declareLength) {
            res.set_content_provider(total, "application/octet-stream",
                                     [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); },
                                     ended);
        } else {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [provide, total](size_t offset, httplib::DataSink& sink) {
                    // A chunked body ends with done(); returning false here would break the
                    // connection off instead of ending the body properly.
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    return provide(offset, sink);
                },
                ended);
        }
        return;
    }
    if (route.cutTimes > 0) {
        --route.cutTimes;
        std::string partial = route.body.substr(0, route.body.size() / 2);
        res.set_header("Connection", "close");
        res.set_content_provider("application/octet-stream", [partial](size_t, httplib::DataSink& sink) {
            sink.write(partial.data(), partial.size());
            return false;  // the connection closes: with no length given, that is the end
        });
        return;
    }
    res.set_content(route.body, "application/octet-stream");
}

}  // namespace amtest
