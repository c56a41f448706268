// Standard error carries the viewer's own lines only: PNG pictures inside other
// files are read through our own libpng handlers (with the pixels the toolkit's
// reader gives), and the toolkit's warnings are dropped in a release build.
#include "codecs/png_reader.h"
#include "display/metafile.h"
#include "platform/toolkit_messages.h"
#include "tests/support/test_support.h"
#include <QFile>
#include <QPainter>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <vector>

using testing_support::Corpus;

namespace {

// What the process writes to standard error while fn runs.
QByteArray StandardErrorOf(const std::function<void()>& fn)
{
    // Text still buffered belongs to the time before fn and must leave before the descriptor is
    // switched.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    if (!capture) {
        ADD_FAILURE() << "no temporary file";
        fn();
        return {};
    }
    // The switch is made on descriptor 2 and not on the stream, so writes that bypass stdio are
    // caught too. This copy is what brings the real standard error back.
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    fn();
    // Flushed while descriptor 2 still points at the capture; later, the text would go to the real
    // standard error and be missed.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile file;
    // The duplicated descriptor shares its file position with capture, which now stands after the
    // last byte written.
    std::rewind(capture);
    QByteArray text;
    if (file.open(capture, QIODevice::ReadOnly)) text = file.readAll();
    // A QFile opened on a FILE* leaves that handle open by default, so capture needs its own
    // fclose, which also deletes the temporary file.
    file.close();
    std::fclose(capture);
    return text;
}

// A view and not a copy: the array must outlive the span and stay unchanged meanwhile.
std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.data()), size_t(b.size())};
}

// One way of encoding the test pattern. The flag transparent means alphas per entry for a palette,
// and a single key colour for grey or RGB.
struct PngKind {
    const char* what;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool transparent; // a tRNS chunk
};

void AppendBytes(png_structp png, png_bytep data, size_t length)
{
    // The pointer handed to png_set_write_fn, here the caller's output vector.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Sample c of pixel (x, y), at most max: a pattern that reaches every level.
unsigned Sample(int x, int y, int c, unsigned max) { return unsigned(x * 37 + y * 91 + c * 53 + x * y) % (max + 1); }

// Plain locals only past the setjmp.
bool WriteRows(png_structp png, png_infop info, const PngKind& k, int w, int h, std::vector<uint8_t>& out,
               std::vector<uint8_t>& rows, size_t rowBytes)
{
    // A libpng error jumps back to this point with a nonzero value, and the function then returns
    // false. The caller owns png and info and frees them in either case.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), k.bitDepth, k.colorType,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const unsigned max = (1u << k.bitDepth) - 1;
    // 256 entries are enough because a palette PNG has at most 8 bits per pixel.
    png_color palette[256];
    png_byte alphas[256];
    if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (unsigned i = 0; i <= max; ++i) {
            // The casts wrap at 256: entry 40 has a red of 280, stored as 24.
            palette[i] = {png_byte(i * 7), png_byte(255 - i), png_byte(i * 13)};
            alphas[i] = png_byte(i * 29);
        }
        png_set_PLTE(png, info, palette, int(max + 1));
        // Only the first half of the entries gets an alpha, 8 of 16 at 4 bits; PNG treats the rest
        // as opaque, so both cases are met in one picture.
        if (k.transparent) png_set_tRNS(png, info, alphas, int(max + 1) / 2, nullptr);
    } else if (k.transparent) {
        png_color_16 key{};
        // The key is the value of a real pixel, so at least one pixel turns transparent. At 4
        // bits, pixel (1, 1) gives 129 % 16 = 1. The RGB key comes from pixel (2, 0) in the same
        // way: 74, 127, 180 at 8 bits.
        key.gray = png_uint_16(Sample(1, 1, 0, max));
        key.red = png_uint_16(Sample(2, 0, 0, max));
        key.green = png_uint_16(Sample(2, 0, 1, max));
        key.blue = png_uint_16(Sample(2, 0, 2, max));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; ++y) pointers.push_back(rows.data() + size_t(y) * rowBytes);
    // Given all rows at once, libpng makes the interlacing passes itself, so plain and interlaced
    // pictures share this call.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    return true;
}

QByteArray WritePng(const PngKind& k, int w, int h)
{
    const int channels = k.colorType == PNG_COLOR_TYPE_GRAY      ? 1
                         : k.colorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : k.colorType == PNG_COLOR_TYPE_GA      ? 2
                         : k.colorType == PNG_COLOR_TYPE_RGB     ? 3
                                                                 : 4;
    // Rounded up to whole bytes: 13 pixels of 1 bit give (13 + 7) / 8 = 2.
    const size_t rowBytes = (size_t(w) * channels * k.bitDepth + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * h);
    const unsigned max = (1u << k.bitDepth) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = Sample(x, y, c, max);
                const size_t bit = (size_t(x) * channels + c) * k.bitDepth;
                uint8_t* row = rows.data() + size_t(y) * rowBytes;
                // PNG stores 16-bit samples with the high byte first, whatever the machine's own
                // order.
                if (k.bitDepth == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else {
                    // Samples fill a byte from its high end. At 4 bits, pixel 0 is shifted by 4
                    // and pixel 1 by 8 - 4 - 4 = 0. The OR relies on rows starting out as zeros.
                    row[bit / 8] |= uint8_t(v << (8 - k.bitDepth - bit % 8));
                }
            }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    const bool ok = WriteRows(png, info, k, w, h, out, rows, rowBytes);
    png_destroy_write_struct(&png, &info);
    // Reported without stopping, so the caller still gets whatever bytes were written.
    EXPECT_TRUE(ok) << k.what;
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

} // namespace

