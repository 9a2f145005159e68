#include "host/WebGameEvents.h"

#include <memory>

#include "app/AppDelegate.h"
#include "foundation/Log.h"
#include "uikit/UIButton.h"
#include "uikit/UIWindow.h"
#include "webgame/BacViewCustom.h"
#include "webgame/GAlertView.h"
#include "webgame/WebGameViewController.h"

namespace host {

namespace {
constexpr const char* kNoGameLog = "lanternhall: tap-back: no web game on screen";
constexpr const char* kNoDialogLog = "lanternhall: tap-dialog: no dialog button ";

// The container among the window's presentations, the topmost first.
std::shared_ptr<WebGameViewController> containerOnScreen() {
    auto app = AppDelegate::shared();
    if (!app || !app->window) return nullptr;
    std::shared_ptr<WebGameViewController> found;
    for (auto vc = app->window->rootViewController(); vc; vc = vc->presentedViewController()) {
        if (auto game = std::dynamic_pointer_cast<WebGameViewController>(vc)) found = game;
    }
    return found;
}
}  // namespace

void tapBackButton() {
    auto game = containerOnScreen();
    auto button = game ? std::dynamic_pointer_cast<BacViewCustom>(game->backView) : nullptr;
    if (!button || !button->tap()) fnd::NSLog(kNoGameLog);
}

bool tapDialogButton(const std::string& which) {
    if (which != "cancel" && which != "continue" && which != "single") return false;
    auto game = containerOnScreen();
    std::shared_ptr<GAlertView> dialog = game ? game->alertView() : nullptr;
    std::shared_ptr<ui::UIButton> button;
    if (dialog) {
        if (which == "cancel") button = dialog->cancelBtn();
        else if (which == "continue") button = dialog->continueBtn();
        else button = dialog->singleBtn();
    }
    if (!button || !button->tap()) fnd::NSLog(kNoDialogLog + which);
    return true;
}

}  // namespace host
