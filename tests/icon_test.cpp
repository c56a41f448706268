/*
 * Tests reading icon files, choosing an image from them and drawing it. Most cases build a file in
 * memory: Dib or Png makes each image, Ico puts a directory before them, and the bytes go to
 * TIcon::LoadFromData as a span. Loading is expected to judge only the directory header, so
 * choosing and decoding show up at the first Draw, whose canvas is compared pixel by pixel.
 * Outcome turns a raised exception into text that tables can compare. The screen is global state,
 * so a test that needs a certain depth sets it before drawing. The corpus tests at the end use
 * files from disk.
 */
#include "codecs/ico_reader.h"
#include "display/icon.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/support/dib_fixture.h"
#include "tests/support/fake_screen.h"
#include "tests/support/test_support.h"
#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QStyle>
#include <gtest/gtest.h>

using testing_support::Corpus;

namespace {

// Puts a fake screen of the given colour depth in place for one test.
struct ScreenDepth {
    explicit ScreenDepth(int depth)
    {
        auto screen = std::make_shared<FakeScreen>();
        screen->depth = depth;
        System::SetScreen(screen);
    }
    // Sets null, not the screen that was there before, so two of these must not overlap. In a
    // loop, each ends with its row before the next begins.
    ~ScreenDepth() { System::SetScreen(nullptr); }
};

using testing_support::Put16;
using testing_support::Put32;

// An icon image as a DIB filled with one colour; `clearAt` lists the pixels
// (x, y from the top) whose AND-mask bit is set.
QByteArray Dib(int size, int bits, QRgb color, std::vector<QPoint> clearAt = {}, int alpha = 255)
{
    // The parts follow in file order: 40-byte header, palette for 8 bits or fewer, colour rows,
    // then the AND mask. `alpha` reaches the bytes only at 32 bits.
    QByteArray b;
    Put32(b, 40);
    Put32(b, size);
    // The height in an icon's DIB counts the colour rows and the mask rows together, so a 32-pixel
    // icon states 64.
    Put32(b, size * 2);
    Put16(b, 1);
    Put16(b, bits);
    // Six zero fields of 4 bytes bring the 16 bytes so far up to the 40 the header declares.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    const auto bgr = [&](QByteArray& out) {
        out.append(char(qBlue(color)));
        out.append(char(qGreen(color)));
        out.append(char(qRed(color)));
    };
    if (bits <= 8) {
        // A full palette of 4-byte entries, 16 of them at 4 bits. Only index 1 holds the colour;
        // the others are black, so a wrongly read index shows.
        for (int i = 0; i < (1 << bits); ++i) {
            if (i == 1) bgr(b);
            else b.append(QByteArray(3, '\0'));
            b.append('\0');
        }
    }
    // DIB rows are padded to whole 32-bit words: 32 pixels of 4 bits are 128 bits, which gives 16
    // bytes.
    const int stride = ((size * bits + 31) / 32) * 4;
    for (int y = 0; y < size; ++y) {
        QByteArray row;
        for (int x = 0; x < size; ++x) {
            if (bits == 32) {
                bgr(row);
                row.append(char(alpha));
            } else if (bits == 24) {
                bgr(row);
            }
        }
        if (bits <= 8) {
            // Every pixel takes index 1.
            for (int x = 0; x < size; x += 8 / bits) {
                // Packs index 1 into each pixel of the byte: at 4 bits two pixels give 0x11, at 8
                // bits one gives 0x01.
                int v = 0;
                for (int k = 0; k < 8 / bits; ++k) v = (v << bits) | 1;
                row.append(char(v));
            }
        }
        row.resize(stride, '\0');
        b += row;
    }
    // One bit a pixel, padded like the colour rows: 16 pixels need 2 bytes but take 4.
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray mask(maskStride * size, '\0');
    for (const QPoint& p : clearAt) {
        // Rows are stored bottom up and the leftmost pixel is the highest bit. For size 32, the
        // point (0, 0) lands in stored row 31, byte 124, bit 0x80. The colour rows need no such
        // flip, being all alike.
        const int storedRow = size - 1 - p.y();
        mask[storedRow * maskStride + p.x() / 8] =
            char(mask[storedRow * maskStride + p.x() / 8] | (0x80 >> (p.x() % 8)));
    }
    return b + mask;
}

QByteArray Png(int width, int height, QRgb color)
{
    return testing_support::SolidPicture(width, height, QColor::fromRgba(color), "PNG", QImage::Format_ARGB32);
}

