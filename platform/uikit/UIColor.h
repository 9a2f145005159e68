#pragma once
// Colours as red, green, blue and alpha components from 0 to 1. Plain values, any thread.

#include <ostream>

namespace ui {

struct UIColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const UIColor&) const = default;

    static UIColor colorWithRed(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // Components out of 255, as design tools give them.
    static UIColor colorWithRGB255(double r, double g, double b, double a = 1) { return {r / 255, g / 255, b / 255, a}; }
    static UIColor colorWithWhite(double white, double a) { return {white, white, white, a}; }
    static UIColor whiteColor() { return {1, 1, 1, 1}; }
    static UIColor blackColor() { return {0, 0, 0, 1}; }
    static UIColor clearColor() { return {0, 0, 0, 0}; }
    UIColor colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }
};

inline std::ostream& operator<<(std::ostream& os, const UIColor& c) {
    return os << "UIColor(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}

}  // namespace ui
