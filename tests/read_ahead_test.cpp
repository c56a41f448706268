// Decoding the first picture of the start-up folder ahead: the picture the
// window loads takes the decode over only when it is the very same one, and
// shows exactly what a decode of its own would show.
#include "codecs/jpeg_bands.h"
#include "display/bitmap.h"
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "display/read_ahead.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/jpeg_support.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace testing_support;
using namespace jpeg_test;

namespace {

const QString kMask = "*.jpg;*.bmp;*.wmf;*.emf;*.ico";

// What a load and first draw showed and told.
struct Shown {
    QImage bitmap;
    std::vector<TProgressStage> stages; // running ones left out: their count follows the clock
    std::vector<int> running;           // their percentages
    std::vector<QRect> rects;           // and rectangles
    int lastPercent = -1;
    int changes = 0;
    QString failure;
};

Shown LoadAndDraw(const QString& path, const std::function<void(TJPEGImage&)>& configure = {},
                  PictureAhead* ahead = nullptr)
{
    Shown shown;
    TPicture picture;
    picture.SetAhead(ahead);
    try {
        picture.LoadFromFile(path);
    } catch (const Exception& e) {
        shown.failure = e.Message;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic())) shown.bitmap = bitmap->Image();
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
    if (!jpeg) return shown;
    jpeg->SetPixelFormat(JpegPixelFormat::Bits24); // as the window sets it before the first draw
    if (configure) configure(*jpeg);
    picture.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const QRect& r, const QString&) {
        if (stage != TProgressStage::psRunning) {
            shown.stages.push_back(stage);
        } else {
            shown.running.push_back(percent);
            shown.rects.push_back(r);
        }
        shown.lastPercent = percent;
    };
    picture.OnChange = [&](TObject*) { ++shown.changes; };
    QImage canvas(8, 8, QImage::Format_RGB32);
    QPainter painter(&canvas);
    try {
        jpeg->Draw(painter, QRect(0, 0, jpeg->Width(), jpeg->Height()));
    } catch (const Exception& e) {
        shown.failure = e.Message;
    }
    shown.bitmap = jpeg->Bitmap();
    return shown;
}

// The same load with no read-ahead.
Shown Reference(const QString& path, const std::function<void(TJPEGImage&)>& configure = {})
{
    return LoadAndDraw(path, configure);
}

void ExpectSame(const Shown& got, const Shown& want)
{
    EXPECT_EQ(FirstDifference(got.bitmap, want.bitmap), QString());
    EXPECT_EQ(got.stages, want.stages);
    EXPECT_EQ(got.lastPercent, want.lastPercent);
    EXPECT_EQ(got.changes, want.changes);
    EXPECT_EQ(got.failure, want.failure);
}

class ReadAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureApplication();
        made_ = new TempDir;
        ASSERT_TRUE(Cjpeg(made_->Write("a.ppm", MakePpm(227, 149)), {}, made_->Path("a.jpg")));
        ASSERT_TRUE(Cjpeg(made_->Write("b.ppm", MakePpm(64, 40)), {"-progressive"}, made_->Path("b.jpg")));
    }
    static void TearDownTestSuite()
    {
        delete made_;
        made_ = nullptr;
    }
    void TearDown() override { ahead_.Join(); }

    // A load and first draw that looks to the read-ahead first.
    Shown Load(const QString& path, const std::function<void(TJPEGImage&)>& configure = {})
    {
        return LoadAndDraw(path, configure, &ahead_);
    }

    static QByteArray Made(const char* name) { return ReadAll(made_->Path(name)); }

    static TempDir* made_;
    TempDir folder_;
    TReadAhead ahead_;
};
TempDir* ReadAhead::made_ = nullptr;

// Moves the file's modification time back by age seconds, as if written then;
// its change time stays now.
void Age(const QString& path, int age)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[0].tv_sec -= age;
    times[1].tv_sec -= age;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0), 0);
}

} // namespace

