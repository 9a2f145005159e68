#pragma once
// Gesture recognisers with a target action, the pan and the tap recognisers. The action is
// a function given with the selector text it stands for. Main thread only. A test (or the
// host) plays a drag with deliverPan: the recogniser reports began, changed and ended with
// the translation so far, when it is enabled and its view takes touches; deliverTap plays
// a tap the same way (one report, ended).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Geometry.h"

namespace ui {

class UIView;

enum class UIGestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
public:
    using Action = std::function<void(UIGestureRecognizer& sender)>;
    UIGestureRecognizer(std::string selector, Action action);
    virtual ~UIGestureRecognizer() = default;

    std::shared_ptr<UIView> view() const { return view_.lock(); }
    UIGestureRecognizerState state() const { return state_; }
    bool enabled = true;
    const std::string& actionSelector() const { return selector_; }

protected:
    void fire(UIGestureRecognizerState state);
    // The view is there, shown (with its superviews) and takes touches.
    bool viewTakesTouches() const;

private:
    friend class UIView;
    void attachTo(std::shared_ptr<UIView> view) { view_ = view; }
    std::string selector_;
    Action action_;
    std::weak_ptr<UIView> view_;
    UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    unsigned minimumNumberOfTouches = 1;
    // The translation since the drag began, in the coordinates of the view given (the same
    // for every view here: no view is scaled or rotated).
    CGPoint translationInView(const UIView* view) const { return {raw_.x - base_.x, raw_.y - base_.y}; }
    void setTranslation(CGPoint translation, const UIView* view) { base_ = {raw_.x - translation.x, raw_.y - translation.y}; }

    // ---- test control: a drag through the given translations with the given touches ----
    // Returns false when the recogniser did not take the drag (disabled, no view, the view
    // hidden or not taking touches, too few touches).
    bool deliverPan(const std::vector<CGPoint>& translations, unsigned touches = 1);

private:
    CGPoint raw_, base_;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    unsigned numberOfTapsRequired = 1;

    // ---- test control: a tap; false when the recogniser did not take it (as deliverPan) ----
    bool deliverTap();
};

}  // namespace ui
