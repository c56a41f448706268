// Files made to hurt: files that change under the reader, a few bytes that claim
// gigabytes, JPEGs of endless scans. Each must end in an error or a picture,
// never a signal, and never cost more than one picture may.
#include "codecs/file_bytes.h"
#include "codecs/picture_budget.h"
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/jpeg_support.h"
#include "tests/support/test_support.h"
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace jpeg_test;

namespace {

// Puts the default limit back however a test ends.
struct LimitFor {
    explicit LimitFor(size_t bytes) { picture_budget::SetLimit(bytes); }
    ~LimitFor() { picture_budget::SetLimit(0); }
};

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values) b += char(v);
    return b;
}

QByteArray Segment(uint8_t marker, const QByteArray& payload)
{
    QByteArray s(4, '\0');
    s[0] = char(0xFF);
    s[1] = char(marker);
    qToBigEndian(uint16_t(payload.size() + 2), s.data() + 2);
    return s + payload;
}

// The headers of a JPEG of the given size and components, all sharing one
// quantisation table and one-code Huffman tables, and no image data: a
// decoder reads such scans as all zero.
QByteArray JpegHead(bool progressive, int width, int height, int components)
{
    QByteArray frame(6, '\0');
    frame[0] = 8;
    qToBigEndian(uint16_t(height), frame.data() + 1);
    qToBigEndian(uint16_t(width), frame.data() + 3);
    frame[5] = char(components);
    for (int i = 0; i < components; ++i) frame += Bytes({i + 1, 0x11, 0});
    // One code of one bit, for the symbol 0.
    const QByteArray oneCode = QByteArray(1, 1) + QByteArray(15, 0) + QByteArray(1, 0);
    return QByteArray("\xFF\xD8", 2) + Segment(0xDB, QByteArray(1, 0) + QByteArray(64, 1)) +
           Segment(0xC4, QByteArray(1, 0x00) + oneCode + QByteArray(1, 0x10) + oneCode) +
           Segment(progressive ? 0xC2 : 0xC0, frame);
}

QByteArray Scan(int components, int first, int last)
{
    QByteArray p(1, char(components));
    for (int i = 0; i < components; ++i) p += Bytes({i + 1, 0});
    p += Bytes({first, last, 0});
    return Segment(0xDA, p);
}

const QByteArray kEnd("\xFF\xD9", 2);

QByteArray BaselineClaim(int width, int height, int components)
{
    return JpegHead(false, width, height, components) + Scan(components, 0, 63) + QByteArray(16, 0) + kEnd;
}

// A progressive file of one DC scan and then `scans` AC scans, each a few bytes.
QByteArray ScanBomb(int side, int scans)
{
    QByteArray b = JpegHead(true, side, side, 1) + Scan(1, 0, 0);
    for (int i = 0; i < scans; ++i) b += Scan(1, 1, 63);
    return b + kEnd;
}

// Loads path as the viewer does and paints it as the image control does; the
// class and message of what was raised, empty when nothing was.
QString LoadAndPaint(const QString& path)
{
    try {
        TPicture picture;
        picture.LoadFromFile(path);
        if (TGraphic* g = picture.Graphic()) {
            QImage canvas(16, 16, QImage::Format_RGB32);
            QPainter p(&canvas);
            g->Draw(p, QRect(0, 0, std::max(1, g->Width()), std::max(1, g->Height())));
        }
        return QString();
    } catch (const Exception& e) {
        return QStringLiteral("%1: %2").arg(e.ClassName(), e.Message);
    }
}

QString TooLarge(int w, int h) { return "EOutOfResources: " + BitmapTooLarge(w, h).Message; }

// The peak resident memory of one run of zorvant-dump, in KiB; -1 when it failed.
long DumpPeakKb(const QStringList& args)
{
    const testing_support::ProcessResult run = testing_support::Run(BuildDir() + "/zorvant-dump", args);
    return run.exitCode == 0 ? run.peakKb : -1;
}

} // namespace

// What was read stays readable whatever happens to the file afterwards; a
// mapping would raise a bus error at the first byte past the new end.
TEST(HostileFiles, BytesReadStayWhenTheFileShrinks)
{
    TempDir dir;
    const QByteArray content(1 << 20, 'x');
    const QString path = dir.Write("shrinks.bmp", content);
    FileBytes bytes(path);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
    const auto span = bytes.Span();
    ASSERT_EQ(span.size(), size_t(content.size()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(span.data()), qsizetype(span.size())), content);
}

