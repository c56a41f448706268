// Plays enhanced metafile records. Each record is checked against the end of
// the data and by libUEMF's own record check before any field is read.
#include "codecs/little_endian.h"
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"
#include <QLinearGradient>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <uemf.h>
#include <uemf_safe.h>

using namespace metafile_dc;

namespace {

// Bounds-checked field access within one record; reads past its end give 0.
struct Record {
    // Points into the caller's file data and owns nothing, so a Record must not outlive that data.
    const uint8_t* p;
    size_t size;
    // Offsets count from the record's type field, so the fields particular to a record type start
    // at 8, after type and size.
    uint32_t U32(size_t off) const { return off + 4 <= size ? le::U32(p + off) : 0; }
    int32_t I32(size_t off) const { return int32_t(U32(off)); }
    int16_t I16(size_t off) const { return off + 2 <= size ? le::I16(p + off) : int16_t(0); }
    // A 32-bit float of the file, widened for the painter's arithmetic.
    double F32(size_t off) const
    {
        // NaN and infinity become 0 as well, so a damaged float cannot spread through the
        // transforms and angles computed from it.
        const float v = off + 4 <= size ? std::bit_cast<float>(le::U32(p + off)) : 0.0f;
        return std::isfinite(v) ? double(v) : 0.0;
    }
    QPointF Point(size_t off) const { return QPointF(I32(off), I32(off + 4)); }
    QPointF Point16(size_t off) const { return QPointF(I16(off), I16(off + 2)); }
    // The corners are taken as stored. A right edge left of the left edge gives a negative width,
    // so callers that need an ordered rectangle must normalize it.
    QRectF Rect(size_t off) const
    {
        const double l = I32(off), t = I32(off + 4), r = I32(off + 8), b = I32(off + 12);
        return QRectF(QPointF(l, t), QPointF(r, b));
    }
    // A sub-block at offset off of length len, or nothing when it does not fit.
    const uint8_t* Block(uint64_t off, uint64_t len) const
    {
        // The first test keeps size - off from wrapping, and off + len is never formed. With size
        // 100, off 96 and len 8 the room left is 4, so the block is refused. A zero length at off
        // == size still gives a non-null pointer, so callers must test the length themselves where
        // empty data matters.
        if (off > size || len > size - off) return nullptr;
        return p + off;
    }
};

// Up to count points from off, as many as the record holds.
QVector<QPointF> Points(const Record& r, size_t off, uint64_t count, bool small)
{
    const size_t each = small ? 4 : 8;
    // Whole points that fit after off. In a 60-byte record with points at 28, 32 bytes remain: 8
    // small points or 4 large ones, whatever count the record states.
    const uint64_t fit = off <= r.size ? (r.size - off) / each : 0;
    count = std::min({count, fit, kMaxPoints});
    QVector<QPointF> pts;
    pts.reserve(qsizetype(count));
    for (uint64_t i = 0; i < count; ++i) pts.push_back(small ? r.Point16(off + i * each) : r.Point(off + i * each));
    return pts;
}

// Splits one shared run of points into polygons. The polygon count is at 24, the total at 28, one
// 32-bit count for each polygon from 32 on, and the points follow those counts.
QVector<QVector<QPointF>> PolyPoints(const Record& r, bool small)
{
    const uint64_t nPolys = r.U32(24), total = r.U32(28);
    QVector<QVector<QPointF>> polys;
    // Refuses a polygon count whose table of counts would not fit. This also bounds pointsAt and
    // the loop below.
    if (r.size < 32 || nPolys > (r.size - 32) / 4) return polys;
    const size_t pointsAt = 32 + nPolys * 4;
    const QVector<QPointF> pts = Points(r, pointsAt, total, small);
    qsizetype at = 0;
    for (uint64_t i = 0; i < nPolys; ++i) {
        const uint64_t n = r.U32(32 + i * 4);
        // A polygon that wants more points than are left ends the list, and those before it are
        // kept. With counts 3, 4, 5 and 8 points read, the first two are returned.
        if (n > uint64_t(pts.size() - at)) break;
        polys.push_back(pts.mid(at, qsizetype(n)));
        at += qsizetype(n);
    }
    return polys;
}

// Gives a null image when either block leaves the record, when there is no header, or when
// decoding fails, so callers must test isNull(). The palette currently in the device context goes
// along for colour tables that hold palette indices.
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
    // Example: in an image 10 rows high, a source 3 rows high that starts 2 rows from the bottom
    // starts at row 10 - 2 - 3 = 5 from the top.
    if (bottomUp) y = img.height() - y - h;
    return QRectF(x, y, w, h);
}

// Whether the bitmap's rows are stored from the bottom up, which decides how SourceRect counts y.
// A header too short to hold a height counts as bottom-up.
bool BottomUp(const Record& r, uint32_t offBmi, uint32_t cbBmi)
{
    const uint8_t* bmi = r.Block(offBmi, cbBmi);
    if (!bmi || cbBmi < 12) return true;
    // Headers under 40 bytes have unsigned 16-bit sizes, so there is no sign to mark a top-down
    // bitmap, and offset 8 is not the height.
    if (le::U32(bmi) < 40) return true;
    return le::I32(bmi + 8) > 0;
}

