#pragma once
// A real HTTP or HTTPS server on a loopback address for the network tests (cpp-httplib with
// OpenSSL), on a port of its own, serving in a thread of its own until destroyed. Tests add
// their routes before start(); standard routes cover the usual cases.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/security/TestCertificates.h"

namespace lhtest {

class LoopbackServer {
public:
    // host: a loopback address such as "127.0.0.2". With an identity the server speaks TLS and
    // presents the identity's chain.
    explicit LoopbackServer(const std::string& host, const TestIdentity* identity = nullptr, int threads = 64);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Routes: /hello ("hello"), /status/<n> (that status, body "status <n>"), /redirect (302 to
    // /hello), /truncated (promises 1000 bytes, sends 10, closes), /slow (answers "slow" once
    // releaseSlow() is called), /echo (method, then the body).
    void addStandardRoutes();
    bool start();
    void stop();

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    std::string url(const std::string& path) const;
    // Requests served so far.
    int requests() const { return requests_.load(); }

    // /slow: how many requests are waiting, and letting them answer.
    int slowWaiting() const { return slowWaiting_.load(); }
    void releaseSlow();

private:
    std::string host_;
    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> slowWaiting_{0};
    std::mutex slowMutex_;
    std::condition_variable slowCv_;
    bool slowReleased_ = false;
};

}  // namespace lhtest
