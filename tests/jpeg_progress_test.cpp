// Progress events, the bitmap cache and failures of the JPEG picture, with a
// clock the tests drive.
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/jpeg_support.h"
#include <QFile>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

using namespace testing_support;
using namespace jpeg_test;

namespace {

// Moves on by step milliseconds at every reading, from whichever band's thread.
class SteppingClock : public IClock {
public:
    explicit SteppingClock(uint32_t step) : step_(step) {}
    // Reading the clock is what moves it: with step 500 the first reading gives 1500 and the next
    // 2000. With step 0 every reading gives 1000, so no time ever seems to pass during a decode.
    // The counter is atomic because several threads may read it at once, and mutable because
    // reading is const.
    uint32_t TickCount() const override { return now_ += step_; }

private:
    uint32_t step_;
    mutable std::atomic<uint32_t> now_{1000};
};

struct Event {
    TProgressStage stage;
    int percent;
    bool redraw;
    QRect r;
};

class JpegProgress : public ::testing::Test {
protected:
    // The source pictures are encoded once for the whole suite. Tests write their own files into
    // the same directory, so they must not reuse these names, or later tests would load something
    // else.
    static void SetUpTestSuite()
    {
        EnsureApplication();
        dir_ = new TempDir;
        const QString ppm = dir_->Write("src.ppm", MakePpm(227, 149));
        ASSERT_TRUE(Cjpeg(ppm, {}, dir_->Path("baseline.jpg")));
        ASSERT_TRUE(Cjpeg(ppm, {"-progressive"}, dir_->Path("progressive.jpg")));
        ASSERT_TRUE(Cjpeg(dir_->Write("small.ppm", MakePpm(10, 3)), {}, dir_->Path("small.jpg")));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // The clock is set through a static call and would outlast the test. Some tests here set none
    // and must not inherit a frozen or stepping one.
    void TearDown() override { System::SetClock(nullptr); }

    // Loads file and records its events and change notifications.
    TJPEGImage& Load(const QString& file)
    {
        picture_.LoadFromFile(file);
        auto* jpeg = dynamic_cast<TJPEGImage*>(picture_.Graphic());
        EXPECT_NE(jpeg, nullptr);
        picture_.OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const QRect& r,
                                     const QString&) {
            // The event is stored before onEvent_ runs, so it stays on record even when that
            // handler throws to abort the decode.
            events_.push_back({stage, percent, redraw, r});
            if (onEvent_) onEvent_(events_.back());
        };
        picture_.OnChange = [this](TObject*) { ++changes_; };
        // A test may load several files in turn while the handlers of the previous load are still
        // attached. Clearing here, after the load, makes the counts cover only what follows it.
        events_.clear();
        changes_ = 0;
        return *jpeg;
    }
    static void Draw(TJPEGImage& jpeg)
    {
        // A small canvas: what is drawn does not matter here, and the picture may be huge.
        QImage canvas(64, 64, QImage::Format_RGB32);
        QPainter p(&canvas);
        jpeg.Draw(p, QRect(0, 0, jpeg.Width(), jpeg.Height()));
    }
    // Entry i of the result is events_[i + 1] as long as the starting event comes first and the
    // running ones follow without a break.
    std::vector<int> RunningPercents() const
    {
        std::vector<int> v;
        for (const Event& e : events_)
            if (e.stage == TProgressStage::psRunning) v.push_back(e.percent);
        return v;
    }

    static TempDir* dir_;
    TPicture picture_;
    std::vector<Event> events_;
    std::function<void(const Event&)> onEvent_;
    int changes_ = 0;
};
TempDir* JpegProgress::dir_ = nullptr;

} // namespace

TEST_F(JpegProgress, FastDecodeRaisesOnlyStartingAndEnding)
{
    // A frozen clock makes the decode look instantaneous, so no running event falls due between
    // the first and the last.
    System::SetClock(std::make_shared<SteppingClock>(0));
    TJPEGImage& jpeg = Load(dir_->Path("progressive.jpg"));
    Draw(jpeg);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].stage, TProgressStage::psStarting);
    EXPECT_EQ(events_[0].percent, 0);
    EXPECT_FALSE(events_[0].redraw);
    EXPECT_EQ(events_[1].stage, TProgressStage::psEnding);
    EXPECT_EQ(events_[1].percent, 100);

    // The bitmap is the cache: drawing again decodes nothing.
    Draw(jpeg);
    EXPECT_EQ(events_.size(), 2u);
}

