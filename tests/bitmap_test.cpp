/*
 * Feeds BMP files, mostly built in memory, to TBitmap and compares either the error or the decoded
 * pixels with tables of expected results. LoadOutcome turns a load into a string, so that success,
 * an empty string, and refusal are compared in the same way. The corpus tests take sample files
 * from disk and use ImageMagick's convert as the reference for the good ones. The last test runs
 * the separate dump program and compares the PNG it writes with the pixels that went in.
 */
#include "display/bitmap.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/support/dib_fixture.h"
#include "tests/support/test_support.h"
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <map>

using testing_support::Corpus;

namespace {

using testing_support::Put16;
using testing_support::Put32;
using BmpFixture = testing_support::DibFixture;

QByteArray MakeBmp(const BmpFixture& s) { return s.File(); }

// Lays colours out as a BMP colour table does: blue, green, red and, for 4-byte entries, a zero. R
// becomes 00 00 FF 00. The core header needs entrySize 3.
QByteArray Colors(std::initializer_list<QRgb> colors, int entrySize = 4)
{
    QByteArray b;
    for (QRgb c : colors) {
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        if (entrySize == 4) b.append('\0');
    }
    return b;
}

// Takes int rather than char, so that values above 0x7F can stand in a braced list without a
// narrowing error.
QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v) b.append(char(x));
    return b;
}

// The span borrows the array's memory, so the array must outlive it and stay unchanged.
std::span<const uint8_t> Span(const QByteArray& a)
{
    return {reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size())};
}

using testing_support::Pixels;
using testing_support::Rows;

// These carry no alpha byte, so they match only pixel rows that have theirs stripped too.
constexpr QRgb R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000;

// Runs a load and returns "Class: message", or "" when it loaded.
QString LoadOutcome(TBitmap& bmp, const QByteArray& bytes)
{
    // Only Exception and classes derived from it become text. Anything else leaves the function
    // and fails the test.
    try {
        bmp.LoadFromData(Span(bytes));
        return QString();
    } catch (const Exception& e) {
        return QString(e.ClassName()) + ": " + e.Message;
    }
}

} // namespace

TEST(BitmapLoad, RefusesDamagedHeadersWithTheirOwnErrors)
{
    // Two colours repeated 128 times make the full 256 entries of an 8-bit table, 1024 bytes.
    const QByteArray palette256 = Colors({R, G}).repeated(128);
    const BmpFixture pal8 = BmpFixture().Bits(8).Tables(palette256);
    QByteArray coreTooShort = MakeBmp({});
    // Offset 14 is the low byte of the little-endian header size, just after the 14-byte file
    // header. 20 lies between the sizes 12 and 40.
    coreTooShort[14] = 20; // header size between the core and the info header

    const QString readError = "EReadError: Stream read error";
    const QString invalid = "EInvalidGraphic: Bitmap image is not valid";
    // Data that ends too early is a read error, while complete but impossible values are invalid.
    // Ten bytes end inside the 14-byte file header; 30 bytes hold that header and only 16 of the
    // info header's 40; the cut table keeps 500 of its 1024 bytes. The text file is long enough
    // for a file header but does not start with BM. A size too large for memory has its own error,
    // which names the dimensions.
    struct Row {
        const char* fault;
        QByteArray bytes;
        QString outcome;
    } rows[] = {
        {"empty file", QByteArray(), ""},
        {"ten bytes", QByteArray("BM\0\0\0\0\0\0\0\0", 10), readError},
        {"text file", "This is a plain text file and no picture at all.\n", invalid},
        {"cut inside the info header", MakeBmp({}).left(30), readError},
        {"cut inside the colour table", MakeBmp(pal8).left(14 + 40 + 500), readError},
        {"colour table claims 2^31 entries", MakeBmp(BmpFixture().Bits(8).Used(0x80000000u)), readError},
        {"two planes", MakeBmp(BmpFixture().Planes(2)), invalid},
        {"bit count 7", MakeBmp(BmpFixture().Bits(7)), invalid},
        {"top-down RLE", MakeBmp(BmpFixture().Size(1, -1).Bits(8, 1).Tables(palette256)), invalid},
        {"embedded JPEG", MakeBmp(BmpFixture().Bits(24, 4)), invalid},
        {"zero width", MakeBmp(BmpFixture().Size(0, 1)), invalid},
        {"header size 20", coreTooShort, invalid},
        {"100000 x 100000", MakeBmp(BmpFixture().Size(100000, 100000)),
         "EOutOfResources: Not enough memory for a bitmap of 100000 x 100000 pixels"},
        {"16384 x 16384 in 54 bytes", MakeBmp(BmpFixture().Size(16384, 16384).Bits(24)),
         "EOutOfResources: Not enough memory for a bitmap of 16384 x 16384 pixels"},
    };
    for (const auto& r : rows) {
        TBitmap bmp;
        EXPECT_EQ(LoadOutcome(bmp, r.bytes), r.outcome) << r.fault;
        // The empty file is the one row that loads, and it must leave a bitmap without an image.
        if (r.outcome.isEmpty()) {
            EXPECT_TRUE(bmp.Empty()) << r.fault;
        }
    }
}

