#include "display/jpeg_image.h"
#include "platform/exceptions.h"

static uint8_t g_defaultPixelFormat = 0;
void TJPEGImage::SetDefaultPixelFormat(uint8_t v) { g_defaultPixelFormat = v; }

TJPEGImage::TJPEGImage() : pixelFormat_(g_defaultPixelFormat) {}

void TJPEGImage::LoadFromData(std::span<const uint8_t> data)
{
    data_ = QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    PaletteModified = true;
    Changed();
}

int TJPEGImage::Width() const { return bitmap_.isNull() ? imageWidth_ : bitmap_.width(); }
int TJPEGImage::Height() const { return bitmap_.isNull() ? imageHeight_ : bitmap_.height(); }

void TJPEGImage::Draw(QPainter& painter, const QRect& r)
{
    if (!bitmap_.isNull()) painter.drawImage(r, bitmap_);
}

void TJPEGImage::DropBitmap(bool paletteChanged)
{
    bitmap_ = QImage();
    if (paletteChanged) PaletteModified = true;
    Changed();
}

void TJPEGImage::SetScale(uint8_t v)
{
    if (v == scale_) return;
    scale_ = v;
    DropBitmap(false);
}
void TJPEGImage::SetPixelFormat(uint8_t v)
{
    if (v == pixelFormat_) return;
    pixelFormat_ = v;
    DropBitmap(true);
}
void TJPEGImage::SetGrayscale(bool v)
{
    if (v == grayscale_) return;
    grayscale_ = v;
    DropBitmap(true);
}
void TJPEGImage::SetPerformance(uint8_t v)
{
    if (v == performance_) return;
    performance_ = v;
    DropBitmap(true);
}
