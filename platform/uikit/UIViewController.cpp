/*
 * Runs the life of a controller: its view is loaded on first use, and presentation and dismissal
 * go through at once on the calling thread. The presenter owns the presented controller, which
 * points back weakly, and both links change together. The shown check and the window lookup follow
 * these links, so the order in which they are set and cleared decides what the appearance hooks
 * can see.
 */
#include "uikit/UIViewController.h"

#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace ui {

// False once the transition has started, and then neither block is kept.
bool UIViewControllerTransitionCoordinator::animateAlongsideTransition(Block animation, Block completion) {
    if (ran_) return false;
    if (animation) alongside_.push_back(std::move(animation));
    if (completion) completions_.push_back(std::move(completion));
    return true;
}

void UIViewControllerTransitionCoordinator::runTransition() {
    if (ran_) return;
    // Set before any block runs, so a block that calls back in can neither add blocks nor start a
    // second run.
    ran_ = true;
    auto alongside = std::move(alongside_);
    for (auto& b : alongside) b(*this);
    auto completions = std::move(completions_);
    for (auto& b : completions) b(*this);
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        // Covers a loadView override that sets no view. Such an override must not call view()
        // while none is set, as that would enter loadView again.
        if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
        // The view and its link to the controller are in place before viewDidLoad, which can
        // therefore call view() without loading twice. The link needs a controller owned by a
        // shared_ptr.
        view_->controller_ = weak_from_this();
        viewDidLoad();
    }
    return view_;
}

// Does not run viewDidLoad, and a later view() won't either while this view is set. Null makes the
// next view() load afresh.
void UIViewController::setView(std::shared_ptr<UIView> view) {
    view_ = std::move(view);
    if (view_) view_->controller_ = weak_from_this();
}

void UIViewController::loadView() { view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds()); }

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
    ++statusBarAppearanceUpdates;
    shownStatusBarHidden = prefersStatusBarHidden();
    shownStatusBarStyle = preferredStatusBarStyle();
}

namespace {
// Searches depth first, the presented controller before the children. The depth limit ends the
// search if the links form a loop.
bool reaches(const UIViewController* from, const UIViewController* target, int depth = 0) {
    if (!from || depth > 64) return false;
    if (from == target) return true;
    if (reaches(from->presentedViewController().get(), target, depth + 1)) return true;
    for (const auto& child : from->shownChildViewControllers())
        if (reaches(child.get(), target, depth + 1)) return true;
    return false;
}

// The window the controller shows in: its view's, else its presenter's.
std::shared_ptr<UIWindow> windowOf(const UIViewController* vc) {
    for (int depth = 0; vc && depth < 64; ++depth) {
        // Checked first because view() would load the view as a side effect of a mere question.
        if (vc->isViewLoaded())
            if (auto w = const_cast<UIViewController*>(vc)->view()->window()) return w;
        vc = vc->presentingViewController().get();
    }
    return nullptr;
}
std::function<void(const UIViewController&)>& presentationObserver() {
    static std::function<void(const UIViewController&)> observer;
    return observer;
}
}  // namespace

bool UIViewController::isShown() const {
    if (windowOf(this)) return true;
    auto window = UIApplication::sharedApplication().keyWindow();
    return window && reaches(window->rootViewController().get(), this);
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion) {
    // The refusals come before any state changes, so a refused call leaves both controllers as
    // they were.
    if (!controller) return;
    if (presented_) {
        fnd::NSLog("Warning: Attempt to present <" + controller->typeName() + "> on <" + typeName() +
                   "> which is already presenting <" + presented_->typeName() + ">");
        return;
    }
    if (controller->presentingViewController() || controller.get() == this) {
        fnd::NSLog("Application tried to present modally a view controller <" + controller->typeName() +
                   "> that is already being presented");
        return;
    }
    if (!isShown()) {
        fnd::NSLog("Warning: Attempt to present <" + controller->typeName() + "> on <" + typeName() +
                   "> whose view is not in the window hierarchy");
        return;
    }
    // Linked before view() is called, so viewDidLoad and viewWillAppear can already read
    // presentingViewController.
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    lastPresentationAnimated = animated;
    auto v = controller->view();
    controller->viewWillAppear(animated);
    auto window = UIApplication::sharedApplication().keyWindow();
    if (!window) window = windowOf(this);
    if (window) {
        // The frame is set before the layout pass, so subviews are laid out at the window's size.
        v->setFrame(window->bounds());
        window->addSubview(v);
    }
    v->layoutIfNeeded();
    controller->viewDidAppear(animated);
    // The observer hears of the presentation after viewDidAppear and before the completion.
    if (presentationObserver()) presentationObserver()(*controller);
    if (completion) completion();
}

void UIViewController::setPresentationObserver(std::function<void(const UIViewController& presented)> observer) {
    presentationObserver() = std::move(observer);
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIViewController", [] {
    UIViewController::setPresentationObserver(nullptr);
});

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // Asked of the presented controller, the platform passes it to its presenter.
    if (!presented_) {
        // If A presents B and B presents nothing, B's dismiss runs on A and takes B away.
        if (auto presenter = presenting_.lock()) {
            presenter->dismissViewControllerAnimated(animated, std::move(completion));
            return;
        }
        fnd::NSLog("Warning: Attempt to dismiss from <" + typeName() + "> which presents nothing");
        return;
    }
    // Keeps the controller alive for the calls below once presented_ is cleared.
    auto gone = presented_;
    // The topmost goes first: with A presenting B and B presenting C, dismissing from A removes C,
    // then B.
    if (gone->presented_) gone->dismissViewControllerAnimated(animated);
    lastDismissalAnimated = animated;
    gone->viewWillDisappear(animated);
    // viewWillDisappear still sees the links; viewDidDisappear and the completion do not, so the
    // completion may present again from this controller.
    presented_.reset();
    gone->presenting_.reset();
    if (gone->isViewLoaded()) {
        auto v = gone->view();
        // Only a view directly under its window is removed; one moved into another view stays
        // there.
        if (v->window() && v->superview() == v->window()) v->removeFromSuperview();
    }
    gone->viewDidDisappear(animated);
    if (completion) completion();
}

}  // namespace ui
