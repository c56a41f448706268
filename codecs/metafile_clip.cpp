// Clipping kept as device pixels, as Windows keeps it, with the work each
// combination costs counted.
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"

namespace metafile_dc {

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

void Canvas::Combine(const QPainterPath& target, int mode)
{
    // A clip is a set of device pixels, as Windows keeps it: combining regions of
    // rectangles is cheap where combining outlines grows costlier with each step.
    const bool lifted = metafile_player::LimitsLifted();
    if (target.elementCount() > kMaxClipElements && !lifted) {
        exhausted_ = true;
        return;
    }
    const QRegion shape(target.toFillPolygon().toPolygon(), target.fillRule());
    const QRegion current = dc.hasClip ? dc.clip : QRegion(int(-kFar), int(-kFar), int(2 * kFar), int(2 * kFar));
    // RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5.
    switch (mode) {
    case 1:
        dc.clip = current.intersected(shape);
        break;
    case 2:
        dc.clip = current.united(shape);
        break;
    case 3:
        dc.clip = current.xored(shape);
        break;
    case 4:
        dc.clip = current.subtracted(shape);
        break;
    case 5:
        dc.clip = shape;
        break;
    default:
        return;
    }
    dc.hasClip = true;
    // Combining costs in proportion to both regions.
    clipWork_ += uint64_t(current.rectCount()) + uint64_t(shape.rectCount());
    if ((dc.clip.rectCount() > kMaxClipRects || clipWork_ > kMaxClipWork) && !lifted) {
        exhausted_ = true;
        return;
    }
    ApplyClip();
}

void Canvas::ApplyClip()
{
    p_.resetTransform();
    // Without a clip the painter's is removed, not only switched off: after
    // a clip was switched off, Qt's raster engine ignored the next region set.
    if (dc.hasClip) p_.setClipRegion(dc.clip, Qt::ReplaceClip);
    else p_.setClipRegion(QRegion(), Qt::NoClip);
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

} // namespace metafile_dc
