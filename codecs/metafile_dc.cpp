#include "codecs/metafile_dc.h"
#include "codecs/dib_reader.h"
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace metafile_dc {

namespace {

uint32_t U32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
int32_t I32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }

// Coordinates beyond this are treated as damage: Qt's stroker and filler slow
// down badly far outside the device.
constexpr double kFar = 1e7;

bool Reasonable(const QRectF& r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom()) && std::abs(r.left()) < kFar && std::abs(r.right()) < kFar &&
           std::abs(r.top()) < kFar && std::abs(r.bottom()) < kFar;
}

double Length(QPointF v) { return std::hypot(v.x(), v.y()); }

} // namespace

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
    if (mode != QPainter::CompositionMode_SourceOver) readsDestination_ = true;
    p_.setCompositionMode(mode);
}

bool Canvas::Spend(const QRectF& bounds, uint64_t extra)
{
    if (exhausted_) return false;
    const QRectF seen = bounds.normalized().intersected(deviceRect_);
    uint64_t cost = extra + (seen.isEmpty() ? 0 : uint64_t(seen.width() + 1) * uint64_t(seen.height() + 1));
    if (dc.hasClip) cost += uint64_t(dc.clip.rectCount());
    work_ += cost;
    if (work_ > kMaxPlayWork) exhausted_ = true;
    return !exhausted_;
}

// ---- Mapping ----

void Canvas::SetMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
    dc.mapMode = mode;
    if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) return;
    dc.winExt = QPointF(1, 1);
    dc.vpExt = QPointF(1, 1);
    double mmPerUnit = 0;
    switch (mode) {
    case MM_LOMETRIC: mmPerUnit = 0.1; break;
    case MM_HIMETRIC: mmPerUnit = 0.01; break;
    case MM_LOENGLISH: mmPerUnit = 0.254; break;
    case MM_HIENGLISH: mmPerUnit = 0.0254; break;
    case MM_TWIPS: mmPerUnit = 25.4 / 1440; break;
    default: return;
    }
    // Metric modes have y growing upwards.
    dc.winExt = QPointF(1, 1);
    dc.vpExt = QPointF(mmPerUnit * pixelsPerMm_.x(), -mmPerUnit * pixelsPerMm_.y());
}

void Canvas::SetWindowExt(QPointF e)
{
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
        const double s = std::min(std::abs(sx), std::abs(sy));
        sx = sx < 0 ? -s : s;
        sy = sy < 0 ? -s : s;
    }
    if (dc.mapMode == MM_TEXT) sx = sy = 1;
    return QTransform(sx, 0, 0, sy, dc.vpOrg.x() - dc.winOrg.x() * sx, dc.vpOrg.y() - dc.winOrg.y() * sy);
}

// ---- States ----

void Canvas::Save()
{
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
        int64_t back = -int64_t(which);
        // Saves dropped at the nesting limit are popped first.
        const int64_t lost = std::min<int64_t>(back, lostSaves_);
        lostSaves_ -= lost;
        back -= lost;
        if (back == 0) return;
        keep = int64_t(saved_.size()) - back;
    } else {
        keep = int64_t(which) - 1;
    }
    if (keep < 0 || keep >= int64_t(saved_.size())) return;
    dc = saved_[size_t(keep)];
    saved_.resize(size_t(keep));
    ApplyClip();
}

// ---- Objects ----

void Canvas::Select(const Object& o)
{
    switch (o.kind) {
    case Object::PenObj: dc.pen = o.pen; break;
    case Object::BrushObj: dc.brush = o.brush; break;
    case Object::FontObj: dc.font = o.font; break;
    case Object::PaletteObj: dc.palette = o.palette; break;
    case Object::RegionObj: {
        const QPainterPath device = (dc.world * Page()).map(o.region);
        SelectClipRegion(&device, 5);
        break;
    }
    case Object::None: break;
    }
}

