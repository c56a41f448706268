// Metafiles: which files load, the sizes they report, the refusals, and how
// the played pictures compare with renderings made on Windows.
#include "codecs/metafile_player.h"
#include "display/metafile.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/support/test_support.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using testing_support::Corpus;

namespace {

class FakeScreen : public IScreen {
public:
    explicit FakeScreen(int ppi) : ppi_(ppi) {}
    int Width() const override { return 1920; }
    int Height() const override { return 1080; }
    int PixelsPerInch() const override { return ppi_; }
    int BitsPerPixel() const override { return 32; }
    int TextHeight(const QFont&, const QString&) const override { return 16; }

private:
    int ppi_;
};

class Metafile : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_support::EnsureApplication();
        System::SetScreen(std::make_shared<FakeScreen>(96));
    }
    void TearDown() override { System::SetScreen(nullptr); }
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

void Put16(QByteArray& b, int at, uint16_t v) { qToLittleEndian(v, b.data() + at); }
void Put32(QByteArray& b, int at, uint32_t v) { qToLittleEndian(v, b.data() + at); }

// A placeable Windows metafile: header, the given records, end record.
QByteArray Wmf(int16_t right, int16_t bottom, uint16_t unitsPerInch, const QByteArray& records = {})
{
    QByteArray b(22 + 18, '\0');
    Put32(b, 0, 0x9AC6CDD7);
    Put16(b, 10, uint16_t(right));
    Put16(b, 12, uint16_t(bottom));
    Put16(b, 14, unitsPerInch);
    uint16_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum ^= qFromLittleEndian<uint16_t>(b.constData() + i);
    Put16(b, 20, sum);
    Put16(b, 22, 1);
    Put16(b, 24, 9);
    Put16(b, 26, 0x300);
    Put16(b, 32, 4); // objects
    b += records;
    QByteArray eof(6, '\0');
    Put32(eof, 0, 3);
    b += eof;
    Put32(b, 28, uint32_t((b.size() - 22) / 2));
    return b;
}

QByteArray WmfRecord(uint16_t function, std::initializer_list<int16_t> params)
{
    QByteArray r(6 + 2 * int(params.size()), '\0');
    Put32(r, 0, uint32_t(r.size() / 2));
    Put16(r, 4, function);
    int at = 6;
    for (int16_t p : params) {
        Put16(r, at, uint16_t(p));
        at += 2;
    }
    return r;
}

QByteArray WmfPolygon(const QList<QPoint>& points)
{
    QByteArray r(8 + 4 * int(points.size()), '\0');
    Put32(r, 0, uint32_t(r.size() / 2));
    Put16(r, 4, 0x0324);
    Put16(r, 6, uint16_t(points.size()));
    for (int i = 0; i < points.size(); ++i) {
        Put16(r, 8 + 4 * i, uint16_t(int16_t(points[i].x())));
        Put16(r, 10 + 4 * i, uint16_t(int16_t(points[i].y())));
    }
    return r;
}

struct EmfHeader {
    int32_t frame[4] = {0, 0, 10000, 5000}; // hundredths of a millimetre
    int32_t device[2] = {1000, 800};
    int32_t mm[2] = {250, 200};
};

QByteArray EmfRecord(uint32_t type, std::initializer_list<uint32_t> params)
{
    QByteArray r(8 + 4 * int(params.size()), '\0');
    Put32(r, 0, type);
    Put32(r, 4, uint32_t(r.size()));
    int at = 8;
    for (uint32_t p : params) {
        Put32(r, at, p);
        at += 4;
    }
    return r;
}

QByteArray Emf(const EmfHeader& h, const QByteArray& records = {})
{
    QByteArray b(108, '\0');
    Put32(b, 0, 1);
    Put32(b, 4, 108);
    for (int i = 0; i < 4; ++i) Put32(b, 24 + 4 * i, uint32_t(h.frame[i]));
    Put32(b, 40, 0x464D4520);
    Put32(b, 44, 0x10000);
    Put16(b, 56, 4);
    Put32(b, 72, uint32_t(h.device[0]));
    Put32(b, 76, uint32_t(h.device[1]));
    Put32(b, 80, uint32_t(h.mm[0]));
    Put32(b, 84, uint32_t(h.mm[1]));
    b += records;
    b += EmfRecord(14, {0, 0x10, 0x14});
    Put32(b, 48, uint32_t(b.size()));
    Put32(b, 52, 2);
    return b;
}

