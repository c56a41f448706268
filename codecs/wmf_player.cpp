// Plays Windows metafile records. Each record's stated size is checked against
// the data (libUEMF's U_WMRRECSAFE_get) and every field read within it.
#include "codecs/little_endian.h"
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"
#include "platform/system.h"
#include <algorithm>
#include <array>
#include <cstring>
#include <uwmf.h>

using namespace metafile_dc;

namespace {

// Function numbers of the records drawn.
enum : uint16_t {
    // Ends the play loop itself and has no entry in kRecords. In most numbers below the high byte
    // is the count of 16-bit parameters the plain form takes, which Blt relies on, and the low
    // byte alone picks the handler.
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    // Has a name but no entry in kRecords, so it is skipped like an unknown number.
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_FRAMEREGION = 0x0429,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

// A view of one record, valid only while the file's bytes are. The readers give 0 for anything
// past size, so handlers read parameters without checking the length first; only code that takes
// pointers or loops over data needs its own bounds.
struct Record {
    const uint8_t* p;
    size_t size; // bytes, the 6-byte head included
    uint16_t U16(size_t off) const { return off + 2 <= size ? le::U16(p + off) : uint16_t(0); }
    int16_t I16(size_t off) const { return int16_t(U16(off)); }
    // Read as two halves, each checked alone: when only the low word lies within the record, the
    // high one counts as 0.
    uint32_t U32(size_t off) const { return uint32_t(U16(off)) | (uint32_t(U16(off + 2)) << 16); }
    // The nth 16-bit parameter.
    int16_t W(size_t n) const { return I16(6 + 2 * n); }
    // n counts 16-bit words here too, not double words: DW(0) covers W(0) and W(1), so the next
    // parameter after it is W(2).
    uint32_t DW(size_t n) const { return U32(6 + 2 * n); }
    // The bytes from off, or null unless all len of them lie in the record. The length is compared
    // with what is left after off, since off + len could wrap around.
    const uint8_t* Block(uint64_t off, uint64_t len) const
    {
        if (off > size || len > size - off) return nullptr;
        return p + off;
    }
};

// off is in bytes, and each point is x then y, the reverse of the single points in other records.
// The count is the file's claim, so it is cut to what the record holds before memory is reserved:
// a 28-byte record read from byte 8 gives at most 20 / 4 = 5 points, even if it claims 60000.
QVector<QPointF> Points(const Record& r, size_t off, uint64_t count)
{
    const uint64_t fit = off <= r.size ? (r.size - off) / 4 : 0;
    count = std::min({count, fit, kMaxPoints});
    QVector<QPointF> pts;
    pts.reserve(qsizetype(count));
    for (uint64_t i = 0; i < count; ++i) pts.push_back(QPointF(r.I16(off + 4 * i), r.I16(off + 4 * i + 2)));
    return pts;
}

// Bottom, right, top, left, as the rectangle records hold them.
QRectF Box(const Record& r, size_t first)
{
    // The words 50, 80, 10, 20 give left 20, top 10, right 80, bottom 50. The corners are taken as
    // they come, so a mirrored rectangle has a negative width or height.
    return QRectF(QPointF(r.W(first + 3), r.W(first + 2)), QPointF(r.W(first + 1), r.W(first)));
}

// The drawing context with what only this player keeps: the target the
// viewport holds, and the object table's first free slot.
class Playback : public Canvas {
public:
    // The base transform only moves to the target's corner; the scaling comes from the window and
    // viewport extents set later.
    Playback(QPainter& painter, const QRectF& targetRect, QPointF pixelsPerMm)
        : Canvas(painter, QTransform::fromTranslate(targetRect.left(), targetRect.top()), pixelsPerMm),
          target(targetRect)
    {
    }

    const QRectF target;

