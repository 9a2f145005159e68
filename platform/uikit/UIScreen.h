#pragma once
// The main screen: bounds in points and scale. Tests and the host's device profile set them.

#include "uikit/Geometry.h"

namespace ui {

class UIScreen {
public:
    static UIScreen& mainScreen();
    CGRect bounds() const { return bounds_; }
    double scale() const { return scale_; }

    // ---- test control / device profile ----
    void setBounds(CGRect bounds) { bounds_ = bounds; }
    void setScale(double scale) { scale_ = scale; }

private:
    CGRect bounds_ = CGRectMake(0, 0, 390, 844);
    double scale_ = 3.0;
};

}  // namespace ui
