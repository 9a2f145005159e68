#include "photos/UIActionSheet.h"

#include <algorithm>

#include "foundation/TestReset.h"

namespace photos {

namespace {
std::vector<std::shared_ptr<UIActionSheet>>& shown() {
    static std::vector<std::shared_ptr<UIActionSheet>> sheets;
    return sheets;
}
}  // namespace

UIActionSheet::UIActionSheet(std::string title, ClickedHandler delegate, std::string cancelButtonTitle,
                             std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), cancel_(std::move(cancelButtonTitle)), others_(std::move(otherButtonTitles)),
      delegate_(std::move(delegate)) {}

void UIActionSheet::showInView(std::shared_ptr<ui::UIView> view) {
    if (!view || shownIn_) return;
    shownIn_ = std::move(view);
    shown().push_back(shared_from_this());
}

std::vector<std::shared_ptr<UIActionSheet>> UIActionSheet::visibleSheets() { return shown(); }

bool UIActionSheet::clickButtonAtIndex(int64_t index) {
    // With two other buttons, 0 and 1 are those, 2 is cancel, and 3 is refused.
    if (!shownIn_ || index < 0 || index > cancelButtonIndex()) return false;
    auto self = shared_from_this();  // the list held it; keep it for the delegate's call
    // Cleared before the delegate runs, so the delegate may show the same sheet again.
    shownIn_.reset();
    auto& sheets = shown();
    sheets.erase(std::remove(sheets.begin(), sheets.end(), self), sheets.end());
    if (delegate_) delegate_(*this, index);
    return true;
}

void UIActionSheet::resetForTesting() { shown().clear(); }

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIActionSheet", [] {
    UIActionSheet::resetForTesting();
});

}  // namespace photos