void Canvas::SelectStock(uint32_t index)
{
    switch (index) {
    case 0: dc.brush = Brush{0, 0xFFFFFF, 0, {}}; break;
    case 1: dc.brush = Brush{0, 0xC0C0C0, 0, {}}; break;
    case 2: dc.brush = Brush{0, 0x808080, 0, {}}; break;
    case 3: dc.brush = Brush{0, 0x404040, 0, {}}; break;
    case 4: dc.brush = Brush{0, 0x000000, 0, {}}; break;
    case 5: dc.brush = Brush{1, 0, 0, {}}; break;
    case 6: dc.pen = Pen{0, 0, 0xFFFFFF, {}}; break;
    case 7: dc.pen = Pen{0, 0, 0x000000, {}}; break;
    case 8: dc.pen = Pen{5, 0, 0, {}}; break;
    case 10: case 11: case 16: dc.font = Font{}; dc.font.face = QStringLiteral("Courier New"); break;
    case 12: case 13: case 14: case 17: dc.font = Font{}; dc.font.face = QStringLiteral("Arial"); break;
    case 15: dc.palette.clear(); break;
    case 18: dc.brush = Brush{0, 0xFFFFFF, 0, {}}; break;
    case 19: dc.pen = Pen{0, 0, 0x000000, {}}; break;
    default: break;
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
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QPen Canvas::MakePen() const
{
    const uint32_t style = dc.pen.style & 0xF;
    if (style == 5) return QPen(Qt::NoPen);
    QPen pen(Color(dc.pen.color));
    const bool geometric = (dc.pen.style & 0x10000) != 0;
    if (dc.pen.width <= 1 && !geometric) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
    } else {
        pen.setWidthF(std::max(dc.pen.width, 0.0));
    }
    // Cosmetic pens draw a 1-pixel line with flat ends; geometric ones take the stated ends and joins.
    if (geometric || dc.pen.width > 1) {
        switch (dc.pen.style & 0xF00) {
        case 0x100: pen.setCapStyle(Qt::SquareCap); break;
        case 0x200: pen.setCapStyle(Qt::FlatCap); break;
        default: pen.setCapStyle(Qt::RoundCap); break;
        }
        switch (dc.pen.style & 0xF000) {
        case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
        case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
        default: pen.setJoinStyle(Qt::RoundJoin); break;
        }
    } else {
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    }
    switch (style) {
    case 1: pen.setDashPattern({18, 6}); break;
    case 2: pen.setDashPattern({3, 3}); break;
    case 3: pen.setDashPattern({9, 6, 3, 6}); break;
    case 4: pen.setDashPattern({9, 3, 3, 3, 3, 3}); break;
    case 8: pen.setDashPattern({1, 1}); break;
    case 7:
        if (!dc.pen.userDashes.isEmpty()) {
            QVector<qreal> d;
            const double w = std::max(pen.widthF(), 1.0);
            for (qreal v : dc.pen.userDashes) d.push_back(std::max<qreal>(v / w, 0.1));
            if (d.size() % 2) d.push_back(d.back());
            pen.setDashPattern(d);
        }
        break;
    default: break;
    }
    if (pen.style() == Qt::CustomDashLine && dc.bkMode == 2) {
        // Gaps of styled lines take the background colour in opaque mode; Qt leaves them.
    }
    return pen;
}

QBrush Canvas::MakeBrush(const Brush& b) const
{
    switch (b.style) {
    case 1: return QBrush(Qt::NoBrush);
    case 2: {
        Qt::BrushStyle s = Qt::SolidPattern;
        switch (b.hatch) {
        case 0: s = Qt::HorPattern; break;
        case 1: s = Qt::VerPattern; break;
        case 2: s = Qt::FDiagPattern; break;
        case 3: s = Qt::BDiagPattern; break;
        case 4: s = Qt::CrossPattern; break;
        case 5: s = Qt::DiagCrossPattern; break;
        default: break;
        }
        return QBrush(Color(b.color), s);
    }
    case 3: case 5: case 6:
        if (!b.pattern.isNull()) return QBrush(b.pattern);
        return QBrush(Qt::NoBrush);
    default: return QBrush(Color(b.color));
    }
}

void Canvas::ApplyRop2()
{
    // The binary raster operations that matter in practice; the rest draw as copy.
    switch (dc.rop2) {
    case 7: Mode(QPainter::RasterOp_SourceXorDestination); break;
    case 6: Mode(QPainter::RasterOp_NotDestination); break;
    case 9: Mode(QPainter::RasterOp_SourceAndDestination); break;
    case 15: Mode(QPainter::RasterOp_SourceOrDestination); break;
    default: Mode(QPainter::CompositionMode_SourceOver); break;
    }
}

// ---- Drawing ----

void Canvas::AddToPath(const QPainterPath& logical, bool connect)
{
    if (connect && !path.isEmpty()) path.connectPath(logical);
    else path.addPath(logical);
}

void Canvas::Draw(const QPainterPath& logical, bool fill, bool stroke)
{
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!Reasonable(bounds) || !Spend(bounds, uint64_t(logical.elementCount()))) return;
    // Smooth edges cost in proportion to edges times the rows they cross, and
    // far more for outlines that cross themselves; beyond a share of the play's
    // work a shape is drawn with hard edges, as Windows draws every one.
    const uint64_t smoothing = SmoothingCost(logical, t);
    const bool smooth = smoothing <= kMaxSmoothShape && smoothWork_ + smoothing <= kMaxSmoothWork;
    if (smooth) smoothWork_ += smoothing;
    p_.setRenderHint(QPainter::Antialiasing, smooth);
    p_.setTransform(t);
    ApplyRop2();
    if (fill && dc.brush.style != 1) {
        QPainterPath filled = logical;
        filled.setFillRule(FillRule());
        if (dc.brush.style == 2 && dc.bkMode == 2) p_.fillPath(filled, Color(dc.bkColor));
        p_.fillPath(filled, MakeBrush(dc.brush));
    }
    if (stroke) {
        QPen pen = MakePen();
        if (pen.style() != Qt::NoPen) {
            // Very long dashed lines cost Qt one segment per dash: draw them solid.
            if (pen.style() == Qt::CustomDashLine && bounds.width() + bounds.height() > 200000) pen.setStyle(Qt::SolidLine);
            p_.strokePath(logical, pen);
        }
    }
    Mode(QPainter::CompositionMode_SourceOver);
    p_.setRenderHint(QPainter::Antialiasing, true);
}

