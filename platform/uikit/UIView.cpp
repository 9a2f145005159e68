/*
 * Keeps the view tree and does its geometry, hit testing, layout and animation recording. Frame
 * and alpha changes take effect at once and, while an animation block runs, are also noted in the
 * record g_current points to. A new size spreads down through autoresizing masks, while
 * layoutIfNeeded resolves constraints and then visits the tree from the top. A view owns its
 * subviews and refers to its superview weakly, and since the links come from weak_from_this, views
 * should be owned by a shared_ptr.
 */
#include "uikit/UIView.h"

#include <algorithm>

#include "foundation/RunLoop.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

namespace ui {
namespace {
std::vector<UIViewAnimation>& animations() {
    static std::vector<UIViewAnimation> recorded;
    return recorded;
}
// The animation whose block is running, if any.
UIViewAnimation* g_current = nullptr;

void recordChange(UIViewAnimatedChange change) {
    if (!g_current) return;
    // One entry per view and property: the first start value and the last end value.
    for (auto& c : g_current->changes) {
        // Neither pointer ordering before the other means both share one owner, which tells views
        // apart without locking them. Alpha going 1 to 0.5 and then 0.5 to 0 in one block is kept
        // as a single change from 1 to 0.
        if (c.property == change.property && !c.view.owner_before(change.view) && !change.view.owner_before(c.view)) {
            c.toNumber = change.toNumber;
            c.toRect = change.toRect;
            return;
        }
    }
    g_current->changes.push_back(std::move(change));
}
}  // namespace

UIView::UIView(CGRect frame) : frame_(frame) {}

UIView::Alpha& UIView::Alpha::operator=(double value) {
    double before = value_;
    value_ = value;
    if (g_current) owner_->recordAlphaChange(before, value);
    return *this;
}

void UIView::recordAlphaChange(double from, double to) {
    UIViewAnimatedChange c;
    c.view = weak_from_this();
    c.property = "alpha";
    c.fromNumber = from;
    c.toNumber = to;
    recordChange(std::move(c));
}

void UIView::setFrame(CGRect frame) {
    CGRect old = frame_;
    frame_ = frame;
    if (g_current) {
        UIViewAnimatedChange c;
        c.view = weak_from_this();
        c.property = "frame";
        c.fromRect = old;
        c.toRect = frame;
        recordChange(std::move(c));
    }
    // A pure move ends here: subview frames are relative to this view, so they need no change.
    if (old.size == frame.size) return;
    setNeedsLayout();
    // Subviews that keep their autoresizing mask follow the new size: the flexible parts
    // share the change in proportion to their old lengths.
    auto follow = [](double dOuter, double margin1, double length, double margin2, bool f1, bool fl, bool f2,
                     double& outPos, double& outLength) {
        // Only flexible lengths count. With a left margin of 10 and a width of 80 both flexible
        // and 45 points gained, the total is 90, so the margin grows by 5 and the width by 40.
        double total = (f1 ? margin1 : 0) + (fl ? length : 0) + (f2 ? margin2 : 0);
        int flexible = int(f1) + int(fl) + int(f2);
        auto share = [&](bool f, double part) {
            if (!f) return 0.0;
            // With no length to be proportional to, the change is split evenly. This line is
            // reached only for a flexible part, so the divisor is at least 1.
            return total > 0 ? dOuter * part / total : dOuter / flexible;
        };
        // The second margin is not written, since it is whatever the position and length leave
        // over.
        outPos = margin1 + share(f1, margin1);
        outLength = length + share(fl, length);
    };
    double dw = frame.width() - old.width(), dh = frame.height() - old.height();
    for (const auto& s : subviews_) {
        uint64_t m = s->autoresizingMask;
        // Views that opted out of mask translation are left for their constraints to place.
        if (!s->translatesAutoresizingMaskIntoConstraints || m == UIViewAutoresizingNone) continue;
        CGRect f = s->frame();
        CGRect nf = f;
        if (m & (UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin))
            follow(dw, f.minX(), f.width(), old.width() - f.maxX(), m & UIViewAutoresizingFlexibleLeftMargin,
                   m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin, nf.origin.x, nf.size.width);
        if (m & (UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleHeight | UIViewAutoresizingFlexibleBottomMargin))
            follow(dh, f.minY(), f.height(), old.height() - f.maxY(), m & UIViewAutoresizingFlexibleTopMargin,
                   m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin, nf.origin.y, nf.size.height);
        // Goes through setFrame so the change travels on to the subview's own subviews and is
        // recorded in a running animation. Unchanged frames are skipped and leave no record.
        if (nf != f) s->setFrame(nf);
    }
}

void UIView::setCenter(CGPoint c) {
    // The size is kept, so this is a move and the subviews stay as they are. Centre (50, 40) with
    // size 20 by 10 gives origin (40, 35).
    setFrame(CGRectMake(c.x - frame_.width() / 2, c.y - frame_.height() / 2, frame_.width(), frame_.height()));
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    // Leaving the old parent first keeps a view in one subview list at a time. Adding a view again
    // to the same parent therefore makes it topmost.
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
    // Copied before the erase, which invalidates the iterator and may also shift the element that
    // the argument refers to.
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
    // A view counts as its own descendant, which the loop misses because it starts at the
    // superview.
    return view == this;
}

std::shared_ptr<UIWindow> UIView::window() const {
    // The search starts at the view itself, so a window returns itself.
    std::shared_ptr<const UIView> v = shared_from_this();
    for (; v; v = v->superview())
        if (auto w = std::dynamic_pointer_cast<const UIWindow>(v)) return std::const_pointer_cast<UIWindow>(w);
    return nullptr;
}

namespace {
// The view's origin in the coordinates of its topmost superview.
CGPoint originInTop(const UIView* v) {
    CGPoint p;
    for (; v; v = v->superview().get()) {
        // The topmost view's own origin is left out. A view at (10, 20) inside a container at (5,
        // 5) in a window gives (15, 25), wherever the window lies.
        if (!v->superview()) break;
        p.x += v->frame().minX();
        p.y += v->frame().minY();
    }
    return p;
}
}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    // Both origins are measured from the top of the tree, so the two views should share a topmost
    // superview. Point (1, 1) with origins (15, 25) and (5, 5) becomes (11, 21).
    CGPoint mine = originInTop(this);
    CGPoint theirs = view ? originInTop(view) : CGPoint{};
    return {point.x + mine.x - theirs.x, point.y + mine.y - theirs.y};
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
    CGPoint mine = originInTop(this);
    CGPoint theirs = view ? originInTop(view) : CGPoint{};
    return {point.x + theirs.x - mine.x, point.y + theirs.y - mine.y};
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point) {
    if (hidden || alpha < 0.01 || !userInteractionEnabled || !pointInside(point)) return nullptr;
    // Walking a copy keeps the iterators valid if an overridden hitTest changes the subviews.
    auto keep = subviews_;  // topmost first
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
        CGPoint inSub{point.x - (*it)->frame().minX(), point.y - (*it)->frame().minY()};
        if (auto hit = (*it)->hitTest(inSub)) return hit;
    }
    return shared_from_this();
}

