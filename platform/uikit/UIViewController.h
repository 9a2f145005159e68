#pragma once
// View controllers: a view (made on first use when none was set) and the hooks the app
// overrides. Main thread only.

#include <memory>

#include "uikit/UIView.h"

namespace ui {

class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
    virtual ~UIViewController() = default;
    std::shared_ptr<UIView> view();  // loads it on first use
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return view_ != nullptr; }

protected:
    virtual void loadView();    // default: a plain view with the main screen's bounds
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<UIView> view_;
};

}  // namespace ui