// An enhanced metafile of width x height pixels at 10 pixels a millimetre.
EmfHeader Sheet(int width, int height)
{
    EmfHeader h;
    h.frame[2] = width * 10;
    h.frame[3] = height * 10;
    h.device[0] = h.device[1] = 1000;
    h.mm[0] = h.mm[1] = 100;
    return h;
}

QByteArray Polyline16(const QList<QPoint>& points)
{
    QByteArray r = EmfRecord(87, {0, 0, 0, 0, uint32_t(points.size())});
    for (const QPoint& p : points)
        r += EmfRecord(0, {uint32_t(uint16_t(p.x())) | uint32_t(uint16_t(p.y())) << 16}).mid(8);
    Put32(r, 4, uint32_t(r.size()));
    return r;
}

// A red brush selected and a rectangle filled with it.
QByteArray EmfRedRectangle(QRect r)
{
    return EmfRecord(39, {1, 0, 0x0000FF, 0}) + EmfRecord(37, {1}) +
           EmfRecord(43, {uint32_t(r.left()), uint32_t(r.top()), uint32_t(r.right()), uint32_t(r.bottom())});
}

// Plays without the limits against hostile files while it lives.
struct LimitsLifted {
    LimitsLifted() { metafile_player::SetLimitsLifted(true); }
    ~LimitsLifted() { metafile_player::SetLimitsLifted(false); }
};

// Plays g into an image of the given size on white, as the reference renderings were made.
QImage Render(TGraphic& g, QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    g.Draw(p, QRect(QPoint(0, 0), size));
    p.end();
    return img;
}

// Mean structural similarity of the gray levels, over 8 x 8 windows stepped by 4.
double Ssim(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage y = b.convertToFormat(QImage::Format_Grayscale8).scaled(x.size());
    const double c1 = 6.5025, c2 = 58.5225;
    double total = 0;
    int windows = 0;
    for (int top = 0; top + 8 <= x.height(); top += 4) {
        for (int left = 0; left + 8 <= x.width(); left += 4) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int j = 0; j < 8; ++j) {
                const uchar* px = x.constScanLine(top + j) + left;
                const uchar* py = y.constScanLine(top + j) + left;
                for (int i = 0; i < 8; ++i) {
                    sx += px[i];
                    sy += py[i];
                    sxx += px[i] * px[i];
                    syy += py[i] * py[i];
                    sxy += px[i] * py[i];
                }
            }
            const double n = 64, mx = sx / n, my = sy / n;
            const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cxy = sxy / n - mx * my;
            total += ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++windows;
        }
    }
    return windows ? total / windows : 0;
}

void Expect(const std::function<void()>& f, const char* className, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << className;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), className);
        EXPECT_EQ(e.Message.toStdString(), message);
    }
}

} // namespace

TEST_F(Metafile, WindowsFormSizeFollowsUnitsPerInchAndScreen)
{
    struct Case {
        int16_t right, bottom;
        uint16_t upi;
        int ppi;
        int w, h;
    };
    const Case cases[] = {
        {1440, 720, 1440, 96, 96, 48},                                    // one inch by half an inch
        {1440, 720, 1440, 120, 120, 60},  {960, 480, 0, 96, 960, 480},    // 0 units per inch is read as 96
        {960, 480, 0, 120, 1200, 600},    {1000, 1000, 2540, 96, 38, 38}, // 10 mm is 37.8 px
        {-1440, 1440, 1440, 96, -96, 96},                                 // the box's sign survives
    };
    for (const Case& c : cases) {
        System::SetScreen(std::make_shared<FakeScreen>(c.ppi));
        TMetafile m;
        m.LoadFromData(Span(Wmf(c.right, c.bottom, c.upi)));
        EXPECT_FALSE(m.Enhanced());
        EXPECT_EQ(m.Width(), c.w) << c.right << " upi " << c.upi << " ppi " << c.ppi;
        EXPECT_EQ(m.Height(), c.h) << c.bottom << " upi " << c.upi << " ppi " << c.ppi;
    }
}

