#pragma once
// Image sources over GIF data, as ImageIO gives them: the number of frames in the source,
// each frame decoded as the full picture at that point of the animation (composed over the
// earlier frames as their disposal says), and each frame's properties. A frame that cannot
// be drawn (it lies outside the picture or has no colours, or the picture is larger than
// 4096 x 4096 pixels) decodes as nothing but still
// counts; where the data breaks off, the frames before the break are the source's. Data that
// is not a GIF gives a source with no frames. Any thread; a source is used by one thread at a time. PNG encoding of pictures
// (UIImagePNGRepresentation) lives here too.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "photos/Bitmap.h"

namespace photos {

// Property keys: the GIF dictionary of a frame, and in it the delays in seconds.
inline constexpr const char* kCGImagePropertyGIFDictionary = "{GIF}";
inline constexpr const char* kCGImagePropertyGIFDelayTime = "DelayTime";
inline constexpr const char* kCGImagePropertyGIFUnclampedDelayTime = "UnclampedDelayTime";

class CGImageSource {
public:
    static std::shared_ptr<CGImageSource> createWithData(const std::string& data);
    size_t count() const { return frames_.size(); }
    std::shared_ptr<Bitmap> createImageAtIndex(size_t index) const;  // null when it cannot be decoded
    // A dictionary; it holds the GIF dictionary only for frames with a graphic control block.
    fnd::Value copyPropertiesAtIndex(size_t index) const;

private:
    struct Frame {
        std::shared_ptr<Bitmap> image;
        bool hasDelay = false;
        double delaySeconds = 0;
    };
    std::vector<Frame> frames_;
};

// PNG bytes of the picture (RGBA, 8 bits a channel); empty for a picture without pixels.
std::string UIImagePNGRepresentation(const Bitmap& image);

}  // namespace photos
