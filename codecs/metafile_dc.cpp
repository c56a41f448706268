/*
 * Keeps the drawing state of a metafile being played and turns it into what Qt's painter needs.
 * Mapping calls store extents and origins that Page later combines into a transform; object
 * selection copies pens, brushes, fonts and palettes into dc, from which MakePen, MakeBrush and
 * Color build Qt objects. Save and Restore stack copies of dc, but the painter's clip lives
 * outside it and has to be set again whenever dc is replaced. The free functions at the end turn
 * record bytes into images and region outlines, giving an empty result for input they can't use.
 */
#include "codecs/metafile_dc.h"
#include "codecs/dib_reader.h"
#include "codecs/little_endian.h"
#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace metafile_dc {

namespace {

using le::I32;
using le::U32;

} // namespace

// Draws through the caller's painter, which must outlive the canvas. The painter's transform has
// to be captured here, because ApplyClip later resets it; from then on it survives only inside
// deviceToTarget_. In the product the metafile's device mapping applies first and the caller's
// transform second.
Canvas::Canvas(QPainter& painter, const QTransform& deviceToTarget, QPointF pixelsPerMm)
    // Whatever transform the caller set stays under the metafile's own mapping.
    : p_(painter), deviceToTarget_(deviceToTarget * painter.transform()), pixelsPerMm_(pixelsPerMm)
{
    dc.font.height = 0;
    dc.font.face = QStringLiteral("Arial");
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setRenderHint(QPainter::TextAntialiasing, true);
    p_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p_.setClipping(false);
    if (const QPaintDevice* d = p_.device()) deviceRect_ = QRectF(0, 0, d->width(), d->height());
}

void Canvas::Mode(QPainter::CompositionMode mode)
{
    // The flag records that some drawing depended on the pixels beneath it. Going back to
    // SourceOver does not clear it, so composition modes should be set through this method rather
    // than on the painter directly.
    if (mode != QPainter::CompositionMode_SourceOver) readsDestination_ = true;
    p_.setCompositionMode(mode);
}

// ---- Mapping ----

void Canvas::SetMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
    dc.mapMode = mode;
    // These two modes keep the extents in force, which SetWindowExt and SetViewportExt may then
    // change. The other modes have fixed extents, so they are reset below.
    if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) return;
    dc.winExt = QPointF(1, 1);
    dc.vpExt = QPointF(1, 1);
    double mmPerUnit = 0;
    switch (mode) {
    case MM_LOMETRIC:
        mmPerUnit = 0.1;
        break;
    case MM_HIMETRIC:
        mmPerUnit = 0.01;
        break;
    case MM_LOENGLISH:
        mmPerUnit = 0.254;
        break;
    case MM_HIENGLISH:
        mmPerUnit = 0.0254;
        break;
    case MM_TWIPS:
        mmPerUnit = 25.4 / 1440;
        break;
    default:
        return;
    }
    // Metric modes have y growing upwards.
    dc.winExt = QPointF(1, 1);
    // With 4 pixels per millimetre, MM_LOMETRIC gives 0.1 * 4 = 0.4, so 100 units span 40 pixels,
    // and the negative y makes them run upwards.
    dc.vpExt = QPointF(mmPerUnit * pixelsPerMm_.x(), -mmPerUnit * pixelsPerMm_.y());
}

void Canvas::SetWindowExt(QPointF e)
{
    // Relies on the isotropic and anisotropic modes having the highest numbers. A zero extent is
    // refused because Page divides by it.
    if (dc.mapMode < MM_ISOTROPIC || e.x() == 0 || e.y() == 0) return;
    dc.winExt = e;
}

void Canvas::SetViewportExt(QPointF e)
{
    if (dc.mapMode < MM_ISOTROPIC || e.x() == 0 || e.y() == 0) return;
    dc.vpExt = e;
}

void Canvas::ScaleWindowExt(double xn, double xd, double yn, double yd)
{
    if (xd == 0 || yd == 0) return;
    // Going through the setter applies its mode and zero checks to the scaled value too: a zero
    // numerator leaves the old extent in place.
    SetWindowExt(QPointF(dc.winExt.x() * xn / xd, dc.winExt.y() * yn / yd));
}

