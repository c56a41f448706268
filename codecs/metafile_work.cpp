// What each drawing costs the rasteriser, counted before it is drawn, and the
// switch that plays without limits for comparisons.
#include "codecs/metafile_dc.h"
#include "codecs/metafile_player.h"
#include <algorithm>
#include <atomic>
#include <cmath>

namespace metafile_player {

namespace {
std::atomic<bool> lifted{false};
} // namespace

void SetLimitsLifted(bool on) { lifted = on; }
bool LimitsLifted() { return lifted; }

} // namespace metafile_player

namespace metafile_dc {

namespace {

// Cells of an outline beyond which smoothing grows with their square.
constexpr double kSmoothPool = 1024;

uint64_t Count(double v) { return v <= 0 ? 0 : uint64_t(std::min(v, 1e18)); }

// The edges of an outline on the device, with each point held to the device
// (the rasteriser clips there): their length, the rows and the cells they cross.
struct Edges {
    double length = 0, rows = 0, cells = 0;
    int count = 0;

    void Add(QPointF a, QPointF b)
    {
        const double dx = std::abs(b.x() - a.x()), dy = std::abs(b.y() - a.y());
        length += std::hypot(dx, dy);
        rows += dy;
        cells += std::max(dx, dy) + 1;
        ++count;
    }
};

Edges Measure(const QPainterPath& logical, const QTransform& t, const QRectF& device, bool closed)
{
    auto held = [&](int i) {
        const QPointF p = t.map(QPointF(logical.elementAt(i)));
        return QPointF(std::clamp(p.x(), device.left(), device.right()),
                       std::clamp(p.y(), device.top(), device.bottom()));
    };
    Edges e;
    const int n = logical.elementCount();
    QPointF start, last;
    for (int i = 0; i < n; ++i) {
        // Curves count by their control polygon, which is never shorter.
        const QPointF p = held(i);
        if (logical.elementAt(i).isMoveTo()) {
            if (closed && i > 0) e.Add(last, start);
            start = p;
        } else {
            e.Add(last, p);
        }
        last = p;
    }
    if (closed && n > 0) e.Add(last, start);
    return e;
}

} // namespace

bool Canvas::Spend(uint64_t work)
{
    if (exhausted_) return false;
    work_ += kDrawingWork + work;
    if (dc.hasClip) work_ += uint64_t(dc.clip.rectCount());
    if (work_ > kMaxPlayWork && !metafile_player::LimitsLifted()) exhausted_ = true;
    return !exhausted_;
}

uint64_t Canvas::Area(const QRectF& bounds) const
{
    const QRectF seen = bounds.normalized().intersected(deviceRect_);
    return seen.isEmpty() ? 0 : Count((seen.width() + 1) * (seen.height() + 1));
}

Canvas::Cost Canvas::DrawingCost(const QPainterPath& logical, const QTransform& t, bool fill, double penWidth,
                                 bool cosmetic) const
{
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    Cost c;
    double crossings = 0, cells = 0;
    if (fill) {
        const Edges e = Measure(logical, t, deviceRect_, true);
        c.work += Area(bounds) + Count(e.rows) + uint64_t(e.count);
        crossings += e.rows + e.count;
        cells += e.cells;
    }
    if (penWidth > 0) {
        // A stroke is an outline around each edge, as wide as the pen, with a
        // join or cap at each end; nothing of it lies beyond the device and the
        // pen's reach.
        const double w = std::max(penWidth, 1.0);
        const QRectF reach = deviceRect_.adjusted(-w, -w, w, w);
        const Edges e = Measure(logical, t, reach, false);
        const double area = e.length * w + double(e.count) * w * w;
        c.work += std::min(Count(area), Area(bounds.adjusted(-w, -w, w, w))) + Count(2 * (e.rows + e.count * w)) +
                  uint64_t(e.count);
        // A hairline is smoothed as it is drawn, without an outline.
        if (!cosmetic) {
            crossings += 2 * (e.rows + e.count * w);
            cells += 2 * (e.cells + e.count * w);
        }
    }
    // Edge crossings spread over the rows the drawing spans, each row costing
    // its crossings squared; and once the cells outgrow the rasteriser's pool,
    // every pass over a smaller band walks them all again.
    const QRectF b = bounds.normalized();
    const double rows =
        std::max(std::min(b.bottom(), deviceRect_.bottom()) - std::max(b.top(), deviceRect_.top()), 0.0) + 1;
    c.smoothing = Count(std::max(crossings * (crossings / rows), cells * (cells / kSmoothPool)));
    return c;
}

} // namespace metafile_dc
