#include "app/zorvant_form.h"
#include "browse/directory_list_box.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "display/jpeg_image.h"
#include "display/read_ahead.h"
#include "platform/controls.h"
#include "platform/system.h"
#include "platform/toolbar.h"
#include "tests/browse_fake_filesystem.h"
#include "tests/browse_support.h"
#include "tests/jpeg_support.h"
#include "tests/support/test_support.h"
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <memory>

using testing_support::TempDir;

namespace {

void Picture(const QString& path, int size)
{
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path, "BMP"));
}

// The whole window started in folder, with every load of a picture recorded by
// the name the file list had selected when it happened.
struct Window {
    KeepCurrentDirectory keep;
    Reports reports;
    TReadAhead ahead;
    std::unique_ptr<TZorvantForm> form;
    QStringList loads;
    explicit Window(const QString& folder)
    {
        BrowseApp();
        QDir::setCurrent(folder);
        form = std::make_unique<TZorvantForm>();
        form->Image1->SetReadAhead(&ahead);
        TNotifyEvent shown = form->Image1->Picture.OnChange;
        form->Image1->Picture.OnChange = [this, shown](TObject* sender) {
            loads << QFileInfo(form->FileListBox1->SelectedFilePath()).fileName();
            if (shown) shown(sender);
        };
        // As the application shows its main window: a failure is reported, not thrown.
        BrowseApp().Guard([&] { form->Show(); });
    }
    ~Window() { form->hide(); }
    TFileListBox& Files() { return *form->FileListBox1; }
    void Back() { form->RefreshBtnClick(form->ToolButton9); }
    void Forward() { form->ToolButton2Click(form->ToolButton10); }
    QStringList TakeLoads() { return std::exchange(loads, {}); }
};

struct Folder {
    TempDir dir;
    explicit Folder(std::initializer_list<const char*> names)
    {
        for (const char* n : names) Picture(dir.Path(n), 8);
    }
    QString Path() const { return Canonical(dir.Path()); }
};

} // namespace

TEST(Navigation, TheFirstFileIsShownWhenTheWindowOpens)
{
    Folder f{"b.jpg", "A.bmp"};
    Window w(f.Path());
    EXPECT_EQ(w.TakeLoads(), QStringList{"A.bmp"});
    EXPECT_EQ(w.Files().SelectedIndex(), 0);
    EXPECT_TRUE(w.reports.texts.isEmpty());
}

TEST(Navigation, AnEmptyFolderShowsNothingAndBackAndForwardDoNothing)
{
    Folder f{"notes.txt"};
    Window w(f.Path());
    w.Back();
    w.Forward();
    EXPECT_TRUE(w.TakeLoads().isEmpty());
    EXPECT_EQ(w.Files().SelectedIndex(), -1);
    EXPECT_EQ(w.form->Image1->Picture.Graphic(), nullptr);
}

TEST(Navigation, BackAndForwardStopAtTheEnds)
{
    Folder f{"a.bmp", "b.bmp", "c.bmp"};
    Window w(f.Path());
    w.TakeLoads();
    struct Step {
        const char* what;
        int from;
        QStringList loads;
        int to;
    } steps[] = {
        {"back", 1, {"a.bmp"}, 0},     {"back", 0, {}, 0},   {"forward", 2, {}, 2},
        {"forward", -1, {"a.bmp"}, 0}, {"back", -1, {}, -1}, {"forward", 0, {"b.bmp"}, 1},
    };
    for (const Step& s : steps) {
        w.Files().SetSelectedIndex(s.from);
        if (QString(s.what) == "back") w.Back();
        else w.Forward();
        EXPECT_EQ(w.TakeLoads(), s.loads) << s.what << " from " << s.from;
        EXPECT_EQ(w.Files().SelectedIndex(), s.to) << s.what << " from " << s.from;
    }
}

