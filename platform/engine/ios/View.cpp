/*
 * Recomputes the drawable size whenever the frame is set, replacing a size given through
 * setDrawableSize.
 */
#include "engine/ios/View.h"

#include "uikit/UIScreen.h"

namespace {
ui::CGSize pixelSize(ui::CGRect frame) {
    double scale = ui::UIScreen::mainScreen().scale();
    // A 100 by 50 frame at scale 2 gives 200 by 100.
    return ui::CGSize{frame.width() * scale, frame.height() * scale};
}
}  // namespace

View::View(ui::CGRect frame) : ui::UIView(frame), _drawableSize(pixelSize(frame)) {}

void View::setFrame(ui::CGRect frame) {
    ui::UIView::setFrame(frame);
    _drawableSize = pixelSize(frame);
}
