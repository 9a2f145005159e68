/*
 * Plays gestures into a stored action. A delivery first checks that the attached view can be
 * touched, then reports through fire, which sets the state before the action runs so that the
 * action can read it.
 */
#include "uikit/UIGestureRecognizer.h"

#include "uikit/UIView.h"

namespace ui {

UIGestureRecognizer::UIGestureRecognizer(std::string selector, Action action)
    : selector_(std::move(selector)), action_(std::move(action)) {}

void UIGestureRecognizer::fire(UIGestureRecognizerState state) {
    state_ = state;
    auto keep = shared_from_this();  // the action may detach the recogniser
    if (action_) action_(*this);
}

bool UIGestureRecognizer::viewTakesTouches() const {
    // The view is held weakly, so this is null once the view is gone.
    auto v = view();
    if (!enabled || !v || !v->userInteractionEnabled) return false;
    for (auto p = v; p; p = p->superview())
        if (p->hidden) return false;
    return true;
}

bool UIPanGestureRecognizer::deliverPan(const std::vector<CGPoint>& translations, unsigned touches) {
    if (!viewTakesTouches() || touches < minimumNumberOfTouches || translations.empty()) return false;
    // Clears what setTranslation left from an earlier drag.
    raw_ = base_ = {};
    for (size_t i = 0; i < translations.size(); ++i) {
        raw_ = translations[i];
        // Three translations report began, changed, changed; the ended report then repeats the
        // last translation.
        fire(i == 0 ? UIGestureRecognizerState::Began : UIGestureRecognizerState::Changed);
    }
    fire(UIGestureRecognizerState::Ended);
    return true;
}

bool UITapGestureRecognizer::deliverTap() {
    if (!viewTakesTouches()) return false;
    fire(UIGestureRecognizerState::Ended);
    return true;
}

}  // namespace ui
