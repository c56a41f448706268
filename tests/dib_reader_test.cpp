#include "codecs/dib_reader.h"
#include "codecs/metafile_dc.h"
#include "tests/support/dib_fixture.h"
#include "tests/support/test_support.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using testing_support::Corpus;

namespace {

std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

QImage OurDecode(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    const dib::Result r = dib::DecodeBitmapFile(Span(bytes));
    return r.status == dib::Status::Ok ? r.image : QImage();
}

// Qt's own reader: an independent opinion on the plain files.
QImage QtDecode(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

using testing_support::Pixels;
using testing_support::Rows;

// Every good file of the BMP suite against the picture the suite names as its
// reference. The reference pictures themselves are not in the corpus, so each is
// stood in for by the plainest file drawn the same (read by Qt); the 16-bit files
// are held to the 24-bit original they were reduced from.
TEST(DibReader, SuiteFilesMatchTheirReferences)
{
    REQUIRE_CORPUS();
    struct Row {
        const char* file;
        const char* reference;
        // Per channel (R, G, B): half a level of the stored depth; 0 means exact.
        std::array<int, 3> tolerance{};
    };
    const std::array<int, 3> levels555{4, 4, 4}, levels565{4, 2, 4};
    const Row rows[] = {
        {"pal1", "pal1"},
        {"pal1wb", "pal1"},
        {"pal1bg", "pal1bg"},
        {"pal4", "pal4"},
        {"pal4gs", "pal4gs"},
        {"pal4rle", "pal4"},
        {"pal8", "pal8"},
        {"pal8-0", "pal8"},
        {"pal8rle", "pal8"},
        {"pal8topdown", "pal8"},
        {"pal8os2", "pal8"},
        {"pal8v4", "pal8"},
        {"pal8v5", "pal8"},
        {"pal8gs", "pal8gs"},
        {"pal8w124", "pal8w124"},
        {"pal8w125", "pal8w125"},
        {"pal8w126", "pal8w126"},
        {"pal8nonsquare", "pal8nonsquare"},
        {"rgb24", "rgb24"},
        {"rgb24pal", "rgb24"},
        {"rgb32", "rgb24"},
        {"rgb32bfdef", "rgb24"},
        {"rgb32bf", "rgb24"},
        {"rgb16", "rgb24", levels555},
        {"rgb16bfdef", "rgb24", levels555},
        {"rgb16-565", "rgb24", levels565},
        {"rgb16-565pal", "rgb24", levels565},
    };
    std::map<QString, const Row*> byName;
    for (const Row& r : rows) byName[QString(r.file) + ".bmp"] = &r;
    const QStringList files = QDir(Corpus("bmp/good")).entryList({"*.bmp"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(byName.count(name)) << "a good suite file without a reference row";
        const Row& r = *byName[name];
        const QImage ours = OurDecode(Corpus("bmp/good/" + name));
        const QImage ref = QtDecode(Corpus(QString("bmp/good/") + r.reference + ".bmp"));
        ASSERT_FALSE(ours.isNull());
        ASSERT_FALSE(ref.isNull());
        ASSERT_EQ(ours.size(), ref.size());
        if (r.tolerance == std::array<int, 3>{}) {
            EXPECT_EQ(Pixels(ours), Pixels(ref));
            continue;
        }
        // A reduced file: every pixel within half a level of the 24-bit original.
        // Dropping the remainder when scaling (a 5-bit 16 to 0x83, not 0x84) is not.
        int worst[3] = {0, 0, 0};
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb o = ours.pixel(x, y), c = ref.pixel(x, y);
                worst[0] = std::max(worst[0], std::abs(qRed(o) - qRed(c)));
                worst[1] = std::max(worst[1], std::abs(qGreen(o) - qGreen(c)));
                worst[2] = std::max(worst[2], std::abs(qBlue(o) - qBlue(c)));
            }
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(worst[ch], r.tolerance[size_t(ch)]) << "channel " << ch;
    }
}

using Dib = testing_support::DibFixture;

QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v) b.append(char(x));
    return b;
}

