#pragma once
// A Windows device context replayed on a QPainter: mapping, drawing objects,
// paths, clipping and saved states, shared by both metafile players. Its state,
// mapping and objects are in metafile_dc.cpp; shapes, images and paths in
// metafile_drawing.cpp; text in metafile_text.cpp; clipping in metafile_clip.cpp.
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <QVector>
#include <cmath>
#include <cstdint>
#include <vector>

namespace metafile_dc {

// Limits that keep hostile files bounded.
constexpr size_t kMaxSavedStates = 1024;
constexpr size_t kMaxObjects = 65536;
constexpr int64_t kMaxDibPixels = int64_t(16) * 1024 * 1024;
constexpr uint64_t kMaxPoints = uint64_t(1024) * 1024; // per record
// Work one play may do, counted in pixels touched as the rasteriser touches
// them: a stroke's length times its width, a fill's area on the device plus its
// edges times the rows they cross, text's glyph boxes, a bitmap's pixels, a
// fixed share for every drawing and the clip's rectangles for every drawing
// under it. Beyond it the play stops, keeping what was drawn: drawings made by
// people stay far below, a flood reaches it within seconds.
constexpr uint64_t kMaxPlayWork = uint64_t(1) << 31;
constexpr uint64_t kDrawingWork = 64;
// Each character drawn, laid out and rasterised on its own.
constexpr uint64_t kGlyphWork = 1024;
// A pixel of a scaled bitmap, a gradient or a hatched or patterned fill costs
// this many plain ones.
constexpr uint64_t kImageWork = 8;
// The most rectangles a clip region may reach (each drawing under it pays for
// every one), the rectangles all combinations of one play may go through, and
// the longest outline that may be turned into a region; beyond them the play
// stops.
constexpr int kMaxClipRects = 16384;
constexpr uint64_t kMaxClipWork = uint64_t(1) << 24;
constexpr int kMaxClipElements = 65536;
// Smooth (antialiased) edges cost the rasteriser, on each row, about the
// square of the edges crossing that row, and far more once its cell pool
// overflows: nothing for ordinary outlines, seconds for outlines that cross
// themselves hundreds of times. Beyond kMaxSmoothShape a shape is drawn with
// hard edges, as Windows draws every one; below it each unit costs the play
// kSmoothWork pixels. Once smoothing has taken half the play's work, the rest
// of the picture is drawn with hard edges rather than cut short.
constexpr uint64_t kMaxSmoothShape = uint64_t(1) << 21;
constexpr uint64_t kSmoothWork = 128;
constexpr uint64_t kMaxSmoothPlay = kMaxPlayWork / 2;
// Coordinates beyond this are treated as damage: Qt's stroker and filler slow
// down badly far outside the device.
constexpr double kFar = 1e7;

inline bool Reasonable(const QRectF& r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) && std::isfinite(r.bottom()) &&
           std::abs(r.left()) < kFar && std::abs(r.right()) < kFar && std::abs(r.top()) < kFar &&
           std::abs(r.bottom()) < kFar;
}

struct Pen {
    uint32_t style = 0; // PS_* style, cap, join and type bits
    double width = 0;   // logical units; 0 is one device pixel
    uint32_t color = 0; // COLORREF
    QVector<qreal> userDashes;
};

struct Brush {
    uint32_t style = 0; // BS_*
    uint32_t color = 0xFFFFFF;
    uint32_t hatch = 0;
    QImage pattern; // BS_PATTERN, BS_DIBPATTERN
};

struct Font {
    int height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charSet = 0;
    QString face;
};

struct Object {
    // Unmade: a slot taken by an object its record could not describe, as
    // Windows keeps an empty handle there; selected as a clip it removes the clip.
    enum Kind { None, PenObj, BrushObj, FontObj, PaletteObj, RegionObj, Unmade } kind = None;
    Pen pen;
    Brush brush;
    Font font;
    QVector<uint32_t> palette; // COLORREFs
    QPainterPath region;       // logical units
};

// Map modes.
enum { MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC };

struct State {
    int mapMode = MM_TEXT;
    QPointF winOrg{0, 0}, winExt{1, 1}, vpOrg{0, 0}, vpExt{1, 1};
    QTransform world;
    Pen pen;
    Brush brush;
    Font font;
    QVector<uint32_t> palette;
    uint32_t textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = 2;   // OPAQUE
    int polyFill = 1; // ALTERNATE
    uint32_t textAlign = 0;
    int arcDirection = 1; // counter-clockwise
    double charExtra = 0;
    int rop2 = 13; // R2_COPYPEN
    QPointF current{0, 0};
    bool hasClip = false;
    QRegion clip; // target pixels
};

class Canvas {
public:
    // deviceToTarget maps the metafile's device units onto the painter;
    // pixelsPerMm is the device's resolution, for the metric map modes.
    Canvas(QPainter& painter, const QTransform& deviceToTarget, QPointF pixelsPerMm);

    State dc;
    std::vector<Object> objects;

    // True once the play has done all the work it may: the players stop there.
    bool Exhausted() const { return exhausted_; }
    // True once a drawing combined with what was under it (raster operations).
    bool ReadsDestination() const { return readsDestination_; }

