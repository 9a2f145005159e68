/*
 * Builds alerts and their buttons, and plays a button tap on an alert that is being presented. The
 * factories fill the private fields directly, and a tap goes through the ordinary view controller
 * dismissal before the action's handler runs.
 */
#include "uikit/UIAlertController.h"

#include "foundation/Log.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"

namespace ui {

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler) {
    auto a = std::make_shared<UIAlertAction>();
    a->title_ = std::move(title);
    a->style_ = style;
    a->handler_ = std::move(handler);
    return a;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                               UIAlertControllerStyle style) {
    auto a = std::make_shared<UIAlertController>();
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->style_ = style;
    return a;
}

void UIAlertController::addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configurationHandler) {
    if (style_ != UIAlertControllerStyle::Alert) {
        fnd::NSLog("Text fields can only be added to an alert controller of style UIAlertControllerStyleAlert");
        return;
    }
    // The handler sees the field before it joins textFields_, so textFields() doesn't list it yet
    // during configuration.
    auto field = std::make_shared<UITextField>();
    if (configurationHandler) configurationHandler(*field);
    textFields_.push_back(std::move(field));
}

// The local references keep the alert and the action alive in case the dismissal or the handler
// releases the last other one. Dismissing comes first, so the handler is called after the alert
// has been told to go.
bool UIAlertController::tapActionAtIndex(size_t index) {
    if (index >= actions_.size() || !presentingViewController()) return false;
    auto keep = std::static_pointer_cast<UIAlertController>(shared_from_this());
    auto action = actions_[index];
    dismissViewControllerAnimated(true);
    if (action->handler_) action->handler_(*action);
    return true;
}

std::shared_ptr<UIAlertController> UIAlertController::alertOnTop() {
    auto window = UIApplication::sharedApplication().keyWindow();
    if (!window) return nullptr;
    auto top = window->rootViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    // Gives null both when the topmost controller is not an alert and when the window has no root
    // controller.
    return std::dynamic_pointer_cast<UIAlertController>(top);
}

}  // namespace ui