TEST_F(Metafile, EnhancedFormSizeFromFrameAndReferenceDevice)
{
    // 100 mm x 50 mm on a device of 4 px/mm.
    EmfHeader h;
    TMetafile m;
    m.LoadFromData(Span(Emf(h)));
    EXPECT_TRUE(m.Enhanced());
    EXPECT_EQ(m.Width(), 400);
    EXPECT_EQ(m.Height(), 200);

    // Corpus files: a negative frame origin, a frame above the origin, the map-mode set.
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int w, h;
    };
    const Case cases[] = {
        {"emf/libemf2svg/emf/test-125.emf", 1011, 607}, {"emf/libemf2svg/emf/test-152.emf", 252, 196},
        {"emf/wmf2svg/fulltest.emf", 1060, 793},        {"emf/pillow/drawing.emf", 1370, 1370},
        {"wmf/wmf2svg/fulltest.wmf", 1056, 816},        {"wmf/pillow/drawing.wmf", 110, 110},
    };
    for (const Case& c : cases) {
        TMetafile f;
        f.LoadFromData(Span(ReadAll(Corpus(c.file))));
        EXPECT_EQ(f.Width(), c.w) << c.file;
        EXPECT_EQ(f.Height(), c.h) << c.file;
    }
}

TEST_F(Metafile, Refusals)
{
    const char* invalid = "Metafile is not valid";
    QByteArray noPlaceable = Wmf(100, 100, 1440).mid(22);
    QByteArray badSum = Wmf(100, 100, 1440);
    badSum[20] = char(badSum[20] ^ 1);
    QByteArray badHeader = Wmf(100, 100, 1440);
    Put16(badHeader, 24, 7);

    EmfHeader zeroMm;
    zeroMm.mm[0] = 0;
    EmfHeader zeroDevice;
    zeroDevice.device[1] = 0;
    EmfHeader flatFrame;
    flatFrame.frame[2] = flatFrame.frame[0];
    EmfHeader huge;
    huge.frame[2] = 2000000000;
    huge.mm[0] = 1;
    huge.device[0] = 100000;
    QByteArray cutShort = Emf(EmfHeader{});
    cutShort.chop(4); // the header's total now runs past the data
    QByteArray headerPastEnd = Emf(EmfHeader{});
    Put32(headerPastEnd, 4, 5000);

    struct Case {
        const char* name;
        QByteArray data;
        const char* cls;
        const char* msg;
    };
    const Case cases[] = {
        {"empty", {}, "EInvalidGraphic", invalid},
        {"text", QByteArray("just some text, not a picture"), "EInvalidGraphic", invalid},
        {"windows form without placeable header", noPlaceable, "EInvalidGraphic", invalid},
        {"bad checksum", badSum, "EInvalidGraphic", invalid},
        {"bad windows header", badHeader, "EInvalidGraphic", invalid},
        {"zero units box", Wmf(0, 100, 1440), "EInvalidGraphic", invalid},
        {"box beyond 65535 pixels", Wmf(32000, 10, 1), "EInvalidGraphic", invalid},
        {"zero millimetres", Emf(zeroMm), "EInvalidGraphic", invalid},
        {"zero device", Emf(zeroDevice), "EInvalidGraphic", invalid},
        {"flat frame", Emf(flatFrame), "EInvalidGraphic", invalid},
        {"frame beyond 65535 pixels", Emf(huge), "EInvalidGraphic", invalid},
        {"enhanced file cut short", cutShort, "EReadError", "Stream read error"},
        {"header record past the end", headerPastEnd, "EReadError", "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        Expect([&] { m.LoadFromData(Span(c.data)); }, c.cls, c.msg);
    }
}

TEST_F(Metafile, EnhancedFileNamedWmfLoadsByItsSignature)
{
    REQUIRE_CORPUS();
    testing_support::TempDir dir;
    const QByteArray emf = ReadAll(Corpus("emf/pillow/drawing.emf"));
    TPicture picture;
    picture.LoadFromFile(dir.Write("x.wmf", emf));
    auto* m = dynamic_cast<TMetafile*>(picture.Graphic());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->Enhanced());
    EXPECT_EQ(m->Width(), 1370);
    const QImage img = Render(*m, QSize(137, 137));
    EXPECT_LT(img.convertToFormat(QImage::Format_Grayscale8).pixelColor(68, 68).value(), 250);
}