// The 16-bit pixel that once came out 0x838383 from the metafile's bitmaps and
// 0x848484 from bitmap files: one colour from every caller.
TEST(DibReader, OneSixteenBitPixelGivesOneColourEverywhere)
{
    REQUIRE_CORPUS();
    const Dib pixel = Dib().Bits(16).Px(Bytes({0x10, 0x42, 0, 0}));
    const QVector<uint32_t> noPalette;
    const QByteArray file = pixel.File(), info = pixel.Info(), packed = pixel.Packed();
    // An icon's image: the colour row, then its AND mask row (opaque).
    const QByteArray icon = Dib().Size(1, 2).Bits(16).Px(pixel.pixels + Bytes({0, 0, 0, 0})).Packed();
    const auto first = [](const QImage& img) { return img.isNull() ? 0xDEADu : img.pixel(0, 0) & 0xFFFFFF; };
    // The suite's rgb16.bmp stores 0x4210 at (16, 31); its 24-bit original there is (130, 132, 132).
    EXPECT_EQ(OurDecode(Corpus("bmp/good/rgb16.bmp")).pixel(16, 31) & 0xFFFFFF, 0x848484u);
    struct Row {
        const char* caller;
        QRgb got;
    } rows[] = {
        {"bitmap file", first(dib::DecodeBitmapFile(Span(file)).image)},
        {"icon image", first(dib::DecodeIconDib(Span(icon)).image)},
        {"metafile record, header and bits apart",
         first(metafile_dc::DecodeDib(reinterpret_cast<const uint8_t*>(info.constData()), size_t(info.size()),
                                      reinterpret_cast<const uint8_t*>(pixel.pixels.constData()),
                                      size_t(pixel.pixels.size()), 0, noPalette))},
        {"metafile record, packed",
         first(metafile_dc::DecodePackedDib(reinterpret_cast<const uint8_t*>(packed.constData()), size_t(packed.size()),
                                            0, noPalette))},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, 0x848484u) << r.caller;
}

