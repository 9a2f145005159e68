#pragma once
// View controllers: a view (made on first use when none was set), the hooks the app
// overrides, and presentation: a controller presents at most one other at a time; asking
// one that already presents to present another is refused with the platform's warning in
// the log. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uikit/Geometry.h"
#include "uikit/UIView.h"

namespace ui {

// What a size transition hands the controller; the stand-in animates nothing.
class UIViewControllerTransitionCoordinator {};

// How a presented controller covers its presenter: over full screen leaves the screen
// below in place, visible through what is transparent.
enum class UIModalPresentationStyle : int64_t { FullScreen = 0, OverFullScreen = 5 };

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
    // The view is about to take the size (the interface turns).
    virtual void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) {}

    // Presentation. The completion runs once the controller is shown; nothing runs when the
    // presentation is refused.
    void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion = nullptr);
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

    // A short type name for the platform's messages and for tests.
    virtual std::string typeName() const { return "UIViewController"; }

    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::FullScreen;

    // ---- host control: the screen the host draws hears of every controller presented ----
    static void setPresentationObserver(std::function<void(const UIViewController& presented)> observer);

    // ---- observable by tests: what the platform read at the last appearance update ----
    int statusBarAppearanceUpdates = 0;
    bool shownStatusBarHidden = false;
    int64_t shownStatusBarStyle = 0;
    int supportedOrientationUpdates = 0;
    bool lastPresentationAnimated = false;

protected:
    virtual void loadView();    // default: a plain view with the main screen's bounds
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<UIView> view_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
};

}  // namespace ui
