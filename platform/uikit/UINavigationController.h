#pragma once
// The two container controllers the app looks into: the navigation controller (a stack,
// the visible controller is the one presented from the top or else the top; its view loads
// the top controller's) and the tab bar controller (the selected one). Main thread only.

#include <memory>
#include <vector>

#include "uikit/UIViewController.h"

namespace ui {

class UINavigationController : public UIViewController {
public:
    std::vector<std::shared_ptr<UIViewController>> viewControllers;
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