TEST(BitmapLoad, ThroughTheContainerByExtension)
{
    testing_support::EnsureApplication();
    testing_support::TempDir dir;
    TPicture pic;
    // Ten bytes are too few for the file header, hence a read error; the text below is long enough
    // and fails on its content instead.
    EXPECT_THROW(pic.LoadFromFile(dir.Write("a.bmp", QByteArray(10, 'B'))), EReadError);
    EXPECT_THROW(pic.LoadFromFile(dir.Write("b.bmp", "hello, world, this is text\n")), EInvalidGraphic);
    // The same picture object is used again, so the two failed loads must not stop a later one
    // from working.
    pic.LoadFromFile(dir.Write("c.bmp", QByteArray()));
    // An empty file still yields a graphic object, one that is empty and 0 wide, rather than a
    // null pointer.
    ASSERT_NE(pic.Graphic(), nullptr);
    EXPECT_TRUE(pic.Graphic()->Empty());
    EXPECT_EQ(pic.Width(), 0);
}

TEST(BitmapDecode, EveryPixelLayoutWindowsDraws)
{
    // BMP rows are padded to a multiple of four bytes: one 24-bit pixel takes 3 bytes and is
    // stored as 4.
    const auto pad = [](QByteArray row) {
        while (row.size() % 4) row.append('\0');
        return row;
    };
    // In the 5-5-5 row the word 0x4210 holds 16 in each channel, and 16 * 8 + 16 / 4 = 132 = 0x84.
    // In the RLE8 row, 3 1 paints three G on the bottom line; 0 3 2 0 2 0 copies B R B and skips a
    // padding byte; 0 2 2 0 moves two pixels right, where 1 2 paints one B. Pixels never painted
    // stay black. In the RLE4 row, 6 0x12 alternates G and B six times, and the width of 3 keeps G
    // B G.
    struct Row {
        const char* layout;
        BmpFixture file;
        // Listed from the top row down, whereas a file with a positive height stores its bottom
        // row first. So the first padded row in Px is the last one here, except in the top-down
        // case, whose height is -2.
        Rows expected;
    } rows[] = {
        {"1 bpp bottom-up",
         BmpFixture().Size(3, 2).Bits(1).Tables(Colors({K, W})).Px(pad(Bytes({0b10100000})) + pad(Bytes({0b01000000}))),
         {{K, W, K}, {W, K, W}}},
        {"2 bpp",
         BmpFixture().Size(4, 1).Bits(2).Tables(Colors({K, R, G, B})).Px(pad(Bytes({0b00011011}))),
         {{K, R, G, B}}},
        {"4 bpp, index past a short table is black",
         BmpFixture().Size(3, 1).Bits(4).Used(2).Tables(Colors({R, G})).Px(pad(Bytes({0x10, 0x50}))),
         {{G, R, K}}},
        {"8 bpp top-down",
         BmpFixture().Size(2, -2).Bits(8).Used(3).Tables(Colors({R, G, B})).Px(pad(Bytes({0, 1})) + pad(Bytes({2, 0}))),
         {{R, G}, {B, R}}},
        {"16 bpp 5-5-5 widens by repeating bits",
         BmpFixture().Size(2, 1).Bits(16).Px(pad(Bytes({0x1F, 0x7C, 0x10, 0x42}))),
         {{0xFF00FF, 0x848484}}},
        {"16 bpp 5-6-5 bit fields",
         BmpFixture()
             .Size(1, 1)
             .Bits(16, 3)
             .Tables(Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}))
             .Px(pad(Bytes({0xE0, 0x07}))),
         {{G}}},
        {"24 bpp with row padding",
         BmpFixture().Size(1, 2).Bits(24).Px(pad(Bytes({0xFF, 0, 0})) + pad(Bytes({0, 0, 0xFF}))),
         {{R}, {B}}},
        {"32 bpp ignores the fourth byte",
         BmpFixture().Size(2, 1).Bits(32).Px(Bytes({0, 0xFF, 0, 0, 0x10, 0x20, 0x30, 0x77})),
         {{G, 0x302010}}},
        {"32 bpp bit fields in a different order",
         BmpFixture()
             .Size(1, 1)
             .Bits(32, 3)
             .Tables(Bytes({0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}))
             .Px(Bytes({0x11, 0x22, 0x33, 0})),
         {{0x112233}}},
        {"RLE8 runs, absolute run, end of line, delta, end of bitmap",
         BmpFixture().Size(4, 3).Bits(8, 1).Used(3).Tables(Colors({R, G, B})).Px(Bytes({3, 1, 0, 0, 0, 3, 2, 0, 2, 0,
                                                                                        0, 0, 0, 2, 2, 0, 1, 2, 0, 1})),
         {{K, K, B, K}, {B, R, B, K}, {G, G, G, K}}},
        {"RLE4 alternating nibbles, run past the edge is clipped",
         BmpFixture().Size(3, 1).Bits(4, 2).Used(3).Tables(Colors({R, G, B})).Px(Bytes({6, 0x12, 0, 1})),
         {{G, B, G}}},
        {"pixel data cut short: the missing top row stays black",
         BmpFixture().Size(1, 2).Bits(24).Px(pad(Bytes({0xFF, 0xFF, 0xFF}))),
         {{K}, {W}}},
        {"image size smaller than the data limits what is read",
         BmpFixture().Size(1, 2).Bits(24).ImageSize(4).Px(pad(Bytes({0xFF, 0xFF, 0xFF})) +
                                                          pad(Bytes({0xFF, 0xFF, 0xFF}))),
         {{K}, {W}}},
    };
    for (const auto& r : rows) {
        TBitmap bmp;
        // Without a loaded image there are no pixels to compare, so a refusal ends the test here.
        ASSERT_EQ(LoadOutcome(bmp, MakeBmp(r.file)), QString()) << r.layout;
        EXPECT_EQ(Pixels(bmp.Image()), r.expected) << r.layout;
    }
}

