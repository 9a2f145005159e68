#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/cocos/base/xxtea.h"
#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/TestReset.h"

// JavaScriptCore's own thread set-up (exported by the library, not in its public headers).
namespace WTF {
void initializeMainThread();
}

// JavaScriptCore's execution time limit. The library exports it but installs no header for
// it; these are its declarations as the library defines them.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace se {
namespace {
constexpr const char* kNoFileName = "(no filename)";
constexpr const char* kTimerName = "(timer)";
constexpr const char* kAnimationFrameName = "(animation frame)";
constexpr const char* kCallbackName = "(script callback)";
constexpr const char* kEndedAtStop = "ScriptEngine: ended a script still running when the app was asked to stop: ";
// How often, in seconds of the script thread's processor time, a running script is looked at:
// it is ended only once the app has been asked to stop.
constexpr double kStopCheckSeconds = 0.1;
constexpr const char* kEvalCatchException = "ScriptEngine::evalString catch exception:";
constexpr const char* kEvalFailedFormat = "ScriptEngine::evalString script %s, failed!";
constexpr const char* kFrameCatchException = "ScriptEngine::runFrameWork catch exception:";
constexpr const char* kStartOffMainThread = "ScriptEngine::start must run on the main thread";
constexpr const char* kBindingFailed = "ScriptEngine::start: a binding failed to register";
constexpr const char* kRunScriptNotStarted = "ScriptEngine::runScript: the script engine is not started, ";
constexpr const char* kRunScriptNotFound = "ScriptEngine::runScript: file not found: ";
constexpr const char* kRunScriptEmpty = "ScriptEngine::runScript: file is empty: ";
constexpr unsigned kGCMarkers = 2;
constexpr const char* kRunScriptUndecipherable = "ScriptEngine::runScript: cannot decipher ";
constexpr const char* kCompiledExtension = ".jsc";

std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}
ScriptEngine::ConsoleSink& consoleSink() {
    static ScriptEngine::ConsoleSink sink;
    return sink;
}

// The path with its extension (after the last "." of the last component) replaced by ".jsc".
std::string compiledPathFor(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + kCompiledExtension;
    return path.substr(0, dot) + kCompiledExtension;
}

std::string formatted(const char* format, const std::string& arg) {
    int n = std::snprintf(nullptr, 0, format, arg.c_str());
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, format, arg.c_str());
    return out;
}
}  // namespace

// Installs console, timers, animation frames, jsb and window (Builtins.cpp).
bool installBuiltinGlobals(ScriptEngine* engine, JSGlobalContextRef ctx, JSObjectRef global);

[[gnu::hot]] ScriptEngine* ScriptEngine::getInstance() {
    static ScriptEngine* instance = new ScriptEngine();  // lives for the process
    return instance;
}

bool ScriptEngine::start() {
    if (isValid()) return true;
    if (!fnd::RunLoop::isMainThread()) {
        fnd::NSLog(kStartOffMainThread);
        return false;
    }
    // The options apply only before the first context. One context group serves every start,
    // so the virtual machine lives for the process and a restart (or a test) is cheap.
    static JSContextGroupRef group = [] {
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        // Two marking threads: a game's heap is small, and on a busy machine more markers mostly
        // wait for one another and for the cores the engine's own threads need (network,
        // queues), which lengthens every collection's pause.
        jsc_options_set_uint("numberOfGCMarkers", kGCMarkers);
        // Marks this thread as the library's main thread before its first virtual machine:
        // the main thread's event loop is then bound to GLib's default context, which the
        // main run loop serves, and not to a private one nobody serves. A web engine started
        // later in the process sends its events to that loop.
        WTF::initializeMainThread();
        JSContextGroupRef g = JSContextGroupCreate();
        // Scripts run to their end, except once a stop has been asked: then a script still
        // running (a loop that never returns) is ended so that the termination can go on.
        JSContextGroupSetExecutionTimeLimit(g, kStopCheckSeconds, &ScriptEngine::shouldTerminate, nullptr);
        return g;
    }();

    _context = JSGlobalContextCreateInGroup(group, nullptr);
    ++_generation;
    _globalObject = Object::_createJSObject(JSContextGetGlobalObject(_context));
    if (!installBuiltins()) {
        cleanup();
        return false;
    }
    // By index: a callback may add another one, which then runs in its turn.
    for (size_t i = 0; i < _registerCallbacks.size(); ++i) {
        RegisterCallback cb = _registerCallbacks[i];
        if (!cb(_globalObject.get())) {
            fnd::NSLog(kBindingFailed);
            cleanup();
            return false;
        }
    }
    return true;
}