void Canvas::ScaleViewportExt(double xn, double xd, double yn, double yd)
{
    if (xd == 0 || yd == 0) return;
    SetViewportExt(QPointF(dc.vpExt.x() * xn / xd, dc.vpExt.y() * yn / yd));
}

QTransform Canvas::Page() const
{
    double sx = dc.vpExt.x() / dc.winExt.x();
    double sy = dc.vpExt.y() / dc.winExt.y();
    if (dc.mapMode == MM_ISOTROPIC) {
        // The smaller scale wins on both axes, while each keeps its own sign so that a flipped
        // axis stays flipped. Window 100 by 200 on viewport 400 by 400 gives 4 and 2, so both
        // become 2. As this is worked out on each call, the order in which the extents were set
        // doesn't matter.
        const double s = std::min(std::abs(sx), std::abs(sy));
        sx = sx < 0 ? -s : s;
        sy = sy < 0 ? -s : s;
    }
    if (dc.mapMode == MM_TEXT) sx = sy = 1;
    // The translation makes the window origin land on the viewport origin: with scale 2, window
    // origin 10 and viewport origin 5 it is 5 - 20 = -15, and 10 maps to 20 - 15 = 5.
    return QTransform(sx, 0, 0, sy, dc.vpOrg.x() - dc.winOrg.x() * sx, dc.vpOrg.y() - dc.winOrg.y() * sy);
}

// ---- States ----

void Canvas::Save()
{
    // Saves beyond the limit are counted rather than stored, so that Restore can pair them with
    // their own restores instead of popping older states.
    if (saved_.size() >= kMaxSavedStates) {
        ++lostSaves_;
        return;
    }
    saved_.push_back(dc);
}

void Canvas::Restore(int which)
{
    // Negative: that many states back; positive: that saved state counted from the first.
    int64_t keep;
    if (which < 0) {
        // Widened before negating, as the lowest int has no positive counterpart.
        int64_t back = -int64_t(which);
        // Saves dropped at the nesting limit are popped first.
        const int64_t lost = std::min<int64_t>(back, lostSaves_);
        lostSaves_ -= lost;
        back -= lost;
        if (back == 0) return;
        // With three states saved, -1 gives keep = 2: the last one is restored and two remain.
        // With 2 lost saves and -3, two steps use up the lost ones and one pops a stored state.
        keep = int64_t(saved_.size()) - back;
    } else {
        keep = int64_t(which) - 1;
    }
    if (keep < 0 || keep >= int64_t(saved_.size())) return;
    // The copy must come before the resize, which drops the restored state along with those saved
    // after it.
    dc = saved_[size_t(keep)];
    saved_.resize(size_t(keep));
    ApplyClip();
}

// ---- Objects ----

void Canvas::Select(const Object& o)
{
    switch (o.kind) {
    case Object::PenObj:
        dc.pen = o.pen;
        break;
    case Object::BrushObj:
        dc.brush = o.brush;
        break;
    case Object::FontObj:
        dc.font = o.font;
        break;
    case Object::PaletteObj:
        dc.palette = o.palette;
        break;
    case Object::RegionObj: {
        // The region is in logical units: world transform first, then page mapping, as of the
        // moment of selection. SelectClipRegion adds the step from device to target, and mode 5
        // replaces the old clip.
        const QPainterPath device = (dc.world * Page()).map(o.region);
        SelectClipRegion(&device, 5);
        break;
    }
    case Object::None:
    case Object::Unmade:
        break;
    }
}

