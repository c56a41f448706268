// Memory for large decoded bitmaps and libjpeg's large buffers: huge-page
// blocks, the blocks kept within one budget, and a second thread faulting a
// fresh block in from its far end.
#include "codecs/jpeg_bitmap_memory.h"
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "tests/jpeg_support.h"
#include <QFile>
#include <atomic>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <span>
#include <thread>
#include <vector>

// libjpeg's allocator, which the program's own definitions replace.
extern "C" {
void* jpeg_get_large(j_common_ptr cinfo, size_t size);
void jpeg_free_large(j_common_ptr cinfo, void* object, size_t size);
}

using namespace testing_support;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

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

namespace {

// A multi-scan file whose coefficients (about 10 MB, in three blocks of 1 MiB
// or more) are the large buffers libjpeg frees at the end of each decode.
class KeptDecoderBuffers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const QString ppm = dir_->Write("photo.ppm", jpeg_test::MakePpm(2048, 1536));
        const QString jpg = dir_->Path("photo.jpg");
        ASSERT_TRUE(jpeg_test::Cjpeg(ppm, {"-progressive", "-sample", "2x2"}, jpg));
        QFile f(jpg);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes_ = new QByteArray(f.readAll());
    }
    static void TearDownTestSuite()
    {
        delete bytes_;
        delete dir_;
        jpeg_memory::ReleaseCache();
    }
    static QImage Decode()
    {
        TJPEGImage jpeg;
        jpeg.LoadFromData({reinterpret_cast<const uint8_t*>(bytes_->constData()), size_t(bytes_->size())});
        jpeg.DecodeNow();
        return jpeg.Bitmap().copy();
    }
    static TempDir* dir_;
    static QByteArray* bytes_;
};
TempDir* KeptDecoderBuffers::dir_ = nullptr;
QByteArray* KeptDecoderBuffers::bytes_ = nullptr;

} // namespace

// The program's allocator serves libjpeg: a decode maps its coefficients and
// keeps them once freed, the next decode of the same size takes them and maps
// nothing, and what is kept stays the same.
TEST_F(KeptDecoderBuffers, ASecondDecodeReusesTheFirstOnesBuffers)
{
    jpeg_memory::ReleaseCache();
    const jpeg_memory::Stats before = jpeg_memory::Kept();
    const QImage first = Decode();
    ASSERT_FALSE(first.isNull());
    const jpeg_memory::Stats once = jpeg_memory::Kept();
    const uint64_t mapped = once.mapped - before.mapped;
    ASSERT_GE(mapped, 3u) << "libjpeg's large buffers did not come through ours";
    EXPECT_EQ(once.reused, before.reused);
    EXPECT_EQ(once.keptBlocks, mapped);
    EXPECT_GT(once.keptBytes, 8 * kMiB);
    EXPECT_LE(once.keptBytes, jpeg_memory::kKeptBudget);

    const QImage second = Decode();
    const jpeg_memory::Stats twice = jpeg_memory::Kept();
    EXPECT_EQ(twice.mapped, once.mapped);
    EXPECT_EQ(twice.reused - once.reused, mapped);
    EXPECT_EQ(twice.keptBytes, once.keptBytes);
    EXPECT_EQ(jpeg_test::FirstDifference(second, first), QString());
}

// Decodes on two threads at once share the kept blocks: each gets blocks of
// its own, and every picture comes out as one decoded alone.
TEST_F(KeptDecoderBuffers, DecodesOnTwoThreadsAtOnceStayCorrect)
{
    const QImage alone = Decode();
    ASSERT_FALSE(alone.isNull());
    QImage got[2][3];
    std::vector<std::thread> threads;
    for (auto& pictures : got)
        threads.emplace_back([&pictures] {
            for (QImage& picture : pictures) picture = Decode();
        });
    for (std::thread& t : threads) t.join();
    for (auto& pictures : got)
        for (const QImage& picture : pictures) EXPECT_EQ(jpeg_test::FirstDifference(picture, alone), QString());
    EXPECT_LE(jpeg_memory::Kept().keptBytes, jpeg_memory::kKeptBudget);
}