TEST(Navigation, KeysInTheFocusedFileListShowEachNewFileOnce)
{
    Folder f{"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    Window w(f.Path());
    w.TakeLoads();
    // The folder panel is hidden, so the file list is the first control to take the focus.
    w.form->FocusFirstControl();
    EXPECT_EQ(w.form->focusWidget(), w.Files().View());

    QTest::keyClick(w.Files().View(), Qt::Key_Down);
    EXPECT_EQ(w.TakeLoads(), QStringList{"b.bmp"});
    w.Forward();
    EXPECT_EQ(w.TakeLoads(), QStringList{"c.bmp"});
    QTest::keyClick(w.Files().View(), Qt::Key_End);
    EXPECT_EQ(w.TakeLoads(), QStringList{"d.bmp"});
    QTest::keyClick(w.Files().View(), Qt::Key_Down); // nowhere to go
    EXPECT_TRUE(w.TakeLoads().isEmpty());
    QTest::keyClicks(w.Files().View(), "a");
    EXPECT_EQ(w.TakeLoads(), QStringList{"a.bmp"});
}

TEST(Navigation, AFolderChangeShowsItsFirstFileOrKeepsThePicture)
{
    Folder f{"a.bmp", "b.bmp"};
    QDir(f.Path()).mkdir("empty");
    QDir(f.Path()).mkdir("more");
    Picture(f.Path() + "/more/z.bmp", 8);
    Picture(f.Path() + "/more/y.bmp", 8);
    Window w(f.Path());
    w.Files().SetSelectedIndex(1);
    w.TakeLoads();
    TDirectoryListBox& dirs = *w.form->DirectoryListBox1;
    auto open = [&](const QString& name) {
        for (int i = 0; i < dirs.ItemCount(); ++i)
            if (dirs.Item(i) == name) return dirs.OpenRow(i);
        ADD_FAILURE() << name.toStdString();
    };

    // Opening the current folder again does not go back to the first file.
    dirs.OpenRow(dirs.SelectedIndex());
    EXPECT_TRUE(w.TakeLoads().isEmpty());
    EXPECT_EQ(w.Files().SelectedIndex(), 1);

    TGraphic* shown = w.form->Image1->Picture.Graphic();
    open("empty");
    EXPECT_TRUE(w.TakeLoads().isEmpty());
    EXPECT_EQ(w.Files().ItemCount(), 0);
    EXPECT_EQ(w.form->Image1->Picture.Graphic(), shown);

    open(f.Path().section('/', -1));
    EXPECT_EQ(w.TakeLoads(), QStringList{"a.bmp"});
    open("more");
    EXPECT_EQ(w.TakeLoads(), QStringList{"y.bmp"});
    EXPECT_TRUE(w.reports.texts.isEmpty());
}

TEST(Navigation, LookInShowsAndHidesTheFolderPanelWhichKeepsItsFolder)
{
    Folder f{"a.bmp"};
    QDir(f.Path()).mkdir("sub");
    Window w(f.Path());
    TToolButton* lookIn = w.form->ToolButton11;
    TDirectoryListBox& dirs = *w.form->DirectoryListBox1;
    auto click = [&] {
        const QPoint at(lookIn->Width() / 2, lookIn->Height() / 2);
        QTest::mouseClick(lookIn, Qt::LeftButton, {}, at);
    };
    EXPECT_FALSE(w.form->Panel1->Visible());
    EXPECT_FALSE(dirs.Built()); // nothing read for a panel nobody has seen
    click();
    EXPECT_TRUE(w.form->Panel1->Visible());
    EXPECT_TRUE(dirs.Built());
    for (int i = 0; i < dirs.ItemCount(); ++i)
        if (dirs.Item(i) == "sub") dirs.OpenRow(i);
    click();
    EXPECT_FALSE(w.form->Panel1->Visible());
    click();
    EXPECT_TRUE(w.form->Panel1->Visible());
    EXPECT_EQ(dirs.Folder(), f.Path() + "/sub");
    EXPECT_EQ(dirs.Item(dirs.SelectedIndex()), "sub");
    EXPECT_EQ(w.Files().Folder(), f.Path() + "/sub");
}

TEST(Navigation, AStartFolderThatCannotBeEnteredIsReportedOnce)
{
    Folder f{"a.bmp", "b.bmp"};
    FakeFileSystemScope fake;
    fake.fs->enterErrors[f.Path()] = EACCES;
    Window w(f.Path());
    w.Forward();
    w.Back();
    QTest::keyClick(w.Files().View(), Qt::Key_Down);
    EXPECT_EQ(w.reports.texts, QStringList{"File access denied."});
    EXPECT_TRUE(w.TakeLoads().isEmpty());
    EXPECT_EQ(w.Files().ItemCount(), 0);
}

TEST(Navigation, AFolderRenamedWhileShownIsSteppedOnAndOneRemovedIsReportedOnce)
{
    Folder f{"top.bmp"};
    QDir(f.Path()).mkdir("mut");
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Picture(f.Path() + "/mut/" + name, 8);
    Window w(f.Path() + "/mut");
    w.TakeLoads();
    // The folder panel has been looked at, so it has rows to keep up to date.
    TToolButton* lookIn = w.form->ToolButton11;
    QTest::mouseClick(lookIn, Qt::LeftButton, {}, QPoint(lookIn->Width() / 2, lookIn->Height() / 2));
    ASSERT_TRUE(w.form->DirectoryListBox1->Built());
    ASSERT_TRUE(QDir(f.Path()).rename("mut", "mut_renamed"));

    w.Forward();
    QTest::keyClick(w.Files().View(), Qt::Key_Down);
    w.Back();
    EXPECT_EQ(w.TakeLoads(), (QStringList{"b.bmp", "c.bmp", "b.bmp"}));
    EXPECT_TRUE(w.reports.texts.isEmpty()) << w.reports.texts.join(" / ").toStdString();
    EXPECT_EQ(w.Files().SelectedFilePath(), f.Path() + "/mut_renamed/b.bmp");
    TDirectoryListBox& dirs = *w.form->DirectoryListBox1;
    EXPECT_EQ(dirs.Item(dirs.SelectedIndex()), "mut_renamed");

    ASSERT_TRUE(QDir(f.Path() + "/mut_renamed").removeRecursively());
    // As a click on the button reaches them: a failure is reported, not thrown.
    BrowseApp().Guard([&] { w.Forward(); });
    BrowseApp().Guard([&] { w.Forward(); });
    QTest::keyClick(w.Files().View(), Qt::Key_Down);
    EXPECT_EQ(w.reports.texts, QStringList{"File not found."});
    EXPECT_EQ(w.TakeLoads(), QStringList{"top.bmp"});
    EXPECT_EQ(w.Files().Folder(), f.Path());
    EXPECT_EQ(dirs.Folder(), f.Path());
}

namespace {

// Lets the window paint what it shows and the read-ahead that follows run to its end.
void Settle(Window& w)
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QElapsedTimer waited;
    waited.start();
    while (!w.ahead.Finished() && waited.elapsed() < 10000) QThread::msleep(1);
}

// The red of the picture shown at its centre.
int ShownRed(TZorvantForm& form)
{
    auto* jpeg = dynamic_cast<TJPEGImage*>(form.Image1->Picture.Graphic());
    if (!jpeg || jpeg->Bitmap().isNull()) return -1;
    return qRed(jpeg->Bitmap().pixel(jpeg->Bitmap().width() / 2, jpeg->Bitmap().height() / 2));
}

// Pictures told apart by their red: a.jpg 0, b.jpg 50, c.jpg 100 ...
struct JpegFolder {
    TempDir dir;
    explicit JpegFolder(int count)
    {
        for (int i = 0; i < count; ++i)
            dir.Write(QString("%1.jpg").arg(QChar('a' + i)),
                      testing_support::SolidPicture(64, 48, QColor(50 * i, 90, 90), "JPG"));
    }
    QString Path() const { return Canonical(dir.Path()); }
};

} // namespace

