#include "uikit/UIViewController.h"

#include "foundation/Log.h"
#include "uikit/UIScreen.h"

namespace ui {

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
        view_->controller_ = weak_from_this();
        viewDidLoad();
    }
    return view_;
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
    ++statusBarAppearanceUpdates;
    shownStatusBarHidden = prefersStatusBarHidden();
    shownStatusBarStyle = preferredStatusBarStyle();
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion) {
    if (!controller) return;
    if (presented_) {
        fnd::NSLog("Warning: Attempt to present <" + controller->typeName() + "> on <" + typeName() +
                   "> which is already presenting <" + presented_->typeName() + ">");
        return;
    }
    if (controller->presentingViewController() || controller.get() == this) {
        fnd::NSLog("Application tried to present modally a view controller <" + controller->typeName() +
                   "> that is already being presented");
        return;
    }
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    lastPresentationAnimated = animated;
    controller->view();
    if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // Asked of the presented controller, the platform passes it to its presenter.
    if (!presented_) {
        if (auto presenter = presenting_.lock()) {
            presenter->dismissViewControllerAnimated(animated, std::move(completion));
            return;
        }
        if (completion) completion();
        return;
    }
    auto gone = presented_;
    if (gone->presented_) gone->dismissViewControllerAnimated(animated);
    presented_.reset();
    gone->presenting_.reset();
    if (completion) completion();
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
    view_ = std::move(view);
    if (view_) view_->controller_ = weak_from_this();
}

void UIViewController::loadView() { view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds()); }

}  // namespace ui
