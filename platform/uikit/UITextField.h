#pragma once
// A one-line text field: the text the person has typed (a test sets it, as typing would).
// Main thread only.

#include <string>

#include "uikit/UIView.h"

namespace ui {

class UITextField : public UIView {
public:
    std::string text;
    std::string placeholder;
    std::string typeName() const override { return "UITextField"; }
};

}  // namespace ui
