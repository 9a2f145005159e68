#include "uikit/UIView.h"

#include <algorithm>

#include "uikit/UIGestureRecognizer.h"

namespace ui {

UIView::UIView(CGRect frame) : frame_(frame) {}

void UIView::setFrame(CGRect frame) { frame_ = frame; }

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
}

void UIView::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    auto& v = parent->subviews_;
    v.erase(std::remove_if(v.begin(), v.end(), [this](const std::shared_ptr<UIView>& s) { return s.get() == this; }), v.end());
    superview_.reset();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    recognizer->attachTo(std::static_pointer_cast<UIView>(shared_from_this()));
    recognizers_.push_back(recognizer);
}

bool UIView::isDescendantOf(const UIView* view) const {
    for (auto p = superview(); p; p = p->superview())
        if (p.get() == view) return true;
    return view == this;
}

}  // namespace ui