uint64_t Canvas::SmoothingCost(const QPainterPath& logical, const QTransform& t) const
{
    const int n = logical.elementCount();
    double rows = 0;
    double lastY = 0;
    for (int i = 0; i < n; ++i) {
        const double y = t.map(QPointF(logical.elementAt(i))).y();
        if (i > 0) rows += std::min(std::abs(y - lastY), deviceRect_.height() + 1);
        lastY = y;
    }
    return uint64_t(std::min(rows * n, 1e18));
}

void Canvas::LineTo(QPointF p)
{
    QPainterPath l(dc.current);
    l.lineTo(p);
    if (inPath) {
        if (path.isEmpty()) path.moveTo(dc.current);
        path.lineTo(p);
    } else {
        Draw(l, false, true);
    }
    dc.current = p;
}

void Canvas::Polyline(const QVector<QPointF>& pts, bool fromCurrent)
{
    if (pts.isEmpty()) return;
    QPainterPath l(fromCurrent ? dc.current : pts[0]);
    for (int i = fromCurrent ? 0 : 1; i < pts.size(); ++i) l.lineTo(pts[i]);
    if (fromCurrent) dc.current = pts.back();
    if (inPath) {
        if (fromCurrent) {
            if (path.isEmpty()) path.moveTo(l.elementAt(0));
            for (const QPointF& q : pts) path.lineTo(q);
        } else {
            AddToPath(l, false);
        }
        return;
    }
    Draw(l, false, true);
}

void Canvas::PolyBezier(const QVector<QPointF>& pts, bool fromCurrent)
{
    int i = 0;
    QPainterPath l;
    if (fromCurrent) l.moveTo(dc.current);
    else if (!pts.isEmpty()) l.moveTo(pts[i++]);
    else return;
    for (; i + 2 < pts.size(); i += 3) l.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    if (fromCurrent) dc.current = l.currentPosition();
    if (inPath) {
        if (fromCurrent && path.isEmpty()) path.moveTo(l.elementAt(0));
        if (fromCurrent) path.connectPath(l);
        else path.addPath(l);
        return;
    }
    Draw(l, false, true);
}

void Canvas::Polygon(const QVector<QPointF>& pts)
{
    if (pts.size() < 2) return;
    QPainterPath s;
    s.addPolygon(QPolygonF(pts));
    s.closeSubpath();
    if (inPath) { path.addPath(s); return; }
    Draw(s, true, true);
}

