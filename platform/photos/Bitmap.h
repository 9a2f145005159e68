#pragma once
// Pictures with pixels and the bitmap image context that draws them: a picture is a size in
// points at a scale and its RGBA pixels (8 bits a channel, not premultiplied, rows top to
// bottom). The context is the platform's begin / fill / draw / take / end sequence; each
// context belongs to the thread that made it. JPEG encoding and decoding of pictures live
// here too; imageWithContentsOfFile reads JPEG and PNG files, told apart by their content,
// not their name. No shared state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uikit/Geometry.h"

namespace photos {

struct RGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RGBA&) const = default;
};

class Bitmap {
public:
    Bitmap(int width, int height, RGBA fill = {});
    int width() const { return width_; }
    int height() const { return height_; }
    ui::CGSize size() const { return {double(width_), double(height_)}; }  // points at scale 1.0
    RGBA pixel(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
    void setPixel(int x, int y, RGBA c) { pixels_[size_t(y) * width_ + x] = c; }
    // A JPEG or PNG file's picture; null when the file is missing or holds neither.
    static std::shared_ptr<Bitmap> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<Bitmap> imageWithJPEGData(const std::string& bytes);
    static std::shared_ptr<Bitmap> imageWithPNGData(const std::string& bytes);

private:
    int width_, height_;
    std::vector<RGBA> pixels_;
};

// UIImageJPEGRepresentation: quality 0.0 to 1.0; the alpha channel is dropped (transparent
// pixels come out with the colour they hold, black for the clear colour).
std::string UIImageJPEGRepresentation(const Bitmap& image, double quality);

// A bitmap image context at scale 1.0 (the only scale drawn here).
class ImageContext {
public:
    ImageContext(ui::CGSize size, bool opaque);
    void fillRect(ui::CGRect rect, RGBA colour);
    // Draws the picture stretched into the rectangle (nearest pixel sampling, source-over).
    void drawImageInRect(const Bitmap& image, ui::CGRect rect);
    std::shared_ptr<Bitmap> image() const { return std::make_shared<Bitmap>(canvas_); }

private:
    Bitmap canvas_;
};

}  // namespace photos
