#pragma once
// Plays metafile records into a painter. Damage found in the records stops or
// skips drawing; nothing here raises for bad data.
#include "codecs/stopping.h"
#include <QPainter>
#include <QRect>
#include <cstdint>
#include <span>

namespace metafile_player {

// Each returns true when the drawing combined with what was under it (raster
// operations), so that it looks right only when played onto its background.
// stopping is asked every kRecordsBetweenStops records: true ends the play
// there, with what was drawn so far.
constexpr int kRecordsBetweenStops = 1000;

// records: the enhanced file from its header record to the end it states.
// The header's frame is mapped onto target.
bool PlayEnhanced(std::span<const uint8_t> records, QPainter& painter, const QRectF& target,
                  const Stopping& stopping = {});

// records: the Windows metafile header and its records. box holds the placeable
// header's left, top, right and bottom in logical units; it is mapped onto target.
bool PlayWindows(std::span<const uint8_t> records, const QRect& box, QPainter& painter, const QRectF& target,
                 const Stopping& stopping = {});

// Plays every record whatever its work, every shape smooth and every dashed
// line dashed: to compare what the limits change, never for the viewer.
void SetLimitsLifted(bool on);
bool LimitsLifted();

} // namespace metafile_player
