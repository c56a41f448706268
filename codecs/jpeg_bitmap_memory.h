#pragma once
// Memory for decoded JPEG bitmaps and libjpeg's large working buffers. A
// large bitmap is written once, row by row, right after it is made, and a
// multi-scan file's coefficients are zeroed and then filled scan by scan; on
// fresh blocks the page faults of that first write cost more than the decode.
// So large blocks come from huge pages, and freed ones are kept for the next
// picture: the last bitmap's block, and libjpeg's buffers within a budget.
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace jpeg_memory {

// What libjpeg's kept buffers may add up to: one 24 MP 4:2:0 multi-scan file's
// coefficients (69 MiB). Beyond it the oldest go back to the system.
constexpr size_t kKeptBudget = size_t(80) << 20;

// A bitmap of width x height in format, rows padded to 4 bytes, contents
// undefined. Null when the memory cannot be had.
QImage AllocateBitmap(int width, int height, QImage::Format format);

// A buffer of size bytes for a file's compressed data. Copying a large file into
// fresh heap memory is mostly page faults, so large buffers come from huge pages
// too. Null when the memory cannot be had.
std::shared_ptr<uint8_t> AllocateBytes(size_t size);

// Gives the kept bitmap block back to the system: the picture shown is no
// JPEG, so no bitmap of that size is likely to be asked for soon.
void ReleaseBitmapBlock();

// Gives every kept block back to the system (tests and shutdown).
void ReleaseCache();

struct Stats {
    // The kept bitmap block's bytes, 0 when none.
    size_t bitmapBytes = 0;
    // libjpeg's kept buffers.
    size_t keptBytes = 0;
    size_t keptBlocks = 0;
    // libjpeg's large buffers served from kept blocks, and freshly mapped.
    uint64_t reused = 0;
    uint64_t mapped = 0;
};
Stats Kept();

// Gives the pages of every large block back to the system, in use or not,
// leaving the blocks mapped: only for the program's end. Its last thread to
// end unmaps what is left, and on a busy machine that may be a lowered
// decoding thread, which took seconds over a large picture's pages.
void DiscardAll();

// For benchmarks: libjpeg's large buffers from the heap, as its own allocator
// takes them, rather than from kept blocks.
void SetHeapBuffers(bool heap);

} // namespace jpeg_memory
