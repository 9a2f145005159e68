/*
 * Turns JPEG and PNG bytes into pixel grids, turns grids back into JPEG, and paints rectangles and
 * stretched pictures onto a canvas. Both decoders fill a packed byte buffer first and copy it into
 * a Bitmap once the library has finished. libjpeg's fatal errors jump back into the function that
 * called it, while libpng's come as return values; a failed decode gives null and a failed encode
 * an empty string. Drawing finds its target pixels with span, samples the source at their centres
 * and blends with over.
 */
#include "photos/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include "foundation/FileManager.h"

namespace photos {

// Negative sizes become 0, giving a picture without pixels. The buffer is sized from the clamped
// members, which are declared before pixels_ and so already set.
Bitmap::Bitmap(int width, int height, RGBA fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * height_, fill) {}

namespace {
struct ErrorManager {
    // Must stay the first member: onJPEGError casts libjpeg's pointer to it back to the whole
    // ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its stock handler ends the process, so this
// one jumps to the setjmp of the running decode or encode.
void onJPEGError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
}  // namespace

namespace {
constexpr unsigned char kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Applies to each side. At the limit the RGBA buffer is 16384 * 16384 * 4 = 1073741824 bytes,
// which still fits libpng's 32-bit size arithmetic.
constexpr png_uint_32 kMaxPNGSide = 16384;  // a picture larger than this is not decoded

bool looksLikePNG(const std::string& bytes) {
    return bytes.size() >= sizeof(kPNGSignature) &&
           std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), reinterpret_cast<const unsigned char*>(bytes.data()));
}
}  // namespace

std::shared_ptr<Bitmap> Bitmap::imageWithContentsOfFile(const std::string& path) {
    auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return nullptr;
    return looksLikePNG(*bytes) ? imageWithPNGData(*bytes) : imageWithJPEGData(*bytes);
}

std::shared_ptr<Bitmap> Bitmap::imageWithPNGData(const std::string& bytes) {
    if (!looksLikePNG(bytes)) return nullptr;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
    if (png.width == 0 || png.height == 0 || png.width > kMaxPNGSide || png.height > kMaxPNGSide) {
        png_image_free(&png);
        return nullptr;
    }
    // Set after the header is read, because that step stores the file's own format here; the
    // finishing call then converts to 8-bit RGBA.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    auto picture = std::make_shared<Bitmap>(int(png.width), int(png.height));
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x) {
            const uint8_t* p = rgba.data() + (size_t(y) * picture->width() + x) * 4;
            picture->setPixel(x, y, RGBA{p[0], p[1], p[2], p[3]});
        }
    return picture;
}

std::shared_ptr<Bitmap> Bitmap::imageWithJPEGData(const std::string& bytes) {
    if (bytes.empty()) return nullptr;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    // The handler has to be in place before jpeg_create_decompress, which can already report an
    // error.
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onJPEGError;
    // Nothing with a destructor is made between setjmp and the last call that can jump.
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Belongs between header and start, since reading the header picks a default output space.
    // Greyscale files then also give the three bytes a pixel that the buffer counts on.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    rgb.resize(size_t(width) * height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {rgb.data() + size_t(info.output_scanline) * width * 3};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    auto picture = std::make_shared<Bitmap>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
            picture->setPixel(x, y, RGBA{p[0], p[1], p[2], 255});
        }
    return picture;
}

std::string UIImageJPEGRepresentation(const Bitmap& image, double quality) {
    if (image.width() == 0 || image.height() == 0) return {};
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onJPEGError;
    // Starting from null and 0 makes libjpeg allocate the output itself; jpeg_destroy_compress
    // leaves that memory alone, so it is freed here.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    std::vector<uint8_t> row(size_t(image.width()) * 3);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space beforehand, and must precede jpeg_set_quality, whose tables it would
    // otherwise overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        int y = int(info.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            RGBA c = image.pixel(x, y);
            row[x * 3] = c.r, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.b;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), length);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

ImageContext::ImageContext(ui::CGSize size, bool opaque)
    : canvas_(int(std::lround(size.width)), int(std::lround(size.height)), opaque ? RGBA{0, 0, 0, 255} : RGBA{}) {}

namespace {
// The pixel columns [first, last) whose centres lie in [from, from + extent).
std::pair<int, int> span(double from, double extent, int limit) {
    // Pixel i has its centre at i + 0.5. From 1.2 with extent 2, first is ceil(0.7) = 1 and last
    // is ceil(2.7) = 3, so pixels 1 and 2 are covered. Rectangles that share an edge neither
    // overlap nor leave a gap.
    int first = std::clamp(int(std::ceil(from - 0.5)), 0, limit);
    int last = std::clamp(int(std::ceil(from + extent - 0.5)), 0, limit);
    return {first, last};
}
RGBA over(RGBA src, RGBA dst) {
    if (src.a == 255 || dst.a == 0) return src;
    if (src.a == 0) return dst;
    // The early returns leave src.a above 0, so a is never 0 in the division. Red with alpha 51
    // over opaque black: sa = 0.2, a = 1, red = 255 * 0.2 = 51, result alpha 255.
    double sa = src.a / 255.0, da = dst.a / 255.0, a = sa + da * (1 - sa);
    auto mix = [&](uint8_t s, uint8_t d) { return uint8_t(std::lround((s * sa + d * da * (1 - sa)) / a)); };
    return RGBA{mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), uint8_t(std::lround(a * 255))};
}
}  // namespace

void ImageContext::fillRect(ui::CGRect rect, RGBA colour) {
    auto [x0, x1] = span(rect.origin.x, rect.size.width, canvas_.width());
    auto [y0, y1] = span(rect.origin.y, rect.size.height, canvas_.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) canvas_.setPixel(x, y, colour);  // filling replaces, as with a copy blend
}

void ImageContext::drawImageInRect(const Bitmap& image, ui::CGRect rect) {
    if (image.width() == 0 || image.height() == 0 || rect.size.width <= 0 || rect.size.height <= 0) return;
    auto [x0, x1] = span(rect.origin.x, rect.size.width, canvas_.width());
    auto [y0, y1] = span(rect.origin.y, rect.size.height, canvas_.height());
    for (int y = y0; y < y1; ++y) {
        // Maps the centre of the target row back into the source. Four source rows drawn 2 high
        // from 0 give 0.5 * 4 / 2 = 1 and 1.5 * 4 / 2 = 3, so rows 1 and 3 are used.
        int sy = std::clamp(int((y + 0.5 - rect.origin.y) * image.height() / rect.size.height), 0, image.height() - 1);
        for (int x = x0; x < x1; ++x) {
            int sx = std::clamp(int((x + 0.5 - rect.origin.x) * image.width() / rect.size.width), 0, image.width() - 1);
            canvas_.setPixel(x, y, over(image.pixel(sx, sy), canvas_.pixel(x, y)));
        }
    }
}

}  // namespace photos
