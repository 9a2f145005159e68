#pragma once
// Nibs: view trees described in bundle resources ("<name>.nib", a JSON document) and built on
// loading. Main thread only. The document:
//
//   {"objects": [ <view>, ... ]}          the top-level objects, in order
//   <view> = {"class": "UIView", "id": "root", "frame": [x, y, w, h],
//             "autoresizingMask": 18, "backgroundColor": [r, g, b, a], "userInteractionEnabled": true,
//             "contentMode": 1 (image views), "text": "...", "fontSize": 12, "bold": false,
//             "textColor": [r, g, b, a], "textAlignment": 1, "numberOfLines": 1 (labels),
//             "outlet": "name"              set on the top-level object of its tree
//             "gestures": [{"class": "UIPanGestureRecognizer", "action": "panAction:"}, ...],
//             "subviews": [ <view>, ... ]}
//
// A gesture's action is connected to the top-level object of its tree. Colours are 0 to 1.
// View classes are made by name: UIKit's own (UIView, UIImageView, UILabel, UIButton) and
// those the app registers (registerViewClass). Once the whole nib is built, every view in it
// hears awakeFromNib, deepest first. A nib that is missing or does not read, an unknown
// class, outlet or action gives one log line; a missing or unreadable nib, or an unknown
// class, gives no objects at all.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UIView.h"

namespace ui {

class UINib {
public:
    using Factory = std::function<std::shared_ptr<UIView>()>;
    // Registration point for the app's view classes (at static-initialisation time).
    static bool registerViewClass(const std::string& name, Factory factory);

    // NSBundle's loadNibNamed:owner:options: on the main bundle, without owner or options.
    static std::vector<std::shared_ptr<UIView>> loadNibNamed(const std::string& name);
    // The same from the document's text.
    static std::vector<std::shared_ptr<UIView>> instantiateFromText(const std::string& name, const std::string& text);
};

}  // namespace ui