TEST_F(Metafile, DrawsUnderThePaintersTransform)
{
    REQUIRE_CORPUS();
    TMetafile m;
    m.LoadFromData(Span(ReadAll(Corpus("wmf/pillow/drawing.wmf"))));
    const QImage plain = Render(m, QSize(110, 110));
    QImage shifted(220, 110, QImage::Format_RGB32);
    shifted.fill(Qt::white);
    QPainter p(&shifted);
    p.translate(110, 0);
    m.Draw(p, QRect(0, 0, 110, 110));
    p.end();
    // Antialiased edges may differ by a level; the picture must sit in the right half.
    EXPECT_GT(Ssim(shifted.copy(110, 0, 110, 110), plain), 0.99);
    QImage white(110, 110, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(shifted.copy(0, 0, 110, 110), white);
}

TEST_F(Metafile, DataIsCopied)
{
    REQUIRE_CORPUS();
    QByteArray bytes = ReadAll(Corpus("wmf/pillow/drawing.wmf"));
    TMetafile m;
    m.LoadFromData(Span(bytes));
    const QImage before = Render(m, QSize(110, 110));
    bytes.fill('\xFF');
    EXPECT_EQ(Render(m, QSize(110, 110)), before);
}

// Every corpus metafile loads or gives its stated error, and plays without a crash.
TEST_F(Metafile, CorpusLoadsAndPlays)
{
    REQUIRE_CORPUS();
    const QStringList expectReadError = {"bad_corrupted_2016-02-02-220639.emf", "bad_corrupted_2016-02-02-225639.emf",
                                         "bad_corrupted_2017-02-11-230400.emf"};
    int played = 0;
    for (const QString& folder : {QStringLiteral("wmf"), QStringLiteral("emf")}) {
        QDirIterator it(Corpus(folder), {"*.wmf", "*.emf"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            SCOPED_TRACE(name.toStdString());
            TPicture picture;
            try {
                picture.LoadFromFile(path);
            } catch (const EReadError& e) {
                EXPECT_TRUE(expectReadError.contains(name)) << e.what();
                continue;
            }
            EXPECT_FALSE(expectReadError.contains(name));
            TGraphic* g = picture.Graphic();
            ASSERT_NE(g, nullptr);
            // Played small: the drawing code, not the pixel count, is under test.
            const double scale = 300.0 / std::max(1, std::max(std::abs(g->Width()), std::abs(g->Height())));
            const QSize size(std::max(1, int(std::abs(g->Width()) * scale)),
                             std::max(1, int(std::abs(g->Height()) * scale)));
            QElapsedTimer t;
            t.start();
            Render(*g, size);
            EXPECT_LT(t.elapsed(), 20000);
            ++played;
        }
    }
    EXPECT_GE(played, 70);
}

// Likeness to pictures drawn by Windows, compared at the reference's size.
TEST_F(Metafile, LooksLikeWindowsRendering)
{
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        const char* reference;
        double floor;
    };
    const Case cases[] = {
        {"wmf/wmf2svg/fulltest.wmf", "wmf/wmf2svg/fulltest.ref.png", 0.84},
        {"emf/wmf2svg/fulltest.emf", "emf/wmf2svg/fulltest.ref.png", 0.89},
        // The reference maps the drawing's own extent, not the placeable box, onto the picture.
        {"wmf/pillow/drawing.wmf", "wmf/pillow/drawing.ref.png", 0.55},
        {"emf/pillow/drawing.emf", "emf/pillow/drawing.ref.png", 0.97},
    };
    const QByteArray out = qgetenv("ZORVANT_METAFILE_OUT");
    for (const Case& c : cases) {
        TMetafile m;
        m.LoadFromData(Span(ReadAll(Corpus(c.file))));
        const QImage ref(Corpus(c.reference));
        ASSERT_FALSE(ref.isNull()) << c.reference;
        const QImage img = Render(m, ref.size());
        const double s = Ssim(img, ref);
        std::printf("SSIM %s %.3f\n", c.file, s);
        if (!out.isEmpty()) img.save(QString::fromLocal8Bit(out) + "/" + QFileInfo(c.file).fileName() + ".png");
        EXPECT_GE(s, c.floor) << c.file;
    }
}

// The panel "6 clipping and regions" of fulltest.wmf, at the Windows-made
// reference's size: the ellipse's fill keeps out of the excluded strip where
// the clipped rectangle does not cover it (two white bars), and the line under
// a region that could not be made is drawn whole, as the reference shows.
TEST_F(Metafile, ClippingPanelMatchesWindows)
{
    REQUIRE_CORPUS();
    TMetafile m;
    m.LoadFromData(Span(ReadAll(Corpus("wmf/wmf2svg/fulltest.wmf"))));
    const QImage ref(Corpus("wmf/wmf2svg/fulltest.ref.png"));
    ASSERT_FALSE(ref.isNull());
    const QImage img = Render(m, ref.size());
    struct Row {
        const char* what;
        QPoint at;
    } rows[] = {
        {"lower bar", {346, 312}},
        {"upper bar", {346, 253}},
        {"ellipse fill beside the strip", {320, 312}},
        {"line outside the ellipse", {299, 331}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QColor want = ref.pixelColor(r.at), got = img.pixelColor(r.at);
        EXPECT_LT(std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                      std::abs(want.blue() - got.blue()),
                  40)
            << qPrintable(want.name()) << " " << qPrintable(got.name());
    }
}

// Hostile records: each plays to the end quickly and leaves what it could draw.
TEST_F(Metafile, HostileRecordsAreBounded)
{
    // A red rectangle over the whole box, drawn after the damage, shows that playing went on.
    const QByteArray wmfRed =
        WmfRecord(0x02FC, {0, 0x00FF, 0x0000, 0}) + WmfRecord(0x012D, {0}) + WmfRecord(0x041B, {100, 100, 0, 0});
    QByteArray hugePoly = WmfRecord(0x0324, {32000, 0, 0, 50, 50}); // far more points than the record holds
    QByteArray hugePolyPoly = WmfRecord(0x0538, {-1, 5, 5});
    QByteArray badHandles =
        WmfRecord(0x012D, {-1}) + WmfRecord(0x01F0, {9999}) + WmfRecord(0x012C, {30000}) + WmfRecord(0x0228, {-2, -3});
    QByteArray shortText = WmfRecord(0x0A32, {10, 10, 30000, 6}); // string and rectangle missing
    QByteArray badDib = WmfRecord(0x0F43, {0x20, 0xCC, 0, 10, 10, 0, 0, 10, 10, 0, 0, 40, 0, 0x7FFF, 0x7FFF});
    // 4096 x 4096 at 24 bits claimed in a 40-byte header, and no bits at all.
    QByteArray emptyDib =
        WmfRecord(0x0F43, {0x20, 0xCC, 0, 4096, 4096, 0, 0, 100, 100, 0, 0, 40, 0, 4096, 0, 4096, 0, 1, 24});
    emptyDib += QByteArray(40 - 16, '\0');
    Put32(emptyDib, 0, uint32_t(emptyDib.size() / 2));
    // Thousands of holes cut into the clip, away from the middle.
    QByteArray holes;
    for (int i = 0; i < 5000; ++i)
        holes += WmfRecord(
            0x0415, {int16_t(61 + i % 39), int16_t(61 + i / 39 % 39), int16_t(60 + i % 39), int16_t(60 + i / 39 % 39)});

    struct Case {
        const char* name;
        QByteArray before;
        bool redAfter;
    };
    const Case wmfCases[] = {
        {"deep save nesting", WmfRecord(0x001E, {}).repeated(50000) + WmfRecord(0x0127, {-1}).repeated(50000), true},
        {"restore far past the saves", WmfRecord(0x0127, {-30000}) + WmfRecord(0x0127, {30000}), true},
        {"point count beyond the record", hugePoly, true},
        {"poly-polygon counts beyond the record", hugePolyPoly, true},
        {"object handles out of the table", badHandles, true},
        {"text cut short", shortText, true},
        {"bitmap larger than its data", badDib, true},
        {"bitmaps claiming megabytes in a few bytes", emptyDib.repeated(2000), true},
        {"clip cut by thousands of holes", holes, true},
        {"zero-size record", QByteArray("\0\0\0\0\x03\x01", 6), false},
    };
    for (const Case& c : wmfCases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        m.LoadFromData(Span(Wmf(100, 100, 96, c.before + wmfRed)));
        QElapsedTimer t;
        t.start();
        const QImage img = Render(m, QSize(50, 50));
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(img.pixelColor(25, 25) == QColor(Qt::red), c.redAfter);
    }

    const QByteArray emfRed = EmfRedRectangle(QRect(QPoint(0, 0), QPoint(400, 200)));
    const QByteArray emfCases[] = {
        EmfRecord(33, {}).repeated(20000) + EmfRecord(34, {uint32_t(-20000)}),
        EmfRecord(86, {0, 0, 0, 0, 0x7FFFFFFF, 0}),          // 16-bit polygon, count past the record
        EmfRecord(91, {0, 0, 0, 0, 0x40000000, 0x7FFFFFFF}), // poly-polygon counts past the record
        EmfRecord(37, {0x7FFFFFF0}) + EmfRecord(40, {12345}) + EmfRecord(39, {0, 0, 0, 0}),
        EmfRecord(35, {0, 0, 0, 0, 0, 0}), // singular world transform
        EmfRecord(81, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7FFFFF00, 0xFFFF, 0x7FFFFF00, 0xFFFF, 0, 0xCC0020, 10, 10}),
        EmfRecord(84, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0x10000000, 0x7FFFFFF0, 0, 0, 0, 0, 0, 0x7FFFFFF0}),
    };
    for (const QByteArray& before : emfCases) {
        TMetafile m;
        m.LoadFromData(Span(Emf(EmfHeader{}, before + emfRed)));
        QElapsedTimer t;
        t.start();
        const QImage img = Render(m, QSize(40, 20));
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(img.pixelColor(20, 10), QColor(Qt::red)) << before.toHex().left(40).constData();
    }

    // A record whose size runs past the data ends playing; nothing after it is drawn.
    QByteArray cut = EmfRecord(43, {0, 0, 400, 200});
    Put32(cut, 4, 4000);
    TMetafile m;
    m.LoadFromData(Span(Emf(EmfHeader{}, emfRed.left(emfRed.size() - 24) + cut)));
    EXPECT_EQ(Render(m, QSize(40, 20)).pixelColor(20, 10), QColor(Qt::white));
}

