#pragma once
// Labels: a text with font, colour, alignment, a line limit and font shrinking to fit the
// width. The stand-in draws nothing; shownLines() tells what the label would show when the
// text's own line breaks are its lines. Main thread only.

#include <string>
#include <vector>

#include "uikit/UIColor.h"
#include "uikit/UIFont.h"
#include "uikit/UIView.h"

namespace ui {

enum class NSTextAlignment : int64_t { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

class UILabel : public UIView {
public:
    explicit UILabel(CGRect frame = {}) : UIView(frame) { userInteractionEnabled = false; }
    std::string text;
    UIFont font = UIFont::systemFontOfSize(17);
    UIColor textColor = UIColor::blackColor();
    NSTextAlignment textAlignment = NSTextAlignment::Natural;
    int numberOfLines = 1;  // 0: no limit
    bool adjustsFontSizeToFitWidth = false;

    // The lines shown: the text split at its line breaks, at most numberOfLines of them; when
    // lines are left out the last one shown ends in "…".
    std::vector<std::string> shownLines() const;
    std::string typeName() const override { return "UILabel"; }
};

}  // namespace ui
