// Banded decoding against one decode of the same bytes with the same settings:
// the same pixels, the same palette, the same failure; progress that counts the
// rows of every band and never shows a row that is not finished.
#include "codecs/jpeg_bands.h"
#include "codecs/jpeg_session.h"
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/jpeg_support.h"
#include <QDirIterator>
#include <atomic>
#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace testing_support;
using namespace jpeg_test;

namespace {

constexpr int kColors = 236;

// The viewer's settings as its JPEG picture hands them to libjpeg; the last
// pass of a progressive display keeps its own quality values.
struct DecodeSetup {
    JpegSession::Rows rows = JpegSession::Rows::AsGiven;
    bool buffered = false;
    J_DCT_METHOD dctMethod = JDCT_ISLOW;
    J_DITHER_MODE ditherMode = JDITHER_FS;
};

DecodeSetup Configure(JpegSession& s, const DecodeOptions& o)
{
    s.ReadHeader();
    jpeg_decompress_struct& info = s.Info();
    DecodeSetup setup;
    info.scale_num = 1;
    info.scale_denom = unsigned(o.scale);
    if (info.num_components == 4) {
        info.out_color_space = JCS_CMYK;
        if (o.gray) {
            setup.rows = JpegSession::Rows::CmykToGray;
        } else if (o.eightBit) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = kColors;
            info.two_pass_quantize = FALSE;
        } else {
            setup.rows = JpegSession::Rows::CmykToBgr;
        }
    } else {
        if (o.gray) info.out_color_space = JCS_GRAYSCALE;
        if (o.eightBit || info.out_color_space == JCS_GRAYSCALE) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = kColors;
        } else {
            info.out_color_space = JCS_EXT_BGR;
        }
    }
    if (o.speed) {
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
    }
    setup.dctMethod = info.dct_method;
    setup.ditherMode = info.dither_mode;
    if (o.progressive && s.HasMultipleScans()) {
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
        info.buffered_image = TRUE;
        setup.buffered = true;
    }
    return setup;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> colormap;
    QString failure;
    int rowsWritten = 0;
    int bands = 0; // the most any read used
};