// The caller must have checked that 2 * chars bytes are there. Characters are put together from
// single bytes because p need not be aligned, and zeros are kept.
QString Utf16(const uint8_t* p, size_t chars)
{
    QString s(qsizetype(chars), Qt::Uninitialized);
    for (size_t i = 0; i < chars; ++i) s[qsizetype(i)] = QChar(uint16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

// Reads the text, its spacing and its rectangle, and leaves the drawing to the canvas. The A and W
// records differ here only in the width of a character.
void ExtTextOut(const Record& r, Canvas& c, bool wide)
{
    // EMRTEXT follows bounds, graphics mode and the two scales.
    const size_t t = 36;
    const QPointF ref = r.Point(t);
    // The cap limits what one record can make us allocate. Strings up to it still have to fit the
    // record, which Block checks below.
    const uint64_t nChars = std::min<uint64_t>(r.U32(t + 8), 100000);
    const uint32_t offString = r.U32(t + 12);
    const uint32_t options = r.U32(t + 16);
    const QRectF rect = r.Rect(t + 20);
    const uint32_t offDx = r.U32(t + 36);
    if (options & 0x10) { // glyph indices: no characters to draw
        // The opaque option can still ask for its rectangle to be filled, so the call is made with
        // empty text.
        if (options & 2) c.Text(ref, QString(), {}, options, &rect);
        return;
    }
    // String offsets count from the start of the record, not of the text block. A string that does
    // not fit leaves the text empty, and Text is called all the same.
    const uint8_t* str = r.Block(offString, nChars * (wide ? 2 : 1));
    QString text;
    if (str)
        text = wide ? Utf16(str, nChars) : QString::fromLatin1(reinterpret_cast<const char*>(str), qsizetype(nChars));
    QVector<double> dx;
    const uint64_t dxCount = (options & 0x2000) ? nChars * 2 : nChars; // ETO_PDY: pairs
    if (offDx && r.Block(offDx, dxCount * 4)) {
        // With pairs the step is 8 bytes, so character 1 reads offDx + 8, and the vertical advance
        // at offDx + 4 is passed over. Without them the step is 4. A spacing array that does not
        // fit leaves dx empty.
        for (uint64_t i = 0; i < nChars; ++i) dx.push_back(r.I32(offDx + ((options & 0x2000) ? 8 : 4) * i));
    }
    // A rectangle without width or height counts as none and is passed as null. Negative extents
    // are let through.
    const bool hasRect = rect.width() != 0 && rect.height() != 0;
    c.Text(ref, text, dx, options, hasRect ? &rect : nullptr);
}

// The record holds a vertex table at 36, 16 bytes for each vertex, then a mesh of indices into it.
// Modes 0 and 1 fill rectangles, mode 2 fills triangles, and other modes draw nothing.
void GradientFill(const Record& r, Canvas& c)
{
    const uint64_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
    const size_t vAt = 36;
    // The whole vertex table must fit before the vector is filled, so a false count cannot make it
    // grow beyond what the record's bytes allow.
    if (r.size < vAt || nVer > (r.size - vAt) / 16) return;
    struct V {
        QPointF p;
        QColor c;
    };
    std::vector<V> v;
    for (uint64_t i = 0; i < nVer; ++i) {
        const size_t o = vAt + i * 16;
        // Vertex colours have 16 bits a channel, and the high byte is kept: 0x8000 gives 128. The
        // cast to unsigned must come before the shift, since 0xFF00 read as signed would give -1
        // instead of 255.
        const auto ch = [&](size_t k) { return int(uint16_t(r.I16(o + 8 + 2 * k)) >> 8); };
        v.push_back({r.Point(o), QColor(ch(0), ch(1), ch(2))});
    }
    const size_t mAt = vAt + nVer * 16;
    if (mode == 0 || mode == 1) {
        if (nTri > (r.size - mAt) / 8) return;
        for (uint64_t i = 0; i < nTri; ++i) {
            const uint32_t a = r.U32(mAt + i * 8), b = r.U32(mAt + i * 8 + 4);
            // An index past the vertex table drops this rectangle alone; the rest of the mesh is
            // still drawn.
            if (a >= v.size() || b >= v.size()) continue;
            QRectF rect(v[a].p, v[b].p);
            // The colour line keeps the first corner's y in mode 0 and its x in mode 1, so the
            // blend runs straight across or straight down instead of along the diagonal.
            QLinearGradient g(v[a].p, mode == 0 ? QPointF(v[b].p.x(), v[a].p.y()) : QPointF(v[a].p.x(), v[b].p.y()));
            g.setColorAt(0, v[a].c);
            g.setColorAt(1, v[b].c);
            QPainterPath s;
            // The two vertices may be opposite corners in either order. The shape is put in order,
            // while the gradient still runs from the first vertex to the second.
            s.addRect(rect.normalized());
            c.Gradient(s, QBrush(g));
        }
    } else if (mode == 2) {
        // A triangle takes three 32-bit indices, against two for a rectangle, hence 12 bytes here
        // and 8 above.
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

// Builds a font object from the LOGFONTW that follows the handle at offset 8. It returns a whole
// object instead of filling a slot, so the caller's assignment replaces what the slot held.
Object MakeFont(const Record& r)
{
    Object o;
    o.kind = Object::FontObj;
    const size_t f = 12;
    o.font.height = r.I32(f);
    o.font.width = r.I32(f + 4);
    o.font.escapement = r.I32(f + 8);
    o.font.weight = r.I32(f + 16);
    // Single bytes are read straight from p, which U32 and I16 do not cover, so Block has to prove
    // that the byte is there first.
    o.font.italic = r.Block(f + 20, 1) && r.p[f + 20];
    o.font.underline = r.Block(f + 21, 1) && r.p[f + 21];
    o.font.strikeOut = r.Block(f + 22, 1) && r.p[f + 22];
    o.font.charSet = r.Block(f + 23, 1) ? r.p[f + 23] : 0;
    if (const uint8_t* face = r.Block(f + 28, 64)) {
        QString s = Utf16(face, 32);
        // The name ends at its first zero, and what follows in the field is dropped. A name that
        // fills the 32 characters has no zero and is taken whole.
        const qsizetype z = s.indexOf(QChar(0));
        o.font.face = z >= 0 ? s.left(z) : s;
    }
    return o;
}

// Reads six floats in the order m11, m12, m21, m22, dx, dy. Fields beyond the record's end read as
// 0, so a matrix cut off entirely is singular and ends up as the identity.
QTransform Xform(const Record& r, size_t off)
{
    const QTransform t(r.F32(off), r.F32(off + 4), r.F32(off + 8), r.F32(off + 12), r.F32(off + 16), r.F32(off + 20));
    // A singular or absurd transform would make everything vanish or explode.
    if (!t.isInvertible() || std::abs(t.m11()) > 1e6 || std::abs(t.m22()) > 1e6) return QTransform();
    return t;
}

// SelectStock works on the device context, so the selected brush is set aside, the stock brush is
// read from its place, and the selected one is put back. Without the last step, filling one region
// would change the brush of the shapes that follow.
Brush StockBrush(Canvas& c, uint32_t index)
{
    const Brush keep = c.dc.brush;
    c.SelectStock(index);
    Brush stock = c.dc.brush;
    c.dc.brush = keep;
    return stock;
}

// The object slot a record creates into or deletes; slot 0 is the file itself.
Object* Slot(Canvas& c, uint32_t ih)
{
    // Both tests are needed: the index comes from the file, and creating into slot 0 or deleting
    // it would touch the entry that is not an ordinary object.
    if (!c.ValidIndex(ih) || ih == 0) return nullptr;
    return &c.objects[ih];
}

// A fresh object of kind in the slot the record names.
Object* NewObject(const Record& r, Canvas& c, Object::Kind kind)
{
    // The handle is the first field after type and size. A null result means the create record is
    // ignored.
    Object* o = Slot(c, r.U32(8));
    if (o) {
        *o = Object{};
        // Set after the reset, which would otherwise wipe it. The caller then fills in just the
        // fields that belong to this kind.
        o->kind = kind;
    }
    return o;
}

// The matrix takes 24 bytes from offset 8, which puts the mode at 32.
void ModifyWorldTransform(const Record& r, Canvas& c)
{
    const QTransform x = Xform(r, 8);
    switch (r.U32(32)) {
    case 1:
        c.dc.world = QTransform();
        break;
    case 2:
        // QTransform applies the left factor first. With x doubling and world moving by 10, a
        // point at 1 goes to 2 and then to 12 here; in mode 3 it goes to 11 and then to 22.
        c.dc.world = x * c.dc.world;
        break;
    case 3:
        c.dc.world = c.dc.world * x;
        break;
    case 4:
        c.dc.world = x;
        break;
    default:
        break;
    }
}

void SelectObject(const Record& r, Canvas& c)
{
    const uint32_t ih = r.U32(8);
    // The top bit marks a stock object, whose number is in the remaining bits. Other values index
    // the object table, and an index outside it leaves the selection as it was.
    if (ih & 0x80000000u) c.SelectStock(ih & 0x7FFFFFFF);
    else if (c.ValidIndex(ih)) c.Select(c.objects[ih]);
}

void CreatePen(const Record& r, Canvas& c)
{
    if (Object* o = NewObject(r, c, Object::PenObj)) {
        o->pen.style = r.U32(12);
        // The width is stored as a point, of which x is used. The y at 20 is passed over, which is
        // why the colour comes at 24.
        o->pen.width = r.I32(16);
        o->pen.color = r.U32(24);
    }
}

void ExtCreatePen(const Record& r, Canvas& c)
{
    if (Object* o = NewObject(r, c, Object::PenObj)) {
        o->pen.style = r.U32(28);
        o->pen.width = r.U32(32);
        o->pen.color = r.U32(40);
        // The low four bits hold the line style, and the other bits stay: 0x10207 becomes 0x10205.
        // Doing this before the dash test also means that a hollow pen reads no dashes.
        if (r.U32(36) == 1) o->pen.style = (o->pen.style & ~0xFu) | 5; // hollow brush: no line
        const uint64_t n = std::min<uint64_t>(r.U32(48), 16);
        // Custom dash lengths belong to style 7. At most 16 are taken, and if those do not fit the
        // record none are.
        if ((o->pen.style & 0xF) == 7 && r.Block(52, n * 4))
            for (uint64_t i = 0; i < n; ++i) o->pen.userDashes.push_back(r.U32(52 + 4 * i));
    }
}

void CreateBrush(const Record& r, Canvas& c)
{
    if (Object* o = NewObject(r, c, Object::BrushObj)) {
        o->brush.style = r.U32(12);
        o->brush.color = r.U32(16);
        o->brush.hatch = r.U32(20);
    }
}

void CreatePatternBrush(const Record& r, Canvas& c, bool mono)
{
    Object* o = NewObject(r, c, Object::BrushObj);
    if (!o) return;
    o->brush.style = 5;
    // The usage field comes first in this record, at 12, ahead of the offsets and sizes. When
    // decoding fails the slot still holds a brush, with a null pattern.
    o->brush.pattern = Dib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12), c);
    if (mono && !o->brush.pattern.isNull()) {
        // Monochrome patterns take the text and background colours.
        QImage m = o->brush.pattern;
        const QColor fg = c.Color(c.dc.textColor), bg = c.Color(c.dc.bkColor);
        for (int y = 0; y < m.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(m.scanLine(y));
            // The decoded image is already in colour, so black and white are told apart by
            // brightness: pixels darker than 128 take the text colour, the others the background
            // colour.
            for (int x = 0; x < m.width(); ++x) line[x] = qGray(line[x]) < 128 ? fg.rgb() : bg.rgb();
        }
        // QImage copies share their pixels until one is written to. scanLine gave m pixels of its
        // own, so the result has to be stored back.
        o->brush.pattern = m;
    }
}

void CreatePalette(const Record& r, Canvas& c)
{
    if (Object* o = NewObject(r, c, Object::PaletteObj)) {
        // The count is an unsigned 16-bit field after the version at 12. Without the cast, counts
        // above 32767 would turn negative and then huge.
        const uint64_t n = uint16_t(r.I16(14));
        // The loop also stops at the record's end, so a short table gives a short palette. The
        // mask drops the fourth byte of an entry, its flags, and leaves a plain colour value.
        for (uint64_t i = 0; i < n && 16 + i * 4 + 4 <= r.size; ++i) o->palette.push_back(r.U32(16 + i * 4) & 0xFFFFFF);
    }
}

void SelectPalette(const Record& r, Canvas& c)
{
    const uint32_t ih = r.U32(8);
    // The top bit marks the stock palette, taken here as no palette at all. An index to another
    // kind of object leaves the current palette in place.
    if (ih & 0x80000000u) c.dc.palette.clear();
    else if (c.ValidIndex(ih) && c.objects[ih].kind == Object::PaletteObj) c.dc.palette = c.objects[ih].palette;
}

void SetPaletteEntries(const Record& r, Canvas& c)
{
    Object* o = Slot(c, r.U32(8));
    if (!o || o->kind != Object::PaletteObj) return;
    // Held in 64 bits so that start + i cannot wrap round to a low index when start is close to
    // the 32-bit limit.
    const uint64_t start = r.U32(12), n = r.U32(16);
    for (uint64_t i = 0; i < n && 20 + i * 4 + 4 <= r.size && start + i < 65536; ++i) {
        // Writing past the end makes the palette grow: with 3 entries and start 4, the first pass
        // resizes it to 5 and writes index 4. The limit of 65536 in the loop condition keeps a
        // large start from forcing a huge allocation.
        if (start + i >= uint64_t(o->palette.size())) o->palette.resize(qsizetype(start + i) + 1);
        o->palette[qsizetype(start) + qsizetype(i)] = r.U32(20 + i * 4) & 0xFFFFFF;
    }
}

void ExtSelectClipRgn(const Record& r, Canvas& c)
{
    const uint32_t cb = r.U32(8), mode = r.U32(12);
    const uint8_t* rgn = r.Block(16, cb);
    // A null region means the record brought none, which is different from a region without
    // rectangles. The length is tested too, because Block accepts an empty block.
    if (cb == 0 || !rgn) {
        c.SelectClipRegion(nullptr, int(mode));
        return;
    }
    const QPainterPath p = RegionFromRgnData(rgn, cb);
    c.SelectClipRegion(&p, int(mode));
}

// The region follows the bounds, its byte count at 24 and the brush handle at 28, so it starts at
// 32.
void FillRgn(const Record& r, Canvas& c)
{
    const uint32_t cb = r.U32(24), ih = r.U32(28);
    const uint8_t* rgn = r.Block(32, cb);
    if (!rgn) return;
    Brush b;
    // A brush may be a stock one or a slot of the table. A slot that holds another kind of object
    // ends the record without drawing.
    if (ih & 0x80000000u) b = StockBrush(c, ih & 0x7FFFFFFF);
    else if (c.ValidIndex(ih) && c.objects[ih].kind == Object::BrushObj) b = c.objects[ih].brush;
    else return;
    c.FillShape(RegionFromRgnData(rgn, cb), b);
}

void PaintRgn(const Record& r, Canvas& c)
{
    const uint32_t cb = r.U32(24);
    // This record names no brush, so the region starts at 28, four bytes earlier than in FillRgn,
    // and the brush in the device context is used.
    if (const uint8_t* rgn = r.Block(28, cb)) c.FillShape(RegionFromRgnData(rgn, cb), c.dc.brush);
}

void InvertRgn(const Record& r, Canvas& c)
{
    const uint32_t cb = r.U32(24);
    // The layout is that of PaintRgn. No brush takes part, since the canvas inverts what is
    // already there.
    if (const uint8_t* rgn = r.Block(28, cb)) c.InvertRegion(RegionFromRgnData(rgn, cb));
}

void FrameRgn(const Record& r, Canvas& c)
{
    const uint32_t cb = r.U32(24), ih = r.U32(28);
    // The brush handle at 28 and the frame's width and height at 32 and 36 come before the region,
    // hence 40.
    const uint8_t* rgn = r.Block(40, cb);
    if (!rgn || !c.ValidIndex(ih) || c.objects[ih].kind != Object::BrushObj) return;
    c.FrameRegion(RegionFromRgnData(rgn, cb), c.objects[ih].brush, QSizeF(r.I32(32), r.I32(36)));
}

// Bit and stretch blocks share their layout; only a stretch states its source size.
void Blt(const Record& r, Canvas& c, bool stretch)
{
    const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    const uint32_t rop = r.U32(40);
    const uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    // Without a bitmap the operation works on brush and destination alone. This must be tested
    // before decoding, because Dib gives a null image for an empty header too.
    if (cbBmi == 0) {
        c.PatBlt(dest, rop);
        return;
    }
    const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, usage, c);
    if (img.isNull()) return;
    // A plain bit block copies at the same size, and its fixed fields end at 100, where a stretch
    // puts the source size. Reading those fields for both would take other data for a size.
    double cxs = dest.width(), cys = dest.height();
    if (stretch) {
        cxs = r.I32(100);
        cys = r.I32(104);
    }
    c.DrawImage(dest, img, SourceRect(img, r.I32(44), r.I32(48), cxs, cys, false), rop);
}

void StretchDiBits(const Record& r, Canvas& c)
{
    // The destination's size sits at 72 and 76, far from its origin, because the source fields,
    // the bitmap's offsets and the raster operation lie between them.
    const QRectF dest(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
    const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
    const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(64), c);
    if (img.isNull()) {
        // An absent bitmap falls back to a brush fill. A bitmap that is present but cannot be
        // decoded draws nothing, so damage does not show up as a filled block.
        if (cbBmi == 0) c.PatBlt(dest, r.U32(68));
        return;
    }
    // The source y of this record counts from the bottom for bottom-up bitmaps, while the decoded
    // image has its top row first, so SourceRect needs the stored row order.
    c.DrawImage(dest, img, SourceRect(img, r.I32(32), r.I32(36), r.I32(40), r.I32(44), BottomUp(r, offBmi, cbBmi)),
                r.U32(68));
}

void SetDiBitsToDevice(const Record& r, Canvas& c)
{
    const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
    const QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(64), c);
    if (img.isNull()) return;
    // This record has no separate destination size, so the source's width and height serve for
    // both rectangles, and the raster operation is fixed.
    const double w = r.I32(40), hgt = r.I32(44);
    c.DrawImage(QRectF(r.I32(24), r.I32(28), w, hgt), img,
                SourceRect(img, r.I32(32), r.I32(36), w, hgt, BottomUp(r, offBmi, cbBmi)), 0x00CC0020);
}

