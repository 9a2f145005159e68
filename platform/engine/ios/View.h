#pragma once
// The engine's drawing view, made with a frame by the application delegate and used as the
// root view controller's view. It keeps its drawable size in pixels (the frame's size times
// the main screen's scale). Main thread only.

#include "uikit/Geometry.h"
#include "uikit/UIView.h"

class View : public ui::UIView {
public:
    explicit View(ui::CGRect frame);
    void setFrame(ui::CGRect frame) override;

    ui::CGSize drawableSize() const { return _drawableSize; }
    void setDrawableSize(ui::CGSize size) { _drawableSize = size; }

    std::string typeName() const override { return "View"; }

private:
    ui::CGSize _drawableSize;
};