std::span<const uint8_t> Span(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

// One decode with bands asked for every read of rows. memoryLimit, when set,
// is what libjpeg may take besides the bitmap.
Decoded Decode(const QByteArray& bytes, const DecodeOptions& o, int bands, IJpegProgressSink* sink = nullptr,
               size_t memoryLimit = 0)
{
    Decoded d;
    JpegSession s(Span(bytes), sink);
    try {
        const DecodeSetup setup = Configure(s, o);
        jpeg_decompress_struct& info = s.Info();
        s.CalcOutputDimensions();
        if (memoryLimit) s.SetMemoryLimit(memoryLimit);
        s.StartDecompress();
        d.width = int(info.output_width);
        d.height = int(info.output_height);
        const bool indexed = info.quantize_colors || setup.rows == JpegSession::Rows::CmykToGray;
        const ptrdiff_t pitch = (ptrdiff_t(d.width) * (indexed ? 1 : 3) + 3) & ~ptrdiff_t(3);
        if (pitch * d.height > (ptrdiff_t(1) << 28)) throw EJPEG(QStringLiteral("too large for this test"));
        // Not a value libjpeg writes everywhere, so rows never written show.
        d.pixels.assign(size_t(pitch) * size_t(d.height), 0xA5);
        auto read = [&] { d.bands = std::max(d.bands, s.ReadRows(d.pixels.data(), pitch, setup.rows, bands)); };
        if (!setup.buffered) {
            read();
        } else {
            while (s.ConsumeInput() != JPEG_REACHED_EOI) {
                s.StartOutput(info.input_scan_number);
                read();
                s.FinishOutput();
            }
            info.dct_method = setup.dctMethod;
            info.dither_mode = setup.ditherMode;
            s.StartOutput(info.input_scan_number);
            read();
            s.FinishOutput();
        }
        for (int c = 0; info.colormap && c < info.out_color_components; ++c)
            d.colormap.insert(d.colormap.end(), info.colormap[c], info.colormap[c] + info.actual_number_of_colors);
        s.FinishDecompress();
    } catch (const Exception& e) {
        d.failure = e.Message;
    }
    d.rowsWritten = s.RowsWritten();
    return d;
}

// The first row where two decodes differ, or -1.
int FirstRowDiffering(const Decoded& a, const Decoded& b, int rows)
{
    if (a.pixels.size() != b.pixels.size()) return 0;
    if (a.height == 0) return -1;
    const size_t pitch = a.pixels.size() / size_t(a.height);
    for (int y = 0; y < rows; ++y)
        if (!std::equal(a.pixels.begin() + ptrdiff_t(pitch) * y, a.pixels.begin() + ptrdiff_t(pitch) * (y + 1),
                        b.pixels.begin() + ptrdiff_t(pitch) * y))
            return y;
    return -1;
}

// A four-component file from libjpeg's encoder, which writes the Adobe marker
// of inverted CMYK, as Photoshop does.
QByteArray EncodeCmyk(int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &row[size_t(x) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(((x / 8 + y / 8) & 1) ? 40 : 200);
            p[3] = uint8_t((x * 7 + y * 3) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// Bytes of the entropy-coded data from share of the way in, changed, but into
// no marker: garbage that libjpeg decodes with warnings only.
QByteArray Damage(QByteArray bytes, double share, int length)
{
    const qsizetype sos = FindMarker(bytes, 0xDA, 0);
    const qsizetype at = sos + qsizetype(double(bytes.size() - sos) * share);
    for (qsizetype i = at; i < at + length && i + 2 < bytes.size(); ++i) {
        const uint8_t changed = uint8_t(bytes[i]) ^ 0x5A;
        if (changed != 0xFF) bytes[i] = char(changed);
    }
    return bytes;
}

// Every setting of the viewer's option controls.
std::vector<DecodeOptions> EverySetting()
{
    std::vector<DecodeOptions> all;
    for (int scale : {1, 2, 4, 8})
        for (bool gray : {false, true})
            for (bool eightBit : {false, true})
                for (bool speed : {false, true})
                    for (bool progressive : {false, true}) all.push_back({scale, gray, eightBit, speed, progressive});
    return all;
}

// Whether one decode's rows can be cut: libjpeg's two-pass quantiser and
// Floyd-Steinberg dither (Quality with 8 bits, or gray out of libjpeg's
// quantiser) carry state from row to row, and a multi-scan file is decoded
// whole before its first row.
bool Splits(const DecodeOptions& o, int components, bool multiScan)
{
    if (multiScan) return false;
    const bool quantised = components == 4 ? o.eightBit && !o.gray : o.eightBit || o.gray || components == 1;
    return !(quantised && !o.speed);
}

class Bands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // Neither side a whole number of MCUs; a 1:8 decode still has 51 rows.
        const QString big = dir_->Write("big.ppm", MakePpm(331, 401));
        const QString wide = dir_->Write("wide.ppm", MakePpm(640, 40));
        const struct {
            const char* name;
            const QString* source;
            QStringList args;
        } made[] = {
            {"s420", &big, {"-sample", "2x2"}},
            {"s422", &big, {"-sample", "2x1"}},
            {"s444", &big, {"-sample", "1x1"}},
            {"gray", &big, {"-grayscale"}},
            {"restart", &big, {"-restart", "1"}},
            {"progressive", &big, {"-progressive"}},
            {"short", &wide, {}},
        };
        for (const auto& m : made) {
            const QString out = dir_->Path(QString(m.name) + ".jpg");
            ASSERT_TRUE(Cjpeg(*m.source, m.args, out)) << m.name;
            files_[m.name] = ReadAll(out);
        }
        files_["cmyk"] = EncodeCmyk(331, 401);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }
    static const QByteArray& File(const char* name) { return files_.at(name); }

    // The pictures a banded decode is held against one decode with.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fails;
        int components = 0;
        bool multiScan = false;
    };
    static std::vector<Case> Cases()
    {
        QByteArray badTrailer = File("s420");
        // A frame header after the scan: one decode fails at its end.
        badTrailer.insert(badTrailer.size() - 2, QByteArray("\xFF\xC3\x00\x02", 4));
        std::vector<Case> cases{
            {"4:2:0", File("s420"), false},
            {"4:2:2", File("s422"), false},
            {"4:4:4", File("s444"), false},
            {"gray", File("gray"), false},
            {"CMYK", File("cmyk"), false},
            {"restart markers", File("restart"), false},
            {"progressive", File("progressive"), false},
            {"shorter than a band per core", File("short"), false},
            {"damaged entropy data", Damage(File("s420"), 0.4, 300), false},
            {"damaged between restart markers", Damage(File("restart"), 0.5, 40), false},
            {"cut short", File("s444").left(File("s444").size() * 3 / 5), false},
            {"frame header after the scan", badTrailer, true},
        };
        for (Case& c : cases) {
            c.components = Components(dir_->Write("probe.jpg", c.bytes));
            JpegSession probe(Span(c.bytes));
            probe.ReadHeader();
            c.multiScan = probe.HasMultipleScans();
        }
        return cases;
    }

    static TempDir* dir_;
    static std::map<std::string, QByteArray> files_;
};
TempDir* Bands::dir_ = nullptr;
std::map<std::string, QByteArray> Bands::files_;

TEST_F(Bands, EverySettingGivesTheBytesOfOneDecode)
{
    for (const Case& row : Cases()) {
        for (const DecodeOptions& o : EverySetting()) {
            const Decoded one = Decode(row.bytes, o, 1);
            ASSERT_EQ(one.failure.isEmpty(), !row.fails) << row.name << " " << one.failure.toStdString();
            for (int bands : {2, 5}) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3 bands").arg(row.name, Describe(o)).arg(bands).toStdString());
                const Decoded banded = Decode(row.bytes, o, bands);
                EXPECT_EQ(banded.failure, one.failure);
                EXPECT_EQ(banded.rowsWritten, one.rowsWritten);
                EXPECT_EQ(FirstRowDiffering(banded, one, one.height), -1);
                EXPECT_EQ(banded.colormap, one.colormap);
                // Cut wherever rows allow: two bands need two 16-row units.
                if (!Splits(o, row.components, row.multiScan) || one.height < 32) {
                    EXPECT_EQ(banded.bands, 1);
                } else {
                    EXPECT_GE(banded.bands, 2);
                }
                EXPECT_LE(banded.bands, bands);
                EXPECT_LE(banded.bands, (one.height + 15) / 16);
            }
        }
    }
}