struct IcoEntry {
    int width, height, bits;
    QByteArray image;
};

// `type` is written unchecked, so that tests can also make cursors (2) and the odd type 0.
QByteArray Ico(const std::vector<IcoEntry>& entries, int type = 1)
{
    QByteArray b;
    Put16(b, 0);
    Put16(b, type);
    Put16(b, int(entries.size()));
    // Images start after the 6-byte header and 16 bytes an entry: a single image begins at 22, the
    // first of two at 38. The last loop must append the images in this same order, or the offsets
    // point at the wrong ones.
    qint64 offset = 6 + 16 * qint64(entries.size());
    for (const auto& e : entries) {
        // The field is one byte, in which the format writes a width of 256 as 0; the mask yields
        // just that.
        b.append(char(e.width & 0xFF));
        b.append(char(e.height & 0xFF));
        b.append('\0');
        b.append('\0');
        Put16(b, 1);
        Put16(b, e.bits);
        Put32(b, e.image.size());
        Put32(b, offset);
        offset += e.image.size();
    }
    for (const auto& e : entries) b += e.image;
    return b;
}

// Only a view: the array must outlive each use of the span.
std::span<const uint8_t> Span(const QByteArray& a)
{
    return {reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size())};
}

int StandardSize() { return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize); }

// Draws the icon at (2, 2) of a white canvas 4 pixels larger than the icon.
QImage DrawOnWhite(TIcon& icon)
{
    // The 2-pixel border shows drawing outside the rectangle, and the white fill shows through
    // wherever the icon is transparent.
    QImage canvas(icon.Width() + 4, icon.Height() + 4, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    icon.Draw(p, QRect(2, 2, icon.Width(), icon.Height()));
    return canvas;
}

// Gives "Class: message", or an empty string when nothing was raised. Anything not derived from
// Exception passes through and fails the test.
QString Outcome(const std::function<void()>& f)
{
    try {
        f();
        return QString();
    } catch (const Exception& e) {
        return QString(e.ClassName()) + ": " + e.Message;
    }
}

// Opaque on purpose: pixel() on an RGB32 canvas reports alpha as 0xFF, so these compare equal as
// they stand.
constexpr QRgb R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, Y = 0xFFFFFF00, W = 0xFFFFFFFF;
const QString kInvalid = "EInvalidGraphic: Icon image is not valid";

} // namespace

TEST(IconLoad, ChecksOnlyTheDirectoryHeader)
{
    testing_support::EnsureApplication();
    // The 32s written out in these tests rest on this style metric; another style size would fail
    // here first, with a plain cause.
    ASSERT_EQ(StandardSize(), 32);
    struct Row {
        const char* fault;
        QByteArray bytes;
        QString outcome;
    } rows[] = {
        {"five bytes", QByteArray("\0\0\1\0\1", 5), "EReadError: Stream read error"},
        {"empty", QByteArray(), "EReadError: Stream read error"},
        {"type 2 (a cursor)", Ico({}, 2), kInvalid},
        {"type 0", Ico({}, 0), ""},
        // Damage past the header waits for the first drawing.
        {"type 1, no entries", Ico({}, 1), ""},
        {"type 1, entry beyond the end", Ico({{32, 32, 32, Dib(32, 32, R)}}).left(30), ""},
    };
    for (const auto& r : rows) {
        TIcon icon;
        EXPECT_EQ(Outcome([&] { icon.LoadFromData(Span(r.bytes)); }), r.outcome) << r.fault;
        // Even without a usable entry the icon has the standard size, since the directory's
        // entries have not been judged yet.
        if (r.outcome.isEmpty()) {
            EXPECT_EQ(icon.Width(), 32) << r.fault;
            EXPECT_EQ(icon.Height(), 32) << r.fault;
        }
    }
}