TEST_F(ReadAhead, TheFirstPictureIsTakenOverAndShowsWhatItsOwnDecodeWould)
{
    // Sorted without regard to case, "B.JPG" comes first; the text file is no picture.
    const QString first = folder_.Write("B.JPG", Made("a.jpg"));
    folder_.Write("c.jpg", Made("b.jpg"));
    folder_.Write("a.txt", "not listed");
    const Shown want = Reference(first);

    const int before = ahead_.Handovers();
    ahead_.Start(folder_.Path(), kMask, {});
    const Shown got = Load(first);
    EXPECT_EQ(ahead_.Handovers(), before + 1);
    EXPECT_FALSE(ahead_.Pending());
    ExpectSame(got, want);
    EXPECT_EQ(got.lastPercent, 100);
}

// Whatever the folder and the load, the picture is right; only the very same
// bytes and settings are taken over.
TEST_F(ReadAhead, AnythingButTheSamePictureIsDecodedAfresh)
{
    const auto half = [](TJPEGImage& j) { j.SetScale(JpegScale::Half); };
    struct Row {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> files;
        QString loaded;
        std::function<void(TJPEGImage&)> configure;
        bool takenOver;
        QString named = {}; // started on this file of the folder, as named at start
    } rows[] = {
        {"a bitmap comes first",
         {{"a.bmp", SolidPicture(4, 4, Qt::red, "BMP")}, {"b.jpg", Made("a.jpg")}},
         "b.jpg",
         {},
         false},
        {"the second picture is loaded", {{"a.jpg", Made("a.jpg")}, {"b.jpg", Made("b.jpg")}}, "b.jpg", {}, false},
        {"other settings", {{"a.jpg", Made("a.jpg")}}, "a.jpg", half, false},
        {"no picture in the folder", {{"a.txt", "text"}}, "", {}, false},
        {"the same picture", {{"a.jpg", Made("a.jpg")}}, "a.jpg", {}, true},
        {"a file named, not the first",
         {{"a.jpg", Made("a.jpg")}, {"b.jpg", Made("b.jpg")}},
         "b.jpg",
         {},
         true,
         "b.jpg"},
        {"a .jpeg named, which the list leaves out",
         {{"a.jpg", Made("a.jpg")}, {"c.jpeg", Made("b.jpg")}},
         "c.jpeg",
         {},
         true,
         "c.jpeg"},
        {"a bitmap named before a JPEG",
         {{"a.bmp", SolidPicture(4, 4, Qt::red, "BMP")}, {"b.jpg", Made("a.jpg")}},
         "b.jpg",
         {},
         false,
         "a.bmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        for (const auto& [name, bytes] : row.files) folder.Write(name, bytes);
        ahead_.Start(row.named.isEmpty() ? folder.Path() : folder.Path(row.named), kMask, {});
        if (row.loaded.isEmpty()) continue;
        const QString path = folder.Path(row.loaded);
        const int before = ahead_.Handovers();
        const Shown got = Load(path, row.configure);
        EXPECT_EQ(ahead_.Handovers(), before + (row.takenOver ? 1 : 0));
        EXPECT_FALSE(ahead_.Pending());
        ExpectSame(got, Reference(path, row.configure));
    }
}

TEST_F(ReadAhead, AFileChangedAfterTheStartShowsItsNewContent)
{
    const QString path = folder_.Write("a.jpg", Made("a.jpg"));
    ahead_.Start(folder_.Path(), kMask, {});
    QFile::remove(path);
    folder_.Write("a.jpg", Made("b.jpg"));
    const Shown got = Load(path);
    EXPECT_EQ(got.bitmap.size(), QSize(64, 40));
    ExpectSame(got, Reference(path));
}

// The file read ahead and still unchanged is held once: its load shares the
// bytes the decode ahead read.
TEST_F(ReadAhead, TheFileReadAheadIsHeldOnce)
{
    const QString path = folder_.Write("a.jpg", Made("a.jpg"));
    ahead_.Start(folder_.Path(), kMask, {});
    PictureAhead::HeldBytes held;
    for (const QDeadlineTimer deadline(10000); !held.data && !deadline.hasExpired(); QThread::msleep(1))
        held = ahead_.Bytes();
    ASSERT_TRUE(held.data);
    TPicture picture;
    picture.SetAhead(&ahead_);
    picture.LoadFromFile(path);
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->Data().data(), held.data.get());
    EXPECT_EQ(jpeg->Data().size(), size_t(Made("a.jpg").size()));
}