bool ScriptEngine::installBuiltins() { return installBuiltinGlobals(this, _context, JSContextGetGlobalObject(_context)); }

bool ScriptEngine::shouldTerminate(JSContextRef ctx, void*) {
    if (!fnd::RunLoop::main().stopRequested()) {
        // Going on: the limit is armed again, or the library would not ask a second time.
        JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kStopCheckSeconds, &ScriptEngine::shouldTerminate,
                                            nullptr);
        return false;
    }
    ScriptEngine* engine = getInstance();
    fnd::NSLog(kEndedAtStop + (engine->_running ? std::string(engine->_running) : std::string(kCallbackName)));
    return true;
}

void ScriptEngine::addRegisterCallback(RegisterCallback cb) {
    if (!cb) return;
    _registerCallbacks.push_back(cb);
    if (isValid()) cb(_globalObject.get());
}

void ScriptEngine::dropTimer(Timer& t) {
    if (!_context) return;
    if (t.fn) JSValueUnprotect(_context, t.fn);
    for (JSValueRef a : t.args) JSValueUnprotect(_context, a);
    t.fn = nullptr;
    t.args.clear();
}

void ScriptEngine::addBeforeCleanupCallback(std::function<void()> cb) {
    if (cb) _beforeCleanupCallbacks.push_back(std::move(cb));
}

void ScriptEngine::cleanup() {
    if (!_context) return;
    if (!_cleaningUp) {
        _cleaningUp = true;
        for (size_t i = 0; i < _beforeCleanupCallbacks.size() && _context; ++i) _beforeCleanupCallbacks[i]();
        _cleaningUp = false;
        if (!_context) return;
    }
    for (auto& [id, timer] : _timers) dropTimer(timer);
    _timers.clear();
    for (auto& frame : _animationFrames) JSValueUnprotect(_context, frame.fn);
    _animationFrames.clear();
    _globalObject.reset();
    JSGlobalContextRef ctx = _context;
    _context = nullptr;
    ++_generation;  // every object still held is dead from now on
    JSGlobalContextRelease(ctx);
}

void ScriptEngine::resetForTest() {
    cleanup();
    _xxteaKey.clear();
}

void ScriptEngine::setConsoleSink(ConsoleSink sink) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    consoleSink() = std::move(sink);
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Engine, "ScriptEngine", [] {
    ScriptEngine::getInstance()->resetForTest();
    ScriptEngine::setConsoleSink(nullptr);
});

