// The scripts' built-in globals: window, console, setTimeout/clearTimeout,
// setInterval/clearInterval, requestAnimationFrame and the jsb namespace object; and the log
// line of a promise rejection that no handler takes.

#include <cmath>
#include <string>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace se {

void writeConsoleLine(const std::string& level, const std::string& line);
// Logs every promise rejection no handler takes (PromiseRejections.cpp).
void trackPromiseRejections(JSGlobalContextRef ctx);

namespace {
constexpr const char* kNotAFunction = " needs a function as its first argument";
// The position is the template argument of Builtins::console, so this order must match the pairs
// in install.
constexpr const char* kConsoleLevels[] = {"log", "info", "warn", "error", "debug"};
}  // namespace

// The native functions behind the globals, called by JavaScriptCore with a context and arguments.
// They carry no C++ object, so those that need the engine fetch it with ScriptEngine::getInstance.
// Timers and frame callbacks are only stored in the engine here; none of these functions runs
// them.
struct Builtins {
    // The level is a template parameter because the callback is a plain function pointer with no
    // room for extra data; each level thus gets its own function. Arguments are joined by single
    // spaces, and a call without any writes an empty line.
    template <size_t Level>
    static JSValueRef console(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
        std::string line;
        for (size_t i = 0; i < argc; ++i) {
            if (i) line += ' ';
            line += jsc::valueToString(ctx, argv[i]);
        }
        writeConsoleLine(kConsoleLevels[Level], line);
        return JSValueMakeUndefined(ctx);
    }

    // Turns the script's milliseconds into the run loop's seconds: 250 gives 0.25. A missing,
    // negative or non-numeric delay counts as 0. No exception is passed on, so a conversion that
    // throws gives NaN and ends as 0 too.
    static double delaySeconds(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
        if (argc < 2) return 0;
        double ms = JSValueToNumber(ctx, argv[1], nullptr);
        if (std::isnan(ms) || ms < 0) ms = 0;
        return ms / 1000.0;
    }