// Once a picture is on screen, the one the next step in the same direction
// shows is decoded ahead, and that step takes it over.
TEST(ReadAhead, EachStepReadsAheadInItsDirection)
{
    JpegFolder f(4);
    Window w(f.Path());
    struct Step {
        const char* what;
        int red;
        bool takenOver;
    } steps[] = {
        {"forward", 50, true},  {"forward", 100, true}, {"back", 50, false}, // c.jpg had read d.jpg ahead
        {"back", 0, true},      {"forward", 50, false},                      // nothing before a.jpg
        {"forward", 100, true},
    };
    Settle(w);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = w.ahead.Handovers();
        s.what == std::string("back") ? w.Back() : w.Forward();
        Settle(w);
        EXPECT_NEAR(ShownRed(*w.form), s.red, 3);
        EXPECT_EQ(w.ahead.Handovers(), before + (s.takenOver ? 1 : 0));
    }
    EXPECT_TRUE(w.reports.texts.isEmpty());
    w.ahead.Join();
}

// A neighbour that cannot be decoded says so when the user steps there, once,
// and not before.
TEST(ReadAhead, AFailureAheadIsReportedOnlyWhenSteppedOn)
{
    using namespace jpeg_test;
    JpegFolder f(1);
    const QString made = f.dir.Path("b.made");
    ASSERT_TRUE(Cjpeg(f.dir.Write("b.ppm", MakePpm(64, 40)), {"-progressive"}, made));
    const QByteArray badScan = BadProgression(ReadAll(made));
    ASSERT_FALSE(badScan.isEmpty());
    f.dir.Write("b.jpg", badScan);

    Window w(f.Path());
    Settle(w);
    EXPECT_TRUE(w.reports.texts.isEmpty());
    const int before = w.ahead.Handovers();
    w.Forward();
    Settle(w);
    EXPECT_EQ(w.ahead.Handovers(), before + 1);
    EXPECT_EQ(w.reports.texts, QStringList{JpegError(JERR_BAD_PROGRESSION) + "."});
    w.form->Image1->repaint();
    EXPECT_EQ(w.reports.texts.size(), 1);
    w.ahead.Join();
}