    // New objects take the lowest free slot. Every slot below firstFree_ is
    // taken, so a full table costs nothing to search.
    Object* NewSlot()
    {
        // The slot found is not marked as taken: the caller must set its kind, or the next call
        // hands out the same one. The index stays on the slot and steps past it at the next call,
        // once the kind is set.
        for (; firstFree_ < objects.size(); ++firstFree_)
            if (objects[firstFree_].kind == Object::None) return &objects[firstFree_];
        // Null means the table is full, and the creating record is then dropped.
        if (objects.size() >= kMaxObjects) return nullptr;
        // The table may move when it grows, so a pointer from an earlier call must not be kept
        // across this one.
        objects.emplace_back();
        return &objects.back();
    }

    // Moving the index back keeps the lowest-slot rule: with slots 0 to 6 taken, deleting 2 makes
    // the next object number 2. Later records name objects by these numbers, so another order
    // would select the wrong pens and brushes.
    void Delete(uint32_t i)
    {
        if (!ValidIndex(i)) return;
        objects[i] = Object{};
        firstFree_ = std::min<size_t>(firstFree_, i);
    }

    // Null for a number outside the table and for an object of another kind, so a record naming a
    // brush where a region belongs does nothing.
    const Object* Get(uint32_t i, Object::Kind kind) const
    {
        if (!ValidIndex(i) || objects[i].kind != kind) return nullptr;
        return &objects[i];
    }

private:
    size_t firstFree_ = 0;
};

// The bitmap has no stated length: the decoder gets everything from off to the record's end, and
// the palette current at this moment for bitmaps whose colours index it. An offset at or past the
// end gives a null image.
QImage Dib(const Record& r, size_t off, uint32_t usage, const Canvas& c)
{
    if (off >= r.size) return {};
    return DecodePackedDib(r.p + off, r.size - off, usage, c.dc.palette);
}

bool DibBottomUp(const Record& r, size_t off)
{
    // Headers shorter than 40 bytes have no signed height, and their rows always run from the
    // bottom up.
    if (r.U32(off) < 40) return true;
    // In the 40-byte header and its successors a negative height marks rows stored from the top
    // down.
    return int32_t(r.U32(off + 8)) > 0;
}

// Reads both text records. The plain one holds the count, the string and then y and x; the
// extended one starts with y, x, count and options and puts the string after them, followed by
// optional character distances.
void Text(const Record& r, Canvas& c, bool extended)
{
    QPointF ref;
    qsizetype count;
    size_t strAt;
    uint16_t options = 0;
    QRectF rect;
    bool hasRect = false;
    if (!extended) {
        count = std::max<int16_t>(r.W(0), 0);
        strAt = 8;
        // The string is padded to a whole word, so a count of 5 fills bytes 8 to 13, with y at 14
        // and x at 16.
        const size_t after = strAt + ((size_t(count) + 1) & ~size_t(1));
        ref = QPointF(r.I16(after + 2), r.I16(after));
    } else {
        ref = QPointF(r.W(1), r.W(0));
        count = std::max<int16_t>(r.W(2), 0);
        options = uint16_t(r.W(3));
        strAt = 14;
        // The rectangle is in the record only when one of the two option bits that use it is set,
        // and it moves the string from byte 14 to 22. It is stored left, top, right, bottom,
        // unlike the ones Box reads.
        if (options & 6) {
            rect = QRectF(QPointF(r.W(4), r.W(5)), QPointF(r.W(6), r.W(7)));
            hasRect = true;
            strAt = 22;
        }
    }
    const uint8_t* s = r.Block(strAt, uint64_t(count));
    // A string running past the record is dropped whole, but the call below still goes out,
    // because the canvas fills an opaque rectangle even for empty text.
    if (!s) count = 0;
    // Latin-1 gives exactly one character per byte, which keeps the distances below in step with
    // the characters.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(s), count);
    QVector<double> dx;
    const size_t dxAt = strAt + ((size_t(count) + 1) & ~size_t(1));
    // The distances are taken whole or not at all; without them the canvas spaces the text by the
    // font's own widths.
    if (extended && count > 0 && r.Block(dxAt, uint64_t(count) * 2))
        for (qsizetype i = 0; i < count; ++i) dx.push_back(r.I16(dxAt + 2 * size_t(i)));
    c.Text(ref, text, dx, options, hasRect ? &rect : nullptr);
}

QPainterPath Region(const Record& r)
{
    // Header: next, type, count, size, scan count, max scan, bounds; then scans.
    QPainterPath rects;
    // With the default odd-even rule, rectangles that overlap would cancel each other out.
    rects.setFillRule(Qt::WindingFill);
    const uint64_t scans = uint16_t(r.W(5));
    size_t at = 6 + 20;
    for (uint64_t i = 0; i < scans && at + 6 <= r.size; ++i) {
        const uint64_t n = r.U16(at);
        const double top = r.I16(at + 2), bottom = r.I16(at + 4);
        at += 6;
        // The loop's condition leaves at within the record after the 6 bytes are passed, so the
        // subtraction cannot wrap. A scan that claims more ends the region with the rectangles
        // found so far.
        if (n > (r.size - at) / 2) break;
        // The positions are pairs of left and right; an odd one at the end is ignored.
        for (uint64_t k = 0; k + 1 < n; k += 2) {
            const double left = r.I16(at + 2 * k), right = r.I16(at + 2 * k + 2);
            if (right > left && bottom > top) rects.addRect(QRectF(left, top, right - left, bottom - top));
        }
        // Passes the n positions and the word that closes the scan: with n = 4 that is 8 + 2
        // bytes.
        at += 2 * n + 2;
    }
    return rects;
}

void SetMapMode(const Record& r, Playback& c)
{
    c.SetMapMode(r.W(0));
    // These two modes scale by window and viewport extents. Records cannot set the viewport here,
    // so it is put back to the whole target whenever such a mode is chosen.
    if (c.dc.mapMode >= MM_ISOTROPIC) {
        c.SetViewportOrg(QPointF(0, 0));
        c.SetViewportExt(QPointF(c.target.width(), c.target.height()));
    }
}

// All the point counts come first, then all the points in one run. With counts 3 and 4 the points
// start at byte 12, the second polygon at 24, and the data ends at 40.
void PolyPolygon(const Record& r, Playback& c)
{
    const uint64_t n = uint16_t(r.W(0));
    // The array of counts must fit whole, since the place of the first point depends on it.
    if (r.size < 8 || n > (r.size - 8) / 2) return;
    size_t at = 8 + n * 2;
    QVector<QVector<QPointF>> polys;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = uint16_t(r.W(1 + i));
        // Once one polygon overruns the record the place of the next is unknown, so the list ends
        // there and the ones before it are still drawn.
        if (k > (r.size - std::min(at, r.size)) / 4) break;
        polys.push_back(Points(r, at, k));
        // Advances by the count in the record, not by the points kept, which Points may have
        // limited.
        at += k * 4;
    }
    c.PolyPolygon(polys);
}

void SelectClipRegion(const Record& r, Playback& c)
{
    if (const Object* o = c.Get(uint16_t(r.W(0)), Object::RegionObj)) {
        // A region object is in logical units. It is mapped with the transform in force now, so
        // later mapping changes do not alter the path handed over.
        const QPainterPath device = (c.dc.world * c.Page()).map(o->region);
        c.SelectClipRegion(&device, 5);
    } else c.SelectClipRegion(nullptr, 5);
}

// The width is stored as a point of which only x, in W(1), is used; W(2) is passed over and the
// colour follows at byte 12.
void CreatePen(const Record& r, Playback& c)
{
    if (Object* o = c.NewSlot()) {
        o->kind = Object::PenObj;
        o->pen.style = uint16_t(r.W(0));
        o->pen.width = r.W(1);
        o->pen.color = r.U32(6 + 6);
    }
}

void CreateBrush(const Record& r, Playback& c)
{
    // As in the other creating records, a full table drops the object without stopping the play.
    if (Object* o = c.NewSlot()) {
        o->kind = Object::BrushObj;
        o->brush.style = uint16_t(r.W(0));
        o->brush.color = r.U32(8);
        o->brush.hatch = uint16_t(r.W(3));
    }
}

void CreateDibPatternBrush(const Record& r, Playback& c)
{
    if (Object* o = c.NewSlot()) {
        o->kind = Object::BrushObj;
        o->brush.style = 5;
        o->brush.pattern = Dib(r, 10, uint16_t(r.W(1)), c);
        // A bitmap that cannot be decoded still leaves a brush in its slot, so the numbers of
        // later objects stay right.
        if (o->brush.pattern.isNull()) o->brush.style = 0, o->brush.color = 0x808080;
    }
}

// Device-dependent bitmaps are not kept: a mid-grey stands in.
void CreatePatternBrush(const Record&, Playback& c)
{
    // The slot is taken although the pattern is not read, or every later object would get a number
    // too low.
    if (Object* o = c.NewSlot()) {
        o->kind = Object::BrushObj;
        o->brush.color = 0x808080;
    }
}

void CreateFont(const Record& r, Playback& c)
{
    Object* o = c.NewSlot();
    if (!o) return;
    o->kind = Object::FontObj;
    // A height of 0, which a cut-off record also yields, becomes 12 device pixels in
    // Canvas::DeviceFont, and a weight of 0 becomes 400.
    o->font.height = r.W(0);
    o->font.width = r.W(1);
    o->font.escapement = r.W(2);
    // W(3), between escapement and weight, is not used.
    o->font.weight = r.W(4);
    // The style bytes are taken only when all 8 are there; otherwise the object's defaults stay.
    if (const uint8_t* b = r.Block(16, 8)) {
        o->font.italic = b[0];
        o->font.underline = b[1];
        o->font.strikeOut = b[2];
        o->font.charSet = b[3];
    }
    if (r.size > 24) {
        // The name takes up to 32 bytes and need not end in a zero, so its length is bounded by
        // both the field and the record.
        const size_t n = std::min<size_t>(32, r.size - 24);
        const char* f = reinterpret_cast<const char*>(r.p + 24);
        o->font.face = QString::fromLatin1(f, qsizetype(strnlen(f, n)));
    }
}

void CreatePalette(const Record& r, Playback& c)
{
    if (Object* o = c.NewSlot()) {
        o->kind = Object::PaletteObj;
        const uint64_t n = uint16_t(r.W(1));
        // The loop ends at the record's end whatever the count: 256 claimed entries in a record of
        // 74 bytes give (74 - 10) / 4 = 16. The mask drops each entry's flag byte and keeps its
        // three colour bytes.
        for (uint64_t i = 0; i < n && 10 + 4 * i + 4 <= r.size; ++i) o->palette.push_back(r.U32(10 + 4 * i) & 0xFFFFFF);
    }
}

// Changes the palette in the drawing context, not the palette object it was selected from.
void SetPaletteEntries(const Record& r, Playback& c)
{
    for (qsizetype i = 0, start = uint16_t(r.W(0)), n = uint16_t(r.W(1)); i < n && 10 + 4 * size_t(i) + 4 <= r.size;
         ++i) {
        // Entries past the end extend the palette. The start is at most 65535 and the record's
        // length bounds the loop, so a damaged start cannot make it grow without limit.
        if (start + i >= c.dc.palette.size()) c.dc.palette.resize(start + i + 1);
        c.dc.palette[start + i] = r.U32(10 + 4 * size_t(i)) & 0xFFFFFF;
    }
}

void CreateRegion(const Record& r, Playback& c)
{
    // The region's header: chain, type, count, size, scan count, longest scan, bounds.
    constexpr size_t kRegionHeader = 6 + 22;
    if (Object* o = c.NewSlot()) {
        // A record too short for the header still occupies its slot, but under a kind that Get
        // refuses wherever a region is wanted.
        o->kind = r.size < kRegionHeader ? Object::Unmade : Object::RegionObj;
        o->region = Region(r);
    }
}

void FillRegion(const Record& r, Playback& c)
{
    const Object* rg = c.Get(uint16_t(r.W(0)), Object::RegionObj);
    // Both objects must exist with the right kind, or nothing is filled.
    const Object* br = c.Get(uint16_t(r.W(1)), Object::BrushObj);
    if (rg && br) c.FillShape(rg->region, br->brush);
}

void FrameRegion(const Record& r, Playback& c)
{
    const Object* rg = c.Get(uint16_t(r.W(0)), Object::RegionObj);
    const Object* br = c.Get(uint16_t(r.W(1)), Object::BrushObj);
    // The record holds the frame's height before its width, hence W(3) first.
    if (rg && br) c.FrameRegion(rg->region, br->brush, QSizeF(r.W(3), r.W(2)));
}

// Bit and stretch blocks. Without a bitmap a record has one reserved word more
// and no source; with a device-dependent one it fills with the brush.
void Blt(const Record& r, Playback& c, bool stretch, bool dib)
{
    // The high byte of the function number is the count of parameter words in the form without a
    // bitmap, and the head adds 3 words: for 0x0940 that is 9 + 3 = 12 words, a record of 24
    // bytes.
    const bool noBitmap = r.size / 2 == size_t(r.U16(4) >> 8) + 3;
    const uint32_t rop = r.DW(0);
    // Index of the destination's height, after the operation and the source: two words of source
    // origin for a bit block, four with its size for a stretch. The reserved word shifts it by
    // one.
    const size_t d = (stretch ? 6 : 4) + (noBitmap ? 1 : 0);
    const QRectF dest(r.W(d + 3), r.W(d + 2), r.W(d + 1), r.W(d));
    if (noBitmap || !dib) {
        // Without a bitmap the record's own operation is used; with a device-dependent one, which
        // needs a source that is not read, the plain brush copy replaces it.
        c.PatBlt(dest, noBitmap ? rop : 0x00F00021);
        return;
    }
    // The bitmap follows the four destination words: at byte 22 for a bit block and 26 for a
    // stretch.
    const QImage img = Dib(r, 6 + 2 * (d + 4), 0, c);
    // A bit block has no source size of its own and takes the destination's.
    const QRectF source =
        stretch ? QRectF(r.W(5), r.W(4), r.W(3), r.W(2)) : QRectF(r.W(3), r.W(2), dest.width(), dest.height());
    c.DrawImage(dest, img, source, rop);
}

void StretchDib(const Record& r, Playback& c)
{
    const uint32_t rop = r.DW(0);
    const size_t dibAt = 6 + 2 * 11;
    const QImage img = Dib(r, dibAt, uint16_t(r.W(2)), c);
    const QRectF dest(r.W(10), r.W(9), r.W(8), r.W(7));
    // Has to come before the flip below, which needs the bitmap's real height.
    if (img.isNull()) return;
    const double sw = r.W(4), sh = r.W(3);
    double sy = r.W(5);
    // For a bottom-up bitmap the source y counts from the bottom row, while the image counts from
    // the top: in one 100 rows high, y 0 with height 30 becomes row 100 - 0 - 30 = 70.
    if (DibBottomUp(r, dibAt)) sy = img.height() - sy - sh;
    c.DrawImage(dest, img, QRectF(r.W(6), sy, sw, sh), rop);
}

// One size serves both source and destination, so the record itself asks for no stretching, and
// the operation is a plain source copy since the record holds none.
void SetDibToDevice(const Record& r, Playback& c)
{
    const size_t dibAt = 6 + 2 * 9;
    const QImage img = Dib(r, dibAt, uint16_t(r.W(0)), c);
    if (img.isNull()) return;
    const double w = r.W(6), h = r.W(5);
    double sy = r.W(3);
    // Same flip as in StretchDib.
    if (DibBottomUp(r, dibAt)) sy = img.height() - sy - h;
    c.DrawImage(QRectF(r.W(8), r.W(7), w, h), img, QRectF(r.W(4), sy, w, h), 0x00CC0020);
}

// The records drawn, each with what it does; any other record is skipped.
// The records that set the viewport have none: the viewport belongs to the
// player and holds the target rectangle, and they were written for the
// writer's own device and would throw the picture off it.
using Handler = void (*)(const Record& r, Playback& c);
struct Entry {
    uint16_t fn;
    Handler play;
};

// The records store the arguments of the drawing call last one first, so a point is y in W(0) and
// x in W(1), and a size is height before width. Every index below follows from that; arrays of
// points are the exception.
constexpr Entry kRecords[] = {
    {META_SAVEDC, [](const Record&, Playback& c) { c.Save(); }},
    {META_RESTOREDC, [](const Record& r, Playback& c) { c.Restore(r.W(0)); }},
    {META_SETBKMODE, [](const Record& r, Playback& c) { c.dc.bkMode = r.W(0); }},
    {META_SETMAPMODE, SetMapMode},
    {META_SETROP2, [](const Record& r, Playback& c) { c.dc.rop2 = r.W(0); }},
    {META_SETPOLYFILLMODE, [](const Record& r, Playback& c) { c.dc.polyFill = r.W(0); }},
    {META_SETTEXTCHAREXTRA, [](const Record& r, Playback& c) { c.dc.charExtra = r.W(0); }},
    {META_SETTEXTALIGN, [](const Record& r, Playback& c) { c.dc.textAlign = uint16_t(r.W(0)); }},
    {META_SETBKCOLOR, [](const Record& r, Playback& c) { c.dc.bkColor = r.DW(0); }},
    {META_SETTEXTCOLOR, [](const Record& r, Playback& c) { c.dc.textColor = r.DW(0); }},
    {META_SETWINDOWORG, [](const Record& r, Playback& c) { c.SetWindowOrg(QPointF(r.W(1), r.W(0))); }},
    {META_SETWINDOWEXT, [](const Record& r, Playback& c) { c.SetWindowExt(QPointF(r.W(1), r.W(0))); }},
    {META_OFFSETWINDOWORG, [](const Record& r, Playback& c) { c.SetWindowOrg(c.dc.winOrg + QPointF(r.W(1), r.W(0))); }},
    {META_SCALEWINDOWEXT, [](const Record& r, Playback& c) { c.ScaleWindowExt(r.W(3), r.W(2), r.W(1), r.W(0)); }},
    {META_LINETO, [](const Record& r, Playback& c) { c.LineTo(QPointF(r.W(1), r.W(0))); }},
    {META_MOVETO, [](const Record& r, Playback& c) { c.MoveTo(QPointF(r.W(1), r.W(0))); }},
    {META_OFFSETCLIPRGN, [](const Record& r, Playback& c) { c.OffsetClip(QPointF(r.W(1), r.W(0))); }},
    {META_EXCLUDECLIPRECT, [](const Record& r, Playback& c) { c.ExcludeClipRect(Box(r, 0)); }},
    {META_INTERSECTCLIPRECT, [](const Record& r, Playback& c) { c.IntersectClipRect(Box(r, 0)); }},
    {META_RECTANGLE, [](const Record& r, Playback& c) { c.Rectangle(Box(r, 0)); }},
    {META_ELLIPSE, [](const Record& r, Playback& c) { c.Ellipse(Box(r, 0)); }},
    {META_ROUNDRECT, [](const Record& r, Playback& c) { c.RoundRect(Box(r, 2), QSizeF(r.W(1), r.W(0))); }},
    {META_ARC,
     [](const Record& r, Playback& c) {
         // The end point comes first in the record, then the start point, then the box; they are
         // handed on as box, start, end. Pie and chord share this layout.
         c.ArcShape(Canvas::Arc, Box(r, 4), QPointF(r.W(3), r.W(2)), QPointF(r.W(1), r.W(0)));
     }},
    {META_PIE,
     [](const Record& r, Playback& c) {
         c.ArcShape(Canvas::Pie, Box(r, 4), QPointF(r.W(3), r.W(2)), QPointF(r.W(1), r.W(0)));
     }},
    {META_CHORD,
     [](const Record& r, Playback& c) {
         c.ArcShape(Canvas::Chord, Box(r, 4), QPointF(r.W(3), r.W(2)), QPointF(r.W(1), r.W(0)));
     }},
    {META_SETPIXEL, [](const Record& r, Playback& c) { c.SetPixel(QPointF(r.W(3), r.W(2)), r.DW(0)); }},
    {META_POLYGON, [](const Record& r, Playback& c) { c.Polygon(Points(r, 8, uint16_t(r.W(0)))); }},
    {META_POLYLINE, [](const Record& r, Playback& c) { c.Polyline(Points(r, 8, uint16_t(r.W(0))), false); }},
    {META_POLYPOLYGON, PolyPolygon},
    {META_TEXTOUT, [](const Record& r, Playback& c) { Text(r, c, false); }},
    {META_EXTTEXTOUT, [](const Record& r, Playback& c) { Text(r, c, true); }},
    {META_SELECTOBJECT,
     [](const Record& r, Playback& c) {
         const uint32_t i = uint16_t(r.W(0));
         // Selecting needs no particular kind, so only the number is checked here.
         if (c.ValidIndex(i)) c.Select(c.objects[i]);
     }},
    {META_SELECTPALETTE,
     [](const Record& r, Playback& c) {
         // The context gets a copy, so later changes to its entries leave the object as it was.
         if (const Object* o = c.Get(uint16_t(r.W(0)), Object::PaletteObj)) c.dc.palette = o->palette;
     }},
    {META_SELECTCLIPREGION, SelectClipRegion},
    {META_DELETEOBJECT, [](const Record& r, Playback& c) { c.Delete(uint16_t(r.W(0))); }},
    {META_CREATEPENINDIRECT, CreatePen},
    {META_CREATEBRUSHINDIRECT, CreateBrush},
    {META_DIBCREATEPATTERNBRUSH, CreateDibPatternBrush},
    {META_CREATEPATTERNBRUSH, CreatePatternBrush},
    {META_CREATEFONTINDIRECT, CreateFont},
    {META_CREATEPALETTE, CreatePalette},
    {META_SETPALENTRIES, SetPaletteEntries},
    {META_CREATEREGION, CreateRegion},
    {META_FILLREGION, FillRegion},
    {META_PAINTREGION,
     [](const Record& r, Playback& c) {
         // The record names no brush: the one selected now is used.
         if (const Object* rg = c.Get(uint16_t(r.W(0)), Object::RegionObj)) c.FillShape(rg->region, c.dc.brush);
     }},
    {META_INVERTREGION,
     [](const Record& r, Playback& c) {
         if (const Object* rg = c.Get(uint16_t(r.W(0)), Object::RegionObj)) c.InvertRegion(rg->region);
     }},
    {META_FRAMEREGION, FrameRegion},
    {META_PATBLT, [](const Record& r, Playback& c) { c.PatBlt(QRectF(r.W(5), r.W(4), r.W(3), r.W(2)), r.DW(0)); }},
    {META_BITBLT, [](const Record& r, Playback& c) { Blt(r, c, false, false); }},
    {META_DIBBITBLT, [](const Record& r, Playback& c) { Blt(r, c, false, true); }},
    {META_STRETCHBLT, [](const Record& r, Playback& c) { Blt(r, c, true, false); }},
    {META_DIBSTRETCHBLT, [](const Record& r, Playback& c) { Blt(r, c, true, true); }},
    {META_STRETCHDIB, StretchDib},
    {META_SETDIBTODEV, SetDibToDevice},
};

// Indexed by the function number's low byte, which alone tells the records
// apart; the whole number must still match. A clash does not compile.
constexpr auto kHandlers = [] {
    // Unused places stay zeroed, with a null handler, which also serves as the mark of a free
    // place.
    std::array<Entry, 256> byLowByte{};
    for (const Entry& e : kRecords) {
        // Reaching a throw while a constant is being computed is a compile error; at run time this
        // never executes.
        if (byLowByte[e.fn & 0xFF].play) throw "two records share a low byte";
        byLowByte[e.fn & 0xFF] = e;
    }
    return byLowByte;
}();

Handler HandlerFor(uint16_t fn)
{
    // 0x0140 lands on the place of 0x0940 but is not equal to it, so it gives null and the record
    // is skipped.
    const Entry& e = kHandlers[fn & 0xFF];
    return e.fn == fn ? e.play : nullptr;
}

class WindowsPlayer {
public:
    // The painter and the stopping function are held by reference and the data as a view, so the
    // player must not outlive the call that made it.
    WindowsPlayer(std::span<const uint8_t> data, const QRect& box, QPainter& painter, const QRectF& target,
                  const Stopping& stopping)
        : data_(data), box_(box), painter_(painter), target_(target), stopping_(stopping)
    {
    }

