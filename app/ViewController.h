#pragma once
// The root view controller of the app's only window. Its view is the engine's drawing view,
// given to it by the application delegate at launch. It answers the status-bar, home
// indicator, system-gesture and rotation questions and keeps its own copy of the orientation
// mask. Main thread only.

#include <cstdint>
#include <memory>

#include "foundation/NotificationCenter.h"
#include "uikit/UIViewController.h"

class ViewController : public ui::UIViewController {
public:
    void initView();
    void changeRotate(const fnd::Notification& notification);

    bool shouldAutorotate() const { return true; }
    bool prefersStatusBarHidden() const override { return !MyStatusVisable; }
    uint64_t preferredScreenEdgesDeferringSystemGestures() const { return 15; }
    bool prefersHomeIndicatorAutoHidden() const { return false; }
    int64_t preferredStatusBarStyle() const override { return MyStatusBarStyle; }
    void changeStatusBarState(int32_t state);

    int64_t MyInterfaceOrientationMask = 0;
    int64_t MyStatusBarStyle = 0;
    bool MyStatusVisable = true;

    // The main screen's width when initView ran (places the close button).
    static float screenWidth();

protected:
    void viewDidLoad() override { ui::UIViewController::viewDidLoad(); }
};
