#pragma once
// Decoding of device-independent bitmaps (DIBs), the pixel store of bitmap files,
// of most icon images and of the metafiles' bitmap records: one reader, so that
// the same pixel gives the same colour wherever it comes from. Every size a file
// states is checked against the bytes that are really there before anything is
// read or allocated.
#include "codecs/stopping.h"
#include <QImage>
#include <cstdint>
#include <span>

namespace dib {

enum class Status {
    Ok,
    Truncated, // the data ends inside a part that must be read whole
    Invalid,   // a header value that no bitmap can have
    TooLarge,  // the claimed size is beyond what one picture may cost, or cannot be allocated
    Stopped,   // stopping said so; nothing is kept
};

// Rows a load decodes between two questions to its stopping.
constexpr int kRowsBetweenStops = 64;

struct Result {
    Status status = Status::Ok;
    QImage image;
    // The size the header claims (also when the image could not be made).
    qint64 width = 0, height = 0;
};

// A bitmap file: the 14-byte file header followed by a DIB. Empty data gives Ok
// with a null image. The image is opaque (Format_RGB32); bytes missing from the
// pixel data leave their pixels black.
Result DecodeBitmapFile(std::span<const uint8_t> file, const Stopping& stopping = {});

// An icon's image: a DIB whose header height counts the colour image and the
// 1-bit AND mask below it. The colour image must be whole; a missing mask counts
// as opaque. Gives Format_ARGB32.
Result DecodeIconDib(std::span<const uint8_t> dib, const Stopping& stopping = {});

// How a metafile's bitmap record gives its colour table: usage 1 (DIB_PAL_COLORS)
// has 16-bit indices into the logical palette (COLORREFs) instead of colours.
struct RecordColors {
    uint32_t usage = 0;
    std::span<const uint32_t> palette;
};

// A metafile's bitmap record: the header with its colour table or masks in
// `info`, the pixels in `bits`, which need not follow it. Also embedded JPEG and
// PNG. Nothing is drawn unless every row is there, and nothing over maxPixels
// (the record's header or the embedded picture). Run-length and 2-bit records
// are refused. Gives Format_RGB32 (embedded pictures as their reader gives them).
Result DecodeRecordDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, RecordColors colors,
                       qint64 maxPixels);
// The same, when the pixels follow the colour table in one block.
Result DecodePackedRecordDib(std::span<const uint8_t> packed, RecordColors colors, qint64 maxPixels);

// The bit count a DIB header states, or 0 when there is no readable header.
int DibBitCount(std::span<const uint8_t> dib);

} // namespace dib
