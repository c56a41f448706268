// The drawing context's shapes, images and paths: each drawing pays for its
// work first and is dropped when it lies far outside the device.
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace metafile_dc {

// ---- Drawing ----

void Canvas::AddToPath(const QPainterPath& logical, bool connect)
{
    // Connecting draws a line from the path's end to the new outline's start and keeps one figure
    // going; adding starts a separate figure. An empty path has no end to join from, so the
    // outline goes in with its own starting point.
    if (connect && !path.isEmpty()) path.connectPath(logical);
    else path.addPath(logical);
}

// Everything that can refuse the drawing runs before the painter is touched, so an early return
// leaves no painter state to put back.
void Canvas::Draw(const QPainterPath& logical, bool fill, bool stroke)
{
    const QTransform t = Full();
    // The control points enclose every curve, so this rectangle may be larger than the shape but
    // never smaller.
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!Reasonable(bounds)) return;
    const bool filled = fill && dc.brush.style != 1;
    QPen pen = stroke ? MakePen() : QPen(Qt::NoPen);
    double penWidth = 0;
    if (pen.style() != Qt::NoPen) {
        // The longer image of the two unit vectors sets the width, so uneven scaling is charged at
        // its worst: a pen 4 wide under a scale of 2 across and 3 down counts as 12 pixels.
        // Cosmetic pens do not scale and count as 1.
        const double scale = std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
        penWidth = pen.isCosmetic() ? 1 : std::max(pen.widthF() * scale, 1.0);
    }
    const Cost cost = DrawingCost(logical, t, filled, penWidth, pen.isCosmetic());
    // A shape whose smooth edges would cost out of all proportion (outlines
    // crossing themselves hundreds of times) is drawn with hard edges.
    const uint64_t smoothing = cost.smoothing * kSmoothWork;
    // Both limits must hold: one on this shape's raw units, one on the play's running total in
    // pixels. A shape at the limit of 2^21 units costs 2^28 pixels, so four of them use up the
    // 2^30 share and a fifth gets hard edges.
    const bool smooth = (cost.smoothing <= kMaxSmoothShape && smoothWork_ + smoothing <= kMaxSmoothPlay) ||
                        metafile_player::LimitsLifted();
    if (smooth) smoothWork_ += smoothing;
    // Hatches and patterns are drawn a pixel at a time.
    const uint64_t pattern = filled && dc.brush.style != 0 ? Area(bounds) * kImageWork : 0;
    if (!Spend(cost.work + pattern + (smooth ? smoothing : 0))) return;
    p_.setRenderHint(QPainter::Antialiasing, smooth);
    p_.setTransform(t);
    ApplyRop2();
    if (filled) {
        // The fill rule belongs to the path, so it is set on a copy; the stroke below uses the
        // untouched outline.
        QPainterPath shape = logical;
        shape.setFillRule(FillRule());
        // A hatch paints only its lines, so in opaque mode the background colour has to go down
        // first to show between them.
        if (dc.brush.style == 2 && dc.bkMode == 2) p_.fillPath(shape, Color(dc.bkColor));
        p_.fillPath(shape, MakeBrush(dc.brush));
    }
    if (pen.style() != Qt::NoPen) {
        // Very long dashed lines cost Qt one segment per dash: draw them solid.
        if (pen.style() == Qt::CustomDashLine && bounds.width() + bounds.height() > 200000 &&
            !metafile_player::LimitsLifted())
            pen.setStyle(Qt::SolidLine);
        p_.strokePath(logical, pen);
    }
    // SetPixel and Gradient paint without choosing a mode, so the raster operation must not
    // outlast this drawing.
    Mode(QPainter::CompositionMode_SourceOver);
    p_.setRenderHint(QPainter::Antialiasing, true);
}

