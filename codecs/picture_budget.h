#pragma once
// What one picture may cost in memory: the file's bytes it holds, its bitmap and
// its decoder's working buffers, together. Real pictures stay well below; a file
// of a few bytes that claims more is refused before anything is allocated, the
// same way for every kind of picture.
#include <cstddef>
#include <cstdint>

namespace picture_budget {

// In bytes: 1 GiB, or half the machine's memory when that is less.
size_t Limit();
// Replaces the limit (tests); 0 gives the default back.
void SetLimit(size_t bytes);
inline bool Fits(uint64_t bytes) { return bytes <= Limit(); }
// Whether two costs fit together; neither sum nor claim can wrap around.
inline bool Fits(uint64_t bytes, uint64_t more) { return Fits(bytes) && more <= Limit() - bytes; }

// Bytes of a bitmap of width x height at bitsPerPixel, rows padded to 4 bytes;
// UINT64_MAX for sizes no bitmap can have.
uint64_t BitmapBytes(int64_t width, int64_t height, int bitsPerPixel);

} // namespace picture_budget
