/*
 * Both entry functions here initialise first and run second, and a nonzero init result ends either
 * with -1.
 */
#include "app/main.h"

#include <memory>

#include "app/Game.h"
#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "uikit/UIApplication.h"

// UIKit starts only after the platform's run has returned, so run must not block.
int appMain(int argc, char** argv) {
    cc::BasePlatform* platform = cc::BasePlatform::getPlatform();
    if (platform->init() != 0) return -1;
    platform->run(argc, const_cast<const char**>(argv));
    // (The platform's autorelease pool has no counterpart here.)
    return ui::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}

// The local pointer holds the game until run returns, and run's result is passed on.
int gameMain(int argc, const char** argv) {
    std::shared_ptr<Game> game = cc::ApplicationManager::getInstance()->createApplication<Game>(argc, argv);
    if (game->init() != 0) return -1;
    return game->run(argc, argv);
}