TEST(IconDraw, DamageSurfacesAtTheFirstDrawing)
{
    testing_support::EnsureApplication();
    QByteArray hugePng = Png(32, 32, R);
    // The width follows the 8-byte signature and the chunk's length and type, 4 bytes each, so it
    // starts at 16, high byte first: 0x000186A0 is 100000.
    hugePng[16] = 0; // IHDR width 100000
    hugePng[17] = 1;
    hugePng[18] = char(0x86);
    hugePng[19] = char(0xA0);
    QByteArray notPng = Png(32, 32, R);
    // Signature and IHDR chunk take 33 bytes, so the size can still be read and the cut falls in
    // what follows.
    notPng.truncate(40);
    struct Row {
        const char* fault;
        QByteArray bytes;
    } rows[] = {
        {"no entries", Ico({})},
        {"entry beyond the end", Ico({{32, 32, 32, Dib(32, 32, R)}}).left(30)},
        {"colour image cut short", Ico({{32, 32, 32, Dib(32, 32, R)}}).left(6 + 16 + 40 + 1000)},
        {"PNG claiming 100000 pixels wide", Ico({{32, 32, 32, hugePng}})},
        {"PNG cut short", Ico({{32, 32, 32, notPng}})},
        {"bit count 7",
         [] {
             QByteArray dib = Dib(32, 24, R);
             // Byte 14 is the low byte of the header's bit count, after three 4-byte fields and
             // the 2-byte plane count.
             dib[14] = 7;
             return Ico({{32, 32, 7, dib}});
         }()},
    };
    for (const auto& r : rows) {
        TIcon icon;
        // Outside Outcome on purpose: an exception here fails the test, which proves that loading
        // accepts each of these files.
        icon.LoadFromData(Span(r.bytes));
        EXPECT_EQ(Outcome([&] { DrawOnWhite(icon); }), kInvalid) << r.fault;
        // Reported once: a later repaint draws nothing and raises nothing.
        EXPECT_EQ(Outcome([&] { DrawOnWhite(icon); }), QString()) << r.fault;
    }
}

TEST(IconDraw, ChoosesTheEntryThatFitsSizeAndScreenDepth)
{
    testing_support::EnsureApplication();
    // Within each row below the entries differ in colour, so the colour drawn tells which one was
    // chosen. A new row must keep to that: small32 and mid8 are both red, large32 and midPng both
    // yellow.
    const IcoEntry small32{16, 16, 32, Dib(16, 32, R)};
    const IcoEntry mid4{32, 32, 4, Dib(32, 4, G)};
    const IcoEntry mid8{32, 32, 8, Dib(32, 8, R)};
    const IcoEntry mid32{32, 32, 32, Dib(32, 32, B)};
    const IcoEntry large32{48, 48, 32, Dib(48, 32, Y)};
    const IcoEntry midPng{32, 32, 32, Png(32, 32, Y)};
    // By the screen's colour depth as the toolkit states it; a depth of 24 (most
    // X desktops) has 32-bit pixels, 15 and 16 have 16-bit ones.
    struct Row {
        const char* choice;
        std::vector<IcoEntry> entries;
        int depth;
        QRgb shown;
    } rows[] = {
        {"exact size, deepest colour", {small32, mid4, mid32, large32}, 32, B},
        {"order does not matter", {mid32, large32, mid4, small32}, 32, B},
        {"24-bit colour takes the 32-bit image", {mid4, mid8, mid32}, 24, B},
        {"24-bit colour takes a PNG image", {mid8, midPng, mid4}, 24, Y},
        {"16-bit screen takes the 8-bit image", {mid4, mid32, mid8}, 16, R},
        {"15-bit screen too", {mid8, mid4, mid32}, 15, R},
        {"8-bit screen takes the 4-bit image", {small32, mid32, mid4}, 8, G},
        {"nothing fits the screen: the shallowest", {mid32, large32}, 4, B},
        {"no 32: the larger neighbour", {small32, large32}, 32, Y},
        {"one small entry, scaled up", {small32}, 32, R},
    };
    for (const auto& r : rows) {
        ScreenDepth depth(r.depth);
        TIcon icon;
        // The file's bytes are a temporary that is gone after this statement, before anything is
        // drawn, so the row passes only if the icon does not go back to the span.
        icon.LoadFromData(Span(Ico(r.entries)));
        const QImage shown = DrawOnWhite(icon);
        // Corners and centre of the icon's 32 x 32 square.
        for (QPoint p : {QPoint(2, 2), QPoint(33, 2), QPoint(2, 33), QPoint(33, 33), QPoint(17, 17)})
            EXPECT_EQ(shown.pixel(p), r.shown) << r.choice << " at " << p.x() << "," << p.y();
        // The icon covers 2 to 33 both ways, so (1, 1) and (34, 34) are the nearest pixels
        // diagonally outside it.
        EXPECT_EQ(shown.pixel(1, 1), W) << r.choice << ": drawn outside its rectangle";
        EXPECT_EQ(shown.pixel(34, 34), W) << r.choice << ": drawn outside its rectangle";
    }
}