void UIView::layoutIfNeeded() {
    auto keep = shared_from_this();
    resolveLayout(*this);
    // Top-down: each view's own step, then its controller hears of it.
    std::vector<std::shared_ptr<UIView>> pending{keep};
    // The queue visits a parent before its subviews. needsLayout_ is not consulted, so the whole
    // subtree runs its layout step on each call.
    while (!pending.empty()) {
        auto v = pending.front();
        pending.erase(pending.begin());
        auto controller = v->controller_.lock();
        if (controller) controller->viewWillLayoutSubviews();
        v->layoutSubviews();
        // Cleared after layoutSubviews, so a setNeedsLayout made on this view inside that step
        // does not last, while one made in viewDidLayoutSubviews does.
        v->needsLayout_ = false;
        if (controller) controller->viewDidLayoutSubviews();
        // Subviews are read after the callbacks, so those added there are laid out in the same
        // pass.
        for (const auto& s : v->subviews_) pending.push_back(s);
    }
}

void UIView::animateWithDuration(double duration, const std::function<void()>& block, std::function<void(bool)> completion) {
    UIViewAnimation record;
    record.duration = duration;
    record.hasCompletion = static_cast<bool>(completion);
    // Saved so that a nested call records into its own entry and the outer block then carries on
    // with its own. The inner entry is stored first, because its block ends first.
    UIViewAnimation* outer = g_current;
    g_current = &record;
    if (block) block();
    // Has to come before the move below, since g_current points at this local record.
    g_current = outer;
    animations().push_back(std::move(record));
    if (completion) {
        fnd::RunLoop::main().after(duration, [completion = std::move(completion)] { completion(true); });
    }
}

const std::vector<UIViewAnimation>& UIView::recordedAnimations() { return animations(); }
void UIView::clearRecordedAnimations() { animations().clear(); }

}  // namespace ui