TEST_F(ReadAhead, AFailureOfTheDecodeAheadSurfacesAsItsOwnWould)
{
    const QByteArray badScan = BadProgression(Made("b.jpg"));
    ASSERT_FALSE(badScan.isEmpty());
    struct Row {
        const char* name;
        QByteArray bytes;
        int code;
    } rows[] = {
        {"a later scan is damaged", badScan, JERR_BAD_PROGRESSION},
        // Fails before any progress notification, so the caption keeps its text.
        {"an empty file", QByteArray(), JERR_INPUT_EMPTY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const QString path = folder.Write("a.jpg", row.bytes);
        const Shown want = Reference(path);
        ASSERT_EQ(want.failure, JpegError(row.code));

        const int before = ahead_.Handovers();
        ahead_.Start(folder.Path(), kMask, {});
        const Shown got = Load(path);
        EXPECT_EQ(ahead_.Handovers(), before + 1);
        ExpectSame(got, want);
    }
}

TEST_F(ReadAhead, OtherKindsOfPictureAndStoppingEndIt)
{
    folder_.Write("a.jpg", Made("a.jpg"));
    const QString bitmap = folder_.Write("b.bmp", SolidPicture(4, 4, Qt::red, "BMP"));

    // The window showed another kind of picture first.
    ahead_.Start(folder_.Path(), kMask, {});
    TPicture picture;
    picture.SetAhead(&ahead_);
    picture.LoadFromFile(bitmap);
    EXPECT_FALSE(ahead_.Pending());

    // Stopped at once, mid-decode or before: the later load decodes on its own.
    ahead_.Start(folder_.Path(), kMask, {});
    ahead_.Stop();
    EXPECT_FALSE(ahead_.Pending());
    const int before = ahead_.Handovers();
    const Shown got = Load(folder_.Path("a.jpg"));
    EXPECT_EQ(ahead_.Handovers(), before);
    EXPECT_EQ(got.bitmap.size(), QSize(227, 149));
}

// A neighbour read ahead: the step takes it over only when the file is the
// same one and the settings are those the window gives; every other step
// shows, and fails, exactly as a load of its own.
TEST_F(ReadAhead, ANeighbourReadAheadIsTakenOverOnlyWhenNothingChanged)
{
    const QByteArray bmp = SolidPicture(300, 200, Qt::red, "BMP");
    const QByteArray otherBmp = SolidPicture(300, 200, Qt::blue, "BMP");
    const auto half = [](TJPEGImage& j) { j.SetScale(JpegScale::Half); };
    struct Row {
        const char* name;
        const char* file;
        QByteArray bytes;
        int age; // seconds the file was written before the read-ahead
        // What happens between reading ahead and the step.
        std::function<void(const QString& path)> meanwhile;
        std::function<void(TJPEGImage&)> configure;
        bool takenOver;
    } rows[] = {
        {"the same JPEG", "a.jpg", Made("a.jpg"), 60, {}, {}, true},
        {"the same bitmap", "a.bmp", bmp, 60, {}, {}, true},
        {"a JPEG rewritten",
         "a.jpg",
         Made("a.jpg"),
         60,
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(Made("b.jpg"));
         },
         {},
         false},
        {"a bitmap rewritten in place, its old modification time put back",
         "a.bmp",
         bmp,
         60,
         [&](const QString& p) {
             struct stat st {};
             ::stat(p.toLocal8Bit().constData(), &st);
             QFile f(p);
             f.open(QIODevice::ReadWrite);
             f.write(otherBmp);
             f.close();
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, p.toLocal8Bit().constData(), times, 0);
         },
         {},
         false},
        {"a bitmap written a moment ago, which may yet change unseen", "a.bmp", bmp, 0, {}, {}, false},
        {"other settings", "a.jpg", Made("a.jpg"), 60, {}, half, false},
        {"a JPEG deleted", "a.jpg", Made("a.jpg"), 60, [](const QString& p) { QFile::remove(p); }, {}, false},
        {"a bitmap deleted", "a.bmp", bmp, 60, [](const QString& p) { QFile::remove(p); }, {}, false},
        {"a bitmap that fails to load", "a.bmp", bmp.left(40), 60, {}, {}, false},
        {"a JPEG whose header fails", "a.jpg", Made("a.jpg").left(10), 60, {}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const QString path = folder.Write(row.file, row.bytes);
        if (row.age) Age(path, row.age);
        ahead_.Join();
        ahead_.Queue(path, {});
        // The decode ahead has finished (or failed) before anything changes.
        while (!ahead_.Finished()) QThread::msleep(1);
        if (row.meanwhile) row.meanwhile(path);
        const int before = ahead_.Handovers();
        const Shown got = Load(path, row.configure);
        EXPECT_EQ(ahead_.Handovers(), before + (row.takenOver ? 1 : 0));
        EXPECT_FALSE(ahead_.Pending());
        ExpectSame(got, Reference(path, row.configure));
    }
}

