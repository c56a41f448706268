/*
 * Turns the bytes of an icon file into one image in three steps that the caller chains.
 * ReadDirectory lists the entries, BestEntry picks one by size and then depth, and DecodeEntry
 * decodes it as PNG or DIB. Nothing is kept between the calls: an Entry holds only offsets into
 * the file, so DecodeEntry needs the same bytes the directory was read from.
 */
#include "codecs/ico_reader.h"
#include "codecs/dib_reader.h"
#include "codecs/little_endian.h"
#include "codecs/png_reader.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ico {

namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kDirHeaderSize = 6;
constexpr size_t kDirEntrySize = 16;
// PNG entries larger than this are refused before decoding: real icons stop at
// 256, and a hostile header can claim millions of pixels.
constexpr uint32_t kMaxPngSide = 1024;

uint16_t U16(Bytes d, size_t p) { return le::U16(d.data() + p); }
uint32_t U32(Bytes d, size_t p) { return le::U32(d.data() + p); }
uint32_t U32BigEndian(Bytes d, size_t p)
{
    return (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | uint32_t(d[p + 3]);
}

// The entry's bytes, cut at the end of the file.
Bytes EntryData(Bytes file, const Entry& e)
{
    // Must come before the subtraction below, which would wrap round for an offset past the end.
    if (e.offset >= file.size()) return {};
    return file.subspan(e.offset, std::min<size_t>(e.size, file.size() - e.offset));
}

// Anything but 2, 4 or 16 counts as 8 bits, including 0, which a byte has to use for 256 colours.
int BitsFromColorCount(int colors)
{
    switch (colors) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 16:
        return 4;
    default:
        return 8;
    }
}

QImage DecodePng(Bytes data)
{
    // The IHDR chunk must come first: length, "IHDR", width, height.
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return {};
    // PNG numbers are big-endian, unlike the icon directory's. The width sits at 16, after 8 bytes
    // of signature, 4 of length and 4 of chunk name.
    const uint32_t w = U32BigEndian(data, 16), h = U32BigEndian(data, 20);
    if (w == 0 || h == 0 || w > kMaxPngSide || h > kMaxPngSide) return {};
    // Through our own handlers: libpng's would print its complaints.
    QImage img;
    if (png::Decode(data, int64_t(w) * h, 0, img) != png::Status::Ok) return {};
    return img.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

std::vector<Entry> ReadDirectory(Bytes file)
{
    std::vector<Entry> entries;
    if (file.size() < kDirHeaderSize) return entries;
    const size_t count = U16(file, 4);
    // All or nothing: two entries need 6 + 32 = 38 bytes, and a shorter file yields an empty list.
    if (count * kDirEntrySize > file.size() - kDirHeaderSize) return entries;
    for (size_t i = 0; i < count; ++i) {
        const size_t p = kDirHeaderSize + i * kDirEntrySize;
        Entry e;
        e.width = file[p] ? file[p] : 256;
        e.height = file[p + 1] ? file[p + 1] : 256;
        e.size = U32(file, p + 8);
        e.offset = U32(file, p + 12);
        const Bytes data = EntryData(file, e);
        e.png = png::IsPng(data);
        if (e.png) e.bitCount = 32;
        else e.bitCount = dib::DibBitCount(data);
        // The directory's own word, then its colour count, when the image says nothing.
        if (!e.bitCount) e.bitCount = U16(file, p + 6);
        if (!e.bitCount) e.bitCount = BitsFromColorCount(file[p + 2]);
        entries.push_back(e);
    }
    return entries;
}

std::optional<Entry> BestEntry(const std::vector<Entry>& entries, int size, int screenBits)
{
    std::optional<Entry> best;
    auto distance = [size](const Entry& e) { return std::abs(e.width - size) + std::abs(e.height - size); };
    // For size 32, entries of 24 and 40 are both 16 away, so 40 wins. At equal size on a 16-bit
    // screen, 8 bits beats 32, but 24 beats 32 as neither fits.
    auto better = [&](const Entry& a, const Entry& b) {
        if (distance(a) != distance(b)) return distance(a) < distance(b);
        if (a.width + a.height != b.width + b.height) return a.width + a.height > b.width + b.height;
        const bool aFits = a.bitCount <= screenBits, bFits = b.bitCount <= screenBits;
        if (aFits != bFits) return aFits;
        return aFits ? a.bitCount > b.bitCount : a.bitCount < b.bitCount;
    };
    // Only a strictly better entry replaces the current one, so the earlier of two equals stays.
    for (const Entry& e : entries)
        if (!best || better(e, *best)) best = e;
    return best;
}

QImage DecodeEntry(Bytes file, const Entry& entry)
{
    const Bytes data = EntryData(file, entry);
    if (entry.png) return DecodePng(data);
    dib::Result r = dib::DecodeIconDib(data);
    return r.status == dib::Status::Ok ? r.image : QImage();
}

} // namespace ico
