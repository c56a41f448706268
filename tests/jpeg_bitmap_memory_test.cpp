// Memory for large decoded bitmaps: huge-page blocks, the kept block, and a
// second thread faulting a fresh block in from its far end.
#include "codecs/jpeg_bitmap_memory.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Writes each row as the decoder does, top first, at once after allocation.
void WriteRows(QImage& image, uint8_t seed)
{
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y), uint8_t(seed + y), size_t(image.bytesPerLine()));
}

// The first row that does not hold what WriteRows put there, or -1.
int FirstWrongRow(const QImage& image, uint8_t seed)
{
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.constScanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            if (row[x] != uint8_t(seed + y)) return y;
    }
    return -1;
}

} // namespace

// Rows written while the block is still being faulted in keep their values,
// whether the block is fresh, kept from the last bitmap, or freed mid-way. Rows
// of three-byte pixels are padded to 4 bytes, as the decoder writes them.
TEST(JpegBitmapMemory, RowsWrittenDuringThePrefaultKeepTheirValues)
{
    constexpr QImage::Format kBgr = QImage::Format_BGR888, kRgb32 = QImage::Format_RGB32;
    struct Row {
        const char* name;
        int width, height;
        QImage::Format format;
        qsizetype rowBytes;
    } rows[] = {
        {"fresh 64 MB", 4096, 4096, kRgb32, 4096 * 4},
        {"the kept block again", 4096, 4096, kRgb32, 4096 * 4},
        {"a little smaller: the kept block", 4000, 4000, kRgb32, 4000 * 4},
        {"larger: fresh again", 5000, 5000, kRgb32, 5000 * 4},
        {"below the prefault size", 2000, 2000, kRgb32, 2000 * 4},
        {"three bytes a pixel, rows padded: fresh", 6001, 4001, kBgr, 18004},
        {"three bytes a pixel: the kept block", 5999, 3999, kBgr, 18000},
        {"three bytes a pixel, small", 333, 2, kBgr, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QImage image = jpeg_memory::AllocateBitmap(row.width, row.height, row.format);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(row.width, row.height));
        EXPECT_EQ(image.format(), row.format);
        EXPECT_EQ(image.bytesPerLine(), row.rowBytes);
        const uint8_t seed = uint8_t(row.width);
        WriteRows(image, seed);
        EXPECT_EQ(FirstWrongRow(image, seed), -1);
    }
    // Freed while its prefault may still run, then given back altogether.
    {
        QImage image = jpeg_memory::AllocateBitmap(6000, 4000, QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
    }
    jpeg_memory::ReleaseCache();
}
