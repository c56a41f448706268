#pragma once
// Memory for decoded JPEG bitmaps. A large bitmap is written once, row by row,
// right after it is made; on a fresh heap block the page faults of that first
// write cost more than the decode. So large blocks come from huge pages, and
// the block of the last freed bitmap is kept for the next picture.
#include <QImage>

namespace jpeg_memory {

// A bitmap of width x height in format, rows padded to 4 bytes, contents
// undefined. Null when the memory cannot be had.
QImage AllocateBitmap(int width, int height, QImage::Format format);

// Gives the kept block back to the system (tests and shutdown).
void ReleaseCache();

} // namespace jpeg_memory