// The block of a JPEG's bitmap is kept while JPEGs are shown, for the next
// one, and given back once a picture that is no JPEG is.
TEST_F(KeptDecoderBuffers, TheBitmapBlockIsGivenBackWhenNoJpegIsShown)
{
    EnsureApplication();
    jpeg_memory::ReleaseCache();
    const QString jpg = dir_->Path("photo.jpg");
    const QString bmp = dir_->Write("small.bmp", SolidPicture(64, 64, Qt::red, "BMP"));
    struct Step {
        const QString* file;
        bool blockKept;
    } steps[] = {{&jpg, false}, {&jpg, true}, {&bmp, false}, {&jpg, false}, {&jpg, true}};
    TPicture picture;
    for (const Step& step : steps) {
        SCOPED_TRACE(qPrintable(*step.file));
        picture.LoadFromFile(*step.file);
        EXPECT_EQ(jpeg_memory::Kept().bitmapBytes > 0, step.blockKept);
        if (auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic())) {
            ASSERT_TRUE(jpeg->DecodeNow());
        }
    }
}

// What libjpeg frees is kept within the budget, the oldest given back first;
// a block larger than the whole budget is not kept and takes nothing with it.
TEST(JpegBitmapMemory, WhatIsKeptStaysWithinTheBudget)
{
    jpeg_memory::ReleaseCache();
    // A 24 MP 4:2:0 file's coefficients, freed together at the decode's end,
    // then one block of another picture.
    for (const std::vector<size_t>& decode : {std::vector<size_t>{48000000, 12000000, 12000000}, {30000000}}) {
        std::vector<void*> lent;
        for (size_t size : decode) lent.push_back(jpeg_get_large(nullptr, size));
        for (size_t i = 0; i < lent.size(); ++i) {
            ASSERT_NE(lent[i], nullptr);
            jpeg_free_large(nullptr, lent[i], decode[i]);
        }
    }
    const jpeg_memory::Stats s = jpeg_memory::Kept();
    EXPECT_EQ(s.keptBlocks, 3u) << "the oldest, the largest, goes";
    EXPECT_GE(s.keptBytes, 54000000u);
    EXPECT_LE(s.keptBytes, jpeg_memory::kKeptBudget);

    void* huge = jpeg_get_large(nullptr, jpeg_memory::kKeptBudget + kMiB);
    ASSERT_NE(huge, nullptr);
    jpeg_free_large(nullptr, huge, 0);
    EXPECT_EQ(jpeg_memory::Kept().keptBytes, s.keptBytes);
    jpeg_memory::ReleaseCache();
    EXPECT_EQ(jpeg_memory::Kept().keptBytes, 0u);
}

// A kept block goes to one taker only: threads take, fill, check and free
// blocks of a few sizes at once, and each finds its own pattern intact.
TEST(JpegBitmapMemory, AKeptBlockIsHandedOutOnce)
{
    jpeg_memory::ReleaseCache();
    constexpr int kThreads = 4, kRounds = 40;
    std::atomic<int> overwritten{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &overwritten, &missing] {
            for (int round = 0; round < kRounds; ++round) {
                const size_t size = kMiB + size_t((round + t) % 3) * kMiB / 2;
                auto* p = static_cast<uint8_t*>(jpeg_get_large(nullptr, size));
                if (!p) {
                    ++missing;
                    continue;
                }
                const uint8_t mark = uint8_t(t * kRounds + round);
                std::memset(p, mark, size);
                std::this_thread::yield();
                if (p[0] != mark || p[size / 2] != mark || p[size - 1] != mark) ++overwritten;
                jpeg_free_large(nullptr, p, size);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(overwritten, 0);
    EXPECT_GT(jpeg_memory::Kept().reused, 0u);
    jpeg_memory::ReleaseCache();
}
