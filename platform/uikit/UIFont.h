#pragma once
// Fonts by family name, point size and weight; the system font is "System". Plain values.

#include <ostream>
#include <string>

namespace ui {

struct UIFont {
    std::string familyName = "System";
    double pointSize = 17;
    bool bold = false;
    bool operator==(const UIFont&) const = default;

    static UIFont systemFontOfSize(double size) { return {"System", size, false}; }
    static UIFont boldSystemFontOfSize(double size) { return {"System", size, true}; }
};

inline std::ostream& operator<<(std::ostream& os, const UIFont& f) {
    return os << "UIFont(" << f.familyName << ", " << f.pointSize << (f.bold ? ", bold" : "") << ")";
}

}  // namespace ui
