#pragma once
// Decoding of device-independent bitmaps (DIBs), the pixel store of bitmap files
// and of most icon images. Every size a file states is checked against the
// bytes that are really there before anything is read or allocated.
#include <QImage>
#include <cstdint>
#include <span>

namespace dib {

enum class Status {
    Ok,
    Truncated, // the data ends inside a part that must be read whole
    Invalid,   // a header value that no bitmap can have
    TooLarge,  // the claimed size is beyond what one picture may cost, or cannot be allocated
};

struct Result {
    Status status = Status::Ok;
    QImage image;
    // The size the header claims (also when the image could not be made).
    qint64 width = 0, height = 0;
};

// A bitmap file: the 14-byte file header followed by a DIB. Empty data gives Ok
// with a null image. The image is opaque (Format_RGB32); bytes missing from the
// pixel data leave their pixels black.
Result DecodeBitmapFile(std::span<const uint8_t> file);

// An icon's image: a DIB whose header height counts the colour image and the
// 1-bit AND mask below it. The colour image must be whole; a missing mask counts
// as opaque. Gives Format_ARGB32.
Result DecodeIconDib(std::span<const uint8_t> dib);

// The bit count a DIB header states, or 0 when there is no readable header.
int DibBitCount(std::span<const uint8_t> dib);

} // namespace dib
