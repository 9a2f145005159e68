/*
 * Decodes a GIF in one go into full-picture frames, serves them by index, and encodes pictures as
 * PNG. createWithData lets giflib pull the bytes through readBytes, then replays the images in
 * order on one canvas: paint, snapshot, dispose. The canvas carries over from frame to frame, so
 * the order matters and a frame cannot be decoded by itself. The two accessors afterwards only
 * look up stored frames.
 */
#include "photos/CGImageSource.h"

#include <algorithm>
#include <cstring>

#include <gif_lib.h>
#include <png.h>

namespace photos {

namespace {
// Clamped delays as the platform gives them: under 0.011 s reads as 0.1 s.
constexpr double kMinimumDelay = 0.011;
constexpr double kClampedDelay = 0.1;
// Pictures larger than this (in pixels) are not drawn: their frames decode as nothing.
constexpr int64_t kMaximumPixels = int64_t{4096} * 4096;

struct Reader {
    const std::string* data;
    size_t at = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    // Gives fewer bytes than asked for at the end of the data, which giflib takes as a read error.
    // The position never passes the data's size, so the subtraction cannot wrap.
    size_t n = std::min(size_t(std::max(length, 0)), reader->data->size() - reader->at);
    std::memcpy(out, reader->data->data() + reader->at, n);
    reader->at += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
}  // namespace

std::shared_ptr<CGImageSource> CGImageSource::createWithData(const std::string& data) {
    auto source = std::shared_ptr<CGImageSource>(new CGImageSource());
    Reader reader{&data};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readBytes, &error));
    if (!gif) return source;
    const bool complete = DGifSlurp(gif.get()) == GIF_OK;
    // After a read error the last saved image is the one being read when the data broke.
    const int readable = complete ? gif->ImageCount : std::max(gif->ImageCount - 1, 0);
    // Multiplied in 64 bits: a GIF side can be 65535, and 65535 * 65535 = 4294836225 overflows an
    // int. Too large a picture gets a 0 by 0 canvas, which makes fits below false for each frame.
    const bool drawable = int64_t{gif->SWidth} * gif->SHeight <= kMaximumPixels;
    const int width = drawable ? gif->SWidth : 0, height = drawable ? gif->SHeight : 0;
    Bitmap canvas(width, height);
    for (int i = 0; i < gif->ImageCount; ++i) {
        Frame frame;
        const SavedImage& saved = gif->SavedImages[i];
        GraphicsControlBlock control{};
        // These defaults stay when the image has no control block: no disposal, and a transparent
        // index of -1, which no raster byte equals.
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        if (DGifSavedExtensionToGCB(gif.get(), i, &control) == GIF_OK) {
            frame.hasDelay = true;
            frame.delaySeconds = control.DelayTime / 100.0;
        }
        const GifImageDesc& d = saved.ImageDesc;
        const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
        const bool fits = d.Left >= 0 && d.Top >= 0 && d.Width > 0 && d.Height > 0 && d.Left + d.Width <= width &&
                          d.Top + d.Height <= height;
        if (i < readable && saved.RasterBits && colours && fits) {
            Bitmap before = canvas;
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    int index = saved.RasterBits[size_t(y) * d.Width + x];
                    // Skipped pixels keep what earlier frames left there; the bound also stops a
                    // read past the end of a short colour table.
                    if (index == control.TransparentColor || index >= colours->ColorCount) continue;
                    const GifColorType& c = colours->Colors[index];
                    canvas.setPixel(d.Left + x, d.Top + y, RGBA{c.Red, c.Green, c.Blue, 255});
                }
            // A copy taken before disposal, because disposal prepares the canvas for the next
            // frame and must not show in this one.
            frame.image = std::make_shared<Bitmap>(canvas);
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                for (int y = 0; y < d.Height; ++y)
                    for (int x = 0; x < d.Width; ++x) canvas.setPixel(d.Left + x, d.Top + y, RGBA{});
            } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
                canvas = before;
            }
        }
        source->frames_.push_back(std::move(frame));
    }
    return source;
}

std::shared_ptr<Bitmap> CGImageSource::createImageAtIndex(size_t index) const {
    return index < frames_.size() ? frames_[index].image : nullptr;
}

fnd::Value CGImageSource::copyPropertiesAtIndex(size_t index) const {
    fnd::Dictionary properties;
    if (index < frames_.size() && frames_[index].image && frames_[index].hasDelay) {
        const double unclamped = frames_[index].delaySeconds;
        fnd::Dictionary gif;
        gif[kCGImagePropertyGIFUnclampedDelayTime] = fnd::Value(unclamped);
        // A stored delay of 1 is 0.01 s and reads as 0.1 s; a stored delay of 2 is 0.02 s and
        // stays as it is.
        gif[kCGImagePropertyGIFDelayTime] = fnd::Value(unclamped < kMinimumDelay ? kClampedDelay : unclamped);
        properties[kCGImagePropertyGIFDictionary] = fnd::Value(std::move(gif));
    }
    return fnd::Value(std::move(properties));
}

std::string UIImagePNGRepresentation(const Bitmap& image) {
    if (image.width() == 0 || image.height() == 0) return {};
    std::vector<uint8_t> rgba(size_t(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            RGBA c = image.pixel(x, y);
            uint8_t* p = rgba.data() + (size_t(y) * image.width() + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width());
    png.height = png_uint_32(image.height());
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size; the second call writes, and size then
    // holds the bytes really written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace photos