// Every corpus file the same in bands as in one, or failing the same way.
TEST_F(Bands, CorpusFilesGiveTheBytesOfOneDecode)
{
    REQUIRE_CORPUS();
    QDirIterator it(Corpus("jpeg"), {"*.jpg", "*.jpeg"}, QDir::Files, QDirIterator::Subdirectories);
    int banded = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        const QByteArray bytes = ReadAll(file);
        for (const DecodeOptions& o : {DecodeOptions{}, DecodeOptions{.scale = 2, .eightBit = true, .speed = true}}) {
            SCOPED_TRACE((file + " " + Describe(o)).toStdString());
            const Decoded one = Decode(bytes, o, 1);
            const Decoded three = Decode(bytes, o, 3);
            EXPECT_EQ(three.failure, one.failure);
            EXPECT_EQ(three.rowsWritten, one.rowsWritten);
            EXPECT_EQ(FirstRowDiffering(three, one, one.height), -1);
            EXPECT_EQ(three.colormap, one.colormap);
            if (three.bands > 1) ++banded;
        }
    }
    EXPECT_GT(banded, 50);
}

// Every call moves the clock on by more than the throttle, so every check of
// the progress monitor may report.
class SteppingClock : public IClock {
public:
    uint32_t TickCount() const override { return now_ += 600; }

private:
    mutable std::atomic<uint32_t> now_{1};
};