void Canvas::PolyPolygon(const QVector<QVector<QPointF>>& polys)
{
    QPainterPath s;
    for (const auto& poly : polys) {
        if (poly.size() < 2) continue;
        s.addPolygon(QPolygonF(poly));
        s.closeSubpath();
    }
    if (inPath) { path.addPath(s); return; }
    Draw(s, true, true);
}

void Canvas::PolyPolyline(const QVector<QVector<QPointF>>& polys)
{
    QPainterPath s;
    for (const auto& poly : polys) {
        if (poly.isEmpty()) continue;
        s.moveTo(poly[0]);
        for (int i = 1; i < poly.size(); ++i) s.lineTo(poly[i]);
    }
    if (inPath) { path.addPath(s); return; }
    Draw(s, false, true);
}

void Canvas::Rectangle(QRectF r)
{
    QPainterPath s;
    s.addRect(r.normalized());
    if (inPath) { path.addPath(s); return; }
    Draw(s, true, true);
}

void Canvas::RoundRect(QRectF r, QSizeF corner)
{
    QPainterPath s;
    s.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    if (inPath) { path.addPath(s); return; }
    Draw(s, true, true);
}

void Canvas::Ellipse(QRectF r)
{
    QPainterPath s;
    s.addEllipse(r.normalized());
    if (inPath) { path.addPath(s); return; }
    Draw(s, true, true);
}

void Canvas::ArcShape(ArcKind kind, QRectF box, QPointF start, QPointF end)
{
    box = box.normalized();
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    // Angles as Qt counts them: counter-clockwise with y growing downwards.
    const double a0 = qRadiansToDegrees(std::atan2(-(start.y() - c.y()) / ry, (start.x() - c.x()) / rx));
    const double a1 = qRadiansToDegrees(std::atan2(-(end.y() - c.y()) / ry, (end.x() - c.x()) / rx));
    double sweep = a1 - a0;
    // The direction is that seen on the device.
    const QTransform t = Full();
    const bool flipped = t.determinant() < 0;
    const bool ccw = (dc.arcDirection != 2) != flipped;
    if (ccw) { if (sweep <= 0) sweep += 360; }
    else { if (sweep >= 0) sweep -= 360; }
    QPainterPath s;
    if (kind == Pie) s.moveTo(c);
    else s.arcMoveTo(box, a0);
    if (kind == ArcTo) {
        QPainterPath l(dc.current);
        QPointF first = s.currentPosition();
        l.lineTo(first);
        l.arcTo(box, a0, sweep);
        s = l;
    } else {
        s.arcTo(box, a0, sweep);
    }
    if (kind == Pie || kind == Chord) s.closeSubpath();
    if (kind == ArcTo) dc.current = s.currentPosition();
    if (inPath) { AddToPath(s, kind == ArcTo); return; }
    Draw(s, kind == Pie || kind == Chord, true);
}

void Canvas::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg)
{
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath s(dc.current);
    QPainterPath a;
    a.arcMoveTo(box, startDeg);
    s.lineTo(a.currentPosition());
    s.arcTo(box, startDeg, std::clamp(sweepDeg, -3600.0, 3600.0));
    dc.current = s.currentPosition();
    if (inPath) { AddToPath(s, true); return; }
    Draw(s, false, true);
}

void Canvas::SetPixel(QPointF p, uint32_t color)
{
    const QPointF d = Full().map(p);
    if (!Reasonable(QRectF(d, d)) || !Spend(QRectF(d, d))) return;
    p_.resetTransform();
    p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), Color(color));
}

void Canvas::FillShape(const QPainterPath& logical, const Brush& brush)
{
    const Brush keep = dc.brush;
    const Pen keepPen = dc.pen;
    dc.brush = brush;
    Draw(logical, true, false);
    dc.brush = keep;
    dc.pen = keepPen;
}

void Canvas::FrameRegion(const QPainterPath& logical, const Brush& brush, QSizeF logicalSize)
{
    const QTransform t = Full();
    if (!Reasonable(t.mapRect(logical.controlPointRect()))) return;
    // The frame lies inside the region, logicalSize wide on each side.
    QPainterPath inner;
    for (const QPolygonF& poly : logical.toFillPolygons()) {
        const QRectF r = poly.boundingRect().adjusted(std::abs(logicalSize.width()), std::abs(logicalSize.height()),
                                                      -std::abs(logicalSize.width()), -std::abs(logicalSize.height()));
        if (r.isValid()) inner.addRect(r);
    }
    FillShape(logical.subtracted(inner), brush);
}

