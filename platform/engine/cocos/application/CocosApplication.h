#pragma once
// An engine application: it owns its engine, starts it together with the script engine and all
// script bindings, loads scripts, and receives the engine's status changes through its hooks.
// Made by the ApplicationManager; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cocos/engine/BaseEngine.h"

namespace cc {

class CocosApplication {
public:
    CocosApplication();
    virtual ~CocosApplication();

    // 0 once the engine is initialised and the script engine started with every binding
    // registered; -1 when the engine's own init (or the script engine's start) fails.
    virtual int init();
    // Starts the engine; the frame timer drives it from then on. Returns 0.
    virtual int32_t run(int argc, const char** argv);

    // Opens the script debugger (there is none on this machine: the call is recorded).
    void setDebugIpAndPort(const std::string& address, uint32_t port, bool pauseOnStart);
    // Keeps the key for the script loader's ".jsc" files.
    void setXXTeaKey(const std::string& key);
    // Loads and evaluates one script file, synchronously; false when it is missing, empty or fails.
    bool runScript(const std::string& path);

    // Status hooks, called when the engine's status changes. Pause and resume do nothing here;
    // close asks the engine to close.
    virtual void onStart();
    virtual void onPause();
    virtual void onResume();
    virtual void onClose();

    std::shared_ptr<BaseEngine> getEngine() const { return _engine; }

    const std::vector<std::string>& getArguments() const { return _argv; }
    void setArgv(int argc, const char** argv);

    // ---- test controls ----
    struct DebuggerCall {
        std::string address;
        uint32_t port = 0;
        bool pauseOnStart = false;
    };
    const std::optional<DebuggerCall>& debuggerCall() const { return _debuggerCall; }

private:
    std::shared_ptr<BaseEngine> _engine;
    std::vector<std::string> _argv;
    std::optional<DebuggerCall> _debuggerCall;
};

}  // namespace cc