// The map modes give the same picture: the libUEMF set draws one scene in each.
TEST_F(Metafile, MapModesAgree)
{
    REQUIRE_CORPUS();
    const char* modes[] = {"text",      "lometric", "himetric",  "loenglish",
                           "hienglish", "twips",    "isotropic", "anisotropic"};
    QImage first;
    for (const char* mode : modes) {
        TMetafile m;
        m.LoadFromData(Span(ReadAll(Corpus(QStringLiteral("emf/libuemf/test_mm_%1_ref.emf").arg(mode)))));
        const QImage img = Render(m, QSize(m.Width() / 20, m.Height() / 20));
        if (first.isNull()) {
            first = img;
            QImage white(img.size(), QImage::Format_RGB32);
            white.fill(Qt::white);
            EXPECT_LT(Ssim(img, white), 0.98) << "the scene draws something";
            continue;
        }
        EXPECT_GT(Ssim(img, first), 0.9) << mode;
    }
}

// Once the object table is full, a deleted object's slot is the one the next
// new object takes, as Windows hands out the lowest free slot.
TEST_F(Metafile, FullObjectTableStillReusesFreedSlots)
{
    QByteArray records;
    for (int i = 0; i < 70000; ++i) records += WmfRecord(0x02FA, {0, 1, 0, int16_t(i & 0x7FFF), 0});
    records += WmfRecord(0x01F0, {7}) + WmfRecord(0x02FC, {0, 0x00FF, 0x0000, 0}) + WmfRecord(0x012D, {7}) +
               WmfRecord(0x041B, {100, 100, 0, 0});
    TMetafile m;
    m.LoadFromData(Span(Wmf(100, 100, 96, records)));
    EXPECT_EQ(Render(m, QSize(50, 50)).pixelColor(25, 25), QColor(Qt::red));
}

