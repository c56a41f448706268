// Every load the read-ahead runs hears its stop within a slice of its work: a
// MiB read, 64 rows, and inside a multi-scan file's entropy pass.
#include "codecs/dib_reader.h"
#include "codecs/file_bytes.h"
#include "codecs/metafile_player.h"
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include "tests/jpeg_support.h"
#include "tests/support/dib_fixture.h"
#include "tests/support/test_support.h"
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using testing_support::DibFixture;
using testing_support::TempDir;

namespace {

std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

// Says yes from its stopAt-th question on (never when 0), counting them.
struct Asker {
    int stopAt = 0;
    std::atomic<int> asked{0};
    Stopping Get()
    {
        return [this] { return ++asked >= stopAt && stopAt > 0; };
    }
};

// True when the load ended because it was told to stop.
using Load = std::function<bool(const Stopping&)>;

void Set32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// An enhanced metafile of count SETBKMODE records (type 18) between its
// header and its end.
QByteArray ManyRecordsEmf(int count)
{
    QByteArray b(108, '\0');
    Set32(b, 0, 1);
    Set32(b, 4, 108);
    for (int i = 0; i < 4; ++i) Set32(b, 24 + 4 * i, i < 2 ? 0 : 1000);
    Set32(b, 40, 0x464D4520);
    Set32(b, 44, 0x10000);
    for (int i = 72; i < 88; i += 4) Set32(b, i, 100);
    QByteArray record(12, '\0');
    Set32(record, 0, 18);
    Set32(record, 4, 12);
    Set32(record, 8, 1);
    b += record.repeated(count);
    QByteArray end(20, '\0');
    Set32(end, 0, 14);
    Set32(end, 4, 20);
    return b + end;
}

// A Windows metafile of count SETBKMODE records (function 0x0102).
QByteArray ManyRecordsWmf(int count)
{
    QByteArray record(8, '\0');
    Set32(record, 0, 4); // words
    record[4] = 0x02;
    record[5] = 0x01;
    record[6] = 1;
    QByteArray end(6, '\0');
    end[0] = 3;
    QByteArray b(18, '\0');
    b[0] = 1;
    b[2] = 9;
    b[5] = 3;
    b += record.repeated(count) + end;
    Set32(b, 6, uint32_t(b.size() / 2));
    b[16] = 4;
    return b;
}

// Plays records; true when stopping said to stop.
bool PlayStopped(const QByteArray& records, bool enhanced, const Stopping& stopping)
{
    QImage canvas(16, 16, QImage::Format_RGB32);
    QPainter painter(&canvas);
    bool told = false;
    const Stopping heard = [&] { return told = stopping(); };
    if (enhanced) metafile_player::PlayEnhanced(Span(records), painter, QRectF(0, 0, 16, 16), heard);
    else metafile_player::PlayWindows(Span(records), QRect(0, 0, 100, 100), painter, QRectF(0, 0, 16, 16), heard);
    return told;
}

bool DibStopped(const dib::Result& r)
{
    EXPECT_TRUE(r.status == dib::Status::Ok || r.status == dib::Status::Stopped);
    EXPECT_EQ(r.image.isNull(), r.status == dib::Status::Stopped) << "a stopped load keeps nothing";
    return r.status == dib::Status::Stopped;
}

// Decodes jpeg in bands bands; true when its ending said it stopped short.
bool JpegStopped(const QByteArray& jpeg, int bands, const Stopping& stopping, bool* noRows = nullptr)
{
    TJPEGImage picture;
    picture.SetBands(bands);
    picture.LoadFromData(Span(jpeg));
    int ending = -1;
    picture.OnProgress = [&ending](TObject*, TProgressStage stage, uint8_t percent, bool, const QRect&,
                                   const QString&) {
        if (stage == TProgressStage::psEnding) ending = percent;
    };
    EXPECT_TRUE(picture.DecodeNow(stopping));
    if (noRows) *noRows = picture.Bitmap().isNull();
    EXPECT_TRUE(ending == 0 || ending == 100);
    return ending == 0;
}

} // namespace