void Canvas::InvertRegion(const QPainterPath& logical)
{
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!Reasonable(bounds) || !Spend(bounds, uint64_t(logical.elementCount()))) return;
    p_.setTransform(t);
    Mode(QPainter::RasterOp_NotDestination);
    p_.fillPath(logical, Qt::black);
    Mode(QPainter::CompositionMode_SourceOver);
}

// ---- Text ----

void Canvas::Text(QPointF ref, const QString& text, const QVector<double>& dx, uint32_t options, const QRectF* rect)
{
    const QTransform t = Full();
    const QPointF origin = t.map(QPointF(0, 0));
    const QPointF ux = t.map(QPointF(1, 0)) - origin;
    const QPointF uy = t.map(QPointF(0, 1)) - origin;
    const double sx = Length(ux), sy = Length(uy);
    if (sx <= 0 || sy <= 0 || !std::isfinite(sx) || !std::isfinite(sy)) return;

    const bool updateCp = (dc.textAlign & 1) != 0;
    if (updateCp) ref = dc.current;

    // ETO_OPAQUE fills the rectangle with the background colour, ETO_CLIPPED clips to it.
    if (rect && (options & 2)) {
        QPainterPath r;
        r.addRect(rect->normalized());
        Brush bk{0, dc.bkColor, 0, {}};
        FillShape(r, bk);
    }
    if (text.isEmpty()) return;

    QFont font(dc.font.face.isEmpty() ? QStringLiteral("Arial") : dc.font.face);
    font.setWeight(QFont::Weight(std::clamp(dc.font.weight == 0 ? 400 : dc.font.weight, 1, 1000)));
    font.setItalic(dc.font.italic);
    font.setUnderline(dc.font.underline);
    font.setStrikeOut(dc.font.strikeOut);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Negative heights give the character height, positive ones the cell height.
    double emLogical = std::abs(double(dc.font.height));
    if (emLogical == 0) emLogical = 12 / std::max(sy, 1e-9);
    double em = emLogical * sy;
    if (dc.font.height > 0) {
        QFont probe = font;
        probe.setPixelSize(100);
        const QFontMetricsF m(probe);
        if (m.height() > 0) em = em * 100 / m.height();
    }
    if (!(em >= 1) || em > 20000) return;
    font.setPixelSize(std::max(1, int(std::lround(em))));
    const QFontMetricsF fm(font);

    // Character positions along the baseline, in device pixels.
    QVector<double> advances;
    advances.reserve(text.size());
    const double extra = dc.charExtra * sx;
    for (int i = 0; i < text.size(); ++i) {
        if (i < dx.size()) advances.push_back(dx[i] * sx);
        else advances.push_back(fm.horizontalAdvance(text.at(i)) + extra);
    }
    double width = 0;
    for (double a : advances) width += a;

    const double angle = qRadiansToDegrees(std::atan2(ux.y(), ux.x())) - dc.font.escapement / 10.0;
    const QPointF at = t.map(ref);
    if (!Reasonable(QRectF(at, at))) return;
    if (!Spend(QRectF(at.x() - std::abs(width), at.y() - em, 2 * std::abs(width), 2 * em), uint64_t(text.size()))) return;

    double x0 = 0;
    switch (dc.textAlign & 6) {
    case 2: x0 = -width; break;
    case 6: x0 = -width / 2; break;
    default: break;
    }
    double baseline = fm.ascent();
    switch (dc.textAlign & 24) {
    case 8: baseline = -fm.descent(); break;
    case 24: baseline = 0; break;
    default: break;
    }

    p_.save();
    if (rect && (options & 4)) {
        QPainterPath clip;
        clip.addRect(rect->normalized());
        p_.setTransform(t);
        p_.setClipPath(clip, Qt::IntersectClip);
    }
    QTransform tt;
    tt.translate(at.x(), at.y());
    tt.rotate(angle);
    // The y axis may be mirrored by the mapping; text stays upright on the device.
    p_.setTransform(tt);
    if (dc.bkMode == 2) p_.fillRect(QRectF(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), Color(dc.bkColor));
    p_.setFont(font);
    p_.setPen(Color(dc.textColor));
    if (dx.isEmpty() && extra == 0) {
        p_.drawText(QPointF(x0, baseline), text);
    } else {
        double x = x0;
        for (int i = 0; i < text.size(); ++i) {
            // Surrogate pairs go out as one character.
            if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
                p_.drawText(QPointF(x, baseline), text.mid(i, 2));
                x += advances[i] + advances[i + 1];
                ++i;
                continue;
            }
            p_.drawText(QPointF(x, baseline), QString(text.at(i)));
            x += advances[i];
        }
    }
    p_.restore();
    if (updateCp) {
        // Moves the current position along the text, back in logical units.
        bool invertible = false;
        const QTransform inv = t.inverted(&invertible);
        if (invertible) {
            const double dir = (dc.textAlign & 6) == 2 ? -1 : 1;
            dc.current = inv.map(at + QPointF(std::cos(qDegreesToRadians(angle)), std::sin(qDegreesToRadians(angle))) * width * dir);
        }
    }
}

