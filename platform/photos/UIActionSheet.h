#pragma once
// The action sheet: a title, a cancel button, other buttons and a tag, shown in a view; the
// delegate hears which button was chosen. Button indexes follow the platform: the other
// buttons first (from 0), the cancel button after them. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UIView.h"

namespace photos {

class UIActionSheet : public std::enable_shared_from_this<UIActionSheet> {
public:
    using ClickedHandler = std::function<void(UIActionSheet& sheet, int64_t buttonIndex)>;
    UIActionSheet(std::string title, ClickedHandler delegate, std::string cancelButtonTitle,
                  std::vector<std::string> otherButtonTitles);
    const std::string& title() const { return title_; }
    const std::string& cancelButtonTitle() const { return cancel_; }
    const std::vector<std::string>& otherButtonTitles() const { return others_; }
    int64_t cancelButtonIndex() const { return int64_t(others_.size()); }
    int64_t tag = 0;
    void showInView(std::shared_ptr<ui::UIView> view);
    bool isVisible() const { return shownIn_ != nullptr; }
    std::shared_ptr<ui::UIView> shownIn() const { return shownIn_; }

    // ---- test controls: the sheets shown and not yet answered, oldest first; the player's choice ----
    static std::vector<std::shared_ptr<UIActionSheet>> visibleSheets();
    // Closes the sheet and tells the delegate; false when the sheet is not shown or has no such button.
    bool clickButtonAtIndex(int64_t index);
    static void resetForTesting();

private:
    std::string title_, cancel_;
    std::vector<std::string> others_;
    ClickedHandler delegate_;
    std::shared_ptr<ui::UIView> shownIn_;
};

}  // namespace photos
