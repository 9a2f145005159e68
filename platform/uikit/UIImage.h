#pragma once
// Images from the bundle by name: "name" is found as "name.png" at the bundle's root.
// imageNamed gives null for an image the bundle lacks.

#include <memory>
#include <string>

#include "uikit/UIView.h"

namespace ui {

class UIImage {
public:
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    std::string name_;
    std::string path_;
};

enum class UIViewContentMode { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2 };

class UIImageView : public UIView {
public:
    explicit UIImageView(CGRect frame = {}) : UIView(frame) {}
    std::shared_ptr<UIImage> image;
    UIViewContentMode contentMode = UIViewContentMode::ScaleToFill;
    std::string typeName() const override { return "UIImageView"; }
};

}  // namespace ui