// With AC_SRC_ALPHA the bitmap's fourth byte is premultiplied alpha: img again
// with that alpha, or img itself when the bits do not hold it.
QImage WithSourceAlpha(const Record& r, const QImage& img, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                       uint32_t cbBits)
{
    const uint8_t* bmi = r.Block(offBmi, cbBmi);
    // The bit count is at bytes 14 and 15 of the header, so 16 bytes must be there. Only 32-bit
    // pixels have a fourth byte to take alpha from.
    if (!bmi || cbBmi < 16 || le::U16(bmi + 14) != 32) return img;
    const uint8_t* bits = r.Block(offBits, cbBits);
    QImage a = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool bottomUp = le::I32(bmi + 8) > 0;
    // Rows of 32-bit pixels need no padding, so a row takes exactly width * 4 bytes. Held in 64
    // bits, since the product can exceed an int.
    const int64_t need = int64_t(a.width()) * a.height() * 4;
    if (!bits || int64_t(cbBits) < need) return img;
    for (int y = 0; y < a.height(); ++y) {
        // The image's rows run from the top. For a bottom-up bitmap 10 rows high, image row 0
        // comes from stored row 9.
        const uint8_t* src = bits + int64_t(bottomUp ? a.height() - 1 - y : y) * a.width() * 4;
        auto* dst = reinterpret_cast<QRgb*>(a.scanLine(y));
        for (ptrdiff_t x = 0; x < a.width(); ++x) {
            const int al = src[4 * x + 3];
            // Stored pixels run blue, green, red, alpha. A premultiplied colour cannot exceed its
            // alpha, so each channel is held to it: red 200 with alpha 100 becomes 100.
            dst[x] = qRgba(std::min<int>(src[4 * x + 2], al), std::min<int>(src[4 * x + 1], al),
                           std::min<int>(src[4 * x], al), al);
        }
    }
    return a;
}

