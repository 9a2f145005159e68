/*
 * Owns a share of one engine, starts it together with the script engine, and turns its status
 * changes into onStart, onPause, onResume and onClose calls. The listener is set in the
 * constructor and taken off in the destructor, because it holds a plain pointer to this object.
 * Script calls and the script key go straight to the shared script engine.
 */
#include "engine/cocos/application/CocosApplication.h"

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/reflection/JavaScriptObjCBridge.h"
#include "foundation/Log.h"

namespace cc {
namespace {
constexpr const char* kScriptEngineStartFailed = "CocosApplication::init: the script engine failed to start";
}  // namespace

CocosApplication::CocosApplication() : _engine(std::make_shared<BaseEngine>()) {
    _engine->setStatusListener([this](BaseEngine::EngineStatus status) {
        switch (status) {
            case BaseEngine::EngineStatus::ON_START: onStart(); break;
            case BaseEngine::EngineStatus::ON_PAUSE: onPause(); break;
            case BaseEngine::EngineStatus::ON_RESUME: onResume(); break;
            case BaseEngine::EngineStatus::ON_CLOSE: onClose(); break;
            default: break;
        }
    });
}

CocosApplication::~CocosApplication() {
    // The engine may be held beyond this object; it must not call back into it.
    _engine->setStatusListener(nullptr);
}

// Starts in a fixed order: engine, script bridge registration, script engine. The first failure
// returns -1 and skips the later steps; what has already started is not undone here.
int CocosApplication::init() {
    if (_engine->init() != 0) return -1;
    JavaScriptObjCBridge::registerWithScriptEngine();
    if (!se::ScriptEngine::getInstance()->start()) {
        fnd::NSLog(kScriptEngineStartFailed);
        return -1;
    }
    return 0;
}

// The arguments are not used; setArgv is what keeps them.
int32_t CocosApplication::run(int argc, const char** argv) {
    _engine->run();
    return 0;
}

void CocosApplication::setArgv(int argc, const char** argv) {
    _argv.clear();
    if (!argv) return;
    // A null entry becomes an empty string so that later arguments keep their index: "a", null,
    // "b" is stored as "a", "", "b".
    for (int i = 0; i < argc; ++i) _argv.emplace_back(argv[i] ? argv[i] : "");
}

void CocosApplication::setDebugIpAndPort(const std::string& address, uint32_t port, bool pauseOnStart) {
    _debuggerCall = DebuggerCall{address, port, pauseOnStart};
}

void CocosApplication::setXXTeaKey(const std::string& key) { se::ScriptEngine::getInstance()->setXXTeaKey(key); }

bool CocosApplication::runScript(const std::string& path) { return se::ScriptEngine::getInstance()->runScript(path); }

void CocosApplication::onStart() {}
void CocosApplication::onPause() {}
void CocosApplication::onResume() {}
// The close status is answered by closing the engine, so an override that still needs this has to
// call it.
void CocosApplication::onClose() { _engine->close(); }

}  // namespace cc
