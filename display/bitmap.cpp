#include "display/bitmap.h"
#include "platform/exceptions.h"

void TBitmap::LoadFromData(std::span<const uint8_t> data)
{
    if (data.empty()) return;
    QImage img;
    if (!img.loadFromData(data.data(), int(data.size()), "BMP"))
        throw EInvalidGraphic("Bitmap image is not valid");
    image_ = img;
}

void TBitmap::Draw(QPainter& painter, const QRect& r)
{
    if (!image_.isNull()) painter.drawImage(r, image_);
}