TEST(IconDraw, MaskAndAlphaLetTheBackgroundThrough)
{
    testing_support::EnsureApplication();
    struct Row {
        const char* kind;
        QByteArray dib;
        int bits;
        QRgb atOrigin, beside;
    } rows[] = {
        {"4-bit with an AND bit", Dib(32, 4, G, {QPoint(0, 0)}), 4, W, G},
        {"24-bit with an AND bit", Dib(32, 24, B, {QPoint(0, 0)}), 24, W, B},
        {"32-bit alpha wins over the mask", Dib(32, 32, B, {QPoint(1, 0)}, 255), 32, B, B},
        {"32-bit all alpha zero uses the mask", Dib(32, 32, R, {QPoint(0, 0)}, 0), 32, W, R},
    };
    for (const auto& r : rows) {
        TIcon icon;
        icon.LoadFromData(Span(Ico({{32, 32, r.bits, r.dib}})));
        const QImage shown = DrawOnWhite(icon);
        // Canvas (2, 2) is icon pixel (0, 0) and (3, 2) is (1, 0). White means the mask let the
        // background through; in the alpha row the masked pixel is the second one, which must stay
        // blue.
        EXPECT_EQ(shown.pixel(2, 2), r.atOrigin) << r.kind;
        EXPECT_EQ(shown.pixel(3, 2), r.beside) << r.kind;
    }
}

TEST(IconDraw, TypeZeroShowsTheDefaultApplicationIcon)
{
    testing_support::EnsureApplication();
    TIcon icon;
    icon.LoadFromData(Span(Ico({}, 0)));
    const QImage shown = DrawOnWhite(icon);
    bool drewSomething = false;
    // Looks for one pixel that is not white and stops there, since the picture itself depends on
    // the platform.
    for (int y = 2; y < 34 && !drewSomething; ++y)
        for (int x = 2; x < 34 && !drewSomething; ++x) drewSomething = shown.pixel(x, y) != W;
    EXPECT_TRUE(drewSomething);
}

TEST(IconCorpus, ThirtyTwoPixelEntriesMatchTheSourcesRendering)
{
    REQUIRE_CORPUS();
    testing_support::EnsureApplication();
    ScreenDepth depth(32);
    for (const char* name : {"bmp-24bpp-mask", "bmp-32bpp-alpha", "png-32bpp-alpha", "png_l8", "png_rgb8", "smile"}) {
        QFile f(Corpus(QString("ico/image-rs/%1.ico").arg(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        // Goes to the decoder directly, not through TIcon: drawn on a canvas, the alpha values
        // compared below would be lost.
        const auto best = ico::BestEntry(ico::ReadDirectory(Span(bytes)), 32, 32);
        ASSERT_TRUE(best) << name;
        const QImage got = ico::DecodeEntry(Span(bytes), *best);
        const QImage ref =
            QImage(Corpus(QString("ico/image-rs/%1.ref.png").arg(name))).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(got.size(), ref.size()) << name;
        int differing = 0;
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x) {
                const QRgb a = got.pixel(x, y), b = ref.pixel(x, y);
                // Colour under full transparency is not shown; compare what is.
                const bool same = qAlpha(a) == qAlpha(b) && (qAlpha(a) == 0 || (a & 0xFFFFFF) == (b & 0xFFFFFF));
                // Counted rather than expected one by one, so a bad file gives one failure and not
                // a thousand.
                differing += !same;
            }
        EXPECT_EQ(differing, 0) << name;
    }
}

TEST(IconCorpus, EveryFileLoadsAndDrawsOrFailsCleanly)
{
    REQUIRE_CORPUS();
    testing_support::EnsureApplication();
    int drawn = 0;
    QDirIterator it(Corpus("ico"), {"*.ico", "*.cur"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        TIcon icon;
        const QString outcome = Outcome([&] {
            // Load and draw share one Outcome because a bad header raises at the first and a bad
            // image at the second.
            icon.LoadFromData(Span(bytes));
            DrawOnWhite(icon);
        });
        EXPECT_TRUE(outcome.isEmpty() || outcome == kInvalid) << path.toStdString() << ": " << outcome.toStdString();
        drawn += outcome.isEmpty();
    }
    // Without a floor, the test would also pass if no files were found or all were refused.
    EXPECT_GE(drawn, 20);
}
