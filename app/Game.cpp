/*
 * Sets the window title, debugger fields and script key before calling the base init, because that
 * call reads the debugger switch and the key; pause, resume and close go to the base unchanged.
 */
#include "app/Game.h"

#include "engine/ScriptKey.h"

namespace {
constexpr const char* kWindowTitle = "Lanternhall-mobile";
constexpr int32_t kDebuggerPort = 6086;
constexpr const char* kDebuggerAddress = "0.0.0.0";
}  // namespace

int Game::init() {
    _windowInfo.title = kWindowTitle;
    _debuggerInfo.enabled = false;
    _debuggerInfo.port = kDebuggerPort;
    _debuggerInfo.address = kDebuggerAddress;
    _debuggerInfo.pauseOnStart = false;
    _xxteaKey = kScriptKey;
    cc::BaseGame::init();  // its result is not passed on
    return 0;
}

void Game::onPause() { cc::BaseGame::onPause(); }
void Game::onResume() { cc::BaseGame::onResume(); }
void Game::onClose() { cc::BaseGame::onClose(); }