// ---- Images ----

void Canvas::DrawImage(QRectF dest, const QImage& image, QRectF source, uint32_t rop)
{
    if (image.isNull()) { PatBlt(dest, rop); return; }
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(dest.normalized());
    if (!Reasonable(bounds) || !Spend(bounds, uint64_t(image.width()) * uint64_t(image.height()))) return;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break;  // SRCAND
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;   // SRCPAINT
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break;  // SRCINVERT
    case 0x00330008: mode = QPainter::RasterOp_NotSource; break;             // NOTSRCCOPY
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; break;  // SRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; break;   // MERGEPAINT
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; break; // NOTSRCERASE
    case 0x00AA0029: return;                                                  // destination kept
    case 0x00000042: case 0x00FF0062: case 0x00F00021: case 0x005A0049: case 0x00550009:
        PatBlt(dest, rop);
        return;
    default: break;
    }
    p_.setTransform(t);
    Mode(mode);
    // Mirrored destinations (negative extents) flip the image.
    p_.drawImage(dest, image, source);
    Mode(QPainter::CompositionMode_SourceOver);
}

void Canvas::PatBlt(QRectF dest, uint32_t rop)
{
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(dest.normalized());
    if (!Reasonable(bounds) || !Spend(bounds)) return;
    p_.setTransform(t);
    const QRectF r = dest.normalized();
    switch (rop) {
    case 0x00000042: p_.fillRect(r, Qt::black); break;                     // BLACKNESS
    case 0x00FF0062: p_.fillRect(r, Qt::white); break;                     // WHITENESS
    case 0x00550009:                                                        // DSTINVERT
        Mode(QPainter::RasterOp_NotDestination);
        p_.fillRect(r, Qt::black);
        break;
    case 0x005A0049:                                                        // PATINVERT
        Mode(QPainter::RasterOp_SourceXorDestination);
        p_.fillRect(r, MakeBrush(dc.brush));
        break;
    case 0x00AA0029: break;
    default:                                                                // PATCOPY and the rest
        if (dc.brush.style != 1) p_.fillRect(r, MakeBrush(dc.brush));
        break;
    }
    Mode(QPainter::CompositionMode_SourceOver);
}

void Canvas::Gradient(const QPainterPath& logical, const QBrush& brush)
{
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!Reasonable(bounds) || !Spend(bounds, uint64_t(logical.elementCount()))) return;
    p_.setTransform(t);
    p_.fillPath(logical, brush);
}

// ---- Paths ----

void Canvas::FillPath()
{
    inPath = false;
    QPainterPath s = path;
    path = QPainterPath();
    s.closeSubpath();
    Draw(s, true, false);
}

void Canvas::StrokePath()
{
    inPath = false;
    QPainterPath s = path;
    path = QPainterPath();
    Draw(s, false, true);
}

void Canvas::StrokeAndFillPath()
{
    inPath = false;
    QPainterPath s = path;
    path = QPainterPath();
    s.closeSubpath();
    Draw(s, true, true);
}

void Canvas::SelectClipPath(int mode)
{
    inPath = false;
    QPainterPath s = path;
    path = QPainterPath();
    s.setFillRule(FillRule());
    const QPainterPath target = Full().map(s);
    if (!Reasonable(target.controlPointRect())) return;
    Combine(target, mode);
}

