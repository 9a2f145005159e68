#pragma once
// The script engine: one JavaScriptCore global context on the main (engine) thread, the
// scripts' built-in globals (console, timers, animation frames, jsb, window), the registration
// point for native bindings, script files through the file utilities (".jsc" files deciphered
// with the script key) and evaluation of texts. Every call is for the main thread only, except
// that evalString refuses work from any other thread. The engine owns the context, the
// scripts' timers and animation-frame callbacks. Scripts run to their end; only once the main
// run loop has been asked to stop is a script still running ended (logged with its name).

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cocos/bindings/jswrapper/Object.h"
#include "engine/cocos/bindings/jswrapper/Value.h"

namespace se {

class ScriptEngine {
public:
    using RegisterCallback = std::function<bool(Object* global)>;
    // level: "log", "info", "warn", "error" or "debug"; line: the call's values joined by spaces.
    using ConsoleSink = std::function<void(const std::string& level, const std::string& line)>;

    static ScriptEngine* getInstance();

    // Makes the context, the built-in globals, then runs every registration callback in the
    // order added. True when already started. A callback returning false fails the start.
    bool start();
    // Drops the context with every timer and animation frame; held objects die with it.
    void cleanup();
    bool isValid() const { return _context != nullptr; }

    // Bindings registered here are installed at every start (they stay across cleanup).
    // Added while the engine runs, the callback is also run at once.
    void addRegisterCallback(RegisterCallback cb);
    // Run at the start of every cleanup, while the context still runs, in the order added
    // (they stay across cleanup): a binding's last word to the scripts.
    void addBeforeCleanupCallback(std::function<void()> cb);

    // Looks the path up through the file utilities: the same path with its extension replaced
    // by ".jsc", deciphered with the script key, when that file exists; else the plain file.
    bool runScript(const std::string& path, Value* ret = nullptr);
    // Evaluates the text: length 0 means up to the first zero byte; without a file name the
    // source is "(no filename)". False, evaluating nothing, off the main thread; false when
    // the script throws (logged).
    bool evalString(const char* script, ptrdiff_t length = 0, Value* ret = nullptr, const char* fileName = nullptr);

    // One value handed to callFunction: a number, or a UTF-8 text (read, not kept).
    struct CallValue {
        bool isNumber = false;
        double number = 0;
        std::string_view text;
    };
    // Calls a function of the scripts with values made here, to the same effect as evaluating
    // `text`, which must be the expression path[0][path[1]]...[path[n-1]](values) written out,
    // with "?." in front of each name from path[optionalFrom] on (none when optionalFrom is
    // pathLength): the objects are read from the global object along the path; an object
    // that is null or undefined where "?." stands ends the call quietly; a throw is logged
    // with the same two lines as a failed evaluation; a path that does not lead to a function
    // is handed to evalString(text), so that its error reads as the evaluation's own. Main
    // thread only (false elsewhere, doing nothing). False when the call or the text failed.
    bool callFunction(const std::string_view* path, size_t pathLength, size_t optionalFrom, const CallValue* values,
                      size_t valueCount, std::string_view text);

    void setXXTeaKey(const std::string& key) { _xxteaKey = key; }
    const std::string& getXXTeaKey() const { return _xxteaKey; }

    // Null while not started.
    Object* getGlobalObject() const { return _globalObject.get(); }

    // Script work deferred to a frame, run by the engine's tick: every timer due on the main
    // run loop's clock (in due order), then the animation frames asked for before this frame.
    // True when a script callback ran; with no timers and no animation frames it only looks.
    bool runFrameWork();

    // Where console lines go; null restores the default (stdout).
    static void setConsoleSink(ConsoleSink sink);

    // Logs a pending script exception with its message and source position.
    void reportException(JSValueRef exception, const char* prefix);

    // ---- test controls ----
    size_t pendingTimerCount() const { return _timers.size(); }
    size_t pendingAnimationFrameCount() const { return _animationFrames.size(); }
    // cleanup, and forget the script key.
    void resetForTest();

    // ---- for the wrappers ----
    JSGlobalContextRef _getContext() const { return _context; }
    uint64_t _getGeneration() const { return _generation; }
    static Value _toValue(JSContextRef ctx, JSValueRef v);
    static JSValueRef _toJSValue(JSContextRef ctx, const Value& v);

private:
    ScriptEngine() = default;
    // Asked by JavaScriptCore while a script runs: true ends it (only once a stop is asked).
    static bool shouldTerminate(JSContextRef ctx, void* context);
    // Names the outermost script entry for the log line of a script ended at a stop.
    struct RunningScript {
        RunningScript(ScriptEngine* e, const char* name) : engine(e), previous(e->_running) {
            if (!previous) e->_running = name;
        }
        ~RunningScript() { engine->_running = previous; }
        ScriptEngine* engine;
        const char* previous;
    };
    bool installBuiltins();
    friend struct Builtins;

    struct Timer {
        uint64_t id = 0;
        double due = 0;       // main run loop clock, seconds
        double interval = 0;  // seconds; < 0 for a one-off
        JSValueRef fn = nullptr;
        std::vector<JSValueRef> args;
    };
    struct AnimationFrame {
        uint64_t id = 0;
        JSValueRef fn = nullptr;
    };
    void dropTimer(Timer& t);

    JSGlobalContextRef _context = nullptr;
    std::shared_ptr<Object> _globalObject;
    uint64_t _generation = 0;
    std::string _xxteaKey;
    std::vector<RegisterCallback> _registerCallbacks;
    std::vector<std::function<void()>> _beforeCleanupCallbacks;
    bool _cleaningUp = false;
    std::map<uint64_t, Timer> _timers;
    std::vector<AnimationFrame> _animationFrames;
    // The emptied lists of earlier frames, kept for their storage.
    std::vector<AnimationFrame> _spareFrames;
    std::vector<std::pair<double, uint64_t>> _spareDue;
    uint64_t _nextTimerId = 1;
    uint64_t _nextFrameId = 1;
    const char* _running = nullptr;  // the outermost script being run, while one runs
};

}  // namespace se