// Work that no real file needs stops the play: the red rectangle at the end is
// drawn only when the work before it stays within bounds.
TEST_F(Metafile, PlayStopsWhereItsWorkRunsOut)
{
    const QByteArray blueFill = WmfRecord(0x02FC, {0, 0, 0x00FF, 0}) + WmfRecord(0x012D, {0});
    const QByteArray red =
        WmfRecord(0x02FC, {0, 0x00FF, 0x0000, 0}) + WmfRecord(0x012D, {1}) + WmfRecord(0x041B, {1000, 1000, 0, 0});
    QByteArray checker; // a clip region of one rectangle per pixel pair
    for (int y = 0; y < 300; y += 2)
        for (int x = 0; x < 300; x += 2)
            checker += WmfRecord(0x0415, {int16_t(y + 1), int16_t(x + 1), int16_t(y), int16_t(x)});
    QList<QPoint> zigzag; // costly to smooth: eight edges across every row
    for (int k = 0; k < 8; ++k) zigzag << QPoint(k * 999 / 7, k % 2 * 999);
    struct Case {
        const char* name;
        QByteArray before;
        bool redAfter;
    } cases[] = {
        {"thousands of shapes costly to smooth", blueFill + WmfPolygon(zigzag).repeated(3000), false},
        {"a few full-size fills", blueFill + WmfRecord(0x041B, {1000, 1000, 0, 0}).repeated(100), true},
        {"tens of thousands of full-size fills", blueFill + WmfRecord(0x041B, {1000, 1000, 0, 0}).repeated(20000),
         false},
        {"a clip of tens of thousands of rectangles", blueFill + checker, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        m.LoadFromData(Span(Wmf(1000, 1000, 96, c.before + red)));
        EXPECT_EQ(Render(m, QSize(1000, 1000)).pixelColor(501, 501) == QColor(Qt::red), c.redAfter);
    }
}

// Thousands of lines across a large sheet, as drawing programs write them,
// cost their length, not the sheet: the rectangle after them is drawn.
TEST_F(Metafile, ManyLinesAcrossLargeSheetsDrawToTheEnd)
{
    struct Case {
        const char* name;
        int width, height, lines;
    } cases[] = {
        {"A1 at 96 dpi", 3179, 2245, 2000},
        {"1000 x 750", 1000, 750, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray records;
        for (int i = 0; i < c.lines; ++i) {
            QList<QPoint> zigzag;
            for (int k = 0; k < 12; ++k) zigzag << QPoint(k * (c.width - 1) / 11, (i * 7919 + k * 104729) % c.height);
            records += Polyline16(zigzag);
        }
        const QRect middle(c.width / 4, c.height / 4, c.width / 2, c.height / 2);
        TMetafile m;
        m.LoadFromData(Span(Emf(Sheet(c.width, c.height), records + EmfRedRectangle(middle))));
        ASSERT_EQ(QSize(m.Width(), m.Height()), QSize(c.width, c.height));
        const QImage img = Render(m, QSize(c.width, c.height));
        EXPECT_EQ(img.pixelColor(middle.center()), QColor(Qt::red));
    }
}

// The limits against hostile files never change a picture of the corpus:
// played as shipped and without limits, each gives the same pixels. Pictures
// larger than 1600 pixels are played smaller, as the drawing code is under test.
TEST_F(Metafile, CorpusIsTheSameWithoutLimits)
{
    REQUIRE_CORPUS();
    QStringList differing;
    int compared = 0;
    for (const QString& folder : {QStringLiteral("wmf"), QStringLiteral("emf")}) {
        QDirIterator it(Corpus(folder), {"*.wmf", "*.emf"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QImage pictures[2];
            for (int lifted = 0; lifted < 2; ++lifted) {
                std::optional<LimitsLifted> unlimited;
                if (lifted) unlimited.emplace();
                TPicture picture;
                try {
                    picture.LoadFromFile(path);
                } catch (const Exception&) {
                    break;
                }
                TGraphic* g = picture.Graphic();
                const QSize own(std::abs(g->Width()), std::abs(g->Height()));
                if (own.isEmpty()) break;
                pictures[lifted] = Render(
                    *g, own.width() > 1600 || own.height() > 1600 ? own.scaled(1600, 1600, Qt::KeepAspectRatio) : own);
            }
            if (pictures[1].isNull()) continue;
            ++compared;
            if (pictures[0] != pictures[1]) {
                int pixels = 0;
                for (int y = 0; y < pictures[0].height(); ++y)
                    for (int x = 0; x < pictures[0].width(); ++x)
                        pixels += pictures[0].pixel(x, y) != pictures[1].pixel(x, y);
                std::printf("differs without limits: %s, %d pixels\n", qPrintable(path), pixels);
                differing << QFileInfo(path).fileName();
            }
        }
    }
    EXPECT_GE(compared, 60);
    EXPECT_EQ(differing, QStringList());
}

// A metafile drawn at its own size is played once and copied at every later
// drawing, showing what is under it where it draws nothing. One whose drawing
// combines with what is under it is played at every drawing.
TEST_F(Metafile, PlayedOnceUnlessItsDrawingReadsTheBackground)
{
    const QByteArray nullPen = WmfRecord(0x02FA, {5, 0, 0, 0, 0}) + WmfRecord(0x012D, {0});
    const QByteArray redBox =
        WmfRecord(0x02FC, {0, 0x00FF, 0x0000, 0}) + WmfRecord(0x012D, {1}) + WmfRecord(0x041B, {50, 50, 0, 0});
    const QByteArray invertBox = WmfRecord(0x0104, {6}) + WmfRecord(0x041B, {50, 50, 0, 0});
    struct Case {
        const char* name;
        QByteArray records;
        bool kept;
        QColor onWhite, onBlack;
    } cases[] = {
        {"plain drawing", nullPen + redBox, true, Qt::red, Qt::red},
        {"inverting drawing", nullPen + invertBox, false, Qt::black, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        m.LoadFromData(Span(Wmf(100, 100, 96, c.records)));
        ASSERT_EQ(QSize(m.Width(), m.Height()), QSize(100, 100));
        for (int round = 0; round < 2; ++round) {
            for (QColor background : {QColor(Qt::white), QColor(Qt::black)}) {
                QImage img(100, 100, QImage::Format_RGB32);
                img.fill(background);
                QPainter p(&img);
                m.Draw(p, img.rect());
                p.end();
                EXPECT_EQ(img.pixelColor(25, 25), background == Qt::white ? c.onWhite : c.onBlack);
                EXPECT_EQ(img.pixelColor(75, 75), background);
            }
        }
        EXPECT_EQ(!m.Played().isNull(), c.kept);
    }
}

// Smooth edges cost Qt far more for outlines that cross themselves many times:
// such a shape is drawn with hard edges, an ordinary one stays smooth.
TEST_F(Metafile, SelfCrossingOutlinesAreDrawnWithHardEdges)
{
    QList<QPoint> star; // 256 points jumping across the picture and far beyond it
    for (int i = 0; i < 256; ++i) star << QPoint(i % 2 ? 3000 : -2000, (i * 37) % 1000);
    const QByteArray blue = WmfRecord(0x02FA, {5, 0, 0, 0, 0}) + WmfRecord(0x012D, {0}) +
                            WmfRecord(0x02FC, {0, 0, 0x00FF, 0}) + WmfRecord(0x012D, {1});
    struct Case {
        const char* name;
        QList<QPoint> points;
        bool smooth;
    } cases[] = {
        {"triangle", {{100, 100}, {900, 300}, {400, 900}}, true},
        {"self-crossing star", star, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        m.LoadFromData(Span(Wmf(1000, 1000, 96, blue + WmfPolygon(c.points))));
        const QImage img = Render(m, QSize(1000, 1000));
        int between = 0; // pixels neither background nor fill: smoothed edges
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = img.pixel(x, y) & 0xFFFFFF;
                between += px != 0xFFFFFF && px != 0x0000FF;
            }
        EXPECT_EQ(between > 0, c.smooth) << between;
    }
}

// Inputs the fuzzers found slow, kept: each plays at its own size, drawing its
// picture, in a moment.
TEST_F(Metafile, FuzzFindingsPlay)
{
    const QDir findings(QStringLiteral(ZORVANT_SOURCE_DIR "/tests/fuzz-findings"));
    const QStringList files = findings.entryList({"*.wmf", "*.emf"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        TMetafile m;
        m.LoadFromData(Span(ReadAll(findings.filePath(name))));
        QImage img(m.Width(), m.Height(), QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        m.Draw(p, img.rect());
        p.end();
        EXPECT_FALSE(m.Played().isNull());
        EXPECT_NE(img.pixel(m.Width() / 2, m.Height() / 2), qRgb(255, 255, 255));
    }
}
