#pragma once
// Alert controllers with their actions (buttons), presented like any view controller. A
// button's tap dismisses the alert and then runs the action's handler, if any.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UITextField.h"
#include "uikit/UIViewController.h"

namespace ui {

enum class UIAlertControllerStyle : int64_t { ActionSheet = 0, Alert = 1 };
enum class UIAlertActionStyle : int64_t { Default = 0, Cancel = 1, Destructive = 2 };

class UIAlertAction {
public:
    using Handler = std::function<void(const UIAlertAction&)>;
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler = nullptr);
    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    friend class UIAlertController;
    std::string title_;
    UIAlertActionStyle style_ = UIAlertActionStyle::Default;
    Handler handler_;
};

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                       UIAlertControllerStyle style);
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    UIAlertControllerStyle preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<UIAlertAction> action) { if (action) actions_.push_back(std::move(action)); }
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    // Alert style only: a text field below the message, set up by the handler.
    void addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configurationHandler);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }
    std::string typeName() const override { return "UIAlertController"; }

    // ---- test controls ----
    // Taps the button at the index (in the order the actions were added): false when there is
    // none or the alert is not shown.
    bool tapActionAtIndex(size_t index);
    // The alert at the top of the key window's presentations, if the top one is an alert.
    static std::shared_ptr<UIAlertController> alertOnTop();

private:
    std::string title_, message_;
    UIAlertControllerStyle style_ = UIAlertControllerStyle::Alert;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
};

}  // namespace ui
