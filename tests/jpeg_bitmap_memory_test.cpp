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
// whether the block is fresh, kept from the last bitmap, or freed mid-way.
TEST(JpegBitmapMemory, RowsWrittenDuringThePrefaultKeepTheirValues)
{
    struct Row {
        const char* name;
        int width, height;
    } rows[] = {
        {"fresh 64 MB", 4096, 4096},
        {"the kept block again", 4096, 4096},
        {"a little smaller: the kept block", 4000, 4000},
        {"larger: fresh again", 5000, 5000},
        {"below the prefault size", 2000, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QImage image = jpeg_memory::AllocateBitmap(row.width, row.height, QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(row.width, row.height));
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