// Two alphas can act together: one for the whole bitmap, applied as painter opacity, and one for
// each pixel, applied by WithSourceAlpha.
void AlphaBlend(const Record& r, Canvas& c)
{
    const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    // The blend function is packed in four bytes, with the constant alpha in the third and the
    // source alpha flag in the fourth. 0x01800000 asks for source alpha and an opacity of 128 /
    // 255, about 0.5.
    const uint32_t blend = r.U32(40);
    const uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    QImage img = Dib(r, offBmi, cbBmi, offBits, cbBits, r.U32(80), c);
    if (img.isNull()) return;
    if ((blend >> 24) & 1) img = WithSourceAlpha(r, img, offBmi, cbBmi, offBits, cbBits);
    QPainter& painter = c.Painter();
    // Paired with the restore below, so that the opacity does not carry over to the records that
    // follow.
    painter.save();
    painter.setOpacity(((blend >> 16) & 0xFF) / 255.0);
    c.DrawImage(dest, img, QRectF(r.I32(44), r.I32(48), r.I32(100), r.I32(104)), 0x00CC0020);
    painter.restore();
}

// The records drawn, each with what it does; any other record is skipped
// without a look inside (comments, EMF+ included, and the records not drawn).
using Handler = void (*)(const Record& r, Canvas& c);
// The lambdas in the table capture nothing, which is what lets them convert to the plain function
// pointer held here.
struct Entry {
    uint32_t type;
    Handler play;
};