TEST_F(JpegProgress, RunningEventsNeverCarryZeroNorRepeatAndSpanTheRowsDone)
{
    System::SetClock(std::make_shared<SteppingClock>(500));
    TJPEGImage& jpeg = Load(dir_->Path("baseline.jpg"));
    Draw(jpeg);
    const std::vector<int> percents = RunningPercents();
    // Guards the loop below, which would pass without checking anything if no running event came.
    ASSERT_GT(percents.size(), 20u);
    int previousBottom = 0;
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_GT(percents[i], 0);
        if (i) {
            EXPECT_GT(percents[i], percents[i - 1]);
        }
        const Event& e = events_[i + 1];
        // QRect::bottom() is the last row inside the rectangle, so bottom() + 1 is the first row
        // not yet reported. Each event must start exactly there, with no gap and no overlap.
        EXPECT_EQ(e.r.top(), previousBottom);
        EXPECT_EQ(e.r.right() + 1, 227);
        // Redraw is asked for only when the band has at least four rows: rows 10 to 13 give 14 -
        // 10 = 4 and set it, rows 10 to 12 give 3 and do not.
        EXPECT_EQ(e.redraw, e.r.bottom() + 1 - e.r.top() >= 4);
        previousBottom = e.r.bottom() + 1;
    }
    EXPECT_EQ(events_.back().stage, TProgressStage::psEnding);
    EXPECT_EQ(events_.back().percent, 100);
}

// Reading a multi-scan file is a pass of its own: the first half by libjpeg's
// count, the first third when two-pass quantisation adds a colour pass.
TEST_F(JpegProgress, MultiScanPercentFollowsLibjpegPasses)
{
    System::SetClock(std::make_shared<SteppingClock>(500));
    // passEnds holds the first percentage past each pass. With {34, 67, 100}, 33 belongs to the
    // first pass, 34 and 66 to the second and 67 to the third. The final 100 stops the search
    // below for every percentage under it.
    struct Row {
        JpegPixelFormat pixelFormat;
        std::vector<int> passEnds;
    } rows[] = {
        {JpegPixelFormat::Bits24, {50, 100}},
        {JpegPixelFormat::Bits8, {34, 67, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.pixelFormat));
        TJPEGImage& jpeg = Load(dir_->Path("progressive.jpg"));
        jpeg.SetPixelFormat(row.pixelFormat);
        events_.clear();
        Draw(jpeg);
        const std::vector<int> percents = RunningPercents();
        std::vector<int> perPass(row.passEnds.size());
        for (size_t i = 0; i < percents.size(); ++i) {
            if (i) {
                EXPECT_GT(percents[i], percents[i - 1]);
            }
            size_t pass = 0;
            while (percents[i] >= row.passEnds[pass]) ++pass;
            ++perPass[pass];
        }
        // More than three events in each pass show that the percentage moves through the whole
        // pass and does not jump over it.
        for (int n : perPass) EXPECT_GT(n, 3);
    }
}

