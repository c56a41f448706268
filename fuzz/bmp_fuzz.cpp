// Feeds arbitrary bytes to the bitmap decoder, as a file and as an icon image.
#include "display/bmp_decoder.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Big claims are refused the same way at any limit; a low one keeps runs fast.
    bmp::SetPixelLimit(qint64(1) << 22);
    const std::span<const uint8_t> bytes(data, size);
    (void)bmp::DecodeBitmapFile(bytes);
    (void)bmp::DecodeIconDib(bytes);
    return 0;
}