// Every colour type and depth a PNG may have, plain and interlaced, with and
// without transparency, gives the pixels the toolkit's own reader gave.
TEST(PngReader, EveryKindGivesThePixelsOfTheToolkitsReader)
{
    testing_support::EnsureApplication();
    const PngKind kinds[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey 2-bit interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false},
        {"grey 4-bit with a transparent level", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey and alpha 8-bit", PNG_COLOR_TYPE_GA, 8, false, false},
        {"grey and alpha 16-bit interlaced", PNG_COLOR_TYPE_GA, 16, true, false},
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette 4-bit with alphas", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette 8-bit with alphas, interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"RGBA 8-bit interlaced", PNG_COLOR_TYPE_RGBA, 8, true, false},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false, false},
    };
    for (const PngKind& k : kinds) {
        // A width of 13 makes rows of 1, 2 and 4 bits per pixel end inside a byte, where a mistake
        // in unpacking would show.
        const QByteArray file = WritePng(k, 13, 7);
        QImage ours;
        ASSERT_EQ(png::Decode(Span(file), 1000, 0, ours), png::Status::Ok) << k.what;
        const QImage theirs = QImage::fromData(file, "PNG");
        ASSERT_FALSE(theirs.isNull()) << k.what;
        // Premultiplied, as they are drawn: a fully transparent pixel has no colour.
        EXPECT_EQ(testing_support::Pixels(ours.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
                  testing_support::Pixels(theirs.convertToFormat(QImage::Format_ARGB32_Premultiplied)))
            << k.what;
    }
}

// Damage anywhere, from the signature to the chunk after the pixels, refuses
// the picture without a word; so does a size beyond the caller's cap, before
// anything is allocated.
TEST(PngReader, DamagedOrOversizedIsRefusedWithoutAWord)
{
    // 20 by 20 is 400 pixels, so a cap of 400 just admits the picture and 399 just refuses it.
    const QByteArray good = WritePng({"RGB", PNG_COLOR_TYPE_RGB, 8, false, false}, 20, 20);
    // Offsets count from the start of the file: 8 bytes of signature, then 4 of length and 4 of
    // type, put the header's data at 16. Its width ends at byte 19, and its checksum starts at 16
    // + 13 = 29. Changing the width leaves the old checksum in place, so that row is wrong in
    // both.
    const auto damaged = [&](qsizetype at, char byte) {
        QByteArray b = good;
        b[at] = byte;
        return b;
    };
    struct Case {
        const char* what;
        // The end chunk is 12 bytes long. Dropping 6 leaves its length and half its type, while
        // dropping 30 also takes the 4-byte checksum before it and 14 bytes of pixel data.
        QByteArray bytes;
        int64_t maxPixels;
        png::Status want;
    } cases[] = {
        {"whole", good, 400, png::Status::Ok},
        {"cut in its pixels", good.left(good.size() - 30), 400, png::Status::Invalid},
        {"cut before its end chunk", good.left(good.size() - 6), 400, png::Status::Invalid},
        {"a wrong checksum on its header", damaged(29, char(good[29] ^ 1)), 400, png::Status::Invalid},
        {"a width of 0", damaged(19, 0), 400, png::Status::Invalid},
        {"more pixels than the cap", good, 399, png::Status::TooLarge},
        {"no signature", good.mid(1), 400, png::Status::Invalid},
        {"empty", QByteArray(), 400, png::Status::Invalid},
    };
    for (const Case& c : cases) {
        QImage img;
        png::Status got = png::Status::Ok;
        const QByteArray said = StandardErrorOf([&] { got = png::Decode(Span(c.bytes), c.maxPixels, 0, img); });
        EXPECT_EQ(got, c.want) << c.what;
        // A refused picture must leave no partly decoded image behind.
        EXPECT_EQ(img.isNull(), c.want != png::Status::Ok) << c.what;
        EXPECT_EQ(said, QByteArray()) << c.what;
    }
}

// The corpus metafile whose embedded PNG ends in a damaged chunk: libpng's own
// handler, which the toolkit's reader leaves in place, prints about it twice.
TEST(QuietStandardError, AMetafileWithADamagedEmbeddedPngIsDrawnInSilence)
{
    REQUIRE_CORPUS();
    testing_support::EnsureApplication();
    QFile file(Corpus("emf/libuemf/test_libuemf_ref.emf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the test corpus lacks " << file.fileName().toStdString();
    const QByteArray bytes = file.readAll();
    // Runs on to the end of the metafile, so the records after the picture come along too.
    const QByteArray embedded = bytes.mid(bytes.indexOf("\x89PNG"));
    // The control for the check below: it shows that the picture still makes libpng print and that
    // the capture sees it. Without it, silence would prove nothing.
    ASSERT_TRUE(StandardErrorOf([&] { (void)QImage::fromData(embedded); }).contains("libpng error"))
        << "the fixture no longer provokes libpng";

    const QByteArray said = StandardErrorOf([&] {
        // Loading and drawing both run inside the capture, so a message from either one counts.
        // The pixels drawn are not compared.
        TMetafile m;
        m.LoadFromData(Span(bytes));
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        m.Draw(p, img.rect());
    });
    EXPECT_EQ(said, QByteArray());
}

#ifdef QT_NO_DEBUG
TEST(QuietStandardError, TheToolkitsWarningsAreDroppedAndItsCriticalMessagesKept)
{
    // Installed before the capture starts, so all four messages below go through it.
    ToolkitMessages::Install();
    const QByteArray said = StandardErrorOf([] {
        qDebug("a debug line");
        qInfo("an info line");
        qWarning("a warning");
        qCritical("a critical message");
    });
    // An exact match: the debug and info lines must be gone as well as the warning, and the
    // critical message stands alone with one line break.
    EXPECT_EQ(said, "a critical message\n");
}
#endif
