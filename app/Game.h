#pragma once
// The app's game object: fills in the start settings (window title, script debugger off,
// script key) and starts the engine application through the app's own cc::BaseGame::init.
// Made by the engine's application manager inside gameMain; main thread.

#include "engine/cocos/application/BaseGame.h"

class Game : public cc::BaseGame {
public:
    Game() = default;
    int init() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;
};
