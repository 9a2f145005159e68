/*
 * Finds a share sheet by following the key window's chain of presentations to its end, and ends a
 * sheet through the controller that presents it.
 */
#include "uikit/UIActivityViewController.h"

#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"

namespace ui {

std::shared_ptr<UIActivityViewController> UIActivityViewController::sheetOnTop() {
    auto window = UIApplication::sharedApplication().keyWindow();
    if (!window) return nullptr;
    auto top = window->rootViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return std::dynamic_pointer_cast<UIActivityViewController>(top);
}

bool UIActivityViewController::finish(const std::optional<std::string>& activityType) {
    auto presenter = presentingViewController();
    if (!presenter) return false;
    // Dismissal may release the last other reference to the sheet; this one keeps it alive until
    // the handler has returned.
    auto keep = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
    presenter->dismissViewControllerAnimated(true);
    // Calls a copy, so the handler may replace or clear the member while it runs.
    if (auto handler = completionWithItemsHandler) handler(activityType.value_or(""), activityType.has_value());
    return true;
}

}  // namespace ui
