#include "display/icon.h"
#include "platform/exceptions.h"
#include <QApplication>
#include <QStyle>

static int StandardIconSize()
{
    return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize) : 32;
}

void TIcon::LoadFromData(std::span<const uint8_t> data)
{
    if (data.size() < 6) throw EReadError(SStreamRead);
    const int type = data[2] | (data[3] << 8);
    if (type != 0 && type != 1) throw EInvalidGraphic("Icon image is not valid");
    data_ = QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

int TIcon::Width() const { return StandardIconSize(); }
int TIcon::Height() const { return StandardIconSize(); }

void TIcon::Draw(QPainter& painter, const QRect& r)
{
    if (image_.isNull()) image_.loadFromData(data_, "ICO");
    if (!image_.isNull()) painter.drawImage(r, image_);
}
