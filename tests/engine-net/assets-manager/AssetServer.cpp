#include "AssetServer.h"

#include <chrono>

#include "support/TestSupport.h"

namespace amtest {

AssetServer::AssetServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

AssetServer::~AssetServer() {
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
    routes_[path].body = body;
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
        releasedAll_ = true;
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
}

void AssetServer::serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(req.target);
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
        res.status = 404;
        return;
    }
    if (it->second.held) {
        ++waiting_;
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
        std::string partial = route.body.substr(0, route.body.size() / 2);
        res.set_content_provider(route.body.size() + 100, "application/octet-stream",
                                 [partial](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(partial.data(), partial.size());
                                     return false;  // closes short of the promised length
                                 });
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