struct Event {
    int percent;
    bool redrawNow;
    int top, bottom;
    int rowsSame; // rows from the top equal to one decode's at the event
};

// Records the events, each with how much of the picture was final then; ends
// the decode at event stopAt, by stopping it or by a failure of its own.
class Recorder : public IJpegProgressSink {
public:
    enum class End { Never, Stop, Fail };
    Recorder(const Decoded& reference, const Decoded& target, End end, size_t stopAt)
        : reference_(reference), target_(target), end_(end), stopAt_(stopAt)
    {
    }
    void Running(uint8_t percent, bool redrawNow, int, int top, int, int bottom) override
    {
        const int differing = FirstRowDiffering(target_, reference_, bottom);
        events.push_back({percent, redrawNow, top, bottom, differing < 0 ? bottom : differing});
        if (end_ == End::Fail && events.size() == stopAt_) throw std::runtime_error("listener failed");
    }
    bool Stopping() override { return end_ == End::Stop && events.size() >= stopAt_; }
    std::vector<Event> events;

private:
    const Decoded& reference_;
    const Decoded& target_;
    const End end_;
    const size_t stopAt_;
};

// The events one decode would raise: rising percentages of all rows done, and
// rectangles that follow one another down from the top over finished rows.
TEST_F(Bands, ProgressCountsEveryBandAndShowsOnlyFinishedRows)
{
    System::SetClock(std::make_shared<SteppingClock>());
    const QByteArray& bytes = File("s420");
    const DecodeOptions o;
    const Decoded one = Decode(bytes, o, 1);
    for (auto [end, stopAt] : {std::pair{Recorder::End::Never, size_t(0)}, std::pair{Recorder::End::Stop, size_t(3)},
                               std::pair{Recorder::End::Fail, size_t(3)}}) {
        SCOPED_TRACE(int(end));
        Decoded target;
        // The recorder looks into the bitmap being written: decode in place.
        Recorder recorder(one, target, end, stopAt);
        JpegSession s(Span(bytes), &recorder);
        const DecodeSetup setup = Configure(s, o);
        s.StartDecompress();
        target.height = int(s.Info().output_height);
        const ptrdiff_t pitch = (ptrdiff_t(s.Info().output_width) * 3 + 3) & ~ptrdiff_t(3);
        target.pixels.assign(size_t(pitch) * size_t(target.height), 0xA5);
        QString failure;
        try {
            EXPECT_EQ(s.ReadRows(target.pixels.data(), pitch, setup.rows, 3), 3);
        } catch (const EAbort&) {
            failure = "stopped";
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, end == Recorder::End::Never  ? ""
                           : end == Recorder::End::Stop ? "stopped"
                                                        : "listener failed");

        const std::vector<Event>& events = recorder.events;
        ASSERT_GE(events.size(), end == Recorder::End::Never ? 3u : stopAt);
        if (end != Recorder::End::Never) {
            EXPECT_EQ(events.size(), stopAt);
        }
        int lastPercent = 0, lastBottom = 0;
        for (const Event& e : events) {
            EXPECT_GT(e.percent, lastPercent);
            EXPECT_LE(e.percent, 100);
            EXPECT_EQ(e.top, lastBottom);
            EXPECT_GE(e.bottom, e.top);
            EXPECT_EQ(e.rowsSame, e.bottom) << "a row shown before it was finished";
            EXPECT_GE(e.percent, e.bottom * 100 / target.height);
            EXPECT_EQ(e.redrawNow, e.bottom - e.top >= 4);
            lastPercent = e.percent;
            lastBottom = e.bottom;
        }
        // Ended early: the rows from the top that are finished, and no more.
        const int rows = s.RowsWritten();
        EXPECT_EQ(FirstRowDiffering(target, one, rows), -1);
        if (end == Recorder::End::Never) {
            EXPECT_EQ(rows, target.height);
        } else {
            EXPECT_LT(rows, target.height);
        }
    }
    System::SetClock(nullptr);
}