    bool Play()
    {
        // Pixels per millimetre: 96 per inch give about 3.78.
        const double ppmm = System::Screen().PixelsPerInch() / 25.4;
        Playback c(painter_, target_, QPointF(ppmm, ppmm));
        // The placeable box fills the target until the records say otherwise.
        c.SetMapMode(MM_ANISOTROPIC);
        c.SetWindowOrg(QPointF(box_.left(), box_.top()));
        // Converted to double before subtracting, so extreme corners cannot overflow. QRect's own
        // width() is not used because it counts one more: corners 0 and 1000 give 1001 there and
        // 1000 here.
        c.SetWindowExt(QPointF(double(box_.right()) - box_.left(), double(box_.bottom()) - box_.top()));
        // Set by hand, because the canvas's own SetMapMode was called above and not the record
        // handler that also resets the viewport.
        c.SetViewportExt(QPointF(target_.width(), target_.height()));
        const uint16_t declared = uint16_t(data_[12] | (data_[13] << 8));
        c.objects.resize(std::min<size_t>(declared, kMaxObjects));

        // The records begin after the 18-byte header.
        size_t at = 18;
        for (int played = 0; at + 6 <= data_.size(); ++played) {
            // The first question comes before any record is played, so a load already cancelled
            // draws nothing.
            if (played % metafile_player::kRecordsBetweenStops == 0 && StopAsked(stopping_)) break;
            const char* rp = reinterpret_cast<const char*>(data_.data() + at);
            const size_t size = U_WMRRECSAFE_get(rp, reinterpret_cast<const char*>(data_.data() + data_.size()));
            if (size < 6) break; // damage: keep what was drawn
            const Record r{data_.data() + at, size};
            const uint16_t fn = r.U16(4);
            // Tested before each record, so once the work limit is passed the remaining records
            // are not even read.
            if (fn == META_EOF || c.Exhausted()) break;
            if (const Handler play = HandlerFor(fn)) play(r, c);
            // The size is at least 6 here, so the loop always moves forward and ends.
            at += size;
        }
        // Asked after the loop, so a play cut short by damage, a stop or the work limit still
        // answers for what it drew.
        return c.ReadsDestination();
    }

private:
    std::span<const uint8_t> data_;
    QRect box_;
    QPainter& painter_;
    QRectF target_;
    const Stopping& stopping_;
};

} // namespace

namespace metafile_player {

bool PlayWindows(std::span<const uint8_t> records, const QRect& box, QPainter& painter, const QRectF& target,
                 const Stopping& stopping)
{
    // Play reads header bytes without checking, so anything shorter than the header must be turned
    // away here.
    if (records.size() < 18) return false;
    return WindowsPlayer(records, box, painter, target, stopping).Play();
}

} // namespace metafile_player
