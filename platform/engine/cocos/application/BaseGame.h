#pragma once
// The game application the app subclasses. It carries the start settings (script key, script
// debugger, window); its init, the app's start of the engine application, is defined by the
// app itself. Main thread only.

#include <cstdint>
#include <string>

#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/platform/SystemWindow.h"
#include "engine/cocos/renderer/RenderPipeline.h"

namespace cc {

class BaseGame : public CocosApplication {
public:
    struct DebuggerInfo {
        bool enabled = true;
        int32_t port = 6086;
        std::string address = "0.0.0.0";
        bool pauseOnStart = false;
    };

    BaseGame() = default;
    // Defined by the app.
    int init() override;

protected:
    std::string _xxteaKey;
    DebuggerInfo _debuggerInfo;
    ISystemWindowInfo _windowInfo;
};

}  // namespace cc