// The further bands' buffers come out of what libjpeg may take: with room for
// one more decompressor the picture is cut in two, with less not at all.
TEST_F(Bands, BandsOnlyWhereTheirBuffersFit)
{
    const QByteArray& bytes = File("s444");
    const Decoded one = Decode(bytes, {}, 1);
    size_t bandBytes = 0;
    {
        JpegSession s(Span(bytes));
        Configure(s, {});
        s.StartDecompress();
        bandBytes = jpeg_bands::BandBytes(s.Info());
    }
    for (auto [limit, bands] : {std::pair{bandBytes * 3 / 2, 2}, std::pair{bandBytes / 2, 1}}) {
        const Decoded d = Decode(bytes, {}, 4, nullptr, limit);
        EXPECT_EQ(d.bands, bands);
        EXPECT_EQ(FirstRowDiffering(d, one, one.height), -1);
    }
}

// What the viewer's picture shows and tells when it decodes on cores cores.
struct Pictured {
    QImage bitmap;
    QString failure;
    std::vector<TProgressStage> stages; // running ones left out
    std::vector<Event> running;         // rowsSame unused
    int endPercent = -1;
};

JpegSettings SettingsOf(const DecodeOptions& o)
{
    JpegSettings s;
    s.scale = JpegScale(std::countr_zero(unsigned(o.scale)));
    s.grayscale = o.gray;
    s.pixelFormat = o.eightBit ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24;
    s.performance = o.speed ? JpegPerformance::Speed : JpegPerformance::Quality;
    s.progressiveDisplay = o.progressive;
    return s;
}

// failAt: the running event whose handler raises a failure of its own (0: none).
Pictured DecodePicture(const QByteArray& bytes, const DecodeOptions& o, int cores, size_t failAt = 0)
{
    jpeg_bands::SetCores(cores);
    Pictured p;
    TJPEGImage picture;
    picture.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const QRect& r,
                             const QString&) {
        if (stage == TProgressStage::psEnding) p.endPercent = percent;
        if (stage != TProgressStage::psRunning) return p.stages.push_back(stage);
        p.running.push_back({percent, redraw, r.top(), r.bottom() + 1, 0});
        if (p.running.size() == failAt) throw EJPEG(QStringLiteral("listener failed"));
    };
    try {
        picture.LoadFromData(Span(bytes));
        picture.SetSettings(SettingsOf(o));
        picture.DecodeNow();
    } catch (const Exception& e) {
        p.failure = e.Message;
    }
    p.bitmap = picture.Bitmap();
    jpeg_bands::SetCores(0);
    return p;
}

// The same format, size, palette and row bytes (padding aside).
QString BytesDiffer(const QImage& got, const QImage& want)
{
    if (got.format() != want.format() || got.size() != want.size()) return "format or size";
    if (got.colorTable() != want.colorTable()) return "palette";
    const size_t rowBytes = size_t(got.width()) * size_t(got.depth() / 8);
    for (int y = 0; y < got.height(); ++y)
        if (std::memcmp(got.constScanLine(y), want.constScanLine(y), rowBytes) != 0)
            return QStringLiteral("row %1").arg(y);
    return QString();
}

