#pragma once
// The two container controllers the app looks into: the navigation controller (a stack,
// the visible controller is the one presented from the top or else the top; its view loads
// the top controller's; its bar's looks) and the tab bar controller (the selected one).
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "uikit/UIImage.h"
#include "uikit/UIViewController.h"

namespace ui {

// The bar atop a navigation controller: its background image for the default bar metrics
// (none: the platform's own), its shadow image and whether it is translucent.
class UINavigationBar : public UIView {
public:
    void setBackgroundImageForDefaultBarMetrics(std::shared_ptr<UIImage> image) { backgroundImage_ = std::move(image); }
    std::shared_ptr<UIImage> backgroundImageForDefaultBarMetrics() const { return backgroundImage_; }
    std::shared_ptr<UIImage> shadowImage;
    bool translucent = false;
    std::string typeName() const override { return "UINavigationBar"; }

private:
    std::shared_ptr<UIImage> backgroundImage_;
};

class UINavigationController : public UIViewController {
public:
    std::vector<std::shared_ptr<UIViewController>> viewControllers;
    std::shared_ptr<UINavigationBar> navigationBar = std::make_shared<UINavigationBar>();
    std::shared_ptr<UIViewController> topViewController() const {
        return viewControllers.empty() ? nullptr : viewControllers.back();
    }
    std::shared_ptr<UIViewController> visibleViewController() const {
        auto top = topViewController();
        if (presentedViewController()) return presentedViewController();
        return top;
    }
    std::vector<std::shared_ptr<UIViewController>> shownChildViewControllers() const override {
        if (auto top = topViewController()) return {top};
        return {};
    }
    std::string typeName() const override { return "UINavigationController"; }

protected:
    // Showing the stack shows its top controller, whose view loads with it.
    void viewDidLoad() override {
        if (auto top = topViewController()) top->view();
    }
};

class UITabBarController : public UIViewController {
public:
    std::vector<std::shared_ptr<UIViewController>> viewControllers;
    size_t selectedIndex = 0;
    std::shared_ptr<UIViewController> selectedViewController() const {
        return selectedIndex < viewControllers.size() ? viewControllers[selectedIndex] : nullptr;
    }
    std::vector<std::shared_ptr<UIViewController>> shownChildViewControllers() const override {
        if (auto selected = selectedViewController()) return {selected};
        return {};
    }
    std::string typeName() const override { return "UITabBarController"; }
};

}  // namespace ui
