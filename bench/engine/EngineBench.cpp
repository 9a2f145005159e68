// Costs of the two roads between native code and the scripts:
//  - a reflection call from a script to a class operation (a text in, a text out), against a
//    bare native function doing the same work;
//  - script callbacks queued on the scheduler from another thread and run by one update, as
//    texts and as calls of their function, against evaluating the same texts directly.

#include <benchmark/benchmark.h>

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/core/Scheduler.h"
#include "engine/reflection/JavaScriptObjCBridge.h"
#include "foundation/RunLoop.h"
#include "foundation/Runtime.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"

namespace {

struct BenchProbe {
    static std::string echo(const std::string& s) { return s + "!"; }
};
OBJC_CLASS_METHOD(BenchProbe, "echo:", &BenchProbe::echo);

constexpr int kCallsPerRun = 1000;

se::ScriptEngine* startedEngine() {
    fnd::RunLoop::main();
    auto* engine = se::ScriptEngine::getInstance();
    JavaScriptObjCBridge::registerWithScriptEngine();
    if (!engine->start()) std::abort();
    return engine;
}

// The same work without the bridge: the text out of the script value, "!" added, a string back.
JSValueRef bareEcho(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    if (argc < 1) return JSValueMakeUndefined(ctx);
    std::string text;
    {
        const se::jsc::OwnedString in = se::jsc::OwnedString::adopt(JSValueToStringCopy(ctx, argv[0], nullptr));
        size_t max = JSStringGetMaximumUTF8CStringSize(in.get());
        text.assign(max, '\0');
        text.resize(JSStringGetUTF8CString(in.get(), text.data(), max) - 1);
    }  // released before the answer is made, as the bridge does
    std::string out = BenchProbe::echo(text);
    return JSValueMakeString(ctx, se::jsc::OwnedString::fromName(out.c_str()).get());
}

// bareEcho as a global function of the engine's context.
void installBareEcho(se::ScriptEngine* engine) {
    JSContextRef ctx = engine->_getContext();
    const se::jsc::OwnedString name = se::jsc::OwnedString::fromName("bareEcho");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(),
                        JSObjectMakeFunctionWithCallback(ctx, name.get(), bareEcho), kJSPropertyAttributeNone, nullptr);
}

// A script function making kCallsPerRun calls of the given expression.
std::shared_ptr<se::Object> loopOf(se::ScriptEngine* engine, const std::string& call) {
    std::string text = "(function () { var r; for (var i = 0; i < " + std::to_string(kCallsPerRun) + "; ++i) r = " +
                       call + "; return r; })";
    se::Value fn;
    if (!engine->evalString(text.c_str(), 0, &fn) || !fn.isObject()) std::abort();
    return fn.toObjectPtr();
}

