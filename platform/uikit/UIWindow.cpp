/*
 * Keeps the root controller's view as a subview at the window's bounds, hands key status to the
 * shared application, and plays a tap by walking from the hit view up its superviews.
 */
#include "uikit/UIWindow.h"

#include "foundation/Trace.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScreen.h"

namespace ui {

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
    hidden = true;
    fnd::Trace::record("uikit: window made");
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
    // Checked first because view() would load a view just to remove it.
    if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
    root_ = std::move(vc);
    if (root_) {
        auto v = root_->view();
        v->setFrame(bounds());
        addSubview(v);
    }
}

void UIWindow::makeKeyAndVisible() {
    hidden = false;
    // shared_from_this needs the window to be owned by a shared_ptr already, so this cannot run
    // from a constructor.
    UIApplication::sharedApplication().setKeyWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow().get() == this; }

}  // namespace ui

namespace ui {

UIEdgeInsets UIWindow::safeAreaInsets() const { return UIScreen::mainScreen().safeAreaInsets(); }

std::shared_ptr<UIView> UIWindow::tapAt(CGPoint point) {
    auto hit = hitTest(point);
    if (!hit) return nullptr;
    for (auto v = hit; v; v = v->superview()) {
        if (auto control = std::dynamic_pointer_cast<UIControl>(v)) {
            // A disabled control does not end the walk: its own tap recognisers are tried next,
            // then its superview. A recogniser on a nearer view therefore wins over an enabled
            // control further up.
            if (control->enabled) {
                control->sendActionsForControlEvents(UIControlEventTouchDown);
                control->sendActionsForControlEvents(UIControlEventTouchUpInside);
                return hit;
            }
        }
        for (const auto& r : v->gestureRecognizers()) {
            if (auto tap = std::dynamic_pointer_cast<UITapGestureRecognizer>(r); tap && tap->deliverTap()) return hit;
        }
    }
    return hit;
}

}  // namespace ui