// Called by the console functions (Builtins.cpp).
void writeConsoleLine(const std::string& level, const std::string& line) {
    ScriptEngine::ConsoleSink sink;
    {
        std::lock_guard<std::mutex> lock(consoleMutex());
        sink = consoleSink();
    }
    if (sink) sink(level, line);
    else {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void ScriptEngine::reportException(JSValueRef exception, const char* prefix) {
    if (!_context || !exception) return;
    std::string line = std::string(prefix) + " " + jsc::valueToString(_context, exception);
    if (JSValueIsObject(_context, exception)) {
        JSObjectRef obj = JSValueToObject(_context, exception, nullptr);
        auto property = [&](const char* name) -> std::string {
            JSValueRef v = JSObjectGetProperty(_context, obj, jsc::OwnedString::fromName(name).get(), nullptr);
            if (!v || JSValueIsUndefined(_context, v)) return "";
            return jsc::valueToString(_context, v);
        };
        std::string source = property("sourceURL");
        std::string lineNumber = property("line");
        if (!source.empty() || !lineNumber.empty()) line += ", location: " + source + ":" + lineNumber;
    }
    fnd::NSLog(line);
}

bool ScriptEngine::evalString(const char* script, ptrdiff_t length, Value* ret, const char* fileName) {
    if (ret) ret->setUndefined();
    if (!fnd::RunLoop::isMainThread() || !isValid() || !script) return false;
    size_t size = length > 0 ? static_cast<size_t>(length) : std::strlen(script);
    std::string name = fileName ? fileName : kNoFileName;

    const jsc::OwnedString source = jsc::OwnedString::fromUtf8(std::string_view(script, size));
    const jsc::OwnedString url = jsc::OwnedString::fromUtf8(name);
    JSValueRef exception = nullptr;
    RunningScript running(this, name.c_str());
    JSValueRef result = JSEvaluateScript(_context, source.get(), nullptr, url.get(), 1, &exception);
    if (exception) {
        reportException(exception, kEvalCatchException);
        fnd::NSLog(formatted(kEvalFailedFormat, name));
        return false;
    }
    if (ret) *ret = _toValue(_context, result);
    return true;
}

bool ScriptEngine::callFunction(const std::string_view* path, size_t pathLength, size_t optionalFrom,
                                const CallValue* values, size_t valueCount, std::string_view text) {
    if (!fnd::RunLoop::isMainThread() || !isValid() || pathLength == 0) return false;
    auto evaluateText = [&] { return evalString(text.data(), static_cast<ptrdiff_t>(text.size())); };
    auto failed = [&](JSValueRef exception) {
        reportException(exception, kEvalCatchException);
        fnd::NSLog(formatted(kEvalFailedFormat, kNoFileName));
        return false;
    };
    auto property = [&](JSObjectRef object, std::string_view name, JSValueRef* exception) {
        return JSObjectGetProperty(_context, object, jsc::OwnedString::fromUtf8(name).get(), exception);
    };

    // The first name is a global variable: one that does not exist is the evaluation's
    // ReferenceError.
    JSObjectRef global = JSContextGetGlobalObject(_context);
    if (!JSObjectHasProperty(_context, global, jsc::OwnedString::fromUtf8(path[0]).get())) return evaluateText();
    JSObjectRef holder = global;
    JSValueRef current = global;
    for (size_t i = 0; i < pathLength; ++i) {
        if (i > 0) {
            if (JSValueIsUndefined(_context, current) || JSValueIsNull(_context, current)) {
                if (i >= optionalFrom) return true;  // "?." : nothing happens
                return evaluateText();               // the evaluation's TypeError
            }
            if (!JSValueIsObject(_context, current)) return evaluateText();
            holder = JSValueToObject(_context, current, nullptr);
        }
        JSValueRef exception = nullptr;
        current = property(holder, path[i], &exception);
        if (exception) return failed(exception);
    }
    if (!JSValueIsObject(_context, current)) return evaluateText();
    JSObjectRef function = JSValueToObject(_context, current, nullptr);
    if (!JSObjectIsFunction(_context, function)) return evaluateText();

    constexpr size_t kInline = 8;
    JSValueRef inlineArgs[kInline];
    std::vector<JSValueRef> heapArgs;
    JSValueRef* args = inlineArgs;
    if (valueCount > kInline) {
        heapArgs.resize(valueCount);
        args = heapArgs.data();
    }
    for (size_t i = 0; i < valueCount; ++i) {
        if (values[i].isNumber) {
            args[i] = JSValueMakeNumber(_context, values[i].number);
        } else {
            args[i] = JSValueMakeString(_context, jsc::OwnedString::fromUtf8(values[i].text).get());
        }
    }
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(_context, function, holder, valueCount, args, &exception);
    if (exception) return failed(exception);
    return true;
}

bool ScriptEngine::runScript(const std::string& path, Value* ret) {
    if (ret) ret->setUndefined();
    if (!isValid()) {
        fnd::NSLog(kRunScriptNotStarted + path);
        return false;
    }
    auto* files = cc::FileUtils::getInstance();
    std::string compiled = files->fullPathForFilename(compiledPathFor(path));
    if (!compiled.empty()) {
        std::vector<uint8_t> sealed = files->getDataFromFile(compiled);
        if (sealed.empty()) {
            fnd::NSLog(kRunScriptEmpty + compiled);
            return false;
        }
        auto plain = xxtea_decrypt(sealed.data(), sealed.size(), _xxteaKey);
        if (!plain) {
            fnd::NSLog(kRunScriptUndecipherable + compiled);
            return false;
        }
        if (plain->empty()) {
            fnd::NSLog(kRunScriptEmpty + compiled);
            return false;
        }
        return evalString(reinterpret_cast<const char*>(plain->data()), static_cast<ptrdiff_t>(plain->size()), ret,
                          compiled.c_str());
    }
    std::string full = files->fullPathForFilename(path);
    if (full.empty()) {
        fnd::NSLog(kRunScriptNotFound + path);
        return false;
    }
    std::string text = files->getStringFromFile(full);
    if (text.empty()) {
        fnd::NSLog(kRunScriptEmpty + full);
        return false;
    }
    return evalString(text.data(), static_cast<ptrdiff_t>(text.size()), ret, full.c_str());
}

[[gnu::hot]] bool ScriptEngine::runFrameWork() {
    if (!isValid() || (_timers.empty() && _animationFrames.empty())) return false;
    const double now = fnd::RunLoop::main().now();
    bool ran = false;

    // Timers due now, in due order (ties in the order made). Timers made while these run wait.
    // Gathered into the list of the last frame that had any, so that frames do not allocate it.
    std::vector<std::pair<double, uint64_t>> due = std::move(_spareDue);
    due.clear();
    for (const auto& [id, timer] : _timers)
        if (timer.due <= now) due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        if (!isValid()) return true;
        auto it = _timers.find(id);
        if (it == _timers.end()) continue;  // cleared by an earlier callback
        Timer fired = it->second;
        JSValueProtect(_context, fired.fn);  // kept while it runs, even if it clears itself
        for (JSValueRef a : fired.args) JSValueProtect(_context, a);
        if (fired.interval < 0) {
            dropTimer(it->second);
            _timers.erase(it);
        } else {
            double next = fired.due + fired.interval;
            it->second.due = next > now ? next : now + fired.interval;
        }
        JSValueRef exception = nullptr;
        RunningScript running(this, kTimerName);
        JSObjectCallAsFunction(_context, JSValueToObject(_context, fired.fn, nullptr), nullptr, fired.args.size(),
                               fired.args.data(), &exception);
        if (exception) reportException(exception, kFrameCatchException);
        dropTimer(fired);
        ran = true;
    }
    due.clear();
    _spareDue = std::move(due);
    if (_animationFrames.empty()) return ran;

    // Then the animation frames asked for before this frame. Those asked for while they run
    // go to the list the frame before this one used, emptied.
    std::vector<AnimationFrame> frames = std::move(_spareFrames);
    frames.clear();
    frames.swap(_animationFrames);
    JSValueRef timestamp = JSValueMakeNumber(_context, now * 1000.0);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!isValid()) return true;
        JSValueRef exception = nullptr;
        RunningScript running(this, kAnimationFrameName);
        JSObjectCallAsFunction(_context, JSValueToObject(_context, frames[i].fn, nullptr), nullptr, 1, &timestamp,
                               &exception);
        if (exception) reportException(exception, kFrameCatchException);
        JSValueUnprotect(_context, frames[i].fn);
    }
    frames.clear();
    _spareFrames = std::move(frames);
    return true;
}

