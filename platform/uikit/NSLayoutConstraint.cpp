/*
 * Turns active equality constraints into view frames by filling in unknown edges, centres and
 * lengths until nothing more follows. Anchors only build constraints; activating one stores it in
 * its first view's list and marks that view for layout, and resolveLayout later reads those lists
 * across the tree. Each run uses a fresh Solver working in the root's coordinates, so views at
 * different depths compare directly, and converts to superview coordinates only when it writes
 * frames. A value once set is not overwritten within a run.
 */
#include "uikit/NSLayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "foundation/Log.h"
#include "uikit/UIView.h"

namespace ui {

NSLayoutConstraint::NSLayoutConstraint(std::weak_ptr<UIView> first, NSLayoutAttribute firstAttribute,
                                       std::weak_ptr<UIView> second, NSLayoutAttribute secondAttribute, double c)
    : constant(c), first_(std::move(first)), second_(std::move(second)), firstAttribute_(firstAttribute),
      secondAttribute_(secondAttribute) {
    // Remembered here because second_ may expire later: apply() then skips the constraint instead
    // of reading it as a constant size.
    hasSecond_ = !second_.expired();
}

// The constraint must be owned by a shared_ptr, since the view's list stores shared_from_this().
// Repeating the current state adds no duplicate, and once the first view is gone the flag stays as
// it was.
void NSLayoutConstraint::setActive(bool active) {
    auto view = first_.lock();
    if (active == active_ || !view) return;
    active_ = active;
    auto& list = view->constraints_;
    if (active) list.push_back(shared_from_this());
    else list.erase(std::remove(list.begin(), list.end(), shared_from_this()), list.end());
    view->setNeedsLayout();
}

void NSLayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(true);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& other, double constant) const {
    return std::make_shared<NSLayoutConstraint>(view_, attribute_, other.view_, other.attribute_, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToConstant(double constant) const {
    return std::make_shared<NSLayoutConstraint>(view_, attribute_, std::weak_ptr<UIView>(), attribute_, constant);
}

namespace {
// Absorbs rounding when one value is reached by two routes, so that only real differences count as
// conflicts.
constexpr double kTolerance = 1e-6;

// Per view and axis: minimum edge, maximum edge, centre and length, in the root's coordinates.
struct Axis {
    std::optional<double> v[4];
};
struct Item {
    UIView* view = nullptr;
    Axis h, vert;
    bool conflict = false;
};

// The axis (0 horizontal, 1 vertical) and the slot (0 min, 1 max, 2 centre, 3 length); leading
// and trailing are left and right (the layout direction is left-to-right).
std::pair<int, int> slotOf(NSLayoutAttribute a) {
    switch (a) {
    case NSLayoutAttribute::Left:
    case NSLayoutAttribute::Leading: return {0, 0};
    case NSLayoutAttribute::Right:
    case NSLayoutAttribute::Trailing: return {0, 1};
    case NSLayoutAttribute::CenterX: return {0, 2};
    case NSLayoutAttribute::Width: return {0, 3};
    case NSLayoutAttribute::Top: return {1, 0};
    case NSLayoutAttribute::Bottom: return {1, 1};
    case NSLayoutAttribute::CenterY: return {1, 2};
    case NSLayoutAttribute::Height: return {1, 3};
    }
    return {0, 0};
}

class Solver {
public:
    // The root becomes items_[0], with minimum edges at 0 and its bounds as lengths: the known
    // values the rest grows from. The index holds positions because items_ may reallocate while it
    // grows; afterwards its size is fixed, so pointers from itemOf() hold.
    explicit Solver(UIView& root) {
        std::vector<UIView*> pending{&root};
        while (!pending.empty()) {
            UIView* v = pending.back();
            pending.pop_back();
            index_[v] = items_.size();
            items_.push_back(Item{v, {}, {}, false});
            for (const auto& s : v->subviews()) pending.push_back(s.get());
        }
        Item& r = items_[0];
        CGRect b = root.bounds();
        set(r, r.h, 0, 0);
        set(r, r.h, 3, b.width());
        set(r, r.vert, 0, 0);
        set(r, r.vert, 3, b.height());
        completeAxis(r, r.h);
        completeAxis(r, r.vert);
    }

    // Repeats until a pass adds nothing. This ends because only filling an empty slot counts as a
    // change, and each view has eight. The order of constraints therefore decides not what can be
    // found, only which value stands when they contradict.
    void solve() {
        bool changed = true;
        while (changed) {
            changed = false;
            for (size_t i = 1; i < items_.size(); ++i) changed |= followFrame(items_[i]);
            for (auto& item : items_) {
                for (const auto& c : item.view->constraints()) changed |= apply(*c);
            }
            for (auto& item : items_) changed |= completeAxis(item, item.h) | completeAxis(item, item.vert);
        }
        for (size_t i = 1; i < items_.size(); ++i) place(items_[i]);
    }

private:
    Item* itemOf(const UIView* v) {
        auto it = index_.find(v);
        return it == index_.end() ? nullptr : &items_[it->second];
    }

    // Sets an unknown value; a known one that differs marks a conflict and stays.
    bool set(Item& item, Axis& axis, int slot, double value) {
        if (axis.v[slot]) {
            if (std::fabs(*axis.v[slot] - value) > kTolerance) item.conflict = true;
            return false;
        }
        axis.v[slot] = value;
        return true;
    }

    // The first matching pair is used, and set() checks the other two slots against it. Left 10
    // and centre 60 give length 2 * (60 - 10) = 100 and right 2 * 60 - 10 = 110; the next pass
    // takes the edge-and-length branch, finds the same values and reports no change.
    bool completeAxis(Item& item, Axis& a) {
        auto& v = a.v;
        bool changed = false;
        // Any two of min, max, centre and length give the other two.
        if (v[0] && v[3]) changed |= set(item, a, 1, *v[0] + *v[3]) | set(item, a, 2, *v[0] + *v[3] / 2);
        else if (v[1] && v[3]) changed |= set(item, a, 0, *v[1] - *v[3]) | set(item, a, 2, *v[1] - *v[3] / 2);
        else if (v[2] && v[3]) changed |= set(item, a, 0, *v[2] - *v[3] / 2) | set(item, a, 1, *v[2] + *v[3] / 2);
        else if (v[0] && v[1]) changed |= set(item, a, 3, *v[1] - *v[0]) | set(item, a, 2, (*v[0] + *v[1]) / 2);
        else if (v[0] && v[2]) changed |= set(item, a, 3, 2 * (*v[2] - *v[0])) | set(item, a, 1, 2 * *v[2] - *v[0]);
        else if (v[1] && v[2]) changed |= set(item, a, 3, 2 * (*v[1] - *v[2])) | set(item, a, 0, 2 * *v[2] - *v[1]);
        return changed;
    }

    // A view that keeps its autoresizing mask sits where its frame says in its superview.
    bool followFrame(Item& item) {
        if (!item.view->translatesAutoresizingMaskIntoConstraints) return false;
        Item* parent = itemOf(item.view->superview().get());
        // The frame is relative to the superview, so it waits for the parent's minimum edges and a
        // later pass tries again. With the parent's left at 20, a frame x of 5 becomes 25.
        if (!parent || !parent->h.v[0] || !parent->vert.v[0]) return false;
        CGRect f = item.view->frame();
        bool changed = set(item, item.h, 0, *parent->h.v[0] + f.minX()) | set(item, item.h, 3, f.width());
        changed |= set(item, item.vert, 0, *parent->vert.v[0] + f.minY()) | set(item, item.vert, 3, f.height());
        return changed;
    }

    bool apply(const NSLayoutConstraint& c) {
        if (!c.isActive()) return false;
        auto firstView = c.firstItem();
        Item* first = itemOf(firstView.get());
        if (!first) return false;
        auto [fa, fs] = slotOf(c.firstAttribute());
        Axis& firstAxis = fa == 0 ? first->h : first->vert;
        if (!c.hasSecondItem()) return set(*first, firstAxis, fs, c.constant);
        auto secondView = c.secondItem();
        Item* second = itemOf(secondView.get());
        if (!second) return false;
        auto [sa, ss] = slotOf(c.secondAttribute());
        Axis& secondAxis = sa == 0 ? second->h : second->vert;
        if (secondAxis.v[ss]) return set(*first, firstAxis, fs, *secondAxis.v[ss] + c.constant);
        // The equation read backwards: first known as 50 with a constant of 8 makes second 42.
        // When both sides are known the line above runs instead, and a mismatch marks the first
        // view.
        if (firstAxis.v[fs]) return set(*second, secondAxis, ss, *firstAxis.v[fs] - c.constant);
        return false;
    }

    void place(Item& item) {
        UIView* v = item.view;
        if (v->translatesAutoresizingMaskIntoConstraints) return;
        if (item.conflict) fnd::NSLog("Unable to simultaneously satisfy constraints of <" + v->typeName() + ">; the first ones stand");
        Item* parent = itemOf(v->superview().get());
        bool known = parent && parent->h.v[0] && parent->vert.v[0];
        // Slots 0 and 3 on both axes are what the frame below dereferences; completeAxis() has
        // derived them wherever two values of an axis are known.
        for (int s : {0, 3}) known = known && item.h.v[s] && item.vert.v[s];
        if (!known) {
            fnd::NSLog("Ambiguous layout of <" + v->typeName() + ">: its frame stays");
            return;
        }
        CGRect f = CGRectMake(*item.h.v[0] - *parent->h.v[0], *item.vert.v[0] - *parent->vert.v[0], *item.h.v[3], *item.vert.v[3]);
        if (f != v->frame()) v->setFrame(f);
    }

    std::vector<Item> items_;
    std::map<const UIView*, size_t> index_;
};
}  // namespace

void resolveLayout(UIView& root) { Solver(root).solve(); }

}  // namespace ui
