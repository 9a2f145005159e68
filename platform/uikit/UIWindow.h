#pragma once
// A window: a view with a root view controller, key and visible once made so. Its safe-area
// insets are the main screen's. Main thread only. A test (or the host) touches the screen
// through tapAt: the touch goes to the view that hit testing finds.

#include <memory>

#include "uikit/UIView.h"
#include "uikit/UIViewController.h"

namespace ui {

class UIWindow : public UIView {
public:
    // Each window made is recorded in the call trace ("uikit: window made").
    explicit UIWindow(CGRect frame = {});
    std::shared_ptr<UIViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> vc);
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    UIEdgeInsets safeAreaInsets() const override;
    std::string typeName() const override { return "UIWindow"; }

    // ---- test control ----
    // A tap at the point (window coordinates) on the view hit testing finds: the nearest
    // enabled control from it up (touch-up-inside), else the first tap recogniser from it up
    // that takes it. Gives the view hit, or none when the point hits nothing.
    std::shared_ptr<UIView> tapAt(CGPoint point);

private:
    std::shared_ptr<UIViewController> root_;
};

}  // namespace ui