Value ScriptEngine::_toValue(JSContextRef ctx, JSValueRef v) {
    if (!v) return Value();
    switch (JSValueGetType(ctx, v)) {
        case kJSTypeUndefined: return Value();
        case kJSTypeNull: return Value::makeNull();
        case kJSTypeBoolean: return Value(JSValueToBoolean(ctx, v));
        case kJSTypeNumber: return Value(JSValueToNumber(ctx, v, nullptr));
        case kJSTypeString: {
            const jsc::OwnedString s = jsc::OwnedString::adopt(JSValueToStringCopy(ctx, v, nullptr));
            return Value(jsc::toStdString(s.get()));
        }
        case kJSTypeObject: return Value(Object::_createJSObject(JSValueToObject(ctx, v, nullptr)));
        default: return Value::makeOther();
    }
}

JSValueRef ScriptEngine::_toJSValue(JSContextRef ctx, const Value& v) {
    switch (v.getType()) {
        case Value::Type::Null: return JSValueMakeNull(ctx);
        case Value::Type::Boolean: return JSValueMakeBoolean(ctx, v.toBoolean());
        case Value::Type::Number: return JSValueMakeNumber(ctx, v.toNumber());
        case Value::Type::String: {
            return JSValueMakeString(ctx, jsc::OwnedString::fromUtf8(v.toString()).get());
        }
        case Value::Type::Object:
            if (v.toObject() && v.toObject()->isAlive()) return v.toObject()->_getJSObject();
            return JSValueMakeUndefined(ctx);
        default: return JSValueMakeUndefined(ctx);
    }
}

}  // namespace se
