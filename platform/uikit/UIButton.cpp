/*
 * Target actions are kept in the order added and matched to events by bit mask, so one target can
 * serve several events. A tap first checks that the control can be touched, then sends touch-down
 * followed by touch-up-inside through the shared dispatch. Titles, colours and images sit in maps
 * keyed by state, and a state without an entry falls back to the normal one.
 */
#include "uikit/UIButton.h"

namespace ui {

void UIControl::addTarget(std::string selector, Action action, uint64_t events) {
    targets_.push_back(Target{std::move(selector), std::move(action), events});
}

std::vector<std::string> UIControl::actionsForControlEvents(uint64_t events) const {
    std::vector<std::string> out;
    for (const auto& t : targets_)
        if (t.events & events) out.push_back(t.selector);
    return out;
}

void UIControl::sendActionsForControlEvents(uint64_t events) {
    // Holds the control alive if an action drops the last outside reference; the control must
    // already be owned by a shared_ptr, or this throws.
    auto keep = shared_from_this();
    auto targets = targets_;  // an action may add targets
    for (const auto& t : targets)
        if ((t.events & events) && t.action) t.action(*this);
}

bool UIControl::tap() {
    if (!enabled || !userInteractionEnabled) return false;
    for (std::shared_ptr<const UIView> v = shared_from_this(); v; v = v->superview())
        if (v->hidden) return false;
    sendActionsForControlEvents(UIControlEventTouchDown);
    sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
}

std::shared_ptr<UIImage> UIButton::imageForState(uint64_t state) const {
    // States are matched whole, not bit by bit: with images for 0 and 1 only, state 3 gives the
    // image for 0.
    auto it = images_.find(state);
    if (it != images_.end()) return it->second;
    it = images_.find(UIControlStateNormal);
    return it == images_.end() ? nullptr : it->second;
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
    auto b = std::make_shared<UIButton>();
    b->type_ = type;
    return b;
}

void UIButton::setTitle(std::string title, uint64_t state) {
    titles_[state] = std::move(title);
    // Only the normal title reaches the label; other states' titles are just stored.
    if (state == UIControlStateNormal) titleLabel()->text = titles_[state];
}

std::string UIButton::titleForState(uint64_t state) const {
    auto it = titles_.find(state);
    if (it == titles_.end()) it = titles_.find(UIControlStateNormal);
    return it == titles_.end() ? std::string() : it->second;
}

std::optional<UIColor> UIButton::titleColorForState(uint64_t state) const {
    auto it = titleColors_.find(state);
    if (it == titleColors_.end()) it = titleColors_.find(UIControlStateNormal);
    if (it == titleColors_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<UILabel> UIButton::titleLabel() {
    // Made on first use and then kept, so a font set by a caller survives later setTitle calls.
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<UILabel>(bounds());
        titleLabel_->textAlignment = NSTextAlignment::Center;
        titleLabel_->font = UIFont::systemFontOfSize(18);
    }
    return titleLabel_;
}

}  // namespace ui