TEST(BitmapDecode, CoreHeaderWithThreeByteColours)
{
    // The file size and reserved fields stay 0, and the file must load all the same.
    QByteArray b("BM");
    Put32(b, 0);
    Put32(b, 0);
    // Pixels start at byte 32: 14 for the file header, 12 for the core header, 6 for two 3-byte
    // colours.
    Put32(b, 14 + 12 + 6);
    Put32(b, 12);
    // The core header has 16-bit fields: width 2, height 1, one plane, one bit per pixel.
    Put16(b, 2);
    Put16(b, 1);
    Put16(b, 1);
    Put16(b, 1);
    // The top two bits, 0 and 1, select R and then B; three more bytes fill the row to four.
    b += Colors({R, B}, 3) + Bytes({0b01000000, 0, 0, 0});
    TBitmap bmp;
    ASSERT_EQ(LoadOutcome(bmp, b), QString());
    EXPECT_EQ(Pixels(bmp.Image()), Rows({{R, B}}));
}

TEST(BitmapCorpus, GoodFilesMatchImageMagick)
{
    REQUIRE_CORPUS();
    testing_support::EnsureApplication();
    const QDir dir(Corpus("bmp/good"));
    const QStringList files = dir.entryList({"*.bmp"}, QDir::Files);
    // With no files the loop below would pass without having checked anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        TBitmap bmp;
        ASSERT_EQ(LoadOutcome(bmp, bytes), QString()) << name.toStdString();

        // The png:- argument sends the converted picture to standard output, so no temporary file
        // is needed.
        const auto oracle = testing_support::Run("convert", {path, "png:-"});
        ASSERT_EQ(oracle.exitCode, 0) << name.toStdString() << oracle.err.toStdString();
        // Brings the reference to 32-bit RGB, so that palette or grey PNGs compare by colour and
        // not by storage format.
        const QImage expected = QImage::fromData(oracle.out, "PNG").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(bmp.Image().size(), expected.size()) << name.toStdString();
        EXPECT_EQ(Pixels(bmp.Image()), Pixels(expected)) << name.toStdString();
    }
}

