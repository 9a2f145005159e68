#pragma once
// Views: a frame, subviews in order (the last is topmost), a superview, hidden flag, the
// display properties the app sets (background colour, alpha, layer), hit testing, layout
// (autoresizing masks, layout anchors resolved by the small solver of NSLayoutConstraint.h,
// then layoutSubviews) and block animations, which the stand-in applies at once and records
// with their duration and end values. Main thread only; tests read the tree directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uikit/CALayer.h"
#include "uikit/Geometry.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIColor.h"

namespace ui {

class UIGestureRecognizer;
class UIViewController;
class UIWindow;

enum : uint64_t {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1,
    UIViewAutoresizingFlexibleWidth = 2,
    UIViewAutoresizingFlexibleRightMargin = 4,
    UIViewAutoresizingFlexibleTopMargin = 8,
    UIViewAutoresizingFlexibleHeight = 16,
    UIViewAutoresizingFlexibleBottomMargin = 32,
};

class UIView;

// One animated change: the property ("alpha", "frame") of a view, from and to.
struct UIViewAnimatedChange {
    std::weak_ptr<UIView> view;
    std::string property;
    double fromNumber = 0, toNumber = 0;  // alpha
    CGRect fromRect, toRect;              // frame
};
struct UIViewAnimation {
    double duration = 0;
    std::vector<UIViewAnimatedChange> changes;
    bool hasCompletion = false;
};

class UIView : public std::enable_shared_from_this<UIView> {
public:
    explicit UIView(CGRect frame = {});
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;
    virtual ~UIView() = default;

    CGRect frame() const { return frame_; }
    virtual void setFrame(CGRect frame);  // resizes subviews by their autoresizing masks
    CGRect bounds() const { return CGRect{{0, 0}, frame_.size}; }
    CGPoint center() const { return {frame_.midX(), frame_.midY()}; }
    void setCenter(CGPoint center);

    void addSubview(const std::shared_ptr<UIView>& view);  // moves it here from any other superview
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    bool isDescendantOf(const UIView* view) const;
    // The window the view is in, if any.
    std::shared_ptr<UIWindow> window() const;

    // Points between coordinate spaces; null means the window's (the topmost superview's).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;

    // Hit testing, in the view's own coordinates: the deepest visible descendant (topmost
    // first) that takes touches and contains the point. Hidden views, views with alpha below
    // 0.01 and views that take no touches are skipped with their subviews, as are points
    // outside the bounds.
    virtual std::shared_ptr<UIView> hitTest(CGPoint point);
    virtual bool pointInside(CGPoint point) const { return CGRectContainsPoint(bounds(), point); }

    // Gesture recognisers attached to the view, in the order added.
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // The insets that keep content clear of the notch, the home indicator and the rounded
    // corners: a window's come from the main screen; other views have none.
    virtual UIEdgeInsets safeAreaInsets() const { return {}; }

    // ---- look ----
    std::optional<UIColor> backgroundColor;
    CALayer& layer() { return layer_; }
    const CALayer& layer() const { return layer_; }
    bool clipsToBounds() const { return layer_.masksToBounds; }
    void setClipsToBounds(bool clips) { layer_.masksToBounds = clips; }

    // Alpha reads and assigns like a number; a change inside an animation block is recorded.
    class Alpha {
    public:
        explicit Alpha(UIView* owner) : owner_(owner) {}
        Alpha(const Alpha&) = delete;
        operator double() const { return value_; }
        Alpha& operator=(double value);
        Alpha& operator=(const Alpha& other) { return *this = static_cast<double>(other); }

    private:
        UIView* owner_;
        double value_ = 1.0;
    };

    bool hidden = false;
    double contentScaleFactor = 1.0;
    bool multipleTouchEnabled = false;
    bool userInteractionEnabled = true;
    int tag = 0;
    Alpha alpha{this};

    // ---- layout ----
    uint64_t autoresizingMask = UIViewAutoresizingNone;
    bool translatesAutoresizingMaskIntoConstraints = true;
    NSLayoutAnchor leftAnchor() { return {weak_from_this(), NSLayoutAttribute::Left}; }
    NSLayoutAnchor rightAnchor() { return {weak_from_this(), NSLayoutAttribute::Right}; }
    NSLayoutAnchor leadingAnchor() { return {weak_from_this(), NSLayoutAttribute::Leading}; }
    NSLayoutAnchor trailingAnchor() { return {weak_from_this(), NSLayoutAttribute::Trailing}; }
    NSLayoutAnchor topAnchor() { return {weak_from_this(), NSLayoutAttribute::Top}; }
    NSLayoutAnchor bottomAnchor() { return {weak_from_this(), NSLayoutAttribute::Bottom}; }
    NSLayoutAnchor widthAnchor() { return {weak_from_this(), NSLayoutAttribute::Width}; }
    NSLayoutAnchor heightAnchor() { return {weak_from_this(), NSLayoutAttribute::Height}; }
    NSLayoutAnchor centerXAnchor() { return {weak_from_this(), NSLayoutAttribute::CenterX}; }
    NSLayoutAnchor centerYAnchor() { return {weak_from_this(), NSLayoutAttribute::CenterY}; }
    // The active constraints whose first item is this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }

    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Resolves the constraints below this view, then runs layoutSubviews top-down (and, for a
    // controller's view, the controller's viewWillLayoutSubviews / viewDidLayoutSubviews).
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // ---- animations ----
    // Runs the block at once, recording the alpha and frame changes it makes; the completion
    // (finished YES) runs on the main run loop after the duration.
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = nullptr);

    // ---- nib loading (UINib) ----
    // An outlet named in the nib, set on the object that declares it: false when it has none.
    virtual bool setOutlet(const std::string& name, const std::shared_ptr<UIView>& view) { return false; }
    // The target action for a selector the nib connects to this view; none when it has none.
    virtual std::function<void(UIGestureRecognizer&)> gestureAction(const std::string& selector) { return nullptr; }
    // Every object of a nib hears this once all outlets and actions are connected.
    virtual void awakeFromNib() {}

    // The controller whose view this is (the view's next responder), if any.
    std::shared_ptr<UIViewController> nextResponderController() const { return controller_.lock(); }

    // A short type name for tests that walk the tree ("UIView", "UIImageView", ...).
    virtual std::string typeName() const { return "UIView"; }

    // ---- test controls ----
    static const std::vector<UIViewAnimation>& recordedAnimations();
    static void clearRecordedAnimations();

private:
    friend class NSLayoutConstraint;
    friend class UIViewController;
    void recordAlphaChange(double from, double to);
    CGRect frame_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    std::weak_ptr<UIViewController> controller_;  // the controller whose view this is
    CALayer layer_;
    bool needsLayout_ = true;
};

inline std::ostream& operator<<(std::ostream& os, const UIView::Alpha& a) { return os << static_cast<double>(a); }

}  // namespace ui
