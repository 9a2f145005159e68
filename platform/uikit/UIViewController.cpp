#include "uikit/UIViewController.h"

#include "uikit/UIScreen.h"

namespace ui {

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
        viewDidLoad();
    }
    return view_;
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
    ++statusBarAppearanceUpdates;
    shownStatusBarHidden = prefersStatusBarHidden();
    shownStatusBarStyle = preferredStatusBarStyle();
}

void UIViewController::setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

void UIViewController::loadView() { view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds()); }

}  // namespace ui