// What a metafile's bitmap records may carry, through the packed and the split
// forms alike; an empty expectation means nothing is drawn.
TEST(DibReader, MetafileRecords)
{
    constexpr QRgb K = 0x000000, R = 0xFF0000, G = 0x00FF00, B = 0x0000FF;
    const QVector<uint32_t> palette{0x0000FF, 0x00FF00, 0xFF0000}; // COLORREFs: red, green, blue
    QByteArray png;
    {
        QImage img(2, 1, QImage::Format_RGB32);
        img.setPixel(0, 0, R);
        img.setPixel(1, 0, B);
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
    }
    const QByteArray bgr = Bytes({0, 0, 0xFF, 0, 0, 0xFF, 0, 0}); // red, green as table entries
    struct Row {
        const char* what;
        Dib dib;
        uint32_t usage;
        Rows expected;
        qint64 maxPixels = metafile_dc::kMaxDibPixels;
        // Packed, a short table would take the pixels for its entries.
        bool apartOnly = false;
    } rows[] = {
        {"palette indices map through the logical palette; one past it is black",
         Dib().Size(4, 1).Bits(8).Used(4).Tables(Bytes({2, 0, 1, 0, 0, 0, 9, 0})).Px(Bytes({0, 1, 2, 3})),
         1,
         {{B, G, R, K}}},
        {"a table cut short leaves the rest black",
         Dib().Size(2, 1).Bits(1).Tables(Bytes({0, 0, 0xFF, 0})).Px(Bytes({0x40, 0, 0, 0})),
         0,
         {{R, K}},
         metafile_dc::kMaxDibPixels,
         true},
        {"top-down rows",
         Dib().Size(1, -2).Bits(8).Used(2).Tables(bgr).Px(Bytes({0, 0, 0, 0, 1, 0, 0, 0})),
         0,
         {{R}, {G}}},
        {"bottom-up rows",
         Dib().Size(1, 2).Bits(8).Used(2).Tables(bgr).Px(Bytes({0, 0, 0, 0, 1, 0, 0, 0})),
         0,
         {{G}, {R}}},
        {"12-byte core header, 3-byte table entries",
         Dib().Core().Size(2, 1).Bits(1).Tables(Bytes({0, 0, 0xFF, 0xFF, 0, 0})).Px(Bytes({0x40, 0, 0, 0})),
         0,
         {{R, B}}},
        {"5-6-5 masks after the header",
         Dib()
             .Bits(16, 3)
             .Tables(Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}))
             .Px(Bytes({0xE0, 0x07, 0, 0})),
         0,
         {{G}}},
        {"5-6-5 masks, then a stated colour table before the pixels",
         Dib()
             .Bits(16, 3)
             .Used(1)
             .Tables(Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0x11, 0x11, 0x11, 0}))
             .Px(Bytes({0xE0, 0x07, 0, 0})),
         0,
         {{G}}},
        {"12-byte core header, palette indices of 2 bytes",
         Dib().Core().Size(2, 1).Bits(1).Tables(Bytes({2, 0, 0, 0})).Px(Bytes({0x40, 0, 0, 0})),
         1,
         {{B, R}}},
        {"masks on 8-bit pixels are refused, as in a file",
         Dib().Bits(8, 3).Used(1).Tables(bgr.left(4)).Px(Bytes({0, 0, 0, 0})),
         0,
         {}},
        {"32 bpp ignores the fourth byte", Dib().Bits(32).Px(Bytes({0x30, 0x20, 0x10, 0x77})), 0, {{0x102030}}},
        {"planes left unset", Dib().Planes(0).Px(Bytes({0xFF, 0, 0, 0})), 0, {{B}}},
        {"embedded PNG", Dib().Size(2, 1).Bits(0, 5).Px(png), 0, {{R, B}}},
        {"embedded PNG larger than the cap", Dib().Size(1, 1).Bits(0, 5).Px(png), 0, {}, 1},
        {"more pixels than the cap", Dib().Size(2, 1).Px(Bytes({0, 0, 0, 0, 0, 0, 0, 0})), 0, {}, 1},
        {"a row missing", Dib().Size(1, 2).Px(Bytes({0, 0, 0xFF, 0})), 0, {}},
        {"run-length bits", Dib().Size(2, 1).Bits(8, 1).Used(2).Tables(bgr).Px(Bytes({2, 1, 0, 1})), 0, {}},
        {"2 bits per pixel", Dib().Size(1, 1).Bits(2).Px(Bytes({0, 0, 0, 0})), 0, {}},
        {"zero width", Dib().Size(0, 1).Px(Bytes({0, 0, 0, 0})), 0, {}},
    };
    for (const Row& r : rows) {
        const QByteArray info = r.dib.Info(), packed = r.dib.Packed();
        const auto colors =
            dib::RecordColors{r.usage, std::span<const uint32_t>(palette.constData(), size_t(palette.size()))};
        const dib::Result apart = dib::DecodeRecordDib(Span(info), Span(r.dib.pixels), colors, r.maxPixels);
        const dib::Result whole = dib::DecodePackedRecordDib(Span(packed), colors, r.maxPixels);
        for (const dib::Result* res : {&apart, &whole}) {
            if (r.apartOnly && res == &whole) continue;
            SCOPED_TRACE(std::string(r.what) + (res == &apart ? " (apart)" : " (packed)"));
            if (r.expected.empty()) {
                EXPECT_NE(res->status, dib::Status::Ok);
            } else {
                ASSERT_EQ(res->status, dib::Status::Ok);
                EXPECT_EQ(Pixels(res->image), r.expected);
            }
        }
    }
}

} // namespace
