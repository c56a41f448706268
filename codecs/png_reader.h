#pragma once
// PNG pictures that other files carry (metafile bitmap records, icon entries),
// read with libpng through our own error and warning handlers: a damaged one
// is refused in silence, where libpng's defaults would write to standard error.
#include <QImage>
#include <cstdint>
#include <span>

namespace png {

// Whether data begins with the PNG signature.
bool IsPng(std::span<const uint8_t> data);

enum class Status { Ok, Invalid, TooLarge };

// The picture as Format_RGBA8888 (straight alpha), 16-bit samples rounded to
// 8 and palettes, grey and transparency expanded, colours as stored (no gamma
// applied). Over maxPixels, or over what one picture may cost with held bytes
// beside it, it is refused before its bitmap is allocated.
Status Decode(std::span<const uint8_t> data, int64_t maxPixels, size_t held, QImage& img);

} // namespace png
