// The scripts' XMLHttpRequest (worker start, URL session, scheduler queue, script callback)
// against libcurl alone in C++, the floor, both on loopback against the same server:
// - a GET of 1 MiB of binary data into an ArrayBuffer, against one kept-alive easy handle;
// - a GET of 100 bytes, one after another, against one kept-alive easy handle;
// - 64 GETs of 100 bytes in flight at once, against a multi handle with 64 kept-alive handles.
// The script side watches the engine's queue without waiting for frames, so the figure is the
// requests' own road, not the frame rate. With more than one core it looks without pause, as
// a main thread that is awake would; pinned to one core it sleeps until a response is queued,
// since looking there would take the core from the threads that do the work. The *Interleaved benchmarks take the script road and
// its floor in turn, so both see the same moment of the machine, and report the medians and
// their ratio (script over libcurl): the figure to read.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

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
constexpr size_t kSmallBytes = 100;
constexpr int kInFlight = 64;

struct World {
    lhtest::LoopbackServer server{"127.0.0.8", nullptr, 8};
    // Every kept-alive connection holds one of the server's threads: room for the script road's
    // and the reference's connections at once.
    lhtest::LoopbackServer small{"127.0.0.8", nullptr, 3 * kInFlight};
    lhtest::TempDir bundle{"bench-bundle"}, home{"bench-home"};
    std::shared_ptr<cc::CocosApplication> app;
    World() {
        std::string body(kBodyBytes, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) & 0xFF);
        server.server().Get("/mib", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        server.start();
        // Kept-alive connections stay as long as a real origin keeps them (the test default
        // is 1 s), so a slow moment of the machine does not turn into reconnections.
        small.server().set_keep_alive_timeout(30);
        small.server().Get("/b100", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kSmallBytes, 'b'), "application/octet-stream");
        });
        small.start();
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

// Until a response is queued, or false after 30 s without one.
bool awaitQueued(cc::Scheduler& scheduler) {
    static const bool oneCore = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
    }();
    if (oneCore) return scheduler.waitForQueued(std::chrono::seconds(30));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (scheduler.queuedCount() == 0)
        if (std::chrono::steady_clock::now() > end) return false;
    return true;
}

// One request through the URL session, waited for on this thread; the body's size.
size_t getThroughSession(net::URLSession& session, const net::URLRequest& request) {
    std::promise<size_t> done;
    auto future = done.get_future();
    session
        .dataTaskWithRequest(request, [&done](const std::string& data, const std::optional<net::HTTPURLResponse>&,
                                              const std::optional<net::NSError>&) { done.set_value(data.size()); })
        ->resume();
    return future.get();
}

size_t append(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// One easy handle, kept alive between transfers.
class EasyFloor {
public:
    explicit EasyFloor(const std::string& url) : easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    }
    ~EasyFloor() { curl_easy_cleanup(easy_); }
    // The body's size, or 0 when the transfer failed.
    size_t get() {
        body_.clear();
        return curl_easy_perform(easy_) == CURLE_OK ? body_.size() : 0;
    }

private:
    CURL* easy_;
    std::string body_;
};