// A file expected to hold bytes read before shares their buffer only when it
// holds exactly them; otherwise it is read, whatever matched up to where.
TEST(HostileFiles, BytesExpectedAreSharedOnlyWhenTheFileHoldsThemAll)
{
    TempDir dir;
    // Longer than the comparison's buffer, so a difference may lie past its first fill.
    constexpr size_t kSize = 700000;
    auto expected = std::shared_ptr<uint8_t>(new uint8_t[kSize], std::default_delete<uint8_t[]>());
    for (size_t i = 0; i < kSize; ++i) expected.get()[i] = uint8_t(i * 7 + i / 251);
    const QByteArray same(reinterpret_cast<const char*>(expected.get()), qsizetype(kSize));
    const auto changedAt = [&](qsizetype at) {
        QByteArray b = same;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    struct Row {
        const char* name;
        QByteArray file;
        size_t expectedSize;
        bool shared;
    } rows[] = {
        {"the same bytes", same, kSize, true},
        {"first byte differs", changedAt(0), kSize, false},
        {"a byte past the first buffer differs", changedAt(600001), kSize, false},
        {"last byte differs", changedAt(qsizetype(kSize) - 1), kSize, false},
        {"the file grew", same + "tail", kSize, false},
        {"the file shrank", same.left(1000), kSize, false},
        {"fewer bytes expected", same, kSize - 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.Write("a.jpg", row.file);
        FileBytes bytes(path, expected, row.expectedSize);
        const auto span = bytes.Span();
        EXPECT_EQ(span.data() == expected.get(), row.shared);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(span.data()), qsizetype(span.size())), row.file);
    }
    // What was expected is left as it was.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(expected.get()), qsizetype(kSize)), same);
}

// A writer truncates, rewrites and extends pictures while the viewer loads and
// paints them over and over: every outcome is a picture or an error.

namespace {

// A cut that fails only leaves the file as it was, which the reader copes with too.
void Cut(const QByteArray& path, qint64 size)
{
    if (::truncate(path.constData(), off_t(size)) != 0) return;
}

} // namespace

TEST(HostileFiles, PicturesChangingWhileTheyAreReadNeverEndTheProcess)
{
    EnsureApplication();
    TempDir dir;
    const QByteArray bmp = SolidPicture(1500, 1000, Qt::blue, "BMP");
    const QByteArray jpeg = SolidPicture(1500, 1000, Qt::red, "JPG");
    const QString paths[] = {dir.Write("a.bmp", bmp), dir.Write("b.jpg", jpeg)};
    const QByteArray contents[] = {bmp, jpeg};

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned round = 0; !stop; ++round) {
            for (int i = 0; i < 2; ++i) {
                const QByteArray path = QFile::encodeName(paths[i]);
                const QByteArray& full = contents[i];
                switch (round % 4) {
                case 0:
                    Cut(path, 0);
                    break;
                case 1:
                    Cut(path, full.size() / 3);
                    break;
                case 2:
                    Cut(path, full.size() * 2);
                    break;
                default: {
                    QFile f(paths[i]);
                    if (f.open(QIODevice::WriteOnly)) f.write(full);
                    break;
                }
                }
            }
        }
    });
    int loads = 0;
    for (; loads < 100; ++loads)
        for (const QString& path : paths) (void)LoadAndPaint(path);
    stop = true;
    writer.join();
    EXPECT_EQ(loads, 100);
}

