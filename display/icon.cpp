/*
 * Keeps a copy of an icon file's bytes at load after checking only length and type, and leaves
 * choosing and decoding an entry to the first draw. That draw builds one image at the style's
 * standard icon size, which later draws reuse. Width and height report that same size without
 * decoding.
 */
#include "display/icon.h"
#include "codecs/ico_reader.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace {

constexpr size_t kDirHeaderSize = 6;
const char* const SInvalidIcon = "Icon image is not valid";

int StandardIconSize()
{
    return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize) : 32;
}

std::span<const uint8_t> Bytes(const QByteArray& a)
{
    return {reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size())};
}

// A file of type 0 stores no image; the platform's generic icon stands in.
QImage DefaultApplicationIcon(int size)
{
    if (!QApplication::style()) return {};
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(size, size).toImage();
}

} // namespace

void TIcon::LoadFromData(std::span<const uint8_t> data)
{
    if (data.size() < kDirHeaderSize) throw EReadError(SStreamRead);
    // The type is a little-endian 16-bit value at offset 2: bytes 01 00 give 1.
    type_ = data[2] | (data[3] << 8);
    if (type_ != ico::kTypeDefaultIcon && type_ != ico::kTypeIcon) throw EInvalidGraphic(SInvalidIcon);
    data_ = QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    // Draw builds only while the image is null, so a leftover one would be shown for the new
    // bytes.
    image_ = QImage();
    Changed();
}

int TIcon::Width() const { return StandardIconSize(); }
int TIcon::Height() const { return StandardIconSize(); }

void TIcon::BuildImage()
{
    const int size = StandardIconSize();
    if (type_ == ico::kTypeDefaultIcon) {
        image_ = DefaultApplicationIcon(size);
        return;
    }
    const auto entries = ico::ReadDirectory(Bytes(data_));
    const auto best = ico::BestEntry(entries, size, System::Screen().BitsPerPixel());
    if (!best) throw EInvalidGraphic(SInvalidIcon);
    QImage img = ico::DecodeEntry(Bytes(data_), *best);
    if (img.isNull()) throw EInvalidGraphic(SInvalidIcon);
    // Proportions are not kept: with a size of 32, a 48x24 entry becomes 32x32.
    if (img.size() != QSize(size, size)) img = img.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image_ = std::move(img);
}

void TIcon::Draw(QPainter& painter, const QRect& r)
{
    if (data_.isEmpty() || damaged_) return;
    if (image_.isNull()) {
        // Reported once: every later paint would otherwise raise the same
        // report again as soon as the message box closes.
        damaged_ = true;
        BuildImage();
        // Reached only when BuildImage returns; if it raises, the flag stays set and later draws
        // return early.
        damaged_ = false;
    }
    if (image_.isNull()) return;
    const int size = StandardIconSize();
    painter.drawImage(QRect(r.topLeft(), QSize(size, size)), image_);
}
