/*
 * Builds, sizes and styles a draggable button that leaves the game. createdWith loads it from the
 * nib, where setOutlet and gestureAction answer to outlet and selector names and awakeFromNib
 * fills in the title, and then updateType applies the style. Both config and updateType end in
 * reloadBacFrame, which works out the whole appearance again from the type, the screen and the
 * insets. Pans and taps go on to the base class.
 */
#include "webgame/BacViewCustom.h"

#include <algorithm>

#include "foundation/NumberFormatter.h"
#include "uikit/UINib.h"

namespace {
constexpr const char* kBacViewOutlet = "bacView";
constexpr const char* kIconOutlet = "icon";
constexpr const char* kTitleLabelOutlet = "titleLabel";
constexpr const char* kPanAction = "panAction:";
constexpr const char* kExitAction = "exitAction:";
constexpr double kSquareCornerRadius = 10;
constexpr double kLandscapeTop = 10;

const bool kRegistered = ui::UINib::registerViewClass("BacViewCustom", [] { return std::make_shared<BacViewCustom>(); });

// The icon image and whether the background is a circle, by type.
std::pair<std::string, bool> styleFor(int64_t type) {
    switch (type) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: return {"back_home_" + std::to_string(type), true};
    case 2: return {"back_home_2", false};
    // Also covers 0, the value held while config runs before the first updateType, so an
    // unexpected type still gets an icon and a circle.
    default: return {"back_home_1", true};
    }
}
}  // namespace

std::shared_ptr<BacViewCustom> BacViewCustom::createdWith(const std::optional<std::string>& type) {
    (void)kRegistered;
    auto objects = ui::UINib::loadNibNamed(kNibName);
    auto button = objects.empty() ? nullptr : std::dynamic_pointer_cast<BacViewCustom>(objects.front());
    if (!button) return nullptr;
    // The button has no superview at this point, so this pass measures the main screen; a
    // reloadBacFrame after it has been added measures the superview instead.
    button->updateType(type);
    return button;
}

void BacViewCustom::awakeFromNib() {
    BackBaseView::awakeFromNib();
    config();
}

// Replaces the base version without calling it: backViewTop comes from reloadBacFrame, not from
// the base's 125 and 35.
void BacViewCustom::config() {
    if (titleLabel) {
        titleLabel->text = homePageStr();
        titleLabel->adjustsFontSizeToFitWidth = true;
    }
    reloadBacFrame();
}

void BacViewCustom::updateType(const std::optional<std::string>& text) {
    std::optional<double> number;
    if (text) number = fnd::NumberFormatter().numberFromString(*text);
    type = number ? fnd::NumberFormatter::integerValue(*number) : 1;
    reloadBacFrame();
}

void BacViewCustom::reloadBacFrame() {
    ui::CGSize s = screen();
    ui::UIEdgeInsets insets = safeAreaInsets();
    double x = 0;
    if (s.width < s.height) {
        backViewTop = insets.top;
    } else {
        backViewTop = kLandscapeTop;
        x = insets.left;
    }
    // The shorter side sets the size, so turning the screen keeps it: 375 by 812 gives 375 * 92 /
    // 750 = 46, and a circle radius of 23.
    double side = std::min(s.width, s.height) * 92 / 750;
    auto [image, circle] = styleFor(type);
    if (icon) icon->image = ui::UIImage::imageNamed(image);
    backViewWidth = backViewHeight = side;
    if (bacView) {
        auto& layer = bacView->layer();
        layer.borderColor = ui::UIColor::whiteColor();
        layer.borderWidth = 1;
        layer.cornerRadius = circle ? side / 2 : kSquareCornerRadius;
        layer.masksToBounds = true;
    }
    // Returns the button to its starting corner, so a call after a drag discards the dragged
    // position.
    setFrame(ui::CGRectMake(x, backViewTop, backViewWidth, backViewHeight));
    setNeedsLayout();
    layoutIfNeeded();
}

void BacViewCustom::panAction(ui::UIPanGestureRecognizer& pan) { dragBackView(pan, false); }

void BacViewCustom::exitAction() { exitGame(); }

bool BacViewCustom::setOutlet(const std::string& name, const std::shared_ptr<ui::UIView>& view) {
    if (name == kBacViewOutlet) {
        bacView = view;
        return true;
    }
    if (name == kIconOutlet) {
        icon = std::dynamic_pointer_cast<ui::UIImageView>(view);
        return icon != nullptr;
    }
    if (name == kTitleLabelOutlet) {
        titleLabel = std::dynamic_pointer_cast<ui::UILabel>(view);
        return titleLabel != nullptr;
    }
    return false;
}

std::function<void(ui::UIGestureRecognizer&)> BacViewCustom::gestureAction(const std::string& selector) {
    // The handlers hold the button weakly, so a stored handler does not keep it alive and does
    // nothing once it is gone.
    std::weak_ptr<BacViewCustom> weak = std::static_pointer_cast<BacViewCustom>(shared_from_this());
    if (selector == kPanAction) {
        return [weak](ui::UIGestureRecognizer& sender) {
            auto self = weak.lock();
            auto pan = dynamic_cast<ui::UIPanGestureRecognizer*>(&sender);
            if (self && pan) self->panAction(*pan);
        };
    }
    if (selector == kExitAction) {
        return [weak](ui::UIGestureRecognizer&) {
            if (auto self = weak.lock()) self->exitAction();
        };
    }
    return nullptr;
}