// To draw a further record type, add a line here; the order does not matter. In the poly records
// the count is at 24 and the points start at 28, and the 16-bit forms differ just in the flag that
// selects small points.
constexpr Entry kRecords[] = {
    {U_EMR_POLYBEZIER, [](const Record& r, Canvas& c) { c.PolyBezier(Points(r, 28, r.U32(24), false), false); }},
    {U_EMR_POLYGON, [](const Record& r, Canvas& c) { c.Polygon(Points(r, 28, r.U32(24), false)); }},
    {U_EMR_POLYLINE, [](const Record& r, Canvas& c) { c.Polyline(Points(r, 28, r.U32(24), false), false); }},
    {U_EMR_POLYBEZIERTO, [](const Record& r, Canvas& c) { c.PolyBezier(Points(r, 28, r.U32(24), false), true); }},
    {U_EMR_POLYLINETO, [](const Record& r, Canvas& c) { c.Polyline(Points(r, 28, r.U32(24), false), true); }},
    {U_EMR_POLYPOLYLINE, [](const Record& r, Canvas& c) { c.PolyPolyline(PolyPoints(r, false)); }},
    {U_EMR_POLYPOLYGON, [](const Record& r, Canvas& c) { c.PolyPolygon(PolyPoints(r, false)); }},
    {U_EMR_SETWINDOWEXTEX, [](const Record& r, Canvas& c) { c.SetWindowExt(r.Point(8)); }},
    {U_EMR_SETWINDOWORGEX, [](const Record& r, Canvas& c) { c.SetWindowOrg(r.Point(8)); }},
    {U_EMR_SETVIEWPORTEXTEX, [](const Record& r, Canvas& c) { c.SetViewportExt(r.Point(8)); }},
    {U_EMR_SETVIEWPORTORGEX, [](const Record& r, Canvas& c) { c.SetViewportOrg(r.Point(8)); }},
    {U_EMR_SETPIXELV, [](const Record& r, Canvas& c) { c.SetPixel(r.Point(8), r.U32(16)); }},
    {U_EMR_SETMAPMODE, [](const Record& r, Canvas& c) { c.SetMapMode(r.I32(8)); }},
    {U_EMR_SETBKMODE, [](const Record& r, Canvas& c) { c.dc.bkMode = r.I32(8); }},
    {U_EMR_SETPOLYFILLMODE, [](const Record& r, Canvas& c) { c.dc.polyFill = r.I32(8); }},
    {U_EMR_SETROP2, [](const Record& r, Canvas& c) { c.dc.rop2 = r.I32(8); }},
    {U_EMR_SETTEXTALIGN, [](const Record& r, Canvas& c) { c.dc.textAlign = r.U32(8); }},
    {U_EMR_SETTEXTCOLOR, [](const Record& r, Canvas& c) { c.dc.textColor = r.U32(8); }},
    {U_EMR_SETBKCOLOR, [](const Record& r, Canvas& c) { c.dc.bkColor = r.U32(8); }},
    {U_EMR_OFFSETCLIPRGN, [](const Record& r, Canvas& c) { c.OffsetClip(r.Point(8)); }},
    {U_EMR_MOVETOEX, [](const Record& r, Canvas& c) { c.MoveTo(r.Point(8)); }},
    {U_EMR_EXCLUDECLIPRECT, [](const Record& r, Canvas& c) { c.ExcludeClipRect(r.Rect(8)); }},
    {U_EMR_INTERSECTCLIPRECT, [](const Record& r, Canvas& c) { c.IntersectClipRect(r.Rect(8)); }},
    {U_EMR_SCALEVIEWPORTEXTEX, [](const Record& r, Canvas& c) { c.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); }},
    {U_EMR_SCALEWINDOWEXTEX, [](const Record& r, Canvas& c) { c.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); }},
    {U_EMR_SAVEDC, [](const Record&, Canvas& c) { c.Save(); }},
    {U_EMR_RESTOREDC, [](const Record& r, Canvas& c) { c.Restore(r.I32(8)); }},
    {U_EMR_SETWORLDTRANSFORM, [](const Record& r, Canvas& c) { c.dc.world = Xform(r, 8); }},
    {U_EMR_MODIFYWORLDTRANSFORM, ModifyWorldTransform},
    {U_EMR_SELECTOBJECT, SelectObject},
    {U_EMR_CREATEPEN, CreatePen},
    {U_EMR_CREATEBRUSHINDIRECT, CreateBrush},
    {U_EMR_DELETEOBJECT, [](const Record& r, Canvas& c) { if (Object* o = Slot(c, r.U32(8))) *o = Object{}; }},
    {U_EMR_ANGLEARC, [](const Record& r, Canvas& c) { c.AngleArc(r.Point(8), r.U32(16), r.F32(20), r.F32(24)); }},
    {U_EMR_ELLIPSE, [](const Record& r, Canvas& c) { c.Ellipse(r.Rect(8)); }},
    {U_EMR_RECTANGLE, [](const Record& r, Canvas& c) { c.Rectangle(r.Rect(8)); }},
    {U_EMR_ROUNDRECT, [](const Record& r, Canvas& c) { c.RoundRect(r.Rect(8), QSizeF(r.I32(24), r.I32(28))); }},
    {U_EMR_ARC, [](const Record& r, Canvas& c) { c.ArcShape(Canvas::Arc, r.Rect(8), r.Point(24), r.Point(32)); }},
    {U_EMR_CHORD, [](const Record& r, Canvas& c) { c.ArcShape(Canvas::Chord, r.Rect(8), r.Point(24), r.Point(32)); }},
    {U_EMR_PIE, [](const Record& r, Canvas& c) { c.ArcShape(Canvas::Pie, r.Rect(8), r.Point(24), r.Point(32)); }},
    {U_EMR_SELECTPALETTE, SelectPalette},
    {U_EMR_CREATEPALETTE, CreatePalette},
    {U_EMR_SETPALETTEENTRIES, SetPaletteEntries},
    {U_EMR_LINETO, [](const Record& r, Canvas& c) { c.LineTo(r.Point(8)); }},
    {U_EMR_ARCTO, [](const Record& r, Canvas& c) { c.ArcShape(Canvas::ArcTo, r.Rect(8), r.Point(24), r.Point(32)); }},
    {U_EMR_SETARCDIRECTION, [](const Record& r, Canvas& c) { c.dc.arcDirection = r.I32(8); }},
    {U_EMR_BEGINPATH, [](const Record&, Canvas& c) { c.BeginPath(); }},
    {U_EMR_ENDPATH, [](const Record&, Canvas& c) { c.EndPath(); }},
    {U_EMR_CLOSEFIGURE, [](const Record&, Canvas& c) { c.CloseFigure(); }},
    {U_EMR_FILLPATH, [](const Record&, Canvas& c) { c.FillPath(); }},
    {U_EMR_STROKEANDFILLPATH, [](const Record&, Canvas& c) { c.StrokeAndFillPath(); }},
    {U_EMR_STROKEPATH, [](const Record&, Canvas& c) { c.StrokePath(); }},
    {U_EMR_SELECTCLIPPATH, [](const Record& r, Canvas& c) { c.SelectClipPath(r.I32(8)); }},
    {U_EMR_ABORTPATH, [](const Record&, Canvas& c) { c.inPath = false; c.path = QPainterPath(); }},
    {U_EMR_FILLRGN, FillRgn},
    {U_EMR_FRAMERGN, FrameRgn},
    {U_EMR_INVERTRGN, InvertRgn},
    {U_EMR_PAINTRGN, PaintRgn},
    {U_EMR_EXTSELECTCLIPRGN, ExtSelectClipRgn},
    {U_EMR_BITBLT, [](const Record& r, Canvas& c) { Blt(r, c, false); }},
    {U_EMR_STRETCHBLT, [](const Record& r, Canvas& c) { Blt(r, c, true); }},
    {U_EMR_SETDIBITSTODEVICE, SetDiBitsToDevice},
    {U_EMR_STRETCHDIBITS, StretchDiBits},
    {U_EMR_EXTCREATEFONTINDIRECTW, [](const Record& r, Canvas& c) { if (Object* o = Slot(c, r.U32(8))) *o = MakeFont(r); }},
    {U_EMR_EXTTEXTOUTA, [](const Record& r, Canvas& c) { ExtTextOut(r, c, false); }},
    {U_EMR_EXTTEXTOUTW, [](const Record& r, Canvas& c) { ExtTextOut(r, c, true); }},
    {U_EMR_POLYBEZIER16, [](const Record& r, Canvas& c) { c.PolyBezier(Points(r, 28, r.U32(24), true), false); }},
    {U_EMR_POLYGON16, [](const Record& r, Canvas& c) { c.Polygon(Points(r, 28, r.U32(24), true)); }},
    {U_EMR_POLYLINE16, [](const Record& r, Canvas& c) { c.Polyline(Points(r, 28, r.U32(24), true), false); }},
    {U_EMR_POLYBEZIERTO16, [](const Record& r, Canvas& c) { c.PolyBezier(Points(r, 28, r.U32(24), true), true); }},
    {U_EMR_POLYLINETO16, [](const Record& r, Canvas& c) { c.Polyline(Points(r, 28, r.U32(24), true), true); }},
    {U_EMR_POLYPOLYLINE16, [](const Record& r, Canvas& c) { c.PolyPolyline(PolyPoints(r, true)); }},
    {U_EMR_POLYPOLYGON16, [](const Record& r, Canvas& c) { c.PolyPolygon(PolyPoints(r, true)); }},
    {U_EMR_CREATEMONOBRUSH, [](const Record& r, Canvas& c) { CreatePatternBrush(r, c, true); }},
    {U_EMR_CREATEDIBPATTERNBRUSHPT, [](const Record& r, Canvas& c) { CreatePatternBrush(r, c, false); }},
    {U_EMR_EXTCREATEPEN, ExtCreatePen},
    {U_EMR_ALPHABLEND, AlphaBlend},
    {U_EMR_GRADIENTFILL, GradientFill},
};