// Runs the loop function once per iteration; each run makes kCallsPerRun calls answering "hello!".
void measureLoop(benchmark::State& state, const std::shared_ptr<se::Object>& run) {
    se::Value r;
    for (auto _ : state) {
        run->call({}, nullptr, &r);
        benchmark::DoNotOptimize(r);
    }
    if (r.toString() != "hello!") state.SkipWithError("wrong result");
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_ReflectionCall(benchmark::State& state) {
    auto* engine = startedEngine();
    auto run = loopOf(engine, "jsb.reflection.callStaticMethod('BenchProbe', 'echo:', 'hello')");
    measureLoop(state, run);
}
BENCHMARK(BM_ReflectionCall);

void BM_BareNativeCall(benchmark::State& state) {
    auto* engine = startedEngine();
    installBareEcho(engine);
    auto run = loopOf(engine, "bareEcho('hello')");
    measureLoop(state, run);
}
BENCHMARK(BM_BareNativeCall);

double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The two above side by side: each iteration runs one batch of each, in turns (which goes
// first alternates), so the machine's load falls on both alike. The figures are the medians
// of nanoseconds per call and of the ratio of the two batches of each iteration.
void BM_ReflectionAgainstBareInTurns(benchmark::State& state) {
    auto* engine = startedEngine();
    installBareEcho(engine);
    auto reflection = loopOf(engine, "jsb.reflection.callStaticMethod('BenchProbe', 'echo:', 'hello')");
    auto bare = loopOf(engine, "bareEcho('hello')");
    se::Value r;
    auto timed = [&](const std::shared_ptr<se::Object>& run) {
        auto began = std::chrono::steady_clock::now();
        run->call({}, nullptr, &r);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    std::vector<double> bridged, plain, ratio;
    bool bareFirst = false;
    for (auto _ : state) {
        double b = 0, p = 0;
        if (bareFirst) {
            p = timed(bare);
            b = timed(reflection);
        } else {
            b = timed(reflection);
            p = timed(bare);
        }
        bareFirst = !bareFirst;
        bridged.push_back(b * 1e9 / kCallsPerRun);
        plain.push_back(p * 1e9 / kCallsPerRun);
        ratio.push_back(b / p);
        state.SetIterationTime(b + p);
    }
    if (r.toString() != "hello!") state.SkipWithError("wrong result");
    state.counters["reflection_ns"] = medianOf(bridged);
    state.counters["bare_ns"] = medianOf(plain);
    state.counters["ratio"] = medianOf(ratio);
}
BENCHMARK(BM_ReflectionAgainstBareInTurns)->UseManualTime()->Iterations(2000);

// ---- script callbacks ----
// Three ways of getting the same callbacks to the scripts, measured side by side in one run,
// interleaved batch by batch so that the machine's load falls on all of them alike:
//  - direct: the callback texts evaluated one by one on the engine thread;
//  - queued text: the texts moved into the scheduler's queue by a producer thread (one that
//    lives for the whole run, as the platform's threads do) and run by one update;
//  - queued call: the writer's callbacks queued the same way as their function and values,
//    run by calling the function.
// Every callback carries a value never sent before, as real callbacks carrying new values do,
// so no text is ever evaluated twice. The figures are nanoseconds per callback and the two
// ratios to the direct way.

constexpr int kCallbacksPerBatch = 1000;

// Waits for a batch of work, runs it on its own thread, says when it is done.
class Producer {
public:
    Producer() : thread_([this] { loop(); }) {}
    ~Producer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void run(std::function<void()> work) {
        std::unique_lock<std::mutex> lock(m_);
        work_ = std::move(work);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !work_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || work_; });
            if (quit_) return;
            work_();
            work_ = nullptr;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> work_;
    bool quit_ = false;
    std::thread thread_;
};

uint64_t g_serial = 0;

// A batch of distinct callbacks: two values each, as most callbacks carry.
std::vector<script::Callback> makeCallbacks() {
    std::vector<script::Callback> out;
    out.reserve(kCallbacksPerBatch);
    for (int i = 0; i < kCallbacksPerBatch; ++i) {
        uint64_t n = ++g_serial;
        out.push_back(script::callback(script::kPlatformUtils, "onNetworkChanged",
                                       {script::quoted("WIFI " + std::to_string(n)), script::number(static_cast<int64_t>(n % 5))}, true));
    }
    return out;
}

void evaluate(std::string& text) { se::ScriptEngine::getInstance()->evalString(text.c_str()); }

double secondsOf(const std::function<void()>& work) {
    auto began = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_Callbacks(benchmark::State& state) {
    auto* engine = startedEngine();
    engine->evalString("window.G = { PlatformUtils: { onNetworkChanged: function (type, strength) {"
                       " window.__type = type; window.__n = (window.__n | 0) + strength; } } };");
    cc::Scheduler scheduler;
    Producer producer;
    double direct = 0, queuedText = 0, queuedFunction = 0, queuedCall = 0;
    size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto a = makeCallbacks(), b = makeCallbacks(), c = makeCallbacks(), d = makeCallbacks();
        state.ResumeTiming();
        std::function<void()> ways[] = {
            [&] {
                direct += secondsOf([&] {
                    for (auto& cb : a) engine->evalString(cb.text().c_str());
                });
            },
            [&] {
                queuedText += secondsOf([&] {
                    producer.run([&] {
                        for (auto& cb : b) scheduler.performInEngineThread(evaluate, std::string(std::move(cb)));
                    });
                    scheduler.update(1.0f / 60);
                });
            },
            // The entry as a function object holding its text, the queue's only form before.
            [&] {
                queuedFunction += secondsOf([&] {
                    producer.run([&] {
                        for (auto& cb : c)
                            scheduler.performInEngineThread([t = std::string(std::move(cb)), engine] { engine->evalString(t.c_str()); });
                    });
                    scheduler.update(1.0f / 60);
                });
            },
            [&] {
                queuedCall += secondsOf([&] {
                    producer.run([&] {
                        for (auto& cb : d) scheduler.performInEngineThread(PlatformUtils::runCallbackEntry, std::move(cb).takePacked());
                    });
                    scheduler.update(1.0f / 60);
                });
            },
        };
        // A different way first in each round.
        for (size_t k = 0; k < std::size(ways); ++k) ways[(round + k) % std::size(ways)]();
        ++round;
        state.PauseTiming();
        a.clear(), b.clear(), c.clear(), d.clear();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations()) * kCallbacksPerBatch;
    state.counters["direct_ns"] = direct / n * 1e9;
    state.counters["queued_text_ns"] = queuedText / n * 1e9;
    state.counters["queued_function_ns"] = queuedFunction / n * 1e9;
    state.counters["queued_call_ns"] = queuedCall / n * 1e9;
    state.counters["text_vs_direct"] = queuedText / direct;
    state.counters["function_vs_direct"] = queuedFunction / direct;
    state.counters["call_vs_direct"] = queuedCall / direct;
    state.SetItemsProcessed(state.iterations() * kCallbacksPerBatch * 4);
}
BENCHMARK(BM_Callbacks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
