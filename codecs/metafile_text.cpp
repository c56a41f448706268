// Text drawn in device pixels at the mapped reference point, so that fonts keep
// their shapes under any mapping.
#include "codecs/metafile_dc.h"
#include <QFontMetricsF>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace metafile_dc {

namespace {

double Length(QPointF v) { return std::hypot(v.x(), v.y()); }

} // namespace

bool Canvas::DeviceFont(double sy, QFont& font, double& em) const
{
    font = QFont(dc.font.face.isEmpty() ? QStringLiteral("Arial") : dc.font.face);
    font.setWeight(QFont::Weight(std::clamp(dc.font.weight == 0 ? 400 : dc.font.weight, 1, 1000)));
    font.setItalic(dc.font.italic);
    font.setUnderline(dc.font.underline);
    font.setStrikeOut(dc.font.strikeOut);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Negative heights give the character height, positive ones the cell height.
    double emLogical = std::abs(double(dc.font.height));
    if (emLogical == 0) emLogical = 12 / std::max(sy, 1e-9);
    em = emLogical * sy;
    if (dc.font.height > 0) {
        QFont probe = font;
        probe.setPixelSize(100);
        const QFontMetricsF m(probe);
        if (m.height() > 0) em = em * 100 / m.height();
    }
    if (!(em >= 1) || em > 20000) return false;
    font.setPixelSize(std::max(1, int(std::lround(em))));
    return true;
}

QPointF Canvas::TextStart(double width, const QFontMetricsF& fm) const
{
    double x0 = 0;
    switch (dc.textAlign & 6) {
    case 2:
        x0 = -width;
        break;
    case 6:
        x0 = -width / 2;
        break;
    default:
        break;
    }
    double baseline = fm.ascent();
    switch (dc.textAlign & 24) {
    case 8:
        baseline = -fm.descent();
        break;
    case 24:
        baseline = 0;
        break;
    default:
        break;
    }
    return QPointF(x0, baseline);
}

void Canvas::DrawGlyphs(const QString& text, const QVector<double>& advances, bool spaced, QPointF start)
{
    const double baseline = start.y();
    if (!spaced) {
        p_.drawText(start, text);
    } else {
        double x = start.x();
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
}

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

    QFont font;
    double em = 0;
    if (!DeviceFont(sy, font, em)) return;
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
    const QPointF start = TextStart(width, fm);
    const double x0 = start.x(), baseline = start.y();
    QTransform tt;
    tt.translate(at.x(), at.y());
    tt.rotate(angle);
    // The glyphs' boxes, one run of them, as they lie on the device.
    const QRectF box(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent());
    if (!Spend(Area(tt.mapRect(box.normalized().adjusted(-em, 0, em, 0))) + uint64_t(text.size()) * kGlyphWork)) return;

    p_.save();
    if (rect && (options & 4)) {
        QPainterPath clip;
        clip.addRect(rect->normalized());
        p_.setTransform(t);
        p_.setClipPath(clip, Qt::IntersectClip);
    }
    // The y axis may be mirrored by the mapping; text stays upright on the device.
    p_.setTransform(tt);
    if (dc.bkMode == 2)
        p_.fillRect(QRectF(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), Color(dc.bkColor));
    p_.setFont(font);
    p_.setPen(Color(dc.textColor));
    DrawGlyphs(text, advances, !dx.isEmpty() || extra != 0, start);
    p_.restore();
    if (updateCp) {
        // Moves the current position along the text, back in logical units.
        bool invertible = false;
        const QTransform inv = t.inverted(&invertible);
        if (invertible) {
            const double dir = (dc.textAlign & 6) == 2 ? -1 : 1;
            dc.current = inv.map(at + QPointF(std::cos(qDegreesToRadians(angle)), std::sin(qDegreesToRadians(angle))) *
                                          width * dir);
        }
    }
}

} // namespace metafile_dc
