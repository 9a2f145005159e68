/*
 * Runs a cpp-httplib server for tests in a background thread and answers a fixed set of routes.
 * The constructor picks a TLS or a plain server and installs the request counter; routes are added
 * next, then start() binds a free port, launches the listening thread and waits until it runs.
 * url() is of use only after start(), since the port is 0 before it. Handlers run on pool threads,
 * so the counters are atomic and the release flag of /slow is kept under a mutex with a condition
 * variable.
 */
#include "LoopbackServer.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>

namespace lhtest {

LoopbackServer::LoopbackServer(const std::string& host, const TestIdentity* identity, int threads)
    : host_(host), tls_(identity != nullptr) {
    if (identity) {
        std::string chain = identity->chainPEM, key = identity->keyPEM;
        server_ = std::make_unique<httplib::SSLServer>([chain, key](SSL_CTX& ctx) {
            BIO* bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
            X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            // SSL_CTX_use_certificate takes a reference of its own, so the leaf is freed here;
            // SSL_CTX_add0_chain_cert takes over the caller's reference, so the extra certificates
            // read after the leaf must not be freed.
            SSL_CTX_use_certificate(&ctx, leaf);
            X509_free(leaf);
            while (X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) SSL_CTX_add0_chain_cert(&ctx, extra);
            BIO_free(bio);
            BIO* kbio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
            EVP_PKEY* pkey = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
            SSL_CTX_use_PrivateKey(&ctx, pkey);
            EVP_PKEY_free(pkey);
            BIO_free(kbio);
            return true;
        });
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100000);
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        // Counted before routing, so requests that no route matches count too; Unhandled passes
        // the request on to its route.
        requests_.fetch_add(1);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::addStandardRoutes() {
    server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_header("X-Status", req.matches[1]);
        // 1xx, 204 and 304 answers carry no body.
        if (res.status >= 200 && res.status != 204 && res.status != 304)
            res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/hello", 302);
        res.set_content("moved", "text/plain");
    });
    server_->Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            return false;  // ends the connection short of the promised length
        });
    });
    server_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        slowWaiting_.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(slowMutex_);
            // Returns at once when already released, and after 30 seconds at the latest, so a
            // missing release cannot block a handler for good.
            slowCv_.wait_for(lock, std::chrono::seconds(30), [this] { return slowReleased_; });
        }
        slowWaiting_.fetch_sub(1);
        res.set_content("slow", "text/plain");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    server_->Get("/echo", echo);
    server_->Post("/echo", echo);
    server_->Put("/echo", echo);
}

bool LoopbackServer::start() {
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls up to 500 times at 5 ms, about 2.5 seconds, because listening begins on the other
    // thread.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server_->is_running();
}

void LoopbackServer::stop() {
    // Must come first: a handler still waiting in /slow would hold up the join until its 30
    // seconds ran out.
    releaseSlow();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + path;
}

void LoopbackServer::releaseSlow() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(slowMutex_);
        slowReleased_ = true;
    }
    slowCv_.notify_all();
}

}  // namespace lhtest