TEST(ReadAhead, AFolderChangeDropsWhatWasReadAhead)
{
    JpegFolder f(2);
    QDir(f.Path()).mkdir("empty");
    Window w(f.Path());
    Settle(w);
    ASSERT_TRUE(w.ahead.Pending());
    TDirectoryListBox& dirs = *w.form->DirectoryListBox1;
    for (int i = 0; i < dirs.ItemCount(); ++i)
        if (dirs.Item(i) == "empty") dirs.OpenRow(i);
    ASSERT_EQ(w.Files().ItemCount(), 0);
    EXPECT_FALSE(w.ahead.Pending());
    Settle(w);
    EXPECT_FALSE(w.ahead.Pending());
    w.ahead.Join();
}

namespace {

// Moved on by the test while a decode read ahead reads it.
class ManualClock : public IClock {
public:
    uint32_t TickCount() const override { return now; }
    std::atomic<uint32_t> now{5000};
};

} // namespace

// A held key moves the list one row per repeat and leaves every decode while
// the selection moves; the picture it stops on decodes, the key still down.
TEST(HeldKeys, TheListMovesAtKeySpeedAndOnlyThePictureSelectedLastDecodes)
{
    auto clock = std::make_shared<ManualClock>();
    System::SetClock(clock);
    JpegFolder f(5);
    Window w(f.Path());
    w.form->FocusFirstControl();
    QWidget* view = w.Files().View();
    int decodes = 0;
    TProgressEvent relay = w.form->Image1->OnProgress;
    w.form->Image1->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                     const QRect& r, const QString& msg) {
        if (stage == TProgressStage::psStarting) ++decodes;
        if (relay) relay(sender, stage, percent, redraw, r, msg);
    };
    Settle(w);

    enum Key { FirstPress, Repeat, MisreadRepeat, LetGo, Quiet };
    struct Step {
        const char* what;
        Key key;
        Qt::Key code;
        int row;
        int red; // -1: nothing drawn yet
        int decodes;
    } steps[] = {
        {"a first press draws at once", FirstPress, Qt::Key_Down, 1, 50, 1},
        {"a repeat draws a picture already read ahead", Repeat, Qt::Key_Down, 2, 100, 1},
        {"a repeat leaves an undecoded picture", Repeat, Qt::Key_Down, 3, -1, 0},
        {"... and the last, though its release looked final", MisreadRepeat, Qt::Key_Down, 4, -1, 0},
        {"a repeat past the end of the list draws, the key still down", Repeat, Qt::Key_Down, 4, 200, 1},
        {"... and decodes nothing more", Repeat, Qt::Key_Down, 4, 200, 0},
        {"letting go decodes nothing more", LetGo, Qt::Key_Down, 4, 200, 0},
        {"a repeat that stops without a release", Repeat, Qt::Key_Up, 3, -1, 0},
        {"... decodes once no step came in time", Quiet, Qt::Key_Up, 3, 150, 1},
        // Once the picture was drawn, with the key quiet, its neighbour was read ahead.
        {"a repeat shows the picture read ahead meanwhile", Repeat, Qt::Key_Up, 2, 100, 1},
        {"a new first press draws at once", FirstPress, Qt::Key_Up, 1, 50, 1},
        {"a release with no repeat", LetGo, Qt::Key_Up, 1, 50, 0},
        {"a tap of the same key a moment later draws at once", FirstPress, Qt::Key_Up, 0, 0, 1},
        {"a repeat of the other key", Repeat, Qt::Key_Down, 1, -1, 0},
        {"... let go decodes the one selected", LetGo, Qt::Key_Down, 1, 50, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        decodes = 0;
        const auto send = [&](QEvent::Type type, bool autoRepeat) {
            QKeyEvent key(type, s.code, Qt::NoModifier, QString(), autoRepeat);
            key.setTimestamp(clock->now);
            QApplication::sendEvent(view, &key);
        };
        clock->now += 33;
        switch (s.key) {
        case FirstPress:
            send(QEvent::KeyPress, false);
            break;
        case Repeat:
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
            break;
        case MisreadRepeat:
            send(QEvent::KeyRelease, false);
            send(QEvent::KeyPress, false);
            break;
        case LetGo:
            send(QEvent::KeyRelease, false);
            QTest::qWait(int(TApplication::ReleaseGrace) + 20);
            break;
        case Quiet:
            // The rate measured between the repeats' event times, with its margin.
            EXPECT_EQ(BrowseApp().KeyRepeatQuiet(), 33 + TApplication::KeyRepeatMargin);
            clock->now += BrowseApp().KeyRepeatQuiet();
            QTest::qWait(int(BrowseApp().KeyRepeatQuiet()) + 50);
            break;
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.Files().SelectedIndex(), s.row);
        EXPECT_NEAR(ShownRed(*w.form), s.red, 3);
        EXPECT_EQ(decodes, s.decodes);
        // No neighbour is read ahead while the key repeats, so the next step
        // can be known in advance.
        if (s.key == FirstPress || s.key == LetGo || s.key == Quiet) Settle(w);
    }
    EXPECT_TRUE(w.reports.texts.isEmpty());
    // A decode still read ahead reads the clock until it ends.
    w.ahead.Join();
    System::SetClock(nullptr);
}

