// Costs of the two roads between native code and the scripts:
//  - a reflection call from a script to a class operation (a text in, a text out), against a
//    bare native function doing the same work;
//  - script callbacks queued on the scheduler from another thread and run by one update,
//    against evaluating the same texts directly.

#include <benchmark/benchmark.h>

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/cocos/core/Scheduler.h"
#include "engine/reflection/JavaScriptObjCBridge.h"
#include "foundation/RunLoop.h"
#include "foundation/Runtime.h"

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
    JSStringRef in = JSValueToStringCopy(ctx, argv[0], nullptr);
    size_t max = JSStringGetMaximumUTF8CStringSize(in);
    std::string text(max, '\0');
    text.resize(JSStringGetUTF8CString(in, text.data(), max) - 1);
    JSStringRelease(in);
    std::string out = BenchProbe::echo(text);
    JSStringRef s = JSStringCreateWithUTF8CString(out.c_str());
    JSValueRef v = JSValueMakeString(ctx, s);
    JSStringRelease(s);
    return v;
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
    JSContextRef ctx = engine->_getContext();
    JSStringRef name = JSStringCreateWithUTF8CString("bareEcho");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, JSObjectMakeFunctionWithCallback(ctx, name, bareEcho),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    auto run = loopOf(engine, "bareEcho('hello')");
    measureLoop(state, run);
}
BENCHMARK(BM_BareNativeCall);

// range(0): callbacks per update; range(1): 1 when every text differs (as callbacks carrying
// new values do), 0 when all are the same text.
std::vector<std::string> callbackTexts(const benchmark::State& state) {
    std::vector<std::string> texts;
    for (int64_t i = 0; i < state.range(0); ++i) {
        std::string t = "window.__n=(window.__n|0)+1";
        if (state.range(1)) t += ";window.__last=" + std::to_string(i);
        texts.push_back(t);
    }
    return texts;
}

void BM_QueuedCallbacks(benchmark::State& state) {
    auto* engine = startedEngine();
    auto texts = callbackTexts(state);
    cc::Scheduler scheduler;
    for (auto _ : state) {
        std::thread producer([&] {
            for (const auto& t : texts)
                scheduler.performInEngineThread([t, engine] { engine->evalString(t.c_str()); });
        });
        producer.join();
        scheduler.update(1.0f / 60);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueuedCallbacks)->Args({1000, 0})->Args({1000, 1});

void BM_DirectEvalString(benchmark::State& state) {
    auto* engine = startedEngine();
    auto texts = callbackTexts(state);
    for (auto _ : state) {
        for (const auto& t : texts) engine->evalString(t.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectEvalString)->Args({1000, 0})->Args({1000, 1});

}  // namespace

BENCHMARK_MAIN();
