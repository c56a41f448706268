#include "codecs/dib_reader.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/little_endian.h"
#include "codecs/picture_budget.h"
#include "codecs/png_reader.h"
#include <algorithm>
#include <array>
#include <bit>

namespace dib {

namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMasksInHeaderSize = 52; // BITMAPV2INFOHEADER: R, G, B masks
constexpr uint32_t kAlphaInHeaderSize = 56; // BITMAPV3INFOHEADER: and alpha

enum Compression : uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
    BI_ALPHABITFIELDS = 6,
};

constexpr uint32_t DIB_PAL_COLORS = 1;
// Windows reads no more than this many colour table entries from a record.
constexpr uint64_t kMaxRecordTable = 256;

// Who asks: each caller's rules differ a little.
enum class Kind { File, Icon, Record };

bool Has(Bytes d, uint64_t pos, uint64_t n) { return pos <= d.size() && n <= d.size() - pos; }
uint16_t U16(Bytes d, size_t p) { return le::U16(d.data() + p); }
uint32_t U32(Bytes d, size_t p) { return le::U32(d.data() + p); }

struct Header {
    uint32_t size = 0;
    qint64 width = 0, height = 0; // height as stored (sign: row order)
    uint16_t planes = 0, bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t imageSize = 0;
    uint32_t colorsUsed = 0;
    bool core = false;
    std::array<uint32_t, 4> masks{}; // R, G, B, A
};

Status ReadHeader(Bytes d, size_t at, Header& h)
{
    if (!Has(d, at, 4)) return Status::Truncated;
    h.size = U32(d, at);
    if (h.size == kCoreHeaderSize) {
        if (!Has(d, at, kCoreHeaderSize)) return Status::Truncated;
        h.core = true;
        h.width = U16(d, at + 4);
        h.height = U16(d, at + 6);
        h.planes = U16(d, at + 8);
        h.bitCount = U16(d, at + 10);
        return Status::Ok;
    }
    if (h.size < kInfoHeaderSize) return Status::Invalid;
    if (!Has(d, at, h.size)) return Status::Truncated;
    h.width = int32_t(U32(d, at + 4));
    h.height = int32_t(U32(d, at + 8));
    h.planes = U16(d, at + 12);
    h.bitCount = U16(d, at + 14);
    h.compression = U32(d, at + 16);
    h.imageSize = U32(d, at + 20);
    h.colorsUsed = U32(d, at + 32);
    if (h.size >= kMasksInHeaderSize)
        for (int i = 0; i < 3; ++i) h.masks[i] = U32(d, at + 40 + size_t(4) * i);
    if (h.size >= kAlphaInHeaderSize) h.masks[3] = U32(d, at + 52);
    return Status::Ok;
}

bool IsBitFields(const Header& h) { return h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS; }

bool IsEmbedded(const Header& h) { return h.compression == BI_JPEG || h.compression == BI_PNG; }

// What we draw: the bit counts and compressions Windows shows on screen (2 bpp as
// Windows CE does, files only). Embedded JPEG/PNG (records only), OS/2 Huffman and
// RLE24, 64 bpp and top-down RLE are refused. Metafile writers leave the planes
// field unset, and their run-length bitmaps are not drawn.
Status CheckFormat(const Header& h, Kind kind)
{
    const bool record = kind == Kind::Record;
    if (h.planes != 1 && !record) return Status::Invalid;
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return Status::Invalid;
    switch (h.bitCount) {
    case 2:
        if (record) return Status::Invalid;
        [[fallthrough]];
    case 1:
    case 4:
    case 8:
    case 24:
        if (h.compression == BI_RGB) return Status::Ok;
        if (record) return Status::Invalid;
        if (h.compression == BI_RLE8 && h.bitCount == 8 && h.height > 0) return Status::Ok;
        if (h.compression == BI_RLE4 && h.bitCount == 4 && h.height > 0) return Status::Ok;
        return Status::Invalid;
    case 16:
    case 32:
        if (h.compression == BI_ALPHABITFIELDS && record) return Status::Invalid;
        return (h.compression == BI_RGB || IsBitFields(h)) ? Status::Ok : Status::Invalid;
    default:
        return Status::Invalid;
    }
}