// While a key repeats, the selection's own picture is decoded ahead, each
// step replacing the last; the release takes that decode over instead of
// decoding from the top, and shows what a decode of its own would.
TEST(HeldKeys, TheReleaseTakesOverTheSelectionDecodedMeanwhile)
{
    auto clock = std::make_shared<ManualClock>();
    System::SetClock(clock);
    JpegFolder f(5);
    Window w(f.Path());
    w.form->FocusFirstControl();
    const auto send = [&](QEvent::Type type, bool autoRepeat) {
        clock->now += 33;
        QKeyEvent key(type, Qt::Key_Down, Qt::NoModifier, QString(), autoRepeat);
        key.setTimestamp(clock->now);
        QApplication::sendEvent(w.Files().View(), &key);
        QCoreApplication::processEvents();
    };
    Settle(w);
    send(QEvent::KeyPress, false);
    Settle(w);
    for (int i = 0; i < 2; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    ASSERT_EQ(w.Files().SelectedIndex(), 3);
    EXPECT_EQ(ShownRed(*w.form), -1);
    ASSERT_TRUE(w.ahead.Pending());
    while (!w.ahead.Finished()) QThread::msleep(1);

    const int before = w.ahead.Handovers();
    send(QEvent::KeyRelease, false);
    QTest::qWait(int(TApplication::ReleaseGrace) + 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Files().SelectedIndex(), 3);
    EXPECT_NEAR(ShownRed(*w.form), 150, 3);
    EXPECT_EQ(w.ahead.Handovers(), before + 1);
    EXPECT_TRUE(w.reports.texts.isEmpty());
    // A decode still read ahead reads the clock until it ends.
    w.ahead.Join();
    System::SetClock(nullptr);
}
