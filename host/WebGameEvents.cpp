/*
 * Finds the web game container among the window's presented controllers and taps its back button
 * or a button of its dialog. Both taps start from containerOnScreen and treat a missing container,
 * view or button alike, with one log line. The back tap is aimed at a point in the window, so what
 * lies there decides who gets it, while the dialog tap goes to the chosen button itself.
 */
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
constexpr const char* kNoGameLog = "lanternhall: tap-back: no back-to-hall button under the tap";
constexpr const char* kNoDialogLog = "lanternhall: tap-dialog: no dialog button ";

// The container among the window's presentations, the topmost first.
std::shared_ptr<WebGameViewController> containerOnScreen() {
    auto app = AppDelegate::shared();
    if (!app || !app->window) return nullptr;
    std::shared_ptr<WebGameViewController> found;
    // The walk does not stop at a match, so a later container replaces an earlier one: with root,
    // game A and game B presented in turn, the result is B.
    for (auto vc = app->window->rootViewController(); vc; vc = vc->presentedViewController()) {
        if (auto game = std::dynamic_pointer_cast<WebGameViewController>(vc)) found = game;
    }
    return found;
}
}  // namespace

void tapBackButton() {
    auto game = containerOnScreen();
    auto app = AppDelegate::shared();
    std::shared_ptr<BackBaseView> button = game ? game->backView : nullptr;
    std::shared_ptr<ui::UIView> hit;
    if (button && button->superview() && app && app->window) {
        // A finger on the middle of the button: the touch goes wherever hit testing sends it.
        ui::CGPoint middle{button->bounds().width() / 2, button->bounds().height() / 2};
        hit = app->window->tapAt(button->convertPointToView(middle, app->window.get()));
    }
    // A view inside the button counts as the button. When something else took the touch, the line
    // is logged although that view has already been tapped.
    if (!hit || !(hit == button || hit->isDescendantOf(button.get()))) fnd::NSLog(kNoGameLog);
}

bool tapDialogButton(const std::string& which) {
    // Unknown names are refused before anything is looked up. Past this check the answer is true
    // even when no button was tapped, which then shows only in the log.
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