// A few bytes claiming a picture beyond what one picture may cost are refused
// with the out-of-memory report before the memory is taken, whatever the kind.
TEST(HostileFiles, ClaimsBeyondTheMemoryOfOnePictureAreRefused)
{
    EnsureApplication();
    TempDir dir;
    struct Row {
        const char* name;
        QByteArray bytes;
        QString outcome;
    } rows[] = {
        {"gray.jpg", BaselineClaim(65500, 65500, 1), TooLarge(65500, 65500)},
        {"gray-progressive.jpg", JpegHead(true, 65500, 65500, 1) + Scan(1, 0, 0) + kEnd, TooLarge(65500, 65500)},
        {"rgb.jpg", BaselineClaim(20000, 20000, 3), TooLarge(20000, 20000)},
        {"just-fits.jpg", BaselineClaim(4000, 3000, 3), QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_LT(r.bytes.size(), 1000);
        EXPECT_EQ(LoadAndPaint(dir.Write(r.name, r.bytes)), r.outcome);
    }
}

// libjpeg's whole-image buffers count with the bitmap: a progressive picture
// needs its coefficients too, a baseline one of the same size does not.
TEST(HostileFiles, DecoderBuffersCountWithTheBitmap)
{
    EnsureApplication();
    TempDir dir;
    const QString ppm = dir.Write("in.ppm", MakePpm(2048, 2048));
    const QString baseline = dir.Path("baseline.jpg"), progressive = dir.Path("progressive.jpg");
    ASSERT_TRUE(Cjpeg(ppm, {"-sample", "1x1"}, baseline));
    ASSERT_TRUE(Cjpeg(ppm, {"-sample", "1x1", "-progressive"}, progressive));
    // The 12 MB bitmap and the file fit; 24 MB of coefficients more do not.
    LimitFor limit(size_t(30) << 20);
    EXPECT_EQ(LoadAndPaint(baseline), QString());
    EXPECT_EQ(LoadAndPaint(progressive), TooLarge(2048, 2048));
}

// Each scan of a progressive file is a pass over the whole picture: a few
// bytes a scan must not buy minutes. Small pictures may have more scans.
TEST(HostileFiles, ScansBeyondAnyRealFileAreRefused)
{
    struct Row {
        int side, scans;
        QString outcome;
    } rows[] = {
        {8192, 20000, "EJPEG: JPEG image has more than 128 scans"},
        {64, 400, QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.side);
        const QByteArray bytes = ScanBomb(r.side, r.scans);
        ASSERT_LT(bytes.size(), 20 * r.scans);
        QString outcome;
        try {
            TJPEGImage jpeg;
            jpeg.LoadFromData({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
            jpeg.DecodeNow();
        } catch (const Exception& e) {
            outcome = QStringLiteral("%1: %2").arg(e.ClassName(), e.Message);
        }
        EXPECT_EQ(outcome, r.outcome);
    }
}

// A file larger than one picture may cost is not read at all.
TEST(HostileFiles, FilesBeyondTheMemoryOfOnePictureAreNotRead)
{
    TempDir dir;
    const QString path = dir.Path("sparse.jpg");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(8) << 20));
    }
    LimitFor limit(size_t(4) << 20);
    EXPECT_EQ(LoadAndPaint(path), "EOutOfMemory: Not enough memory to hold a file of 8388608 bytes");
}

// The dump tool refuses what the viewer refuses, with the same report, and
// decodes without painting when it writes nothing.
TEST(HostileFiles, DumpToolRefusesWhatTheViewerRefuses)
{
    TempDir dir;
    struct Row {
        const char* name;
        QByteArray bytes;
        int exitCode;
        QString out;
    } rows[] = {
        {"gray.jpg", BaselineClaim(65500, 65500, 1), 1, TooLarge(65500, 65500)},
        {"scans.jpg", ScanBomb(8192, 20000), 1, "EJPEG: JPEG image has more than 128 scans"},
        {"fine.jpg", BaselineClaim(3000, 2000, 3), 0, "3000 2000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto run = testing_support::Run(BuildDir() + "/zorvant-dump", {dir.Write(r.name, r.bytes)});
        EXPECT_EQ(run.exitCode, r.exitCode);
        EXPECT_EQ(QString::fromUtf8(run.out).trimmed(), r.out);
    }
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), qsizetype(std::size(rows)));
}

// A picture is written from the bitmap it decoded into, not from a second
// full-size canvas: the large run needs little more than the small one plus
// one bitmap.
TEST(HostileFiles, DumpToolHoldsOneCopyOfThePicture)
{
    EnsureApplication();
    TempDir dir;
    const QString small = dir.Write("small.jpg", SolidPicture(16, 16, Qt::red, "JPG"));
    const QString large = dir.Write("large.jpg", SolidPicture(4000, 3000, Qt::red, "JPG"));
    const long smallKb = DumpPeakKb({small, dir.Path("small.png")});
    const long largeKb = DumpPeakKb({large, dir.Path("large.png")});
    ASSERT_GT(smallKb, 0);
    ASSERT_GT(largeKb, 0);
    const long bitmapKb = 4000L * 3000 * 3 / 1024;
    EXPECT_LT(largeKb - smallKb, bitmapKb * 3 / 2);
    const QImage written(dir.Path("large.png"));
    ASSERT_EQ(written.size(), QSize(4000, 3000));
    EXPECT_GT(written.pixelColor(3999, 2999).red(), 240);
}
