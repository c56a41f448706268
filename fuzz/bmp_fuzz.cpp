// Feeds arbitrary bytes to the bitmap decoder, as a file and as an icon image,
// at the viewer's own memory limit for one picture.
#include "codecs/dib_reader.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    (void)dib::DecodeBitmapFile(bytes);
    (void)dib::DecodeIconDib(bytes);
    return 0;
}