void Canvas::SelectStock(uint32_t index)
{
    switch (index) {
    case 0:
        dc.brush = Brush{0, 0xFFFFFF, 0, {}};
        break;
    case 1:
        dc.brush = Brush{0, 0xC0C0C0, 0, {}};
        break;
    case 2:
        dc.brush = Brush{0, 0x808080, 0, {}};
        break;
    case 3:
        dc.brush = Brush{0, 0x404040, 0, {}};
        break;
    case 4:
        dc.brush = Brush{0, 0x000000, 0, {}};
        break;
    case 5:
        dc.brush = Brush{1, 0, 0, {}};
        break;
    case 6:
        dc.pen = Pen{0, 0, 0xFFFFFF, {}};
        break;
    case 7:
        dc.pen = Pen{0, 0, 0x000000, {}};
        break;
    case 8:
        dc.pen = Pen{5, 0, 0, {}};
        break;
    case 10:
    case 11:
    case 16:
        dc.font = Font{};
        dc.font.face = QStringLiteral("Courier New");
        break;
    case 12:
    case 13:
    case 14:
    case 17:
        dc.font = Font{};
        dc.font.face = QStringLiteral("Arial");
        break;
    case 15:
        // With an empty palette, Color turns palette-index colours into black.
        dc.palette.clear();
        break;
    case 18:
        dc.brush = Brush{0, 0xFFFFFF, 0, {}};
        break;
    case 19:
        dc.pen = Pen{0, 0, 0x000000, {}};
        break;
    default:
        break;
    }
}

QColor Canvas::Color(uint32_t c) const
{
    // PALETTEINDEX colours name an entry of the selected palette.
    if ((c >> 24) == 1) {
        const uint32_t i = c & 0xFFFF;
        if (i < uint32_t(dc.palette.size())) c = dc.palette[int(i)];
        else c = 0;
    }
    // Red is in the lowest byte, so 0x0000FF is pure red. The top byte is ignored here, and
    // palette entries are read in the same order.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QPen Canvas::MakePen() const
{
    const uint32_t style = dc.pen.style & 0xF;
    if (style == 5) return QPen(Qt::NoPen);
    QPen pen(Color(dc.pen.color));
    const bool geometric = (dc.pen.style & 0x10000) != 0;
    // Thin non-geometric pens are cosmetic, so their width stays one pixel under any transform.
    if (dc.pen.width <= 1 && !geometric) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
    } else {
        pen.setWidthF(std::max(dc.pen.width, 0.0));
    }
    // Cosmetic pens draw a 1-pixel line with flat ends; geometric ones take the stated ends and joins.
    if (geometric || dc.pen.width > 1) {
        switch (dc.pen.style & 0xF00) {
        case 0x100:
            pen.setCapStyle(Qt::SquareCap);
            break;
        case 0x200:
            pen.setCapStyle(Qt::FlatCap);
            break;
        default:
            pen.setCapStyle(Qt::RoundCap);
            break;
        }
        switch (dc.pen.style & 0xF000) {
        case 0x1000:
            pen.setJoinStyle(Qt::BevelJoin);
            break;
        case 0x2000:
            pen.setJoinStyle(Qt::MiterJoin);
            break;
        default:
            pen.setJoinStyle(Qt::RoundJoin);
            break;
        }
    } else {
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    }
    switch (style) {
    case 1:
        // Qt counts dash lengths in pen widths, so this is 18 pixels on and 6 off for a one-pixel
        // pen, and grows with wider ones.
        pen.setDashPattern({18, 6});
        break;
    case 2:
        pen.setDashPattern({3, 3});
        break;
    case 3:
        pen.setDashPattern({9, 6, 3, 6});
        break;
    case 4:
        pen.setDashPattern({9, 3, 3, 3, 3, 3});
        break;
    case 8:
        pen.setDashPattern({1, 1});
        break;
    case 7:
        if (!dc.pen.userDashes.isEmpty()) {
            QVector<qreal> d;
            const double w = std::max(pen.widthF(), 1.0);
            // Stated lengths are divided by the width to suit Qt's units: 12 and 8 with width 4
            // become 3 and 2. The floor of 0.1 keeps zero-length entries from vanishing.
            for (qreal v : dc.pen.userDashes) d.push_back(std::max<qreal>(v / w, 0.1));
            // Qt expects dash and gap in pairs, so an odd list has its last entry repeated.
            if (d.size() % 2) d.push_back(d.back());
            pen.setDashPattern(d);
        }
        break;
    default:
        break;
    }
    if (pen.style() == Qt::CustomDashLine && dc.bkMode == 2) {
        // Gaps of styled lines take the background colour in opaque mode; Qt leaves them.
    }
    return pen;
}

