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

bool UIPanGestureRecognizer::deliverPan(const std::vector<CGPoint>& translations, unsigned touches) {
    auto v = view();
    if (!enabled || !v || v->hidden || !v->userInteractionEnabled || touches < minimumNumberOfTouches ||
        translations.empty())
        return false;
    raw_ = base_ = {};
    for (size_t i = 0; i < translations.size(); ++i) {
        raw_ = translations[i];
        fire(i == 0 ? UIGestureRecognizerState::Began : UIGestureRecognizerState::Changed);
    }
    fire(UIGestureRecognizerState::Ended);
    return true;
}

}  // namespace ui
