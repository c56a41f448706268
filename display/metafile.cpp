/*
 * Parses a metafile from memory and plays its records through a painter. Loading recognises an
 * enhanced file or a placeable Windows file, checks its header, works out a pixel size and keeps a
 * copy of the records. Drawing depends on that size: at exactly that size the records are played
 * once into an image that later repaints copy, while other sizes and transforms play them afresh.
 * Playing also reports whether the records read what is beneath them, which decides if that image
 * may be kept.
 */
#include "display/metafile.h"
#include "codecs/little_endian.h"
#include "codecs/metafile_player.h"
#include "codecs/picture_budget.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kEmfSignature = 0x464D4520;
constexpr uint32_t kPlaceableMagic = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr int64_t kLargestSide = 65535;

using le::I16;
using le::I32;
using le::U16;
using le::U32;

[[noreturn]] void Invalid() { throw EInvalidGraphic("Metafile is not valid"); }

// Windows' MulDiv: a * b / c in 64 bits, halves rounded away from zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    const int64_t n = a * b;
    const int64_t q = n / c, r = n % c;
    // Division truncates toward zero, so a half or more moves q one step outward: 7 / 2 gives 3,
    // then 4. The sign comes from n and c because q may be 0, as for -1 / 2, which gives -1.
    if (2 * std::llabs(r) >= std::llabs(c)) return q + (((n < 0) != (c < 0)) ? -1 : 1);
    return q;
}

int CheckedSide(int64_t v)
{
    // Tested in 64 bits, before narrowing could wrap. Negative sides pass, as from a frame whose
    // right lies left of its left.
    if (v > kLargestSide || v < -kLargestSide) Invalid();
    return int(v);
}

} // namespace

void TMetafile::LoadFromData(std::span<const uint8_t> data)
{
    const uint8_t* p = data.data();
    const size_t size = data.size();

    // The size test comes first, so the fixed header offsets below, up to byte 87, lie inside the
    // data.
    if (size > 100 && U32(p) == 1 && U32(p + 40) == kEmfSignature) {
        // The header record must be there whole, and so must the whole file it states.
        const uint32_t headerSize = U32(p + 4);
        const uint32_t total = U32(p + 48);
        if (headerSize > size || total > size) throw EReadError(SStreamRead);
        // 88 bytes is just enough to hold the last field read here, the four bytes at offset 84.
        if (headerSize < 88 || total < headerSize) Invalid();
        const int32_t frameL = I32(p + 24), frameT = I32(p + 28), frameR = I32(p + 32), frameB = I32(p + 36);
        const int32_t devW = I32(p + 72), devH = I32(p + 76), mmW = I32(p + 80), mmH = I32(p + 84);
        if (devW <= 0 || devH <= 0 || mmW <= 0 || mmH <= 0) Invalid();
        if (frameR == frameL || frameB == frameT) Invalid();
        // Frame in hundredths of a millimetre, to reference-device pixels.
        const int64_t w = MulDiv(int64_t(frameR) - frameL, devW, int64_t(mmW) * 100);
        // A frame 29700 high on a 1080 pixel, 270 mm device gives 29700 * 1080 / 27000 = 1188.
        const int64_t h = MulDiv(int64_t(frameB) - frameT, devH, int64_t(mmH) * 100);
        // Both sides are checked before any member changes, so a rejected file leaves the earlier
        // values in place.
        const int cw = CheckedSide(w), ch = CheckedSide(h);
        // Copies only the stated length, dropping bytes that follow it.
        data_ = QByteArray(reinterpret_cast<const char*>(p), qsizetype(total));
        enhanced_ = true;
        width_ = cw;
        height_ = ch;
        return;
    }

    if (size < kPlaceableSize + kWmfHeaderSize || U32(p) != kPlaceableMagic) Invalid();
    uint16_t sum = 0;
    // The checksum is the XOR of the ten 16-bit words before it.
    for (size_t i = 0; i < 20; i += 2) sum ^= U16(p + i);
    if (sum != U16(p + 20)) Invalid();
    const int16_t l = I16(p + 6), t = I16(p + 8), r = I16(p + 10), b = I16(p + 12);
    int64_t unitsPerInch = U16(p + 14);
    // A zero here would be a divisor below.
    if (unitsPerInch == 0) unitsPerInch = 96;
    const uint8_t* h = p + kPlaceableSize;
    const uint16_t type = U16(h), headerWords = U16(h + 2);
    if ((type != 1 && type != 2) || headerWords != 9) Invalid();
    if (r == l || b == t) Invalid();
    // Box to thousandths of a millimetre, then to screen pixels, each step as Windows' MulDiv.
    const int64_t ppi = System::Screen().PixelsPerInch();
    if (ppi <= 0) Invalid();
    // A box 1440 units wide at 1440 per inch becomes 25400, then 96 pixels at 96 per inch.
    const int64_t w = MulDiv(MulDiv(int64_t(r) - l, 25400, unitsPerInch), ppi, 25400);
    const int64_t hh = MulDiv(MulDiv(int64_t(b) - t, 25400, unitsPerInch), ppi, 25400);
    const int cw = CheckedSide(w), ch = CheckedSide(hh);
    data_ = QByteArray(reinterpret_cast<const char*>(h), qsizetype(size - kPlaceableSize));
    enhanced_ = false;
    boxLeft_ = l;
    boxTop_ = t;
    boxRight_ = r;
    boxBottom_ = b;
    width_ = cw;
    height_ = ch;
}

void TMetafile::Draw(QPainter& painter, const QRect& r)
{
    // A frame of no size shows nothing: not worth playing every record for.
    if (data_.isEmpty() || r.isEmpty()) return;
    // With translation at most, the kept image maps pixel for pixel; scaling would resample it.
    const bool ownSize = r.size() == QSize(width_, height_) && painter.transform().type() <= QTransform::TxTranslate;
    if (ownSize && played_.isNull() && !replay_) {
        const uint64_t bytes = picture_budget::BitmapBytes(width_, height_, 32);
        if (width_ > 0 && height_ > 0 && picture_budget::Fits(bytes, uint64_t(data_.size()))) {
            QImage image(width_, height_, QImage::Format_ARGB32_Premultiplied);
            if (!image.isNull()) {
                image.fill(Qt::transparent);
                QPainter p(&image);
                replay_ = Play(p, image.rect());
                // Records that read their destination saw only transparency here, so that image is
                // dropped.
                if (!replay_) played_ = std::move(image);
            }
        }
        // Remembers the outcome, so later repaints skip this attempt and go straight to playing.
        if (played_.isNull()) replay_ = true;
    }
    if (ownSize && !played_.isNull()) {
        painter.drawImage(r.topLeft(), played_);
        return;
    }
    Play(painter, r);
}

bool TMetafile::Play(QPainter& painter, const QRect& r) const
{
    // The rectangle's right and bottom edges belong to the picture, as Windows plays it.
    const QRectF target(r.left(), r.top(), r.width(), r.height());
    const auto* d = reinterpret_cast<const uint8_t*>(data_.constData());
    const std::span<const uint8_t> records(d, size_t(data_.size()));
    // Keeps the player's changes to the painter from reaching the caller's later drawing.
    painter.save();
    const bool readsDestination =
        enhanced_ ? metafile_player::PlayEnhanced(records, painter, target)
                  : metafile_player::PlayWindows(
                        records, QRect(QPoint(boxLeft_, boxTop_), QPoint(boxRight_, boxBottom_)), painter, target);
    painter.restore();
    return readsDestination;
}