QBrush Canvas::MakeBrush(const Brush& b) const
{
    switch (b.style) {
    case 1:
        return QBrush(Qt::NoBrush);
    case 2: {
        Qt::BrushStyle s = Qt::SolidPattern;
        switch (b.hatch) {
        case 0:
            s = Qt::HorPattern;
            break;
        case 1:
            s = Qt::VerPattern;
            break;
        case 2:
            s = Qt::FDiagPattern;
            break;
        case 3:
            s = Qt::BDiagPattern;
            break;
        case 4:
            s = Qt::CrossPattern;
            break;
        case 5:
            s = Qt::DiagCrossPattern;
            break;
        default:
            break;
        }
        return QBrush(Color(b.color), s);
    }
    case 3:
    case 5:
    case 6:
        // A pattern brush whose image is null fills nothing, rather than falling back to a solid
        // colour.
        if (!b.pattern.isNull()) return QBrush(b.pattern);
        return QBrush(Qt::NoBrush);
    default:
        return QBrush(Color(b.color));
    }
}

void Canvas::ApplyRop2()
{
    // The binary raster operations that matter in practice; the rest draw as copy.
    switch (dc.rop2) {
    case 7:
        Mode(QPainter::RasterOp_SourceXorDestination);
        break;
    case 6:
        Mode(QPainter::RasterOp_NotDestination);
        break;
    case 9:
        Mode(QPainter::RasterOp_SourceAndDestination);
        break;
    case 15:
        Mode(QPainter::RasterOp_SourceOrDestination);
        break;
    default:
        // Set explicitly so that an earlier raster operation does not carry over to the next
        // drawing.
        Mode(QPainter::CompositionMode_SourceOver);
        break;
    }
}

// ---- Bitmaps and regions ----

namespace {

dib::RecordColors Colors(uint32_t usage, const QVector<uint32_t>& palette)
{
    // The span points into the palette's own storage, so the palette must stay alive and unchanged
    // while the result is in use.
    return {usage, std::span<const uint32_t>(palette.constData(), size_t(palette.size()))};
}

// Any status but Ok becomes a null image, which callers detect with isNull.
QImage ImageOf(const dib::Result& r) { return r.status == dib::Status::Ok ? r.image : QImage(); }

std::span<const uint8_t> Span(const uint8_t* p, size_t size)
{
    // A null pointer gives an empty span even if the stated size is not zero.
    return p ? std::span(p, size) : std::span<const uint8_t>();
}

} // namespace

QImage DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, uint32_t usage,
                 const QVector<uint32_t>& palette)
{
    return ImageOf(
        dib::DecodeRecordDib(Span(info, infoSize), Span(bits, bitsSize), Colors(usage, palette), kMaxDibPixels));
}

QImage DecodePackedDib(const uint8_t* data, size_t size, uint32_t usage, const QVector<uint32_t>& palette)
{
    return ImageOf(dib::DecodePackedRecordDib(Span(data, size), Colors(usage, palette), kMaxDibPixels));
}

QPainterPath RegionFromRgnData(const uint8_t* data, size_t size)
{
    QPainterPath p;
    if (!data || size < 32) return p;
    const uint32_t headerSize = U32(data);
    const uint32_t count = U32(data + 8);
    // This check also keeps the subtraction below from wrapping round.
    if (headerSize < 32 || headerSize > size) return p;
    const size_t available = (size - headerSize) / 16;
    // The stated count is capped by what the bytes can hold: 64 bytes with a 32-byte header yield
    // at most 2 rectangles of 16 bytes, whatever the count says.
    const size_t n = std::min<size_t>(count, available);
    QPainterPath rects;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = data + headerSize + i * 16;
        const int32_t l = I32(r), t = I32(r + 4), rr = I32(r + 8), b = I32(r + 12);
        if (rr <= l || b <= t) continue;
        // Width and height are taken in double, as the difference of two 32-bit edges can overflow
        // an int.
        rects.addRect(QRectF(l, t, double(rr) - l, double(b) - t));
    }
    rects.setFillRule(Qt::WindingFill);
    // Rectangles of a region never overlap, so winding fill gives their union.
    return rects;
}

} // namespace metafile_dc
