#pragma once
// Layout anchors and constraints of the form  first = second + constant  (or  first =
// constant  for a width or height), and the small solver that turns the active constraints
// of a view tree into frames. Main thread only.
//
// The solver works for the trees this app builds: every attribute must follow from equality
// constraints, frames of views that keep their autoresizing mask, and the rule that any two
// of left, right, centre and width (top, bottom, centre and height) give the others. No
// inequalities, priorities, multipliers or intrinsic sizes. The layout direction is fixed
// left-to-right: leading is left and trailing is right. A view whose frame does not follow,
// or whose constraints contradict each other, keeps its frame and is named in one log line.
//
// A constraint refers to its views without keeping them alive; an active constraint is kept
// by its first view.

#include <memory>
#include <string>
#include <vector>

namespace ui {

class UIView;

enum class NSLayoutAttribute { Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY };

class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
public:
    NSLayoutConstraint(std::weak_ptr<UIView> first, NSLayoutAttribute firstAttribute, std::weak_ptr<UIView> second,
                       NSLayoutAttribute secondAttribute, double constant);

    std::shared_ptr<UIView> firstItem() const { return first_.lock(); }
    std::shared_ptr<UIView> secondItem() const { return second_.lock(); }  // none for a constant size
    NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
    NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
    bool hasSecondItem() const { return hasSecond_; }
    double constant = 0;

    bool isActive() const { return active_; }
    void setActive(bool active);
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

private:
    std::weak_ptr<UIView> first_, second_;
    NSLayoutAttribute firstAttribute_, secondAttribute_;
    bool hasSecond_ = false;
    bool active_ = false;
};

// One attribute of one view, to make constraints from.
class NSLayoutAnchor {
public:
    NSLayoutAnchor(std::weak_ptr<UIView> view, NSLayoutAttribute attribute) : view_(std::move(view)), attribute_(attribute) {}
    // Inactive until activated, as on the device.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAnchor& other, double constant = 0) const;
    // Widths and heights only.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(double constant) const;
    NSLayoutAttribute attribute() const { return attribute_; }

private:
    std::weak_ptr<UIView> view_;
    NSLayoutAttribute attribute_;
};

// Resolves the frames of every view below root (root's own frame stands) from the active
// constraints in the tree. Called by UIView::layoutIfNeeded.
void resolveLayout(UIView& root);

}  // namespace ui