// ---- Clipping ----

void Canvas::Combine(const QPainterPath& target, int mode)
{
    // A clip is a set of device pixels, as Windows keeps it: combining regions of
    // rectangles is cheap where combining outlines grows costlier with each step.
    if (target.elementCount() > kMaxClipElements) {
        exhausted_ = true;
        return;
    }
    const QRegion shape(target.toFillPolygon().toPolygon(), target.fillRule());
    const QRegion current = dc.hasClip ? dc.clip : QRegion(int(-kFar), int(-kFar), int(2 * kFar), int(2 * kFar));
    // RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5.
    switch (mode) {
    case 1: dc.clip = current.intersected(shape); break;
    case 2: dc.clip = current.united(shape); break;
    case 3: dc.clip = current.xored(shape); break;
    case 4: dc.clip = current.subtracted(shape); break;
    case 5: dc.clip = shape; break;
    default: return;
    }
    dc.hasClip = true;
    // Combining costs in proportion to both regions.
    clipWork_ += uint64_t(current.rectCount()) + uint64_t(shape.rectCount());
    if (dc.clip.rectCount() > kMaxClipRects || clipWork_ > kMaxClipWork) {
        exhausted_ = true;
        return;
    }
    ApplyClip();
}

void Canvas::ApplyClip()
{
    p_.resetTransform();
    if (dc.hasClip) p_.setClipRegion(dc.clip, Qt::ReplaceClip);
    else p_.setClipping(false);
}

void Canvas::IntersectClipRect(QRectF r)
{
    QPainterPath s;
    s.addRect(r.normalized());
    const QPainterPath target = Full().map(s);
    if (!Reasonable(target.controlPointRect())) return;
    Combine(target, 1);
}

void Canvas::ExcludeClipRect(QRectF r)
{
    QPainterPath s;
    s.addRect(r.normalized());
    const QPainterPath target = Full().map(s);
    if (!Reasonable(target.controlPointRect())) return;
    Combine(target, 4);
}

void Canvas::SelectClipRegion(const QPainterPath* device, int mode)
{
    if (!device) {
        if (mode == 5) {
            dc.hasClip = false;
            dc.clip = QRegion();
            ApplyClip();
        }
        return;
    }
    const QPainterPath target = deviceToTarget_.map(*device);
    if (!Reasonable(target.controlPointRect())) return;
    Combine(target, mode);
}

void Canvas::OffsetClip(QPointF logicalOffset)
{
    if (!dc.hasClip) return;
    const QTransform t = Full();
    const QPointF d = t.map(logicalOffset) - t.map(QPointF(0, 0));
    if (!Reasonable(QRectF(d, d))) return;
    dc.clip.translate(d.toPoint());
    ApplyClip();
}

// ---- Bitmaps and regions ----

namespace {

dib::RecordColors Colors(uint32_t usage, const QVector<uint32_t>& palette)
{
    return {usage, std::span<const uint32_t>(palette.constData(), size_t(palette.size()))};
}

QImage ImageOf(const dib::Result& r) { return r.status == dib::Status::Ok ? r.image : QImage(); }

std::span<const uint8_t> Span(const uint8_t* p, size_t size) { return p ? std::span(p, size) : std::span<const uint8_t>(); }

} // namespace

QImage DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                 uint32_t usage, const QVector<uint32_t>& palette)
{
    return ImageOf(dib::DecodeRecordDib(Span(info, infoSize), Span(bits, bitsSize), Colors(usage, palette), kMaxDibPixels));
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
    if (headerSize < 32 || headerSize > size) return p;
    const size_t available = (size - headerSize) / 16;
    const size_t n = std::min<size_t>(count, available);
    QPainterPath rects;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = data + headerSize + i * 16;
        const int32_t l = I32(r), t = I32(r + 4), rr = I32(r + 8), b = I32(r + 12);
        if (rr <= l || b <= t) continue;
        rects.addRect(QRectF(l, t, double(rr) - l, double(b) - t));
    }
    rects.setFillRule(Qt::WindingFill);
    // Rectangles of a region never overlap, so winding fill gives their union.
    return rects;
}

} // namespace metafile_dc
