#pragma once
// Memory for decoded JPEG bitmaps. A large bitmap is written once, row by row,
// right after it is made; on a fresh heap block the page faults of that first
// write cost more than the decode. So large blocks come from huge pages, and
// the block of the last freed bitmap is kept for the next picture.
#include <QImage>
#include <cstdint>
#include <memory>

namespace jpeg_memory {

// A bitmap of width x height in format, rows padded to 4 bytes, contents
// undefined. Null when the memory cannot be had.
QImage AllocateBitmap(int width, int height, QImage::Format format);

// A buffer of size bytes for a file's compressed data. Copying a large file into
// fresh heap memory is mostly page faults, so large buffers come from huge pages
// too. Null when the memory cannot be had.
std::shared_ptr<uint8_t> AllocateBytes(size_t size);

// Gives the kept block back to the system (tests and shutdown).
void ReleaseCache();

// Keeps the decoder's large working buffers (a multi-scan file's whole-image
// coefficients, tens of megabytes) in the heap once freed, for the next
// picture: fresh blocks would be mapped and faulted in page by page each time.
// Process-wide; called once at start.
void KeepFreedBuffers();

} // namespace jpeg_memory
