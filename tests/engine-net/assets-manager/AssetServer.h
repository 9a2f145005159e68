#pragma once
// A real HTTP server on 127.0.0.1 (an ephemeral port) for the hot-update tests: serves the
// bodies put on it by path, records the request target (path and query) of every request,
// and can answer a path with an error status, cut a body off mid-response (with or without a
// declared length), or hold a request
// until released. Serves on threads of its own until destroyed; every member is thread-safe.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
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

    // Request targets ("/path?query") in the order they arrived.
    std::vector<std::string> requests() const;
    void clearRequests();

private:
    struct Route {
        std::string body;
        int failStatus = 0;
        int failTimes = 0;
        int cutTimes = 0;
        bool held = false;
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
};

}  // namespace amtest
