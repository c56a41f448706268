// Plays enhanced metafile records. Each record is checked against the end of
// the data and by libUEMF's own record check before any field is read.
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"
#include <QLinearGradient>
#include <cmath>
#include <cstring>
#include <uemf.h>
#include <uemf_safe.h>

using namespace metafile_dc;

namespace {

// Bounds-checked field access within one record; reads past its end give 0.
struct Record {
    const uint8_t* p;
    size_t size;
    uint32_t U32(size_t off) const { uint32_t v = 0; if (off + 4 <= size) std::memcpy(&v, p + off, 4); return v; }
    int32_t I32(size_t off) const { return int32_t(U32(off)); }
    int16_t I16(size_t off) const { uint16_t v = 0; if (off + 2 <= size) std::memcpy(&v, p + off, 2); return int16_t(v); }
    float F32(size_t off) const { float v = 0; if (off + 4 <= size) std::memcpy(&v, p + off, 4); return std::isfinite(v) ? v : 0.0f; }
    QPointF Point(size_t off) const { return QPointF(I32(off), I32(off + 4)); }
    QPointF Point16(size_t off) const { return QPointF(I16(off), I16(off + 2)); }
    QRectF Rect(size_t off) const
    {
        const double l = I32(off), t = I32(off + 4), r = I32(off + 8), b = I32(off + 12);
        return QRectF(QPointF(l, t), QPointF(r, b));
    }
    // A sub-block at offset off of length len, or nothing when it does not fit.
    const uint8_t* Block(uint64_t off, uint64_t len) const
    {
        if (off > size || len > size - off) return nullptr;
        return p + off;
    }
};

// Up to count points from off, as many as the record holds.
QVector<QPointF> Points(const Record& r, size_t off, uint64_t count, bool small)
{
    const size_t each = small ? 4 : 8;
    const uint64_t fit = off <= r.size ? (r.size - off) / each : 0;
    count = std::min({count, fit, kMaxPoints});
    QVector<QPointF> pts;
    pts.reserve(qsizetype(count));
    for (uint64_t i = 0; i < count; ++i) pts.push_back(small ? r.Point16(off + i * each) : r.Point(off + i * each));
    return pts;
}

QVector<QVector<QPointF>> PolyPoints(const Record& r, bool small)
{
    const uint64_t nPolys = r.U32(24), total = r.U32(28);
    QVector<QVector<QPointF>> polys;
    if (r.size < 32 || nPolys > (r.size - 32) / 4) return polys;
    const size_t pointsAt = 32 + nPolys * 4;
    const QVector<QPointF> pts = Points(r, pointsAt, total, small);
    qsizetype at = 0;
    for (uint64_t i = 0; i < nPolys; ++i) {
        const uint64_t n = r.U32(32 + i * 4);
        if (n > uint64_t(pts.size() - at)) break;
        polys.push_back(pts.mid(at, qsizetype(n)));
        at += qsizetype(n);
    }
    return polys;
}

QImage Dib(const Record& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, uint32_t usage,
           const Canvas& c)
{
    const uint8_t* bmi = r.Block(offBmi, cbBmi);
    const uint8_t* bits = r.Block(offBits, cbBits);
    if (!bmi || !bits || cbBmi == 0) return {};
    return DecodeDib(bmi, cbBmi, bits, cbBits, usage, c.dc.palette);
}

// A DIB's source rectangle counted from its top row.
QRectF SourceRect(const QImage& img, double x, double y, double w, double h, bool bottomUp)
{
    if (bottomUp) y = img.height() - y - h;
    return QRectF(x, y, w, h);
}

bool BottomUp(const Record& r, uint32_t offBmi, uint32_t cbBmi)
{
    const uint8_t* bmi = r.Block(offBmi, cbBmi);
    if (!bmi || cbBmi < 12) return true;
    uint32_t hs; std::memcpy(&hs, bmi, 4);
    if (hs < 40 || cbBmi < 12) return true;
    int32_t h; std::memcpy(&h, bmi + 8, 4);
    return h > 0;
}

QString Utf16(const uint8_t* p, size_t chars)
{
    QString s(qsizetype(chars), Qt::Uninitialized);
    for (size_t i = 0; i < chars; ++i) s[qsizetype(i)] = QChar(uint16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

void ExtTextOut(const Record& r, Canvas& c, bool wide)
{
    // EMRTEXT follows bounds, graphics mode and the two scales.
    const size_t t = 36;
    const QPointF ref = r.Point(t);
    const uint64_t nChars = std::min<uint64_t>(r.U32(t + 8), 100000);
    const uint32_t offString = r.U32(t + 12);
    const uint32_t options = r.U32(t + 16);
    const QRectF rect = r.Rect(t + 20);
    const uint32_t offDx = r.U32(t + 36);
    if (options & 0x10) {  // glyph indices: no characters to draw
        if (options & 2) c.Text(ref, QString(), {}, options, &rect);
        return;
    }
    const uint8_t* str = r.Block(offString, nChars * (wide ? 2 : 1));
    QString text;
    if (str) text = wide ? Utf16(str, nChars) : QString::fromLatin1(reinterpret_cast<const char*>(str), qsizetype(nChars));
    QVector<double> dx;
    const uint64_t dxCount = (options & 0x2000) ? nChars * 2 : nChars;  // ETO_PDY: pairs
    if (offDx && r.Block(offDx, dxCount * 4)) {
        for (uint64_t i = 0; i < nChars; ++i) dx.push_back(r.I32(offDx + ((options & 0x2000) ? 8 : 4) * i));
    }
    const bool hasRect = rect.width() != 0 && rect.height() != 0;
    c.Text(ref, text, dx, options, hasRect ? &rect : nullptr);
}

void GradientFill(const Record& r, Canvas& c)
{
    const uint64_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
    const size_t vAt = 36;
    if (r.size < vAt || nVer > (r.size - vAt) / 16) return;
    struct V { QPointF p; QColor c; };
    std::vector<V> v;
    for (uint64_t i = 0; i < nVer; ++i) {
        const size_t o = vAt + i * 16;
        const auto ch = [&](size_t k) { return int(uint16_t(r.I16(o + 8 + 2 * k)) >> 8); };
        v.push_back({r.Point(o), QColor(ch(0), ch(1), ch(2))});
    }
    const size_t mAt = vAt + nVer * 16;
    if (mode == 0 || mode == 1) {
        if (nTri > (r.size - mAt) / 8) return;
        for (uint64_t i = 0; i < nTri; ++i) {
            const uint32_t a = r.U32(mAt + i * 8), b = r.U32(mAt + i * 8 + 4);
            if (a >= v.size() || b >= v.size()) continue;
            QRectF rect(v[a].p, v[b].p);
            QLinearGradient g(v[a].p, mode == 0 ? QPointF(v[b].p.x(), v[a].p.y()) : QPointF(v[a].p.x(), v[b].p.y()));
            g.setColorAt(0, v[a].c);
            g.setColorAt(1, v[b].c);
            QPainterPath s;
            s.addRect(rect.normalized());
            c.Gradient(s, QBrush(g));
        }
    } else if (mode == 2) {
        if (nTri > (r.size - mAt) / 12) return;
        for (uint64_t i = 0; i < nTri; ++i) {
            uint32_t k[3] = {r.U32(mAt + i * 12), r.U32(mAt + i * 12 + 4), r.U32(mAt + i * 12 + 8)};
            if (k[0] >= v.size() || k[1] >= v.size() || k[2] >= v.size()) continue;
            // Triangles take the mean of their corners' colours.
            const int red = (v[k[0]].c.red() + v[k[1]].c.red() + v[k[2]].c.red()) / 3;
            const int green = (v[k[0]].c.green() + v[k[1]].c.green() + v[k[2]].c.green()) / 3;
            const int blue = (v[k[0]].c.blue() + v[k[1]].c.blue() + v[k[2]].c.blue()) / 3;
            QPainterPath s;
            s.addPolygon(QPolygonF({v[k[0]].p, v[k[1]].p, v[k[2]].p}));
            s.closeSubpath();
            c.Gradient(s, QBrush(QColor(red, green, blue)));
        }
    }
}

Object MakeFont(const Record& r)
{
    Object o;
    o.kind = Object::FontObj;
    const size_t f = 12;
    o.font.height = r.I32(f);
    o.font.width = r.I32(f + 4);
    o.font.escapement = r.I32(f + 8);
    o.font.weight = r.I32(f + 16);
    o.font.italic = r.Block(f + 20, 1) && r.p[f + 20];
    o.font.underline = r.Block(f + 21, 1) && r.p[f + 21];
    o.font.strikeOut = r.Block(f + 22, 1) && r.p[f + 22];
    o.font.charSet = r.Block(f + 23, 1) ? r.p[f + 23] : 0;
    if (const uint8_t* face = r.Block(f + 28, 64)) {
        QString s = Utf16(face, 32);
        const qsizetype z = s.indexOf(QChar(0));
        o.font.face = z >= 0 ? s.left(z) : s;
    }
    return o;
}

class EnhancedPlayer {
public:
    EnhancedPlayer(std::span<const uint8_t> data, QPainter& painter, const QRectF& target)
        : data_(data), painter_(painter), target_(target) {}

    bool Play()
    {
        const Record h{data_.data(), data_.size()};
        const QRectF frame = h.Rect(24);
        const double devW = h.I32(72), devH = h.I32(76), mmW = h.I32(80), mmH = h.I32(84);
        if (devW <= 0 || devH <= 0 || mmW <= 0 || mmH <= 0) return false;
        const QPointF ppmm(devW / mmW, devH / mmH);
        // The frame, in reference-device pixels, fills the target.
        const double fx0 = frame.left() / 100 * ppmm.x(), fy0 = frame.top() / 100 * ppmm.y();
        const double fx1 = frame.right() / 100 * ppmm.x(), fy1 = frame.bottom() / 100 * ppmm.y();
        if (fx1 == fx0 || fy1 == fy0) return false;
        const double sx = target_.width() / (fx1 - fx0), sy = target_.height() / (fy1 - fy0);
        const QTransform toTarget(sx, 0, 0, sy, target_.left() - fx0 * sx, target_.top() - fy0 * sy);
        Canvas c(painter_, toTarget, ppmm);
        const uint32_t handles = uint32_t(uint16_t(h.I16(56)));
        c.objects.resize(std::min<size_t>(std::max<uint32_t>(handles, 1), kMaxObjects));

        size_t at = 0;
        while (at + 8 <= data_.size()) {
            const uint8_t* rp = data_.data() + at;
            uint32_t type, size;
            std::memcpy(&type, rp, 4);
            std::memcpy(&size, rp + 4, 4);
            if (size < 8 || size % 4 || size > data_.size() - at) break;  // damage: keep what was drawn
            if (type == U_EMR_EOF || c.Exhausted()) break;
            const Record r{rp, size};
            if (at > 0 && Safe(type, r)) Dispatch(type, r, c);
            at += size;
        }
        return c.ReadsDestination();
    }

private:
    static bool Safe(uint32_t type, const Record& r)
    {
        // Comments (EMF+ included) and the records not drawn are skipped without a look inside.
        if (type < U_EMR_MIN || type > U_EMR_MAX || !Drawn(type)) return false;
        // libUEMF counts a character spacing array even when the record has none; the
        // text reader checks its own fields.
        if ((type == U_EMR_EXTTEXTOUTA || type == U_EMR_EXTTEXTOUTW) && r.U32(72) == 0) return r.size >= 76;
        return U_emf_record_safe(reinterpret_cast<const char*>(r.p)) != 0;
    }

    static bool Drawn(uint32_t type)
    {
        switch (type) {
        case U_EMR_HEADER: case U_EMR_EOF: case U_EMR_COMMENT: case U_EMR_SETBRUSHORGEX:
        case U_EMR_SETMAPPERFLAGS: case U_EMR_SETSTRETCHBLTMODE: case U_EMR_SETCOLORADJUSTMENT:
        case U_EMR_SETMETARGN: case U_EMR_RESIZEPALETTE: case U_EMR_REALIZEPALETTE: case U_EMR_EXTFLOODFILL:
        case U_EMR_POLYDRAW: case U_EMR_SETMITERLIMIT: case U_EMR_FLATTENPATH: case U_EMR_WIDENPATH:
        case U_EMR_MASKBLT: case U_EMR_PLGBLT: case U_EMR_POLYTEXTOUTA: case U_EMR_POLYTEXTOUTW:
        case U_EMR_POLYDRAW16:
            return false;
        default:
            return type < U_EMR_SETICMMODE || type == U_EMR_ALPHABLEND || type == U_EMR_GRADIENTFILL;
        }
    }

    Object* Slot(Canvas& c, uint32_t ih)
    {
        if (!c.ValidIndex(ih) || ih == 0) return nullptr;
        return &c.objects[ih];
    }

    void Dispatch(uint32_t type, const Record& r, Canvas& c)
    {
        switch (type) {
        case U_EMR_POLYBEZIER: c.PolyBezier(Points(r, 28, r.U32(24), false), false); break;
        case U_EMR_POLYGON: c.Polygon(Points(r, 28, r.U32(24), false)); break;
        case U_EMR_POLYLINE: c.Polyline(Points(r, 28, r.U32(24), false), false); break;
        case U_EMR_POLYBEZIERTO: c.PolyBezier(Points(r, 28, r.U32(24), false), true); break;
        case U_EMR_POLYLINETO: c.Polyline(Points(r, 28, r.U32(24), false), true); break;
        case U_EMR_POLYPOLYLINE: c.PolyPolyline(PolyPoints(r, false)); break;
        case U_EMR_POLYPOLYGON: c.PolyPolygon(PolyPoints(r, false)); break;
        case U_EMR_POLYBEZIER16: c.PolyBezier(Points(r, 28, r.U32(24), true), false); break;
        case U_EMR_POLYGON16: c.Polygon(Points(r, 28, r.U32(24), true)); break;
        case U_EMR_POLYLINE16: c.Polyline(Points(r, 28, r.U32(24), true), false); break;
        case U_EMR_POLYBEZIERTO16: c.PolyBezier(Points(r, 28, r.U32(24), true), true); break;
        case U_EMR_POLYLINETO16: c.Polyline(Points(r, 28, r.U32(24), true), true); break;
        case U_EMR_POLYPOLYLINE16: c.PolyPolyline(PolyPoints(r, true)); break;
        case U_EMR_POLYPOLYGON16: c.PolyPolygon(PolyPoints(r, true)); break;
        case U_EMR_SETWINDOWEXTEX: c.SetWindowExt(r.Point(8)); break;
        case U_EMR_SETWINDOWORGEX: c.SetWindowOrg(r.Point(8)); break;
        case U_EMR_SETVIEWPORTEXTEX: c.SetViewportExt(r.Point(8)); break;
        case U_EMR_SETVIEWPORTORGEX: c.SetViewportOrg(r.Point(8)); break;
        case U_EMR_SCALEVIEWPORTEXTEX: c.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
        case U_EMR_SCALEWINDOWEXTEX: c.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
        case U_EMR_SETPIXELV: c.SetPixel(r.Point(8), r.U32(16)); break;
        case U_EMR_SETMAPMODE: c.SetMapMode(r.I32(8)); break;
        case U_EMR_SETBKMODE: c.dc.bkMode = r.I32(8); break;
        case U_EMR_SETPOLYFILLMODE: c.dc.polyFill = r.I32(8); break;
        case U_EMR_SETROP2: c.dc.rop2 = r.I32(8); break;
        case U_EMR_SETTEXTALIGN: c.dc.textAlign = r.U32(8); break;
        case U_EMR_SETTEXTCOLOR: c.dc.textColor = r.U32(8); break;
        case U_EMR_SETBKCOLOR: c.dc.bkColor = r.U32(8); break;
        case U_EMR_SETARCDIRECTION: c.dc.arcDirection = r.I32(8); break;
        case U_EMR_OFFSETCLIPRGN: c.OffsetClip(r.Point(8)); break;
        case U_EMR_MOVETOEX: c.MoveTo(r.Point(8)); break;
        case U_EMR_LINETO: c.LineTo(r.Point(8)); break;
        case U_EMR_EXCLUDECLIPRECT: c.ExcludeClipRect(r.Rect(8)); break;
        case U_EMR_INTERSECTCLIPRECT: c.IntersectClipRect(r.Rect(8)); break;
        case U_EMR_SAVEDC: c.Save(); break;
        case U_EMR_RESTOREDC: c.Restore(r.I32(8)); break;
        case U_EMR_SETWORLDTRANSFORM: c.dc.world = Xform(r, 8); break;
        case U_EMR_MODIFYWORLDTRANSFORM: {
            const QTransform x = Xform(r, 8);
            switch (r.U32(32)) {
            case 1: c.dc.world = QTransform(); break;
            case 2: c.dc.world = x * c.dc.world; break;
            case 3: c.dc.world = c.dc.world * x; break;
            case 4: c.dc.world = x; break;
            default: break;
            }
            break;
        }
        case U_EMR_SELECTOBJECT: {
            const uint32_t ih = r.U32(8);
            if (ih & 0x80000000u) c.SelectStock(ih & 0x7FFFFFFF);
            else if (c.ValidIndex(ih)) c.Select(c.objects[ih]);
            break;
        }
        case U_EMR_DELETEOBJECT:
            if (Object* o = Slot(c, r.U32(8))) *o = Object{};
            break;
        case U_EMR_CREATEPEN:
            if (Object* o = Slot(c, r.U32(8))) {
                *o = Object{};
                o->kind = Object::PenObj;
                o->pen.style = r.U32(12);
                o->pen.width = r.I32(16);
                o->pen.color = r.U32(24);
            }
            break;
        case U_EMR_EXTCREATEPEN:
            if (Object* o = Slot(c, r.U32(8))) {
                *o = Object{};
                o->kind = Object::PenObj;
                o->pen.style = r.U32(28);
                o->pen.width = r.U32(32);
                o->pen.color = r.U32(40);
                if (r.U32(36) == 1) o->pen.style = (o->pen.style & ~0xFu) | 5;  // hollow brush: no line
                const uint64_t n = std::min<uint64_t>(r.U32(48), 16);
                if ((o->pen.style & 0xF) == 7 && r.Block(52, n * 4))
                    for (uint64_t i = 0; i < n; ++i) o->pen.userDashes.push_back(r.U32(52 + 4 * i));
            }
            break;
        case U_EMR_CREATEBRUSHINDIRECT:
            if (Object* o = Slot(c, r.U32(8))) {
                *o = Object{};
                o->kind = Object::BrushObj;
                o->brush.style = r.U32(12);
                o->brush.color = r.U32(16);
                o->brush.hatch = r.U32(20);
            }
            break;
        case U_EMR_CREATEMONOBRUSH:
        case U_EMR_CREATEDIBPATTERNBRUSHPT:
            if (Object* o = Slot(c, r.U32(8))) {
                *o = Object{};
                o->kind = Object::BrushObj;
                o->brush.style = 5;
                o->brush.pattern = Dib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12), c);
                if (type == U_EMR_CREATEMONOBRUSH && !o->brush.pattern.isNull()) {
                    // Monochrome patterns take the text and background colours.
                    QImage m = o->brush.pattern;
                    const QColor fg = c.Color(c.dc.textColor), bg = c.Color(c.dc.bkColor);
                    for (int y = 0; y < m.height(); ++y) {
                        auto* line = reinterpret_cast<QRgb*>(m.scanLine(y));
                        for (int x = 0; x < m.width(); ++x) line[x] = qGray(line[x]) < 128 ? fg.rgb() : bg.rgb();
                    }
                    o->brush.pattern = m;
                }
            }
            break;
        case U_EMR_EXTCREATEFONTINDIRECTW:
            if (Object* o = Slot(c, r.U32(8))) *o = MakeFont(r);
            break;
        case U_EMR_CREATEPALETTE:
            if (Object* o = Slot(c, r.U32(8))) {
                *o = Object{};
                o->kind = Object::PaletteObj;
                const uint64_t n = uint16_t(r.I16(14));
                for (uint64_t i = 0; i < n && 16 + i * 4 + 4 <= r.size; ++i) o->palette.push_back(r.U32(16 + i * 4) & 0xFFFFFF);
            }
            break;
        case U_EMR_SELECTPALETTE: {
            const uint32_t ih = r.U32(8);
            if (ih & 0x80000000u) c.dc.palette.clear();
            else if (c.ValidIndex(ih) && c.objects[ih].kind == Object::PaletteObj) c.dc.palette = c.objects[ih].palette;
            break;
        }
        case U_EMR_SETPALETTEENTRIES:
            if (Object* o = Slot(c, r.U32(8)); o && o->kind == Object::PaletteObj) {
                const uint64_t start = r.U32(12), n = r.U32(16);
                for (uint64_t i = 0; i < n && 20 + i * 4 + 4 <= r.size && start + i < 65536; ++i) {
                    if (start + i >= uint64_t(o->palette.size())) o->palette.resize(qsizetype(start + i + 1));
                    o->palette[qsizetype(start + i)] = r.U32(20 + i * 4) & 0xFFFFFF;
                }
            }
            break;
        case U_EMR_ANGLEARC: c.AngleArc(r.Point(8), r.U32(16), r.F32(20), r.F32(24)); break;
        case U_EMR_ELLIPSE: c.Ellipse(r.Rect(8)); break;
        case U_EMR_RECTANGLE: c.Rectangle(r.Rect(8)); break;
        case U_EMR_ROUNDRECT: c.RoundRect(r.Rect(8), QSizeF(r.I32(24), r.I32(28))); break;
        case U_EMR_ARC: c.ArcShape(Canvas::Arc, r.Rect(8), r.Point(24), r.Point(32)); break;
        case U_EMR_ARCTO: c.ArcShape(Canvas::ArcTo, r.Rect(8), r.Point(24), r.Point(32)); break;
        case U_EMR_CHORD: c.ArcShape(Canvas::Chord, r.Rect(8), r.Point(24), r.Point(32)); break;
        case U_EMR_PIE: c.ArcShape(Canvas::Pie, r.Rect(8), r.Point(24), r.Point(32)); break;
        case U_EMR_BEGINPATH: c.BeginPath(); break;
        case U_EMR_ENDPATH: c.EndPath(); break;
        case U_EMR_CLOSEFIGURE: c.CloseFigure(); break;
        case U_EMR_FILLPATH: c.FillPath(); break;
        case U_EMR_STROKEANDFILLPATH: c.StrokeAndFillPath(); break;
        case U_EMR_STROKEPATH: c.StrokePath(); break;
        case U_EMR_ABORTPATH: c.inPath = false; c.path = QPainterPath(); break;
        case U_EMR_SELECTCLIPPATH: c.SelectClipPath(r.I32(8)); break;
        case U_EMR_EXTSELECTCLIPRGN: {
            const uint32_t cb = r.U32(8), mode = r.U32(12);
            const uint8_t* rgn = r.Block(16, cb);
            if (cb == 0 || !rgn) c.SelectClipRegion(nullptr, int(mode));
            else {
                const QPainterPath p = RegionFromRgnData(rgn, cb);
                c.SelectClipRegion(&p, int(mode));
            }
            break;
        }
        case U_EMR_FILLRGN: {
            const uint32_t cb = r.U32(24), ih = r.U32(28);
            const uint8_t* rgn = r.Block(32, cb);
            if (!rgn) break;
            Brush b;
            if (ih & 0x80000000u) b = StockBrush(c, ih & 0x7FFFFFFF);
            else if (c.ValidIndex(ih) && c.objects[ih].kind == Object::BrushObj) b = c.objects[ih].brush;
            else break;
            c.FillShape(RegionFromRgnData(rgn, cb), b);
            break;
        }
        case U_EMR_PAINTRGN: {
            const uint32_t cb = r.U32(24);
            if (const uint8_t* rgn = r.Block(28, cb)) c.FillShape(RegionFromRgnData(rgn, cb), c.dc.brush);
            break;
        }
        case U_EMR_INVERTRGN: {
            const uint32_t cb = r.U32(24);
            if (const uint8_t* rgn = r.Block(28, cb)) c.InvertRegion(RegionFromRgnData(rgn, cb));
            break;
        }
        case U_EMR_FRAMERGN: {
            const uint32_t cb = r.U32(24), ih = r.U32(28);
            const uint8_t* rgn = r.Block(40, cb);
            if (!rgn || !c.ValidIndex(ih) || c.objects[ih].kind != Object::BrushObj) break;
            c.FrameRegion(RegionFromRgnData(rgn, cb), c.objects[ih].brush, QSizeF(r.I32(32), r.I32(36)));
            break;
        }
        case U_EMR_BITBLT:
        case U_EMR_STRETCHBLT: {
            const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
            const uint32_t rop = r.U32(40);
            const uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
            if (cbBmi == 0) { c.PatBlt(dest, rop); break; }
            const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, usage, c);
            if (img.isNull()) break;
            double cxs = dest.width(), cys = dest.height();
            if (type == U_EMR_STRETCHBLT) { cxs = r.I32(100); cys = r.I32(104); }
            c.DrawImage(dest, img, SourceRect(img, r.I32(44), r.I32(48), cxs, cys, false), rop);
            break;
        }
        case U_EMR_STRETCHDIBITS: {
            const QRectF dest(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
            const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
            const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(64), c);
            if (img.isNull()) { if (cbBmi == 0) c.PatBlt(dest, r.U32(68)); break; }
            c.DrawImage(dest, img, SourceRect(img, r.I32(32), r.I32(36), r.I32(40), r.I32(44), BottomUp(r, offBmi, cbBmi)), r.U32(68));
            break;
        }
        case U_EMR_SETDIBITSTODEVICE: {
            const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
            const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(64), c);
            if (img.isNull()) break;
            const double w = r.I32(40), hgt = r.I32(44);
            c.DrawImage(QRectF(r.I32(24), r.I32(28), w, hgt), img,
                        SourceRect(img, r.I32(32), r.I32(36), w, hgt, BottomUp(r, offBmi, cbBmi)), 0x00CC0020);
            break;
        }
        case U_EMR_ALPHABLEND: {
            const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
            const uint32_t blend = r.U32(40);
            const uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
            QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(80), c);
            if (img.isNull()) break;
            // With AC_SRC_ALPHA the bitmap's fourth byte is premultiplied alpha.
            if ((blend >> 24) & 1) {
                const uint8_t* bmi = r.Block(offBmi, cbBmi);
                if (bmi && cbBmi >= 16 && uint16_t(bmi[14] | (bmi[15] << 8)) == 32) {
                    const uint8_t* bits = r.Block(offBits, cbBits);
                    QImage a = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    int32_t hh; std::memcpy(&hh, bmi + 8, 4);
                    const bool bottomUp = hh > 0;
                    const int64_t need = int64_t(a.width()) * a.height() * 4;
                    if (bits && int64_t(cbBits) >= need) {
                        for (int y = 0; y < a.height(); ++y) {
                            const uint8_t* src = bits + int64_t(bottomUp ? a.height() - 1 - y : y) * a.width() * 4;
                            auto* dst = reinterpret_cast<QRgb*>(a.scanLine(y));
                            for (int x = 0; x < a.width(); ++x) {
                                const int al = src[4 * x + 3];
                                dst[x] = qRgba(std::min<int>(src[4 * x + 2], al), std::min<int>(src[4 * x + 1], al),
                                               std::min<int>(src[4 * x], al), al);
                            }
                        }
                        img = a;
                    }
                }
            }
            painter_.save();
            painter_.setOpacity(((blend >> 16) & 0xFF) / 255.0);
            c.DrawImage(dest, img, QRectF(r.I32(44), r.I32(48), r.I32(100), r.I32(104)), 0x00CC0020);
            painter_.restore();
            break;
        }
        case U_EMR_EXTTEXTOUTA: ExtTextOut(r, c, false); break;
        case U_EMR_EXTTEXTOUTW: ExtTextOut(r, c, true); break;
        case U_EMR_GRADIENTFILL: GradientFill(r, c); break;
        default: break;  // not drawn
        }
    }

    static QTransform Xform(const Record& r, size_t off)
    {
        const QTransform t(r.F32(off), r.F32(off + 4), r.F32(off + 8), r.F32(off + 12), r.F32(off + 16), r.F32(off + 20));
        // A singular or absurd transform would make everything vanish or explode.
        if (!t.isInvertible() || std::abs(t.m11()) > 1e6 || std::abs(t.m22()) > 1e6) return QTransform();
        return t;
    }

    static Brush StockBrush(Canvas& c, uint32_t index)
    {
        const Brush keep = c.dc.brush;
        c.SelectStock(index);
        const Brush stock = c.dc.brush;
        c.dc.brush = keep;
        return stock;
    }

    std::span<const uint8_t> data_;
    QPainter& painter_;
    QRectF target_;
};

} // namespace

namespace metafile_player {

bool PlayEnhanced(std::span<const uint8_t> records, QPainter& painter, const QRectF& target)
{
    if (records.size() < 88) return false;
    return EnhancedPlayer(records, painter, target).Play();
}

} // namespace metafile_player