    // Mapping.
    void SetMapMode(int mode);
    void SetWindowOrg(QPointF p) { dc.winOrg = p; }
    void SetViewportOrg(QPointF p) { dc.vpOrg = p; }
    void SetWindowExt(QPointF e);
    void SetViewportExt(QPointF e);
    void ScaleWindowExt(double xn, double xd, double yn, double yd);
    void ScaleViewportExt(double xn, double xd, double yn, double yd);
    QTransform Page() const;
    QTransform Full() const { return dc.world * Page() * deviceToTarget_; }
    const QTransform& DeviceToTarget() const { return deviceToTarget_; }
    // For a record that sets the painter around one drawing (a blend's opacity).
    QPainter& Painter() { return p_; }

    // States.
    void Save();
    void Restore(int which);

    // Objects.
    bool ValidIndex(uint32_t i) const { return i < objects.size(); }
    void Select(const Object& o);
    void SelectStock(uint32_t index);
    QColor Color(uint32_t colorref) const;

    // Drawing in logical units.
    void MoveTo(QPointF p)
    {
        dc.current = p;
        if (inPath) path.moveTo(p);
    }
    void LineTo(QPointF p);
    void Polyline(const QVector<QPointF>& pts, bool fromCurrent);
    void PolyBezier(const QVector<QPointF>& pts, bool fromCurrent);
    void Polygon(const QVector<QPointF>& pts);
    void PolyPolygon(const QVector<QVector<QPointF>>& polys);
    void PolyPolyline(const QVector<QVector<QPointF>>& polys);
    void Rectangle(QRectF r);
    void RoundRect(QRectF r, QSizeF corner);
    void Ellipse(QRectF r);
    enum ArcKind { Arc, ArcTo, Chord, Pie };
    void ArcShape(ArcKind kind, QRectF box, QPointF start, QPointF end);
    void AngleArc(QPointF center, double radius, double startDeg, double sweepDeg);
    void SetPixel(QPointF p, uint32_t color);
    void FillShape(const QPainterPath& logical, const Brush& brush);
    // Regions drawn by records are in logical units.
    void FrameRegion(const QPainterPath& logical, const Brush& brush, QSizeF logicalSize);
    void InvertRegion(const QPainterPath& logical);

    // Text at a logical reference point; dx in logical units per character.
    void Text(QPointF ref, const QString& text, const QVector<double>& dx, uint32_t options, const QRectF* rect);

    // Images.
    void DrawImage(QRectF destLogical, const QImage& image, QRectF source, uint32_t rop);
    void PatBlt(QRectF destLogical, uint32_t rop);
    void Gradient(const QPainterPath& logical, const QBrush& brush);

    // Paths.
    bool inPath = false;
    QPainterPath path;
    void BeginPath()
    {
        path = QPainterPath();
        inPath = true;
    }
    void EndPath() { inPath = false; }
    void CloseFigure()
    {
        if (!path.isEmpty()) path.closeSubpath();
    }
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);

    // Clipping. Rectangles in logical units, regions in device units.
    void IntersectClipRect(QRectF r);
    void ExcludeClipRect(QRectF r);
    void SelectClipRegion(const QPainterPath* device, int mode);
    void OffsetClip(QPointF logicalOffset);

private:
    void Combine(const QPainterPath& target, int mode);
    void ApplyClip();
    QPen MakePen() const;
    QBrush MakeBrush(const Brush& b) const;
    Qt::FillRule FillRule() const { return dc.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill; }
    void Draw(const QPainterPath& logical, bool fill, bool stroke);
    void AddToPath(const QPainterPath& logical, bool connect);
    void ApplyRop2();
    // Counts a drawing's work; false when the play has no work left for it.
    bool Spend(uint64_t work);
    // The pixels of bounds that lie on the device.
    uint64_t Area(const QRectF& bounds) const;
    void Mode(QPainter::CompositionMode mode);
    // What drawing logical under t costs, filled and stroked with a pen
    // penWidth device pixels wide (0: no stroke), and what smoothing its edges adds.
    struct Cost {
        uint64_t work = 0, smoothing = 0;
    };
    Cost DrawingCost(const QPainterPath& logical, const QTransform& t, bool fill, double penWidth, bool cosmetic) const;
    // The selected font sized for the device, sy device pixels to a logical unit,
    // and its em in device pixels; false when that size is absurd.
    bool DeviceFont(double sy, QFont& font, double& em) const;
    // Where text width pixels wide starts against its reference point, by the alignment.
    QPointF TextStart(double width, const QFontMetricsF& fm) const;
    // spaced: each character at its own advance rather than as one run.
    void DrawGlyphs(const QString& text, const QVector<double>& advances, bool spaced, QPointF start);

    QPainter& p_;
    QRectF deviceRect_;
    uint64_t work_ = 0;
    uint64_t clipWork_ = 0;
    uint64_t smoothWork_ = 0;
    bool exhausted_ = false;
    bool readsDestination_ = false;
    std::vector<State> saved_;
    int64_t lostSaves_ = 0;
    QTransform deviceToTarget_;
    QPointF pixelsPerMm_;
};

// A device-independent bitmap from its info header and bits; a null image for
// anything it cannot read. palette serves colour usage 1 (palette indices).
QImage DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, uint32_t usage,
                 const QVector<uint32_t>& palette);
// A DIB whose bits follow its info header in the same block.
QImage DecodePackedDib(const uint8_t* data, size_t size, uint32_t usage, const QVector<uint32_t>& palette);

// A region given by RGNDATA (rectangles), in device units.
QPainterPath RegionFromRgnData(const uint8_t* data, size_t size);

} // namespace metafile_dc