namespace {

// Half a second passes at every reading: each report libjpeg makes is passed on.
class RushingClock : public IClock {
public:
    uint32_t TickCount() const override { return now_ += 500; }

private:
    mutable std::atomic<uint32_t> now_{1000};
};

} // namespace

// A step that needs a decode still under way takes it over at its next row
// and goes on with it, or drops it before anything was passed on: either way
// the picture raises one starting, running, ending sequence, the running
// events those of one decode, and shows what a decode of its own would.
TEST_F(ReadAhead, AStepRaisesOneSequenceWhateverTheDecodeAheadIsDoing)
{
    constexpr int kHeldRow = 60; // of 149 in a.jpg; in b.jpg, within the second pass
    enum class Ahead { Finished, Running, Starved };
    struct Row {
        const char* name;
        Ahead ahead;
        bool idleClass; // a neighbour read ahead; else the start-up picture
        std::function<void(TJPEGImage&)> configure;
        bool takenOver;
        // The running events: none (-1), those of a decode from the top (0),
        // or those of the decode from the row it was taken at, whose first
        // percentage is at least this.
        int resumedFrom;
    } rows[] = {
        // Taking a finished decode takes no time: nothing runs meanwhile.
        {"finished ahead", Ahead::Finished, true, {}, true, -1},
        {"under way", Ahead::Running, false, {}, true, kHeldRow * 100 / 149},
        // libjpeg's estimate starts over with every pass of a progressive display.
        {"under way, in a progressive display", Ahead::Running, false,
         [](TJPEGImage& j) { j.SetProgressiveDisplay(true); }, true, 40},
        // Its thread gets no processor: dropped, and decoded here from the top.
        {"starved", Ahead::Starved, true, {}, false, 0},
    };
    System::SetClock(std::make_shared<RushingClock>());
    // One band: the running events are exactly those of one decode.
    jpeg_bands::SetCores(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const bool progressive = bool(row.configure);
        const QString path = folder.Write("a.jpg", Made(progressive ? "b.jpg" : "a.jpg"));
        JpegSettings settings;
        settings.progressiveDisplay = progressive;
        const Shown want = Reference(path, row.configure);
        ASSERT_GT(want.running.size(), 20u);

        // A worker of its own: once lowered, a worker stays so.
        TReadAhead ahead;
        std::atomic<int> rowsAhead{0};
        std::atomic<bool> held{false}, release{false};
        ahead.SetRowHook([&](const std::atomic<bool>& asked) {
            if (++rowsAhead != kHeldRow || row.ahead == Ahead::Finished) return;
            held = true;
            held.notify_all();
            if (row.ahead == Ahead::Starved) release.wait(false); // asleep: no processor time
            else
                while (!asked) {}
        });
        if (row.idleClass) ahead.Queue(path, settings);
        else ahead.Start(path, kMask, settings);
        if (row.ahead == Ahead::Finished)
            while (!ahead.Finished()) QThread::msleep(1);
        else held.wait(false);

        const Shown got = LoadAndDraw(path, row.configure, &ahead);
        release = true;
        release.notify_all();
        ahead.Join();

        EXPECT_EQ(ahead.Handovers(), row.takenOver ? 1 : 0);
        ExpectSame(got, want);
        EXPECT_EQ(got.stages, (std::vector{TProgressStage::psStarting, TProgressStage::psEnding}));
        const std::string running = ::testing::PrintToString(got.running);
        if (row.resumedFrom < 0) {
            EXPECT_TRUE(got.running.empty()) << running;
            continue;
        }
        if (row.resumedFrom == 0) {
            EXPECT_EQ(got.running, want.running);
            continue;
        }
        // The first report after the takeover only starts the monitor's clock.
        ASSERT_GE(got.running.size(), 2u);
        EXPECT_GE(got.running.front(), row.resumedFrom) << running;
        EXPECT_TRUE(std::equal(got.running.begin() + 1, got.running.end(),
                               want.running.end() - qsizetype(got.running.size() - 1)))
            << running;
    }
    jpeg_bands::SetCores(0);
    System::SetClock(nullptr);
}

