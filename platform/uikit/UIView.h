#pragma once
// Views: a frame, subviews in order (the last is topmost), a superview, hidden flag and the
// few display properties the app sets. Main thread only; tests read the tree directly.

#include <memory>
#include <string>
#include <vector>

#include "uikit/Geometry.h"

namespace ui {

class UIGestureRecognizer;
class UIViewController;

class UIView : public std::enable_shared_from_this<UIView> {
public:
    explicit UIView(CGRect frame = {});
    virtual ~UIView() = default;

    CGRect frame() const { return frame_; }
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return CGRect{{0, 0}, frame_.size}; }

    void addSubview(const std::shared_ptr<UIView>& view);  // moves it here from any other superview
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    bool isDescendantOf(const UIView* view) const;

    // Gesture recognisers attached to the view, in the order added.
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // The insets that keep content clear of the notch, the home indicator and the rounded
    // corners: a window's come from the main screen; other views have none.
    virtual UIEdgeInsets safeAreaInsets() const { return {}; }

    bool hidden = false;
    double contentScaleFactor = 1.0;
    bool multipleTouchEnabled = false;
    bool userInteractionEnabled = true;
    int tag = 0;
    double alpha = 1.0;

    // The controller whose view this is (the view's next responder), if any.
    std::shared_ptr<UIViewController> nextResponderController() const { return controller_.lock(); }

    // A short type name for tests that walk the tree ("UIView", "UIImageView", ...).
    virtual std::string typeName() const { return "UIView"; }

private:
    friend class UIViewController;
    CGRect frame_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
    std::weak_ptr<UIViewController> controller_;
};

}  // namespace ui
