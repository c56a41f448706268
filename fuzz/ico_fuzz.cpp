// Feeds arbitrary bytes to the icon reader: the directory, the choice of an
// entry, and the decoding of every entry.
#include "codecs/dib_reader.h"
#include "codecs/ico_reader.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const auto entries = ico::ReadDirectory(bytes);
    for (int bits : {1, 8, 32}) (void)ico::BestEntry(entries, 32, bits);
    for (const auto& e : entries) (void)ico::DecodeEntry(bytes, e);
    return 0;
}