// A bit-field channel widened to 8 bits by repeating its bits (a 5-bit 0x1F
// gives 0xFF, 0x10 gives 0x84), the way Windows widens 16-bit pixels. It keeps
// every pixel of the BMP suite's 16-bit pictures within half a level of their
// 24-bit original; scaling with the remainder dropped (0x10 to 0x83) does not.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(uint32_t m) : mask(m)
    {
        if (!m) return;
        shift = std::countr_zero(m);
        bits = int(std::bit_width(m >> shift));
    }
    int Value(uint32_t pixel) const
    {
        if (!bits) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return int(v >> (bits - 8));
        uint32_t r = v << (8 - bits);
        for (int filled = bits; filled < 8; filled *= 2) r |= r >> filled;
        return int(r & 0xFF);
    }
};

struct Layout {
    qint64 width = 0, height = 0;
    bool topDown = false;
    qint64 stride = 0;
    std::array<QRgb, 256> palette{};
    int paletteSize = 0;
    std::array<uint32_t, 4> masks{};
};

qint64 Stride(qint64 width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// Records may stop their table short (the rest is black) and may give it as
// indices into the logical palette.
struct TableRules {
    bool record = false;
    RecordColors colors;
};

QRgb RecordEntry(Bytes d, size_t e, const TableRules& rules)
{
    if (rules.colors.usage != DIB_PAL_COLORS) return qRgb(d[e + 2], d[e + 1], d[e]);
    const uint16_t index = U16(d, e);
    const uint32_t c = index < rules.colors.palette.size() ? rules.colors.palette[index] : 0;
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Reads the bit-field masks (when they follow a 40-byte header) and the colour
// table starting at pos; pos ends after them (past the data for a record whose
// table is cut short).
Status ReadTables(Bytes d, size_t& pos, const Header& h, Layout& l, const TableRules& rules = {})
{
    l.masks = h.masks;
    if (IsBitFields(h) && h.size < kMasksInHeaderSize) {
        const size_t count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (Has(d, pos, 4 * count))
            for (size_t i = 0; i < count; ++i) l.masks[i] = U32(d, pos + 4 * i);
        else if (!rules.record) return Status::Truncated;
        pos += 4 * count;
    }
    if (!IsBitFields(h)) {
        if (h.bitCount == 16) l.masks = {0x7C00, 0x03E0, 0x001F, 0};
        else if (h.bitCount == 32) l.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }

    // Embedded pictures (bit count 0) have no table.
    const uint64_t implied = h.bitCount >= 1 && h.bitCount <= 8 ? (uint64_t(1) << h.bitCount) : 0;
    uint64_t entries = h.core ? implied : (h.colorsUsed ? h.colorsUsed : implied);
    uint64_t entrySize = h.core ? 3 : 4;
    uint64_t readable = entries;
    if (rules.record) {
        entries = std::min(entries, kMaxRecordTable);
        if (rules.colors.usage == DIB_PAL_COLORS) entrySize = 2;
        readable = pos <= d.size() ? std::min<uint64_t>(entries, (d.size() - pos) / entrySize) : 0;
    } else if (!Has(d, pos, entries * entrySize)) {
        return Status::Truncated;
    }
    // An oversized table is read, but only the entries an index can reach count.
    l.paletteSize = int(std::min(readable, implied));
    for (int i = 0; i < l.paletteSize; ++i) {
        const size_t e = pos + size_t(i) * entrySize;
        l.palette[i] = rules.record ? RecordEntry(d, e, rules) : qRgb(d[e + 2], d[e + 1], d[e]);
    }
    pos += size_t(entries * entrySize);
    return Status::Ok;
}

// The row of the image that stored row y (counted in file order) lands on.
int TargetRow(const Layout& l, qint64 y) { return int(l.topDown ? y : l.height - 1 - y); }

QRgb PaletteColor(const Layout& l, int index)
{
    // An index past the table shows black, as Windows draws it.
    return index < l.paletteSize ? l.palette[index] : qRgb(0, 0, 0);
}

// Whether stopping ends the load at row y.
bool StopAt(qint64 y, const Stopping& stopping) { return y % kRowsBetweenStops == 0 && StopAsked(stopping); }

// False when stopping ended it.
bool DecodeRows(Bytes px, int bitCount, const Layout& l, QImage& img, const Stopping& stopping = {})
{
    const Channel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]);
    for (qint64 y = 0; y < l.height; ++y) {
        if (StopAt(y, stopping)) return false;
        const uint64_t rowStart = uint64_t(y) * uint64_t(l.stride);
        if (rowStart >= px.size()) break;
        const Bytes row = px.subspan(rowStart, std::min<uint64_t>(l.stride, px.size() - rowStart));
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(TargetRow(l, y)));
        // Pixels whose bytes are not all there stay as they are (black).
        const qint64 bitsAvailable = qint64(row.size()) * 8;
        const qint64 n = std::min<qint64>(l.width, bitsAvailable / bitCount);
        const QRgb alphaBits = img.hasAlphaChannel() ? 0 : 0xFF000000u;
        switch (bitCount) {
        case 1:
        case 2:
        case 4:
        case 8: {
            const int perByte = 8 / bitCount;
            const int valueMask = (1 << bitCount) - 1;
            for (qint64 x = 0; x < n; ++x) {
                const int shift = 8 - bitCount * int(x % perByte + 1);
                out[x] = PaletteColor(l, (row[size_t(x / perByte)] >> shift) & valueMask);
            }
            break;
        }
        case 16:
            for (qint64 x = 0; x < n; ++x) {
                const uint32_t v = U16(row, size_t(x) * 2);
                out[x] = qRgb(r.Value(v), g.Value(v), b.Value(v));
            }
            break;
        case 24:
            for (qint64 x = 0; x < n; ++x) {
                const size_t p = size_t(x) * 3;
                out[x] = qRgb(row[p + 2], row[p + 1], row[p]);
            }
            break;
        case 32:
            for (qint64 x = 0; x < n; ++x) {
                const uint32_t v = U32(row, size_t(x) * 4);
                // Icons keep the stored alpha byte; the icon code decides about it.
                out[x] = (qRgb(r.Value(v), g.Value(v), b.Value(v)) & 0x00FFFFFFu) |
                         (alphaBits ? alphaBits : (v & 0xFF000000u));
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// Run-length encoded 4- and 8-bit data. Runs that leave the image are clipped;
// pixels no run reaches stay black.
// False when stopping ended it.
bool DecodeRle(Bytes px, int bitCount, const Layout& l, QImage& img, const Stopping& stopping)
{
    qint64 x = 0, y = 0; // y counts rows from the bottom
    size_t p = 0;
    // A delta may skip rows: asked whenever kRowsBetweenStops have passed.
    qint64 askedAt = -kRowsBetweenStops;
    auto put = [&](int index) {
        if (x < l.width && y < l.height)
            reinterpret_cast<QRgb*>(img.scanLine(TargetRow(l, y)))[x] = PaletteColor(l, index);
        ++x;
    };
    while (p + 1 < px.size() && y < l.height) {
        if (y - askedAt >= kRowsBetweenStops) {
            if (StopAsked(stopping)) return false;
            askedAt = y;
        }
        const int count = px[p], value = px[p + 1];
        p += 2;
        if (count > 0) {
            // Runs past the right edge are dropped.
            for (int i = 0; i < count && x < l.width; ++i)
                put(bitCount == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: // delta
            if (p + 1 >= px.size()) return true;
            x += px[p];
            y += px[p + 1];
            p += 2;
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            const size_t bytes = bitCount == 8 ? size_t(value) : size_t(value + 1) / 2;
            const size_t avail = std::min(bytes, px.size() - p);
            for (int i = 0; i < value; ++i) {
                const size_t byte = bitCount == 8 ? size_t(i) : size_t(i / 2);
                if (byte >= avail) break;
                const int v = px[p + byte];
                put(bitCount == 8 ? v : (i % 2 == 0 ? v >> 4 : v & 0x0F));
            }
            p += bytes + (bytes & 1);
            break;
        }
        }
    }
    return true;
}

// The parts both callers share: the info header at `at`, its tables, and a
// black image of the stated size. An icon's height counts its mask too.
Status Prepare(Bytes d, size_t at, Kind kind, Header& h, Layout& l, size_t& afterTables, Result& res)
{
    if (Status s = ReadHeader(d, at, h); s != Status::Ok) return s;
    res.width = h.width;
    res.height = h.height < 0 ? -h.height : h.height;
    if (kind == Kind::Icon) {
        if (h.height < 0) return Status::Invalid;
        res.height = h.height / 2;
    }
    if (Status s = CheckFormat(h, kind); s != Status::Ok) return s;
    if (res.height <= 0) return Status::Invalid;
    afterTables = at + h.size;
    if (Status s = ReadTables(d, afterTables, h, l); s != Status::Ok) return s;
    l.width = res.width;
    l.height = res.height;
    l.topDown = h.height < 0;
    l.stride = Stride(l.width, h.bitCount);
    return Status::Ok;
}

// held: the bytes the caller holds meanwhile (the file), which count too.
Status Allocate(const Result& res, QImage::Format format, size_t held, QImage& img)
{
    const uint64_t bytes = picture_budget::BitmapBytes(res.width, res.height, 32);
    if (!picture_budget::Fits(bytes, held)) return Status::TooLarge;
    // A large one on a block of its own, which the program's end can give back.
    img = jpeg_memory::AllocateBitmap(int(res.width), int(res.height), format);
    if (img.isNull()) return Status::TooLarge;
    img.fill(format == QImage::Format_RGB32 ? qRgb(0, 0, 0) : qRgba(0, 0, 0, 0));
    return Status::Ok;
}

// A picture a record carries whole in another format, held to the record's cap.
Status DecodeEmbedded(Bytes data, qint64 maxPixels, QImage& img)
{
    // A PNG is read through our own handlers: libpng's would print its complaints.
    if (png::IsPng(data)) {
        switch (png::Decode(data, maxPixels, 0, img)) {
        case png::Status::Ok:
            return Status::Ok;
        case png::Status::TooLarge:
            return Status::TooLarge;
        case png::Status::Invalid:
            return Status::Invalid;
        }
    }
    if (data.empty() || !img.loadFromData(data.data(), int(std::min<size_t>(data.size(), INT32_MAX))))
        return Status::Invalid;
    if (qint64(img.width()) * img.height() > maxPixels) {
        img = QImage();
        return Status::TooLarge;
    }
    return Status::Ok;
}

// A record's bitmap: header and tables in `info`; its pixels in `bits`, or, when
// `packed`, in `info` right after the tables.
Result DecodeRecord(Bytes info, Bytes bits, bool packed, RecordColors colors, qint64 maxPixels)
{
    Result res;
    Header h;
    if ((res.status = ReadHeader(info, 0, h)) != Status::Ok) return res;
    res.width = h.width;
    res.height = h.height < 0 ? -h.height : h.height;
    if (res.width <= 0 || res.height <= 0) {
        res.status = Status::Invalid;
        return res;
    }
    if (res.width > maxPixels / res.height) {
        res.status = Status::TooLarge;
        return res;
    }
    Layout l;
    size_t pos = h.size;
    // An embedded picture has no table to read, but a packed one may still
    // state one to skip.
    if (!IsEmbedded(h) && (res.status = CheckFormat(h, Kind::Record)) != Status::Ok) return res;
    // A record's table may stop short (the rest shows black), so what it
    // reports is not a failure here.
    (void)ReadTables(info, pos, h, l, {true, colors});
    if (packed) bits = pos < info.size() ? info.subspan(pos) : Bytes();
    if (IsEmbedded(h)) {
        res.status = DecodeEmbedded(bits, maxPixels, res.image);
        return res;
    }
    l.width = res.width;
    l.height = res.height;
    l.topDown = h.height < 0;
    l.stride = Stride(l.width, h.bitCount);
    // A few bytes must not claim megabytes of pixels: every row must be there.
    if (uint64_t(bits.size()) < uint64_t(l.stride) * uint64_t(l.height)) {
        res.status = Status::Truncated;
        return res;
    }
    res.image = QImage(int(res.width), int(res.height), QImage::Format_RGB32);
    if (res.image.isNull()) {
        res.status = Status::TooLarge;
        return res;
    }
    res.image.fill(qRgb(0, 0, 0));
    DecodeRows(bits, h.bitCount, l, res.image);
    return res;
}

} // namespace

Result DecodeRecordDib(Bytes info, Bytes bits, RecordColors colors, qint64 maxPixels)
{
    return DecodeRecord(info, bits, false, colors, maxPixels);
}

Result DecodePackedRecordDib(Bytes packed, RecordColors colors, qint64 maxPixels)
{
    return DecodeRecord(packed, {}, true, colors, maxPixels);
}

Result DecodeBitmapFile(Bytes file, const Stopping& stopping)
{
    Result res;
    if (file.empty()) return res;
    res.status = file.size() < kFileHeaderSize        ? Status::Truncated
                 : (file[0] != 'B' || file[1] != 'M') ? Status::Invalid
                                                      : Status::Ok;
    if (res.status != Status::Ok) return res;
    const uint32_t offBits = U32(file, 10);

    Header h;
    Layout l;
    size_t pos = 0;
    if (Status s = Prepare(file, kFileHeaderSize, Kind::File, h, l, pos, res); s != Status::Ok) {
        res.status = s;
        return res;
    }
    // The file header's offset wins when it points past the tables; some writers
    // leave a gap there.
    if (offBits >= pos && offBits <= file.size()) pos = offBits;

    const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
    const uint64_t computed = uint64_t(l.stride) * uint64_t(l.height);
    const uint64_t stated = h.imageSize ? h.imageSize : (rle ? file.size() - pos : computed);
    const Bytes px = file.subspan(pos, size_t(std::min<uint64_t>(stated, file.size() - pos)));

    if (Status s = Allocate(res, QImage::Format_RGB32, file.size(), res.image); s != Status::Ok) {
        res.status = s;
        return res;
    }
    if (rle ? !DecodeRle(px, h.bitCount, l, res.image, stopping)
            : !DecodeRows(px, h.bitCount, l, res.image, stopping)) {
        res.status = Status::Stopped;
        res.image = QImage();
    }
    return res;
}

Result DecodeIconDib(Bytes dib, const Stopping& stopping)
{
    Result res;
    Header h;
    Layout l;
    size_t pos = 0;
    if (Status s = Prepare(dib, 0, Kind::Icon, h, l, pos, res); s != Status::Ok) {
        res.status = s;
        return res;
    }
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4 || l.topDown) {
        res.status = Status::Invalid;
        return res;
    }
    const uint64_t xorSize = uint64_t(l.stride) * uint64_t(l.height);
    if (!Has(dib, pos, xorSize)) {
        res.status = Status::Truncated;
        return res;
    }
    if (Status s = Allocate(res, QImage::Format_ARGB32, dib.size(), res.image); s != Status::Ok) {
        res.status = s;
        return res;
    }
    QImage& img = res.image;
    const auto stopped = [&res] {
        res.status = Status::Stopped;
        res.image = QImage();
        return res;
    };
    if (!DecodeRows(dib.subspan(pos, size_t(xorSize)), h.bitCount, l, img, stopping)) return stopped();

    // 32-bit images carry their own alpha unless every alpha byte is zero (old
    // icons that rely on the mask alone).
    bool ownAlpha = false;
    if (h.bitCount == 32)
        for (int y = 0; y < img.height() && !ownAlpha; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            ownAlpha = std::any_of(line, line + img.width(), [](QRgb c) { return qAlpha(c) != 0; });
        }
    if (ownAlpha) return res;

    const size_t maskAt = pos + size_t(xorSize);
    const qint64 maskStride = Stride(l.width, 1);
    for (qint64 y = 0; y < l.height; ++y) {
        if (StopAt(y, stopping)) return stopped();
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(TargetRow(l, y)));
        const uint64_t rowAt = maskAt + uint64_t(y) * uint64_t(maskStride);
        for (qint64 x = 0; x < l.width; ++x) {
            const uint64_t byteAt = rowAt + uint64_t(x / 8);
            const bool transparent = byteAt < dib.size() && (dib[size_t(byteAt)] >> (7 - x % 8)) & 1;
            line[x] = transparent ? qRgba(0, 0, 0, 0) : (line[x] | 0xFF000000u);
        }
    }
    return res;
}

int DibBitCount(Bytes dib)
{
    Header h;
    if (ReadHeader(dib, 0, h) != Status::Ok) return 0;
    return h.bitCount;
}

} // namespace dib