// Indexed by record type; a type listed twice does not compile.
constexpr auto kHandlers = [] {
    // Starts with null handlers, so a type without a line in kRecords stays null and is skipped by
    // Play.
    std::array<Handler, U_EMR_MAX + 1> byType{};
    for (const Entry& e : kRecords) {
        // Reaching a throw while a constant is being evaluated is a compile error, so this check
        // costs nothing at run time.
        if (e.type > U_EMR_MAX || byType[e.type]) throw "record type out of range or listed twice";
        byType[e.type] = e.play;
    }
    return byType;
}();

// The type comes straight from the file, so it is checked against the table before it is used as
// an index.
Handler HandlerFor(uint32_t type) { return type < kHandlers.size() ? kHandlers[type] : nullptr; }

// Plays one metafile onto one painter. Data, painter and stopping are borrowed and must outlive
// the player, which PlayEnhanced ensures by using it within a single expression.
class EnhancedPlayer {
public:
    EnhancedPlayer(std::span<const uint8_t> data, QPainter& painter, const QRectF& target, const Stopping& stopping)
        : data_(data), painter_(painter), target_(target), stopping_(stopping)
    {
    }

    // Reads the header, sets up the canvas, then walks the records in file order. The result is
    // what the canvas reports through ReadsDestination(). An unusable header gives false as well,
    // so the result does not tell whether drawing succeeded.
    bool Play()
    {
        // Views the whole data as one record, so that the header's fields can be read at their
        // offsets from the start of the file.
        const Record h{data_.data(), data_.size()};
        const QRectF frame = h.Rect(24);
        const double devW = h.I32(72), devH = h.I32(76), mmW = h.I32(80), mmH = h.I32(84);
        // These four are divided by or scale the frame, so zero or negative sizes end the playback
        // before anything is drawn.
        if (devW <= 0 || devH <= 0 || mmW <= 0 || mmH <= 0) return false;
        // The frame is stated in hundredths of a millimetre. With a device 1920 pixels and 480 mm
        // wide there are 4 pixels to the millimetre, so a frame edge at 1000 is 10 mm, or pixel
        // 40.
        const QPointF ppmm(devW / mmW, devH / mmH);
        // The frame, in reference-device pixels, fills the target.
        const double fx0 = frame.left() / 100 * ppmm.x(), fy0 = frame.top() / 100 * ppmm.y();
        const double fx1 = frame.right() / 100 * ppmm.x(), fy1 = frame.bottom() / 100 * ppmm.y();
        // An empty frame would mean dividing by zero in the scale below. A frame with swapped
        // edges passes and gives a negative scale.
        if (fx1 == fx0 || fy1 == fy0) return false;
        const double sx = target_.width() / (fx1 - fx0), sy = target_.height() / (fy1 - fy0);
        // The offset takes the frame's first edge to the target's. For a frame from pixel 40 to
        // 440 and a target 100 wide at 10, the scale is 0.25 and the offset 0: 40 lands on 10 and
        // 440 on 110.
        const QTransform toTarget(sx, 0, 0, sy, target_.left() - fx0 * sx, target_.top() - fy0 * sy);
        Canvas c(painter_, toTarget, ppmm);
        const uint32_t handles = uint32_t(uint16_t(h.I16(56)));
        // The table gets its size here, from the header. There is at least slot 0, and kMaxObjects
        // limits what the header can make us allocate.
        c.objects.resize(std::min<size_t>(std::max<uint32_t>(handles, 1), kMaxObjects));

        size_t at = 0;
        // Eight bytes must remain, since type and size are read before the record itself can be
        // checked.
        for (int played = 0; at + 8 <= data_.size(); ++played) {
            // Also asked before the first record. A stop keeps what has been drawn and still
            // returns the canvas's report.
            if (played % metafile_player::kRecordsBetweenStops == 0 && StopAsked(stopping_)) break;
            const uint8_t* rp = data_.data() + at;
            const uint32_t type = le::U32(rp), size = le::U32(rp + 4);
            // A size of 0 would keep the loop on the same record for good. Comparing with the
            // bytes left, not adding to at, keeps the next position within the data.
            if (size < 8 || size % 4 || size > data_.size() - at) break; // damage: keep what was drawn
            if (type == U_EMR_EOF || c.Exhausted()) break;
            const Record r{rp, size};
            const Handler play = HandlerFor(type);
            // The record at 0 is the header, already read above. Safe comes last, so the record
            // check is not spent on types that are not played.
            if (at > 0 && play && Safe(type, r)) play(r, c);
            at += size;
        }
        return c.ReadsDestination();
    }

private:
    // Runs after Play has checked the record's size against the data, and must stay after it: the
    // library is given a bare pointer and has no other way to know where the data ends.
    static bool Safe(uint32_t type, const Record& r)
    {
        // libUEMF counts a character spacing array even when the record has none; the
        // text reader checks its own fields.
        if ((type == U_EMR_EXTTEXTOUTA || type == U_EMR_EXTTEXTOUTW) && r.U32(72) == 0) return r.size >= 76;
        // The library returns 0 for a record whose fields do not fit its stated size. Such a
        // record is skipped, and playback goes on with the next.
        return U_emf_record_safe(reinterpret_cast<const char*>(r.p)) != 0;
    }

    std::span<const uint8_t> data_;
    QPainter& painter_;
    QRectF target_;
    const Stopping& stopping_;
};

} // namespace

namespace metafile_player {

bool PlayEnhanced(std::span<const uint8_t> records, QPainter& painter, const QRectF& target, const Stopping& stopping)
{
    // The header fields that Play reads reach to byte 88, where the device's height in millimetres
    // ends. Anything shorter draws nothing.
    if (records.size() < 88) return false;
    return EnhancedPlayer(records, painter, target, stopping).Play();
}

} // namespace metafile_player
