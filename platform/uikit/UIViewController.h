#pragma once
// View controllers: a view (made on first use when none was set) and the hooks the app
// overrides. Main thread only.

#include <cstdint>
#include <memory>

#include "uikit/UIView.h"

namespace ui {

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

    // ---- observable by tests: what the platform read at the last appearance update ----
    int statusBarAppearanceUpdates = 0;
    bool shownStatusBarHidden = false;
    int64_t shownStatusBarStyle = 0;

protected:
    virtual void loadView();    // default: a plain view with the main screen's bounds
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<UIView> view_;
};

}  // namespace ui
