#pragma once
// The layer behind each view: border, corner radius, clipping of the contents (and of their
// corners) to the bounds, and an optional mask layer whose frame limits what shows.
// Main thread only; a view owns its layer.

#include <memory>
#include <optional>

#include "uikit/Geometry.h"
#include "uikit/UIColor.h"

namespace ui {

class CALayer {
public:
    double borderWidth = 0;
    std::optional<UIColor> borderColor;  // none draws no border colour (black on the device)
    double cornerRadius = 0;
    bool masksToBounds = false;
    std::shared_ptr<CALayer> mask;  // only the mask's frame shows, when set
    CGRect frame;                   // for a mask layer; a view's own layer follows the view
};

}  // namespace ui