// A neighbour read ahead may get no processor for seconds, which the window
// cannot hurry: a step that needs its file while it still reads it, or its
// bitmap while it still decodes it, drops it and loads the file itself.
TEST_F(ReadAhead, AStepNeverWaitsForANeighbourStillLoading)
{
    struct Row {
        const char* name;
        const char* file;
        QByteArray bytes;
        // The hook's call to stall at: the file read asks once for a small
        // file, then a bitmap's load every 64 rows.
        int stallAt;
    } rows[] = {
        {"a JPEG whose file is read", "a.jpg", Made("a.jpg"), 1},
        {"a bitmap whose file is read", "a.bmp", SolidPicture(300, 200, Qt::red, "BMP"), 1},
        {"a bitmap whose rows are decoded", "a.bmp", SolidPicture(300, 200, Qt::red, "BMP"), 2},
        // Its whole entropy pass runs before the first row, where no handover is heard.
        {"a multi-scan JPEG in its first pass", "b.jpg", Made("b.jpg"), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const QString path = folder.Write(row.file, row.bytes);
        Age(path, 60);
        const Shown want = Reference(path);

        std::atomic<int> calls{0};
        std::atomic<bool> held{false}, release{false};
        ahead_.SetSliceHook([&](const std::atomic<bool>&) {
            if (++calls != row.stallAt) return;
            held = true;
            held.notify_all();
            // Starved, but for crumbs of processor time now and then.
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ahead_.Queue(path, {});
        held.wait(false);
        // Should the step wait after all, it ends when this lets the thread go.
        std::thread watchdog([&release] {
            for (int i = 0; i < 1000 && !release; ++i) QThread::msleep(10);
            release = true;
            release.notify_all();
        });
        const int before = ahead_.Handovers();
        const Shown got = Load(path);
        const bool stalledThroughout = !release;
        release = true;
        release.notify_all();
        watchdog.join();
        ahead_.Join();
        ahead_.SetSliceHook({});

        EXPECT_TRUE(stalledThroughout) << "the step waited for the read-ahead";
        EXPECT_EQ(ahead_.Handovers(), before);
        ExpectSame(got, want);
    }
}

// A decode ahead in bands, taken over while its bands run: each band stops at
// its next row and goes on here on threads of the window's, and the picture
// shows the bytes of one decode with one sequence of events, its rectangles
// following each other down from the top.
TEST_F(ReadAhead, ADecodeInBandsIsTakenOverWhileItsBandsRun)
{
    constexpr int kHeldRow = 40; // of the top band's 96 in a.jpg, cut in three
    System::SetClock(std::make_shared<RushingClock>());
    const QString path = folder_.Write("a.jpg", Made("a.jpg"));
    jpeg_bands::SetCores(1);
    const Shown want = Reference(path);
    jpeg_bands::SetCores(3);
    std::atomic<int> rowsAhead{0};
    std::atomic<bool> held{false};
    ahead_.SetRowHook([&](const std::atomic<bool>& asked) {
        if (++rowsAhead != kHeldRow) return;
        held = true;
        held.notify_all();
        while (!asked) {}
    });
    static std::atomic<bool> lowerBandsWrote;
    lowerBandsWrote = false;
    jpeg_bands::SetLowerBandHook([](int, int) { lowerBandsWrote = true; });
    ahead_.Start(path, kMask, {});
    held.wait(false);
    // The bands below may still be skipping to their first rows on a busy
    // machine: the step comes once one of them has written rows.
    for (int i = 0; i < 3000 && !lowerBandsWrote; ++i) QThread::msleep(10);
    const int before = ahead_.Handovers();
    const Shown got = Load(path);
    ahead_.Join();
    ahead_.SetRowHook({});
    jpeg_bands::SetLowerBandHook(nullptr);
    jpeg_bands::SetCores(0);
    System::SetClock(nullptr);

    EXPECT_EQ(ahead_.Handovers(), before + 1);
    ExpectSame(got, want);
    EXPECT_EQ(got.stages, (std::vector{TProgressStage::psStarting, TProgressStage::psEnding}));
    ASSERT_FALSE(got.running.empty());
    // Rows of the lower bands were done ahead too.
    EXPECT_GT(got.running.front(), kHeldRow * 100 / 149);
    int lastPercent = 0, lastBottom = 0;
    for (size_t i = 0; i < got.running.size(); ++i) {
        EXPECT_GT(got.running[i], lastPercent);
        EXPECT_EQ(got.rects[i].top(), lastBottom);
        lastPercent = got.running[i];
        lastBottom = got.rects[i].bottom() + 1;
    }
}

// A file named at start whose extension the registry does not know is read
// ahead as the kind its content shows, the same way its load takes it.
TEST_F(ReadAhead, ANamedFileOfAnUnknownExtensionGoesByItsContent)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        QSize size;
    } rows[] = {
        {"photo.jfif", Made("a.jpg"), {227, 149}},
        {"photo", Made("b.jpg"), {64, 40}},
        {"picture.dib", SolidPicture(30, 20, Qt::red, "BMP"), {30, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder_.Write(row.name, row.bytes);
        // A bitmap is known by its identity only once it has not changed for a while.
        Age(path, 60);
        ahead_.Start(path, kMask, {});
        while (!ahead_.Finished()) QThread::msleep(1);
        const int before = ahead_.Handovers();
        TPicture picture;
        picture.SetAhead(&ahead_);
        picture.LoadFromFile(path, TTypeFrom::ExtensionOrContent);
        if (auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic())) {
            jpeg->SetPixelFormat(JpegPixelFormat::Bits24);
            QImage canvas(8, 8, QImage::Format_RGB32);
            QPainter painter(&canvas);
            jpeg->Draw(painter, QRect(0, 0, jpeg->Width(), jpeg->Height()));
        }
        EXPECT_EQ(ahead_.Handovers(), before + 1);
        EXPECT_EQ(QSize(picture.Width(), picture.Height()), row.size);
    }
}

// One worker runs every job, one at a time: a wish replaces the one still
// waiting, which never begins, and stops the job under way at its next slice.
TEST_F(ReadAhead, TheLatestWishReplacesTheOneWaitingOnOneWorker)
{
    const QString a = folder_.Write("a.jpg", Made("a.jpg"));
    // Several MiB: read in several slices, should it ever begin.
    const QString b = folder_.Write("b.bmp", SolidPicture(1500, 1000, Qt::red, "BMP"));
    const QString c = folder_.Write("c.bmp", SolidPicture(4, 4, Qt::blue, "BMP"));
    Age(b, 60);
    Age(c, 60);

    std::mutex seenLock;
    std::set<std::thread::id> workers;
    std::atomic<int> slices{0};
    std::atomic<bool> held{false}, release{false};
    ahead_.SetSliceHook([&](const std::atomic<bool>&) {
        {
            std::lock_guard<std::mutex> guard(seenLock);
            workers.insert(std::this_thread::get_id());
        }
        if (++slices != 1) return;
        held = true;
        held.notify_all();
        release.wait(false);
    });
    ahead_.Queue(a, {});
    held.wait(false);
    ahead_.Queue(b, {});
    ahead_.Queue(c, {});
    release = true;
    release.notify_all();
    while (!ahead_.Finished()) QThread::msleep(1);
    ahead_.SetSliceHook({});

    // a's read stopped at the slice it was held at; c is a slice or two, b
    // would have been twenty.
    EXPECT_LE(slices, 3);
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    const Shown got = Load(c);
    EXPECT_EQ(ahead_.Handovers(), 1);
    ExpectSame(got, Reference(c));
}