TEST_F(JpegProgress, AbortFromHandlerEndsQuietlyKeepingTheRowsSoFar)
{
    System::SetClock(std::make_shared<SteppingClock>(500));
    TJPEGImage& jpeg = Load(dir_->Path("baseline.jpg"));
    int stopRow = -1;
    // Stops at the first running event of 30 percent or more and notes the first row that had not
    // been reported by then.
    onEvent_ = [&](const Event& e) {
        if (e.stage == TProgressStage::psRunning && e.percent >= 30) {
            stopRow = e.r.bottom() + 1;
            throw EAbort(QString());
        }
    };
    EXPECT_NO_THROW(Draw(jpeg));
    // The handler refers to a local variable and would throw again, so it goes before anything
    // else is drawn.
    onEvent_ = nullptr;
    ASSERT_GT(stopRow, 0);
    EXPECT_EQ(events_.back().stage, TProgressStage::psEnding);
    EXPECT_EQ(events_.back().percent, 0);

    const QImage& bitmap = jpeg.Bitmap();
    ASSERT_EQ(bitmap.size(), QSize(227, 149));
    const QImage want = Djpeg(dir_->Path("baseline.jpg"), {}, dir_->Path("ref.pnm"));
    EXPECT_EQ(FirstDifference(bitmap.copy(0, 0, 227, stopRow), want.copy(0, 0, 227, stopRow)), QString());
    // Row stopRow itself is in neither comparison. With stopRow at 50, rows 0 to 49 must match
    // djpeg, row 50 is left out, and the 98 rows from 51 to 148 must still be white.
    QImage white(227, 149 - stopRow - 1, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(FirstDifference(bitmap.copy(0, stopRow + 1, 227, white.height()), white), QString());

    // The partial bitmap counts as the cached result: a second draw shows it and does not start
    // the aborted decode again.
    const size_t seen = events_.size();
    Draw(jpeg);
    EXPECT_EQ(events_.size(), seen);
}

TEST_F(JpegProgress, OnlyAChangedDecodingSettingDropsTheBitmap)
{
    System::SetClock(std::make_shared<SteppingClock>(0));
    struct Row {
        const char* name;
        std::function<void(TJPEGImage&, bool)> set;
    } rows[] = {
        {"Scale", [](TJPEGImage& j, bool change) { j.SetScale(change ? JpegScale::Quarter : JpegScale::Full); }},
        {"PixelFormat",
         [](TJPEGImage& j, bool change) {
             j.SetPixelFormat(change ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24);
         }},
        {"Grayscale", [](TJPEGImage& j, bool change) { j.SetGrayscale(change); }},
        {"Performance",
         [](TJPEGImage& j, bool change) {
             j.SetPerformance(change ? JpegPerformance::Speed : JpegPerformance::Quality);
         }},
    };
    // For each setter, false must stand for the value a newly loaded picture already has.
    // Otherwise the first call would be a real change and drop the bitmap.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TJPEGImage& jpeg = Load(dir_->Path("baseline.jpg"));
        Draw(jpeg);
        const qint64 key = jpeg.Bitmap().cacheKey();
        // The first draw raises a change notice of its own, which must not count against the
        // setter.
        changes_ = 0;
        row.set(jpeg, false);
        EXPECT_TRUE(jpeg.HasBitmap());
        // An equal cacheKey means it is still the same image, not an equal one decoded afresh.
        EXPECT_EQ(jpeg.Bitmap().cacheKey(), key);
        EXPECT_EQ(changes_, 0);
        row.set(jpeg, true);
        EXPECT_FALSE(jpeg.HasBitmap());
        EXPECT_EQ(changes_, 1);
        events_.clear();
        Draw(jpeg);
        EXPECT_EQ(events_.size(), 2u);
    }
}

TEST_F(JpegProgress, ProgressiveDisplayTakesEffectOnlyAtTheNextDecode)
{
    System::SetClock(std::make_shared<SteppingClock>(500));
    TJPEGImage& jpeg = Load(dir_->Path("progressive.jpg"));
    EXPECT_TRUE(jpeg.ProgressiveEncoding());
    Draw(jpeg);
    const size_t plain = events_.size();

    jpeg.SetProgressiveDisplay(true);
    EXPECT_TRUE(jpeg.HasBitmap());
    EXPECT_EQ(changes_, 1); // the decode's own palette notice only
    events_.clear();
    Draw(jpeg);
    EXPECT_TRUE(events_.empty());

    // Scan by scan, every scan is an output pass over all rows.
    jpeg.SetScale(JpegScale::Half);
    // Going to half size drops the bitmap, and going back to full size makes the next decode
    // comparable with the first. Only the display mode then differs between the two event counts.
    jpeg.SetScale(JpegScale::Full);
    Draw(jpeg);
    EXPECT_GT(events_.size(), plain * 2);
}

TEST_F(JpegProgress, ScaledSizeComesFromTheHeaderBeforeAnyDecode)
{
    TJPEGImage& jpeg = Load(dir_->Path("small.jpg"));
    EXPECT_FALSE(jpeg.ProgressiveEncoding());
    // Each step halves the size again and fractions round up: 10 x 3 at a quarter is 2.5 x 0.75,
    // which becomes 3 x 1.
    const QSize sizes[] = {{10, 3}, {5, 2}, {3, 1}, {2, 1}};
    for (uint8_t scale = 0; scale < 4; ++scale) {
        jpeg.SetScale(JpegScale(scale));
        EXPECT_EQ(QSize(jpeg.Width(), jpeg.Height()), sizes[scale]) << int(scale);
    }
    EXPECT_FALSE(jpeg.HasBitmap());
    EXPECT_TRUE(events_.empty());
    EXPECT_THROW(jpeg.SetWidth(4), EInvalidGraphicOperation);
}

