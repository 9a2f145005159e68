#pragma once
// The main screen: bounds in points, scale, and the safe-area insets the device's shape gives
// a full-screen window (notch, home indicator). Tests and the host's device profile set them.

#include "uikit/Geometry.h"

namespace ui {

class UIScreen {
public:
    static UIScreen& mainScreen();
    CGRect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    UIEdgeInsets safeAreaInsets() const { return insets_; }

    // ---- test control / device profile ----
    void setBounds(CGRect bounds) { bounds_ = bounds; }
    void setScale(double scale) { scale_ = scale; }
    void setSafeAreaInsets(UIEdgeInsets insets) { insets_ = insets; }

private:
    CGRect bounds_ = CGRectMake(0, 0, 390, 844);
    double scale_ = 3.0;
    UIEdgeInsets insets_{47, 0, 34, 0};
};

}  // namespace ui
