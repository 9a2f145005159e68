#pragma once
// A window: a view with a root view controller, key and visible once made so. Its safe-area
// insets are the main screen's.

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

private:
    std::shared_ptr<UIViewController> root_;
};

}  // namespace ui