// Failures found while drawing surface from the first draw, with the ending
// event when the starting one came, and never again.
TEST_F(JpegProgress, DrawFailuresAreReportedOnce)
{
    System::SetClock(std::make_shared<SteppingClock>(0));
    const QByteArray baseline = ReadAll(dir_->Path("baseline.jpg"));
    const QByteArray progressive = ReadAll(dir_->Path("progressive.jpg"));

    const QByteArray badScan = BadProgression(progressive);
    // An empty result would quietly turn this case into a repeat of the empty file.
    ASSERT_FALSE(badScan.isEmpty());

    // A picture far larger than any bitmap this machine can hold.
    QByteArray huge = baseline;
    const qsizetype sof = FindMarker(huge, 0xC0, 0);
    ASSERT_GT(sof, 0);
    // In the frame header the height lies 5 bytes after the start of the marker and the width 7,
    // both high byte first. 0xFFDC is 65500, the largest side libjpeg accepts, so the header still
    // passes and the failure comes from the bitmap.
    for (int at : {5, 7}) {
        huge[sof + at] = char(0xFF);
        huge[sof + at + 1] = char(0xDC);
    }
    struct sysinfo si {};
    sysinfo(&si);
    // totalram counts units of mem_unit bytes. At three bytes a pixel, 65500 x 65500 needs about
    // 12.9 GB; above 30 GB of memory the allocation might succeed, so the case is skipped.
    const bool hugeFits = double(si.totalram) * si.mem_unit > 30e9;

    struct Row {
        const char* name;
        QByteArray bytes;
        QString message;
        size_t events;
    } rows[] = {
        {"empty", QByteArray(), JpegError(JERR_INPUT_EMPTY), 0},
        {"bad scan", badScan, JpegError(JERR_BAD_PROGRESSION), 2},
        {"huge", huge, BitmapTooLarge(65500, 65500).Message, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.bytes == huge && hugeFits) continue;
        TJPEGImage& jpeg = Load(dir_->Write(QString(row.name) + ".jpg", row.bytes));
        try {
            Draw(jpeg);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, row.message);
        }
        // The empty file fails before the starting event, so it raises none. The other two fail
        // after it and must still send an ending event, with 0 percent.
        ASSERT_EQ(events_.size(), row.events);
        if (row.events) {
            EXPECT_EQ(events_.back().percent, 0);
        }
        EXPECT_NO_THROW(Draw(jpeg));
        EXPECT_EQ(events_.size(), row.events);
    }
}

TEST_F(JpegProgress, DataCutShortDecodesWithoutError)
{
    const QByteArray baseline = ReadAll(dir_->Path("baseline.jpg"));
    // The first 60 percent still holds the header, so loading works and the size is known. The
    // missing rows count as a finished decode: full bitmap size and an ending at 100 percent.
    TJPEGImage& jpeg = Load(dir_->Write("cut.jpg", baseline.left(baseline.size() * 6 / 10)));
    EXPECT_NO_THROW(Draw(jpeg));
    EXPECT_EQ(jpeg.Bitmap().size(), QSize(227, 149));
    EXPECT_EQ(events_.back().percent, 100);
}

TEST_F(JpegProgress, HeaderErrorsRaiseAtLoad)
{
    const QByteArray baseline = ReadAll(dir_->Path("baseline.jpg"));
    // The second case is cut just before the frame header, so the file starts as a proper JPEG but
    // never describes an image.
    struct Row {
        const char* name;
        QByteArray bytes;
        int code;
    } rows[] = {
        {"text", "not a picture at all", JERR_NO_SOI},
        {"header only", baseline.left(FindMarker(baseline, 0xC0, 0)), JERR_NO_IMAGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TPicture picture;
        try {
            picture.LoadFromFile(dir_->Write(QString(row.name) + ".jpg", row.bytes));
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message, JpegError(row.code));
        }
        // A failed load must leave the picture without a graphic, not with a half-read one.
        EXPECT_EQ(picture.Graphic(), nullptr);
    }
    TPicture picture;
    // Placed after the cases built from made files, so that those run without the corpus.
    REQUIRE_CORPUS();
    EXPECT_THROW(picture.LoadFromFile(Corpus("jpeg/jpeg-decoder/corrupt/max_size.jpg")), EJPEG);
}

TEST_F(JpegProgress, EmptyFileLoadsAsZeroByZero)
{
    TJPEGImage& jpeg = Load(dir_->Write("zero.jpg", QByteArray()));
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_EQ(jpeg.Height(), 0);
    // A file of no bytes still yields a graphic that does not call itself empty. Its error waits
    // for the first draw, unlike the header errors, which are raised by the load.
    EXPECT_FALSE(jpeg.Empty());
}
