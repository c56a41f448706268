#include "display/bitmap.h"
#include "display/bmp_decoder.h"
#include "platform/exceptions.h"

void TBitmap::LoadFromData(std::span<const uint8_t> data)
{
    bmp::Result r = bmp::DecodeBitmapFile(data);
    switch (r.status) {
    case bmp::Status::Ok:
        break;
    case bmp::Status::Truncated:
        throw EReadError(SStreamRead);
    case bmp::Status::Invalid:
        throw EInvalidGraphic("Bitmap image is not valid");
    case bmp::Status::TooLarge:
        throw BitmapTooLarge(r.width, r.height);
    }
    SetImage(std::move(r.image));
}

void TBitmap::SetImage(QImage image)
{
    image_ = std::move(image);
    Changed();
}

void TBitmap::Draw(QPainter& painter, const QRect& r)
{
    if (!image_.isNull()) painter.drawImage(r, image_);
}
