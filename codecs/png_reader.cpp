#include "codecs/png_reader.h"
#include "codecs/picture_budget.h"
#include <algorithm>
#include <cstring>
#include <png.h>

namespace png {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool tooLarge;
};

// libpng gives up through this: back to the setjmp in Read. Its message is not
// wanted; why the picture failed is said by the status.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// A warning does not stop the picture, and libpng's default would print it.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, size_t count)
{
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (count > src->size - src->at) png_error(png, "truncated");
    std::memcpy(out, src->data + src->at, count);
    src->at += count;
}

// Only plain locals past the setjmp: a longjmp from libpng passes no destructor.
bool Read(png_structp png, png_infop info, Source& src, int64_t maxPixels, size_t held, QImage& img)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &src, OnRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (int64_t(width) * int64_t(height) > maxPixels ||
        !picture_budget::Fits(picture_budget::BitmapBytes(width, height, 32), held)) {
        src.tooLarge = true;
        return false;
    }
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) return false;
    img = QImage(int(width), int(height), QImage::Format_RGBA8888);
    if (img.isNull()) {
        src.tooLarge = true;
        return false;
    }
    img.fill(0);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, img.scanLine(int(y)), nullptr);
    // The chunks after the pixels are read too: a file damaged there is damaged.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool IsPng(std::span<const uint8_t> data)
{
    return data.size() >= sizeof kSignature && std::equal(kSignature, kSignature + sizeof kSignature, data.begin());
}

Status Decode(std::span<const uint8_t> data, int64_t maxPixels, size_t held, QImage& img)
{
    img = QImage();
    if (!IsPng(data)) return Status::Invalid;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png) return Status::TooLarge;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Status::TooLarge;
    }
    Source src{data.data(), data.size(), 0, false};
    const bool ok = Read(png, info, src, maxPixels, held, img);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return Status::Ok;
    img = QImage();
    return src.tooLarge ? Status::TooLarge : Status::Invalid;
}

} // namespace png