    static JSValueRef addTimer(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception,
                               bool repeating, const char* name) {
        ScriptEngine* engine = ScriptEngine::getInstance();
        // The order matters: the argument count is checked before argv[0] is read, and the value
        // is known to be an object before it is converted to one.
        if (argc < 1 || !JSValueIsObject(ctx, argv[0]) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, argv[0], nullptr))) {
            if (exception) *exception = jsc::makeError(ctx, std::string(name) + kNotAFunction);
            return JSValueMakeUndefined(ctx);
        }
        double delay = delaySeconds(ctx, argc, argv);
        ScriptEngine::Timer timer;
        timer.id = engine->_nextTimerId++;
        timer.due = fnd::RunLoop::main().now() + delay;
        // A negative interval marks a one-shot timer. Zero cannot serve for that, since a
        // repeating timer with no delay has interval 0.
        timer.interval = repeating ? delay : -1;
        timer.fn = argv[0];
        // The timer lives in C++ memory, which JavaScriptCore's garbage collector does not scan.
        // Without protection the function could be collected before the timer is due. Each protect
        // needs a matching unprotect when the timer goes.
        JSValueProtect(ctx, timer.fn);
        // Arguments after the delay are kept for the callback: in setTimeout(f, 100, "a") the "a"
        // is argv[2]. They need protection for the same reason as the function.
        for (size_t i = 2; i < argc; ++i) {
            JSValueProtect(ctx, argv[i]);
            timer.args.push_back(argv[i]);
        }
        uint64_t id = timer.id;
        engine->_timers[id] = std::move(timer);
        return JSValueMakeNumber(ctx, static_cast<double>(id));
    }

    static JSValueRef setTimeout(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef* exception) {
        return addTimer(ctx, argc, argv, exception, false, "setTimeout");
    }
    static JSValueRef setInterval(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                  JSValueRef* exception) {
        return addTimer(ctx, argc, argv, exception, true, "setInterval");
    }

    // clearTimeout and clearInterval clear either kind, as in a browser.
    static JSValueRef clearTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef*) {
        // Anything but a number is ignored without an error, so a script may clear a handle that
        // is still undefined.
        if (argc < 1 || !JSValueIsNumber(ctx, argv[0])) return JSValueMakeUndefined(ctx);
        double id = JSValueToNumber(ctx, argv[0], nullptr);
        // Written as a negated comparison so that NaN is refused along with 0 and negative values.
        // The upper bound, 2^53, keeps the cast to an integer defined and within the range where a
        // double holds every whole number. A fraction is cut: 3.7 looks up timer 3.
        if (!(id >= 1) || id > 9007199254740992.0) return JSValueMakeUndefined(ctx);
        ScriptEngine* engine = ScriptEngine::getInstance();
        auto it = engine->_timers.find(static_cast<uint64_t>(id));
        if (it != engine->_timers.end()) {
            // Must come before the erase, which destroys the entry this call works on.
            engine->dropTimer(it->second);
            engine->_timers.erase(it);
        }
        return JSValueMakeUndefined(ctx);
    }

    static JSValueRef requestAnimationFrame(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                            const JSValueRef argv[], JSValueRef* exception) {
        if (argc < 1 || !JSValueIsObject(ctx, argv[0]) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, argv[0], nullptr))) {
            if (exception) *exception = jsc::makeError(ctx, std::string("requestAnimationFrame") + kNotAFunction);
            return JSValueMakeUndefined(ctx);
        }
        ScriptEngine* engine = ScriptEngine::getInstance();
        // Protected for the same reason as a timer's function: the engine's list is invisible to
        // the collector.
        JSValueProtect(ctx, argv[0]);
        // Frames are numbered by a counter of their own, so a frame and a timer can have equal
        // ids. clearTimer searches only the timers and does not cancel a frame.
        uint64_t id = engine->_nextFrameId++;
        engine->_animationFrames.push_back({id, argv[0]});
        return JSValueMakeNumber(ctx, static_cast<double>(id));
    }

    static void put(JSContextRef ctx, JSObjectRef target, const char* name, JSValueRef value) {
        JSObjectSetProperty(ctx, target, jsc::OwnedString::fromName(name).get(), value, kJSPropertyAttributeNone, nullptr);
    }

    // The name serves twice, as the function object's own name and as the property it is stored
    // under.
    static void putFunction(JSContextRef ctx, JSObjectRef target, const char* name, JSObjectCallAsFunctionCallback cb) {
        const jsc::OwnedString key = jsc::OwnedString::fromName(name);
        JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, key.get(), cb);
        JSObjectSetProperty(ctx, target, key.get(), fn, kJSPropertyAttributeNone, nullptr);
    }

    static bool install(JSGlobalContextRef ctx, JSObjectRef global) {
        // window is the global object itself, so a property set on window is also visible as a
        // bare global name, and the other way round.
        put(ctx, global, "window", global);

        JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
        putFunction(ctx, console, kConsoleLevels[0], Builtins::console<0>);
        putFunction(ctx, console, kConsoleLevels[1], Builtins::console<1>);
        putFunction(ctx, console, kConsoleLevels[2], Builtins::console<2>);
        putFunction(ctx, console, kConsoleLevels[3], Builtins::console<3>);
        putFunction(ctx, console, kConsoleLevels[4], Builtins::console<4>);
        put(ctx, global, "console", console);

        putFunction(ctx, global, "setTimeout", setTimeout);
        putFunction(ctx, global, "setInterval", setInterval);
        // Both names share one callback because timeouts and intervals sit in the same map under
        // one id sequence.
        putFunction(ctx, global, "clearTimeout", clearTimer);
        putFunction(ctx, global, "clearInterval", clearTimer);
        putFunction(ctx, global, "requestAnimationFrame", requestAnimationFrame);

        put(ctx, global, "jsb", JSObjectMake(ctx, nullptr, nullptr));
        trackPromiseRejections(ctx);
        return true;
    }
};

bool installBuiltinGlobals(ScriptEngine*, JSGlobalContextRef ctx, JSObjectRef global) {
    return Builtins::install(ctx, global);
}

}  // namespace se
