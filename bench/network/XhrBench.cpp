// A script's GET of 1 MiB of binary data into an ArrayBuffer through the scripts'
// XMLHttpRequest (worker start, URL session, scheduler queue, script callback), against the
// same transfer with libcurl alone in C++ on one kept-alive connection: the floor. Both on
// loopback against the same server. The script side watches the engine's queue without waiting
// for frames, so the figure is the request's own road, not the frame rate. Script time over
// libcurl time is the ratio to the floor.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/XMLHttpRequest.h"
#include "foundation/RunLoop.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"
#include "support/TestSupport.h"

int gameMain(int, const char**) { return 0; }

namespace {

constexpr size_t kBodyBytes = size_t{1} << 20;

struct World {
    lhtest::LoopbackServer server{"127.0.0.8", nullptr, 8};
    lhtest::TempDir bundle{"bench-bundle"}, home{"bench-home"};
    std::shared_ptr<cc::CocosApplication> app;
    World() {
        std::string body(kBodyBytes, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) & 0xFF);
        server.server().Get("/mib", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        server.start();
        lhtest::useTestPlatform(bundle.path(), home.path());
        cc::network::registerXMLHttpRequest();
        app = cc::ApplicationManager::getInstance()->createApplication<cc::CocosApplication>(0, nullptr);
        app->init();
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

size_t append(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

void BM_Get1MiBLibcurlAlone(benchmark::State& state) {
    std::string url = world().server.url("/mib");
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != kBodyBytes) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

// The URL session alone (no script, no engine queue), for where the time goes.
void BM_Get1MiBURLSession(benchmark::State& state) {
    net::URLRequest request;
    request.url = world().server.url("/mib");
    auto session = net::URLSession::sharedSession();
    for (auto _ : state) {
        std::promise<size_t> done;
        auto future = done.get_future();
        session
            ->dataTaskWithRequest(request, [&done](const std::string& data, const std::optional<net::HTTPURLResponse>&,
                                                   const std::optional<net::NSError>&) { done.set_value(data.size()); })
            ->resume();
        if (future.get() != kBodyBytes) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void BM_Get1MiBScriptArrayBuffer(benchmark::State& state) {
    World& w = world();
    auto* engine = se::ScriptEngine::getInstance();
    std::string setup = "var url = '" + w.server.url("/mib") + "', got = -1;"
                        "function get() { got = -1; var x = new XMLHttpRequest(); x.open('GET', url);"
                        "  x.responseType = 'arraybuffer';"
                        "  x.onload = function () { got = new Uint8Array(x.response)[1] === 131 ? x.response.byteLength : -2; };"
                        "  x.onerror = function () { got = -2; }; x.send(); }";
    engine->evalString(setup.c_str());
    auto scheduler = w.app->getEngine()->getScheduler();
    se::Value got;
    for (auto _ : state) {
        engine->evalString("get()");
        for (;;) {
            // The engine picks the response up as soon as it is queued (no frame wait). A sleep
            // here would add its own wake-up (a timer slack of 50 µs, a system call per try).
            while (scheduler->queuedCount() == 0) std::this_thread::yield();
            scheduler->update(0.f);
            engine->evalString("got", 0, &got);
            if (got.toNumber() != -1) break;
        }
        if (got.toNumber() != static_cast<double>(kBodyBytes)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(BM_Get1MiBLibcurlAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Get1MiBURLSession)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Get1MiBScriptArrayBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
