// Feeds arbitrary bytes to the bitmap decoder, as a file and as an icon image,
// at the viewer's own memory limit for one picture, and as a metafile's bitmap
// record at the players' cap.
#include "codecs/dib_reader.h"
#include "codecs/metafile_dc.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    (void)dib::DecodeBitmapFile(bytes);
    (void)dib::DecodeIconDib(bytes);
    // Odd sizes give the colour table as indices into a logical palette.
    static const uint32_t palette[] = {0x0000FF, 0x00FF00, 0xFF0000};
    (void)dib::DecodePackedRecordDib(bytes, {uint32_t(size & 1), palette}, metafile_dc::kMaxDibPixels);
    return 0;
}