TEST(BitmapCorpus, BadAndQuestionableFilesNeverCrash)
{
    REQUIRE_CORPUS();
    testing_support::EnsureApplication();
    // The files whose fault we refuse, with what the viewer says; the others show
    // what their data allows.
    const std::map<QString, QString> refused = {
        {"bad/badbitcount.bmp", "EInvalidGraphic"},       {"bad/badplanes.bmp", "EInvalidGraphic"},
        {"bad/badwidth.bmp", "EInvalidGraphic"},          {"bad/rletopdown.bmp", "EInvalidGraphic"},
        {"bad/badpalettesize.bmp", "EReadError"},         {"bad/reallybig.bmp", "EOutOfResources"},
        {"questionable/rgba64.bmp", "EInvalidGraphic"},   {"questionable/rgb24jpeg.bmp", "EInvalidGraphic"},
        {"questionable/rgb24png.bmp", "EInvalidGraphic"},
    };
    for (const QString folder : {"bad", "questionable"}) {
        const QDir dir(Corpus("bmp/" + folder));
        for (const QString& name : dir.entryList({"*.bmp"}, QDir::Files)) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            TBitmap bmp;
            const QString outcome = LoadOutcome(bmp, f.readAll());
            // Built in the same form as the keys of refused, folder, slash and name.
            const QString key = folder + "/" + name;
            const auto it = refused.find(key);
            if (it != refused.end()) {
                // The colon makes the whole class name match; the message after it is left open.
                // Files outside the table may load or be refused.
                EXPECT_TRUE(outcome.startsWith(it->second + ":")) << key.toStdString() << " " << outcome.toStdString();
            }
            if (!outcome.isEmpty()) continue;
            // A QImage with a zero side is null and cannot be painted on, so the canvas is at
            // least 1 x 1.
            QImage canvas(std::max(1, bmp.Width()), std::max(1, bmp.Height()), QImage::Format_RGB32);
            QPainter p(&canvas);
            bmp.Draw(p, QRect(0, 0, bmp.Width(), bmp.Height()));
        }
    }
}

TEST(BitmapDump, A24BitFileRoundTripsPixelForPixel)
{
    testing_support::EnsureApplication();
    testing_support::TempDir dir;
    // Odd width, so every row carries padding.
    const int w = 37, h = 23;
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    QRandomGenerator rng(20261215);
    QImage source(w, h, QImage::Format_RGB32);
    QByteArray pixels;
    // Runs from the bottom row up, so that appending gives the order the file needs, while
    // setPixel still counts y from the top.
    for (int y = h - 1; y >= 0; --y) {
        // 37 pixels take 111 bytes, and one zero byte brings the row to 112.
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            const QRgb c = rng.generate() & 0xFFFFFF;
            source.setPixel(x, y, c);
            row += Bytes({int(qBlue(c)), int(qGreen(c)), int(qRed(c))});
        }
        while (row.size() % 4) row.append('\0');
        pixels += row;
    }
    const QString in = dir.Write("round.bmp", MakeBmp(BmpFixture().Size(w, h).Bits(24).Px(pixels)));
    const QString out = dir.Path("round.png");
    // Runs the built program as its own process, so its argument handling and PNG writing are
    // covered along with the decoding.
    const auto r = testing_support::Run(testing_support::BuildDir() + "/zorvant-dump", {in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage dumped = QImage(out).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Pixels(dumped), Pixels(source));
}
