#pragma once
// A real HTTP server on 127.0.0.1 (an ephemeral port) for the hot-update tests: serves the
// bodies put on it by path, records the request target (path and query) of every request,
// and can answer a path with an error status, cut a body off mid-response (with or without a
// declared length), hold a request until released, or stream a long body made as it is sent.
// Serves on threads of its own until destroyed; every member is thread-safe.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace amtest {

class AssetServer {
public:
    AssetServer();
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    bool start();
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "") const;

    // Serves the body at the path (in place of a stream set on it).
    void put(const std::string& path, const std::string& body);
    // The next `times` requests of the path get the status (0: the body is cut off mid-response).
    void failNext(const std::string& path, int status, int times = 1);
    // The next `times` requests of the path get half of the body with no length given, the
    // end marked only by the closed connection.
    void cutNextWithoutLength(const std::string& path, int times = 1);
    // Requests of the path wait until release().
    void hold(const std::string& path);
    void release();
    int waiting() const;

    // Answers the path with `bytes` bytes made as they are sent (never held in memory), with a
    // Content-Length or, with declareLength false, chunked. Once `pauseAfter` bytes have gone
    // out the rest waits until the next release() (at most 30 s). A body the client stops
    // reading ends.
    void stream(const std::string& path, uint64_t bytes, bool declareLength, uint64_t pauseAfter = UINT64_MAX);
    // The bytes of the stream at the path that went out so far, and whether its answer is over.
    uint64_t streamed(const std::string& path) const;
    bool streamEnded(const std::string& path) const;

    // Request targets ("/path?query") in the order they arrived.
    std::vector<std::string> requests() const;
    // How many connections the requests came on.
    size_t connections() const;
    void clearRequests();

private:
    struct Route {
        std::string body;
        int failStatus = 0;
        int failTimes = 0;
        int cutTimes = 0;
        bool held = false;
        bool streams = false;
        uint64_t streamBytes = 0;
        bool declareLength = true;
        uint64_t pauseAfter = UINT64_MAX;
        uint64_t streamed = 0;
        bool streamEnded = false;
        bool streamResumed = false;
    };
    void serve(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasedAll_ = false;
    int waiting_ = 0;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::set<std::pair<std::string, int>> peers_;  // remote address and port of each connection
};

}  // namespace amtest