TEST(Stopping, EveryLoaderEndsWithinOneSliceOfItsWork)
{
    testing_support::EnsureApplication();
    TempDir dir;
    constexpr qint64 kMiB = 1 << 20;
    constexpr qint64 kRows = 640;
    const QString file = dir.Write("five.bin", QByteArray(5 * kMiB + 1, 'x'));

    // 8 pixels of 24 bits.
    const QByteArray row(24, '\x40');
    const QByteArray bitmap = DibFixture().Size(8, kRows).Px(row.repeated(kRows)).File();
    QByteArray runs;
    for (qint64 y = 0; y < kRows; ++y) runs.append("\x02\x00\x00\x00", 4); // two pixels, end of line
    runs.append("\x00\x01", 2);
    const QByteArray rle = DibFixture().Size(8, kRows).Bits(8, 1).Used(1).Tables(QByteArray(4, '\0')).Px(runs).File();
    // An icon's height counts its mask: kRows colour rows, then kRows mask rows.
    const QByteArray icon =
        DibFixture().Size(8, 2 * kRows).Px(row.repeated(kRows) + QByteArray(4 * kRows, '\0')).Packed();

    ASSERT_TRUE(jpeg_test::Cjpeg(dir.Write("a.ppm", jpeg_test::MakePpm(256, 1024)), {}, dir.Path("one.jpg")));
    ASSERT_TRUE(jpeg_test::Cjpeg(dir.Path("a.ppm"), {"-progressive"}, dir.Path("multi.jpg")));
    const QByteArray oneScan = jpeg_test::ReadAll(dir.Path("one.jpg"));
    const QByteArray multiScan = jpeg_test::ReadAll(dir.Path("multi.jpg"));
    constexpr int kRecords = 5000;
    const QByteArray emf = ManyRecordsEmf(kRecords);
    const QByteArray wmf = ManyRecordsWmf(kRecords);

    struct Row {
        const char* loader;
        // Slices of its work: it is asked at least this often.
        qint64 slices;
        Load load;
    };
    const Row rows[] = {
        {"file read", 6,
         [&](const Stopping& s) {
             try {
                 const FileBytes bytes(file, UINT64_MAX, s);
                 EXPECT_EQ(bytes.Span().size(), size_t(5 * kMiB + 1));
                 return false;
             } catch (const EAbort&) {
                 return true;
             }
         }},
        {"bitmap rows", kRows / 64,
         [&](const Stopping& s) { return DibStopped(dib::DecodeBitmapFile(Span(bitmap), s)); }},
        {"run-length bitmap rows", kRows / 64,
         [&](const Stopping& s) { return DibStopped(dib::DecodeBitmapFile(Span(rle), s)); }},
        {"icon rows and mask", 2 * kRows / 64,
         [&](const Stopping& s) { return DibStopped(dib::DecodeIconDib(Span(icon), s)); }},
        {"enhanced metafile records", kRecords / 1000, [&](const Stopping& s) { return PlayStopped(emf, true, s); }},
        {"Windows metafile records", kRecords / 1000, [&](const Stopping& s) { return PlayStopped(wmf, false, s); }},
        {"JPEG rows", 1024 / 64, [&](const Stopping& s) { return JpegStopped(oneScan, 1, s); }},
        {"JPEG rows in bands", 1024 / 64, [&](const Stopping& s) { return JpegStopped(oneScan, 3, s); }},
        {"multi-scan entropy pass", 1024 / 64,
         [&](const Stopping& s) {
             bool noRows = false;
             const bool stopped = JpegStopped(multiScan, 1, s, &noRows);
             // Stopped early on, it ends inside jpeg_start_decompress, before the bitmap.
             EXPECT_TRUE(!stopped || noRows);
             return stopped;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.loader);
        Asker whole;
        EXPECT_FALSE(r.load(whole.Get()));
        EXPECT_GE(whole.asked.load(), r.slices) << "asked too seldom";
        // Told to stop midway: it ends there, asking nothing more.
        Asker midway;
        midway.stopAt = int(std::max<qint64>(1, r.slices / 2));
        EXPECT_TRUE(r.load(midway.Get()));
        EXPECT_EQ(midway.asked.load(), midway.stopAt);
    }
}