void Canvas::LineTo(QPointF p)
{
    QPainterPath l(dc.current);
    l.lineTo(p);
    if (inPath) {
        // Without this a line drawn right after BeginPath would start at the origin, where an
        // empty QPainterPath begins, instead of at the current position.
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
    // From the current position even the first point is a line's end; otherwise it is the start
    // and the lines begin with the second.
    for (int i = fromCurrent ? 0 : 1; i < pts.size(); ++i) l.lineTo(pts[i]);
    if (fromCurrent) dc.current = pts.back();
    if (inPath) {
        if (fromCurrent) {
            // The current position has already moved to the last point, so the old one is read
            // back from the outline's first element.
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
    // Each curve takes three points and an incomplete group at the end is dropped: 8 points not
    // starting from the current position give a start, two curves and one point unused.
    for (; i + 2 < pts.size(); i += 3) l.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    if (fromCurrent) dc.current = l.currentPosition();
    if (inPath) {
        // Gives connectPath a figure to continue when the path has just begun.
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
    if (inPath) {
        path.addPath(s);
        return;
    }
    Draw(s, true, true);
}

void Canvas::PolyPolygon(const QVector<QVector<QPointF>>& polys)
{
    // All polygons share one outline, so the fill rule works across them: with the alternate rule,
    // one lying inside another becomes a hole.
    QPainterPath s;
    for (const auto& poly : polys) {
        if (poly.size() < 2) continue;
        s.addPolygon(QPolygonF(poly));
        s.closeSubpath();
    }
    if (inPath) {
        path.addPath(s);
        return;
    }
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
    if (inPath) {
        path.addPath(s);
        return;
    }
    Draw(s, false, true);
}

void Canvas::Rectangle(QRectF r)
{
    QPainterPath s;
    s.addRect(r.normalized());
    if (inPath) {
        path.addPath(s);
        return;
    }
    Draw(s, true, true);
}

void Canvas::RoundRect(QRectF r, QSizeF corner)
{
    QPainterPath s;
    // The corner is given as the full size of its ellipse while Qt takes radii: 20 by 10 becomes
    // 10 and 5.
    s.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    if (inPath) {
        path.addPath(s);
        return;
    }
    Draw(s, true, true);
}

void Canvas::Ellipse(QRectF r)
{
    QPainterPath s;
    s.addEllipse(r.normalized());
    if (inPath) {
        path.addPath(s);
        return;
    }
    Draw(s, true, true);
}

void Canvas::ArcShape(ArcKind kind, QRectF box, QPointF start, QPointF end)
{
    box = box.normalized();
    // The radii divide below, so a flat box has to stop here.
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    // Angles as Qt counts them: counter-clockwise with y growing downwards.
    const double a0 = qRadiansToDegrees(std::atan2(-(start.y() - c.y()) / ry, (start.x() - c.x()) / rx));
    const double a1 = qRadiansToDegrees(std::atan2(-(end.y() - c.y()) / ry, (end.x() - c.x()) / rx));
    // Dividing by the radii turns the ellipse into a unit circle, so the two points need not lie
    // on it; only their direction counts. In a box 200 by 100, a start at the middle of the right
    // side is 0 degrees and an end at the middle of the top is 90. The sweep is then 90, or -270
    // the other way round. Equal angles give a whole turn.
    double sweep = a1 - a0;
    // The direction is that seen on the device.
    const QTransform t = Full();
    const bool flipped = t.determinant() < 0;
    // A mapping with a negative determinant mirrors the picture, so the sweep is reversed in
    // logical units to keep the requested direction on the device.
    const bool ccw = (dc.arcDirection != 2) != flipped;
    if (ccw) {
        if (sweep <= 0) sweep += 360;
    } else {
        if (sweep >= 0) sweep -= 360;
    }
    QPainterPath s;
    // Starting a pie at the centre makes arcTo add the first radius, and closing the figure adds
    // the second.
    if (kind == Pie) s.moveTo(c);
    else s.arcMoveTo(box, a0);
    if (kind == ArcTo) {
        // ArcTo first draws a line from the current position to the arc's start, and is the only
        // kind that moves the current position, to the arc's end.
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
    if (inPath) {
        AddToPath(s, kind == ArcTo);
        return;
    }
    Draw(s, kind == Pie || kind == Chord, true);
}

void Canvas::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg)
{
    // The clamp below would let a NaN through; it only cuts finite sweeps to ten turns either way.
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath s(dc.current);
    // A scratch path that serves only to find the point where the arc starts.
    QPainterPath a;
    a.arcMoveTo(box, startDeg);
    s.lineTo(a.currentPosition());
    s.arcTo(box, startDeg, std::clamp(sweepDeg, -3600.0, 3600.0));
    dc.current = s.currentPosition();
    if (inPath) {
        AddToPath(s, true);
        return;
    }
    Draw(s, false, true);
}

void Canvas::SetPixel(QPointF p, uint32_t color)
{
    const QPointF d = Full().map(p);
    if (!Reasonable(QRectF(d, d)) || !Spend(1)) return;
    // The point is already mapped, so the rectangle is given in target pixels and covers exactly
    // one whatever the scale: (10.7, 3.2) fills the pixel at (10, 3).
    p_.resetTransform();
    p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), Color(color));
}

void Canvas::FillShape(const QPainterPath& logical, const Brush& brush)
{
    // Draw takes its brush from the state, so the given one is swapped in for the call and the
    // selected one put back.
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
    // Draw checks this again, but testing here spares the polygon work below for a region far off
    // the device.
    if (!Reasonable(t.mapRect(logical.controlPointRect()))) return;
    // The frame lies inside the region, logicalSize wide on each side.
    QPainterPath inner;
    for (const QPolygonF& poly : logical.toFillPolygons()) {
        // Each polygon counts as its bounding rectangle: 100 by 40 with a frame of 5 by 3 leaves a
        // hole of 90 by 34. When the frame is wider than half the rectangle nothing is left to cut
        // out, and the polygon is filled whole.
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
    if (!Reasonable(bounds) || !Spend(DrawingCost(logical, t, true, 0, false).work)) return;
    p_.setTransform(t);
    Mode(QPainter::RasterOp_NotDestination);
    // The operation uses only what is already there, so the colour has no effect; the fill just
    // picks the pixels.
    p_.fillPath(logical, Qt::black);
    Mode(QPainter::CompositionMode_SourceOver);
}

// ---- Images ----

void Canvas::DrawImage(QRectF dest, const QImage& image, QRectF source, uint32_t rop)
{
    if (image.isNull()) {
        PatBlt(dest, rop);
        return;
    }
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(dest.normalized());
    // Both ends of the copy are paid for: a 100 by 50 image stretched over 200 by 100 device
    // pixels costs 20000 * 8 + 5000 = 165000.
    if (!Reasonable(bounds) || !Spend(Area(bounds) * kImageWork + uint64_t(image.width()) * uint64_t(image.height())))
        return;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case 0x008800C6:
        mode = QPainter::RasterOp_SourceAndDestination;
        break; // SRCAND
    case 0x00EE0086:
        mode = QPainter::RasterOp_SourceOrDestination;
        break; // SRCPAINT
    case 0x00660046:
        mode = QPainter::RasterOp_SourceXorDestination;
        break; // SRCINVERT
    case 0x00330008:
        mode = QPainter::RasterOp_NotSource;
        break; // NOTSRCCOPY
    case 0x00440328:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break; // SRCERASE
    case 0x00BB0226:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break; // MERGEPAINT
    case 0x001100A6:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break; // NOTSRCERASE
    case 0x00AA0029:
        return; // destination kept
    // These operations take nothing from the source, so PatBlt does them, telling them apart by
    // the same code.
    case 0x00000042:
    case 0x00FF0062:
    case 0x00F00021:
    case 0x005A0049:
    case 0x00550009:
        PatBlt(dest, rop);
        return;
    default:
        // A code not listed is drawn as a plain copy.
        break;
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
    if (!Reasonable(bounds) || !Spend(Area(bounds))) return;
    p_.setTransform(t);
    const QRectF r = dest.normalized();
    switch (rop) {
    case 0x00000042:
        p_.fillRect(r, Qt::black);
        break; // BLACKNESS
    case 0x00FF0062:
        p_.fillRect(r, Qt::white);
        break;       // WHITENESS
    case 0x00550009: // DSTINVERT
        Mode(QPainter::RasterOp_NotDestination);
        p_.fillRect(r, Qt::black);
        break;
    case 0x005A0049: // PATINVERT
        Mode(QPainter::RasterOp_SourceXorDestination);
        p_.fillRect(r, MakeBrush(dc.brush));
        break;
    case 0x00AA0029:
        break;
    // Unlisted codes paint with the selected brush, and a hollow one leaves the destination alone.
    default: // PATCOPY and the rest
        if (dc.brush.style != 1) p_.fillRect(r, MakeBrush(dc.brush));
        break;
    }
    Mode(QPainter::CompositionMode_SourceOver);
}

void Canvas::Gradient(const QPainterPath& logical, const QBrush& brush)
{
    const QTransform t = Full();
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!Reasonable(bounds) || !Spend(DrawingCost(logical, t, true, 0, false).work * kImageWork)) return;
    p_.setTransform(t);
    p_.fillPath(logical, brush);
}

// ---- Paths ----

void Canvas::FillPath()
{
    // The path is taken out and emptied before drawing, so it is used up even if Draw refuses it,
    // and a second call finds nothing to paint.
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
    // Unlike the two filling methods, this leaves an open last figure open.
    Draw(s, false, true);
}

void Canvas::StrokeAndFillPath()
{
    inPath = false;
    QPainterPath s = path;
    path = QPainterPath();
    // Closing matters to the stroke here: it adds the line from the last figure's end back to its
    // start.
    s.closeSubpath();
    Draw(s, true, true);
}

} // namespace metafile_dc
