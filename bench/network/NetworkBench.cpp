// Round trip of one GET on loopback, on the plain session and on the proxied session through
// the protection kit's local proxy (plain HTTP to the bypass port, HTTPS through a tunnel on
// the proxy port), each alone and the two taken in turn (the ratio of their medians), and the hand-over latency of the session manager for a proxied host once
// the proxy is on (worker -> user-interactive queue -> main queue) against a plain host.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>
#include <memory>
#include <thread>

#include "SessionManager.h"
#include "foundation/RunLoop.h"
#include "kits/protection/ProtectionKit.h"
#include "platform/net/LoopbackServer.h"
#include "security/TrustStore.h"

namespace {

class Forwarder : public ProtectionKitDelegate {
public:
    void vellProxyEnable(bool enabled, int64_t, const std::string& ip, int32_t proxyPort, int32_t sourcePort,
                         int32_t bypassPort) override {
        SessionManager::sharedManager()->vellProxyEnable(enabled, ip, proxyPort, sourcePort, bypassPort);
    }
};

class TrustAll : public VellSecurityPolicy {
public:
    explicit TrustAll(std::string pin) : pin_(std::move(pin)) {}
    std::string certifiacationSHA1() const override { return pin_; }

private:
    std::string pin_;
};

struct World {
    lhtest::TestIdentity id = lhtest::makeSelfSigned("bench", lhtest::CertificateOptions{{"127.0.0.2"}});
    lhtest::LoopbackServer http{"127.0.0.2"};
    lhtest::LoopbackServer https{"127.0.0.2", &id};
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    World() {
        fnd::RunLoop::main();
        http.addStandardRoutes();
        https.addStandardRoutes();
        http.start();
        https.start();
        sec::TrustStore::shared().addAnchorCertificate(id.certificate);
        SessionManager::sharedManager()->setSecurityPolicyForTesting(
            std::make_shared<TrustAll>(VellSecurityPolicy::sha1(id.certificate->data())));
        auto configuration = makeProtectionKitConfiguration();
        setProtectionKitDelegate(configuration, forwarder);
        startProtectionKit(configuration);
        fnd::RunLoop::main().runUntil([] { return SessionManager::sharedManager()->isVellSessionAvailable(); }, 10.0);
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void roundTrip(benchmark::State& state, const std::shared_ptr<net::URLSession>& session, const std::string& url) {
    net::URLRequest request;
    request.url = url;
    for (auto _ : state) {
        std::promise<bool> done;
        auto future = done.get_future();
        session
            ->dataTaskWithRequest(request, [&done](const std::string& data, const std::optional<net::HTTPURLResponse>& r,
                                                   const std::optional<net::NSError>& e) { done.set_value(!e && r && data == "hello"); })
            ->resume();
        if (!future.get()) {
            state.SkipWithError("request failed");
            break;
        }
    }
}

void BM_RoundTripPlainHttp(benchmark::State& state) { roundTrip(state, net::URLSession::sharedSession(), world().http.url("/hello")); }
void BM_RoundTripProxiedHttp(benchmark::State& state) {
    roundTrip(state, SessionManager::sharedManager()->vellSession(), world().http.url("/hello"));
}
void BM_RoundTripPlainHttps(benchmark::State& state) { roundTrip(state, net::URLSession::sharedSession(), world().https.url("/hello")); }
void BM_RoundTripProxiedHttps(benchmark::State& state) {
    roundTrip(state, SessionManager::sharedManager()->vellSession(), world().https.url("/hello"));
}

// One request, timed; false when it failed.
bool timedRequest(const std::shared_ptr<net::URLSession>& session, const net::URLRequest& request, double& seconds) {
    std::promise<bool> done;
    auto future = done.get_future();
    auto began = std::chrono::steady_clock::now();
    session
        ->dataTaskWithRequest(request, [&done](const std::string& data, const std::optional<net::HTTPURLResponse>& r,
                                               const std::optional<net::NSError>& e) { done.set_value(!e && r && data == "hello"); })
        ->resume();
    bool ok = future.get();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The plain and the proxied round trip taken in turn, so that both see the same moment of the
// machine: the proxied request's time over the plain one's (medians) is the figure.
void interleaved(benchmark::State& state, const std::string& url) {
    net::URLRequest request;
    request.url = url;
    auto plain = net::URLSession::sharedSession();
    auto proxied = SessionManager::sharedManager()->vellSession();
    std::vector<double> plainTimes, proxiedTimes;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (!timedRequest(plain, request, a) || !timedRequest(proxied, request, b)) {
            state.SkipWithError("request failed");
            break;
        }
        plainTimes.push_back(a);
        proxiedTimes.push_back(b);
    }
    const double plainMedian = median(plainTimes), proxiedMedian = median(proxiedTimes);
    state.counters["plain_us"] = plainMedian * 1e6;
    state.counters["proxied_us"] = proxiedMedian * 1e6;
    state.counters["ratio"] = plainMedian > 0 ? proxiedMedian / plainMedian : 0;
}
void BM_RoundTripHttpInterleaved(benchmark::State& state) { interleaved(state, world().http.url("/hello")); }
void BM_RoundTripHttpsInterleaved(benchmark::State& state) { interleaved(state, world().https.url("/hello")); }

void handOver(benchmark::State& state, bool proxiedHost) {
    world();
    for (auto _ : state) {
        std::shared_ptr<net::URLSession> handed;
        std::thread worker([&] {
            SessionManager::sharedManager()->checkForVellSessionWithTimeout(2.0, proxiedHost, [&](std::shared_ptr<net::URLSession> s) {
                handed = std::move(s);
                fnd::RunLoop::main().wakeUp();
            });
        });
        fnd::RunLoop::main().runUntil([&] { return handed != nullptr; }, 5.0);
        worker.join();
        if (!handed) {
            state.SkipWithError("no session handed over");
            break;
        }
    }
}
void BM_HandOverProxiedHost(benchmark::State& state) { handOver(state, true); }
void BM_HandOverPlainHost(benchmark::State& state) { handOver(state, false); }

BENCHMARK(BM_RoundTripPlainHttp)->UseRealTime();
BENCHMARK(BM_RoundTripProxiedHttp)->UseRealTime();
BENCHMARK(BM_RoundTripPlainHttps)->UseRealTime();
BENCHMARK(BM_RoundTripProxiedHttps)->UseRealTime();
BENCHMARK(BM_RoundTripHttpInterleaved)->UseRealTime();
BENCHMARK(BM_RoundTripHttpsInterleaved)->UseRealTime();
BENCHMARK(BM_HandOverProxiedHost)->UseRealTime();
BENCHMARK(BM_HandOverPlainHost)->UseRealTime();

}  // namespace

// --one-core: the program and the proxies it starts run on the first processor only
// (as taskset -c 0 would), for the figures beside those of the whole machine.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--one-core") {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;
            continue;
        }
        args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
