#pragma once
// View controllers: a view (made on first use when none was set, then viewDidLoad), the
// hooks the app overrides, appearance calls, and presentation. Main thread only.
//
// Presentation: a controller presents at most one other at a time. The platform refuses,
// with its warning in the log and without running the completion, to present from a
// controller that already presents, from one that is not shown (its view, or its
// presenter's, is in no window, and it is not reachable from the key window's root through
// presentations and child controllers), or a controller that is already presented; and to
// dismiss when nothing is presented. A presented controller's view
// takes the key window's bounds and goes on top of the window; it hears viewWillAppear,
// a layout pass, viewDidAppear, then the completion runs. Dismissal: viewWillDisappear,
// the view leaves the window, viewDidDisappear, then the completion. The stand-in animates
// nothing: both finish before the call returns.
//
// A size transition (the interface turns) hands each shown controller the coordinator; the
// platform runs the blocks given to animateAlongsideTransition, then their completions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Geometry.h"
#include "uikit/UIView.h"

namespace ui {

enum : int64_t {
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet = 1,
    UIModalPresentationOverFullScreen = 5,
    UIModalPresentationAutomatic = -2,
};

class UIViewControllerTransitionCoordinator {
public:
    using Block = std::function<void(UIViewControllerTransitionCoordinator& context)>;
    explicit UIViewControllerTransitionCoordinator(double duration = 0.3) : duration_(duration) {}
    bool animateAlongsideTransition(Block animation, Block completion);
    double transitionDuration() const { return duration_; }
    bool isAnimated() const { return duration_ > 0; }

    // ---- the platform's: runs every alongside block, then every completion, once ----
    void runTransition();

private:
    double duration_;
    std::vector<Block> alongside_, completions_;
    bool ran_ = false;
};

class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
    virtual ~UIViewController() = default;
    std::shared_ptr<UIView> view();  // loads it on first use
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return view_ != nullptr; }

    // Status bar: the platform asks these again after setNeedsStatusBarAppearanceUpdate.
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual int64_t preferredStatusBarStyle() const { return 0; }
    void setNeedsStatusBarAppearanceUpdate();

    // Rotation: the platform asks the supported orientations again after this.
    void setNeedsUpdateOfSupportedInterfaceOrientations() { ++supportedOrientationUpdates; }
    // The orientation mask the controller allows (all but upside down unless overridden).
    virtual int64_t supportedInterfaceOrientations() const { return 26; }
    // The view is about to take the size (the interface turns).
    virtual void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) {}

    // Appearance and layout, called by the platform.
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}

    // Presentation (see above).
    int64_t modalPresentationStyle = UIModalPresentationAutomatic;
    void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion = nullptr);
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
    // Shown: in a window itself or through its presenters, or reachable from the key
    // window's root controller.
    bool isShown() const;
    // Controllers shown inside this one (a navigation stack's top, a tab bar's selected one).
    virtual std::vector<std::shared_ptr<UIViewController>> shownChildViewControllers() const { return {}; }

    // A short type name for the platform's messages and for tests.
    virtual std::string typeName() const { return "UIViewController"; }

    // ---- observable by tests: what the platform read at the last appearance update ----
    int statusBarAppearanceUpdates = 0;
    bool shownStatusBarHidden = false;
    int64_t shownStatusBarStyle = 0;
    int supportedOrientationUpdates = 0;
    bool lastPresentationAnimated = false;
    bool lastDismissalAnimated = false;

protected:
    virtual void loadView();    // default: a plain view with the main screen's bounds
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<UIView> view_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
};

}  // namespace ui
