/*
 * Makes image objects that record a file's path without reading its contents; both makers give
 * null when the file is not found.
 */
#include "uikit/UIImage.h"

#include "foundation/Bundle.h"
#include "foundation/FileManager.h"

namespace ui {

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
    auto path = fnd::Bundle::mainBundle().pathForResource(name, "png");
    if (!path) return nullptr;
    auto img = std::make_shared<UIImage>();
    img->name_ = name;
    img->path_ = *path;
    return img;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    bool dir = false;
    // A directory also counts as existing, so it is ruled out separately.
    if (!fnd::FileManager::defaultManager().fileExistsAtPath(path, &dir) || dir) return nullptr;
    auto img = std::make_shared<UIImage>();
    img->path_ = path;
    return img;
}

}  // namespace ui
