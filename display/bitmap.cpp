/*
 * Decodes a bitmap file in full at load, raises an exception for each decoder status other than
 * Ok, and draws the stored image scaled to the given rectangle.
 */
#include "display/bitmap.h"
#include "codecs/dib_reader.h"
#include "platform/exceptions.h"

void TBitmap::LoadFromData(std::span<const uint8_t> data) { LoadFromData(data, {}); }

void TBitmap::LoadFromData(std::span<const uint8_t> data, const Stopping& stopping)
{
    dib::Result r = dib::DecodeBitmapFile(data, stopping);
    switch (r.status) {
    case dib::Status::Ok:
        break;
    case dib::Status::Truncated:
        throw EReadError(SStreamRead);
    case dib::Status::Invalid:
        throw EInvalidGraphic("Bitmap image is not valid");
    case dib::Status::TooLarge:
        throw BitmapTooLarge(r.width, r.height);
    case dib::Status::Stopped:
        throw EAbort(QString());
    }
    // Reached only on Ok, so a load that raises keeps the earlier image and sends no change
    // notice.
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