// The picture, decoded in bands, shows what one decode shows, byte for byte,
// and tells one sequence: a start, running events rising over rows finished
// from the top without a gap, and one ending; a failure once.
TEST_F(Bands, ThePictureInBandsIsThePictureOfOneDecode)
{
    System::SetClock(std::make_shared<SteppingClock>());
    // Percentage and rectangle of each running event.
    const auto track = [](const Pictured& p) {
        std::vector<std::tuple<int, int, int>> t;
        for (const Event& e : p.running) t.emplace_back(e.percent, e.top, e.bottom);
        return t;
    };
    for (const Case& row : Cases()) {
        for (const DecodeOptions& o : EverySetting()) {
            const Pictured one = DecodePicture(row.bytes, o, 1);
            ASSERT_EQ(one.failure.isEmpty(), !row.fails) << row.name << " " << one.failure.toStdString();
            for (int cores : {2, 4}) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3 cores").arg(row.name, Describe(o)).arg(cores).toStdString());
                const Pictured banded = DecodePicture(row.bytes, o, cores);
                EXPECT_EQ(BytesDiffer(banded.bitmap, one.bitmap), QString());
                EXPECT_EQ(banded.failure, one.failure);
                EXPECT_EQ(banded.stages, (std::vector{TProgressStage::psStarting, TProgressStage::psEnding}));
                EXPECT_EQ(banded.endPercent, one.endPercent);
                // Not cut: the very events of one decode, passes and all.
                if (!Splits(o, row.components, row.multiScan) || one.bitmap.height() < 32) {
                    EXPECT_EQ(track(banded), track(one));
                    continue;
                }
                int lastPercent = 0, lastBottom = 0;
                for (const Event& e : banded.running) {
                    EXPECT_GT(e.percent, lastPercent);
                    EXPECT_LE(e.percent, 100);
                    EXPECT_EQ(e.top, lastBottom);
                    EXPECT_GE(e.bottom, e.top);
                    lastPercent = e.percent;
                    lastBottom = e.bottom;
                }
            }
        }
    }
    System::SetClock(nullptr);
}

// A listener's failure ends every band and reaches the caller once, with the
// one ending event of a failed decode.
TEST_F(Bands, AListenersFailureEndsThePictureOnce)
{
    System::SetClock(std::make_shared<SteppingClock>());
    const Pictured one = DecodePicture(File("s444"), {}, 1, 3);
    const Pictured banded = DecodePicture(File("s444"), {}, 3, 3);
    for (const Pictured* p : {&one, &banded}) {
        EXPECT_EQ(p->failure, "listener failed");
        EXPECT_EQ(p->stages, (std::vector{TProgressStage::psStarting, TProgressStage::psEnding}));
        EXPECT_EQ(p->endPercent, 0);
        EXPECT_EQ(p->running.size(), 3u);
    }
    System::SetClock(nullptr);
}

// Each band costs the skipping of the rows above it at skipShare, plus its own.
TEST(BandPlan, BandsEndTogether)
{
    const struct {
        int height, unit, bands;
        double skipShare;
        size_t count;
    } rows[] = {
        {4000, 16, 2, 0.25, 2}, {4000, 16, 4, 0.25, 4}, {4000, 16, 8, 0.6, 7}, {529, 16, 5, 0.0, 5},
        {40, 16, 8, 0.25, 3},   {31, 16, 2, 0.25, 1},   {500, 48, 3, 0.9, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.height << " rows in " << r.bands);
        const std::vector<int> tops = jpeg_bands::Plan(r.height, r.unit, r.bands, r.skipShare);
        ASSERT_EQ(tops.size(), r.count + 1);
        EXPECT_EQ(tops.front(), 0);
        EXPECT_EQ(tops.back(), r.height);
        double least = 1e9, most = 0;
        for (size_t i = 0; i + 1 < tops.size(); ++i) {
            EXPECT_LT(tops[i], tops[i + 1]);
            EXPECT_EQ(tops[i] % r.unit, 0);
            const double cost = r.skipShare * tops[i] + (tops[i + 1] - tops[i]);
            least = std::min(least, cost);
            most = std::max(most, cost);
        }
        // Rounding to units leaves each band at most a unit off its share.
        EXPECT_LE(most - least, 2.0 * r.unit);
    }
}

} // namespace