void BM_Get1MiBLibcurlAlone(benchmark::State& state) {
    EasyFloor floor(world().server.url("/mib"));
    for (auto _ : state) {
        if (floor.get() != kBodyBytes) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

// The URL session alone (no script, no engine queue), for where the time goes.
void BM_Get1MiBURLSession(benchmark::State& state) {
    net::URLRequest request;
    request.url = world().server.url("/mib");
    auto session = net::URLSession::sharedSession();
    for (auto _ : state) {
        if (getThroughSession(*session, request) != kBodyBytes) {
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
            // The engine picks the response up as soon as it is queued (no frame wait).
            if (!awaitQueued(*scheduler)) break;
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

// ---- the floors: libcurl alone ----


// A multi handle with n easy handles, each kept alive between batches (the connection cache
// is sized to the handles).
class MultiFloor {
public:
    MultiFloor(const std::string& url, int n) : multi_(curl_multi_init()), bodies_(static_cast<size_t>(n)) {
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(n));
        for (int i = 0; i < n; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies_[static_cast<size_t>(i)]);
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            easy_.push_back(easy);
        }
    }
    ~MultiFloor() {
        for (CURL* easy : easy_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
    }
    // All n transfers at once; how many ended with the expected body.
    int batch(size_t expected) {
        for (size_t i = 0; i < easy_.size(); ++i) {
            bodies_[i].clear();
            curl_multi_add_handle(multi_, easy_[i]);
        }
        int ok = 0, left = static_cast<int>(easy_.size());
        while (left > 0) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                bool good = msg->data.result == CURLE_OK;
                curl_multi_remove_handle(multi_, easy);
                size_t i = static_cast<size_t>(std::find(easy_.begin(), easy_.end(), easy) - easy_.begin());
                if (good && bodies_[i].size() == expected) ++ok;
                --left;
            }
            if (left > 0) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        }
        return ok;
    }

private:
    CURLM* multi_;
    std::vector<CURL*> easy_;
    std::vector<std::string> bodies_;
};

// ---- the script road ----

// The scripts' side: get(url, kind) sends one request, batch(url, n) n at once; `done` counts
// answers with the expected body, `bad` the others.
constexpr const char* kScriptHarness =
    "var done = 0, bad = 0;"
    "function one(url, binary, expected) { var x = new XMLHttpRequest(); x.open('GET', url);"
    "  if (binary) x.responseType = 'arraybuffer';"
    "  x.onload = function () {"
    "    var n = binary ? x.response.byteLength : x.responseText.length;"
    "    if (n === expected) done++; else bad++; };"
    "  x.onerror = function () { bad++; }; x.send(); }"
    "function batch(url, n, expected) { done = 0; bad = 0; for (var i = 0; i < n; i++) one(url, false, expected); }"
    "function get(url, binary, expected) { done = 0; bad = 0; one(url, binary, expected); }";

class ScriptRoad {
public:
    ScriptRoad() : engine_(se::ScriptEngine::getInstance()), scheduler_(world().app->getEngine()->getScheduler()) {
        engine_->evalString(kScriptHarness);
    }
    // Calls the harness's function (get or batch) with the arguments, then runs the engine's
    // queue until n answers have come; how many were as expected (-1 when the answers stop
    // coming or the call fails). The harness is compiled once, as a game's code is: nothing
    // is parsed per request.
    int run(const char* function, const se::ValueArray& args, int n) {
        se::Object* global = engine_->getGlobalObject();
        se::Value fn;
        if (!global->getProperty(function, &fn) || !fn.isObject() || !fn.toObject()->call(args, nullptr)) return -1;
        for (;;) {
            // The engine picks the responses up as soon as they are queued (no frame wait).
            if (!awaitQueued(*scheduler_)) return -1;
            scheduler_->update(0.f);
            if (count(global, "done") + count(global, "bad") >= n) break;
        }
        return count(global, "done");
    }

private:
    static int count(se::Object* global, const char* name) {
        se::Value v;
        return global->getProperty(name, &v) ? static_cast<int>(v.toNumber()) : 0;
    }
    se::ScriptEngine* engine_;
    std::shared_ptr<cc::Scheduler> scheduler_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F>
double timed(F&& f, bool& ok) {
    auto began = std::chrono::steady_clock::now();
    ok = f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The script road and its floor in turn (which goes first alternates); medians and their ratio.
template <typename Script, typename Floor>
void interleaved(benchmark::State& state, Script&& script, Floor&& floor) {
    // One round of each first: connections made, libraries and code warm.
    bool ok = script() && floor();
    if (!ok) {
        state.SkipWithError("warm-up failed");
        return;
    }
    std::vector<double> scriptTimes, floorTimes;
    bool scriptFirst = true;
    for (auto _ : state) {
        bool a = false, b = false;
        double s = 0, f = 0;
        if (scriptFirst) {
            s = timed(script, a);
            f = timed(floor, b);
        } else {
            f = timed(floor, b);
            s = timed(script, a);
        }
        scriptFirst = !scriptFirst;
        if (!a || !b) {
            state.SkipWithError("request failed");
            return;
        }
        scriptTimes.push_back(s);
        floorTimes.push_back(f);
    }
    const double sm = median(scriptTimes), fm = median(floorTimes);
    state.counters["script_us"] = sm * 1e6;
    state.counters["libcurl_us"] = fm * 1e6;
    state.counters["ratio"] = fm > 0 ? sm / fm : 0;
    // The means show the stalls a median hides.
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / static_cast<double>(v.size());
    };
    state.counters["script_mean_us"] = mean(scriptTimes) * 1e6;
    state.counters["libcurl_mean_us"] = mean(floorTimes) * 1e6;
    std::sort(scriptTimes.begin(), scriptTimes.end());
    state.counters["script_max_us"] = scriptTimes.empty() ? 0 : scriptTimes.back() * 1e6;
}

// One GET of the URL from the scripts (into an ArrayBuffer when binary) in turn with libcurl
// easy, kept alive, each checked for its length.
void scriptAgainstEasy(benchmark::State& state, const std::string& url, bool binary, size_t bytes) {
    ScriptRoad road;
    EasyFloor floor(url);
    const se::ValueArray args{se::Value(url), se::Value(binary), se::Value(static_cast<double>(bytes))};
    interleaved(state, [&] { return road.run("get", args, 1) == 1; }, [&] { return floor.get() == bytes; });
}

void BM_Get1MiBInterleaved(benchmark::State& state) { scriptAgainstEasy(state, world().server.url("/mib"), true, kBodyBytes); }

void BM_Get100BSequentialInterleaved(benchmark::State& state) {
    scriptAgainstEasy(state, world().small.url("/b100"), false, kSmallBytes);
}

// The URL session alone (no worker, no engine queue), for where the time goes.
void BM_Get100BSequentialURLSessionInterleaved(benchmark::State& state) {
    const std::string url = world().small.url("/b100");
    EasyFloor floor(url);
    net::URLRequest request;
    request.url = url;
    auto session = net::URLSession::sharedSession();
    auto viaSession = [&] { return getThroughSession(*session, request) == kSmallBytes; };
    interleaved(state, viaSession, [&] { return floor.get() == kSmallBytes; });
}

void BM_Get100BInFlight64Interleaved(benchmark::State& state) {
    const std::string url = world().small.url("/b100");
    ScriptRoad road;
    MultiFloor floor(url, kInFlight);
    const se::ValueArray args{se::Value(url), se::Value(kInFlight), se::Value(static_cast<double>(kSmallBytes))};
    auto session = net::URLSession::sharedSession();
    if (road.run("batch", args, kInFlight) != kInFlight) {  // its connections made
        state.SkipWithError("request failed");
        return;
    }
    const size_t before = session->connectionsOpened();
    interleaved(state, [&] { return road.run("batch", args, kInFlight) == kInFlight; },
                [&] { return floor.batch(kSmallBytes) == kInFlight; });
    // Connections the script road opened per batch once its first batch had made them (0 when
    // all were kept alive).
    state.counters["connects_per_batch"] =
        static_cast<double>(session->connectionsOpened() - before) / static_cast<double>(state.iterations() + 1);
}

BENCHMARK(BM_Get1MiBLibcurlAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Get1MiBURLSession)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Get1MiBScriptArrayBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Get1MiBInterleaved)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(400);
BENCHMARK(BM_Get100BSequentialInterleaved)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
BENCHMARK(BM_Get100BSequentialURLSessionInterleaved)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
BENCHMARK(BM_Get100BInFlight64Interleaved)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
