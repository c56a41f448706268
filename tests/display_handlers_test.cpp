/*
 * Drives the main window's file list, picture control and scroll box together and checks what a
 * user would see: where a picture lands, what a failed load leaves behind and when a decode
 * repaints. Most tests build a Viewer, which writes picture bytes to a temporary folder, lists it,
 * selects a row and calls the double-click handler under the application's guard, so that a
 * failure becomes a report text to compare. A JPEG is decoded when it is first painted, not when
 * it is loaded, so tests of decoding call Paint after the load. Scroll position and picture size
 * carry over from one load to the next within a Viewer, which some tests rely on.
 */
#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/bitmap.h"
#include "display/image_control.h"
#include "display/jpeg_image.h"
#include "display/read_ahead.h"
#include "platform/controls.h"
#include "platform/scroll_box.h"
#include "tests/support/app_support.h"
#include "tests/support/fake_screen.h"
#include "tests/support/test_support.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>

using testing_support::App;
using testing_support::Reports;
using testing_support::TempDir;

namespace {

QByteArray Bmp(int w, int h) { return testing_support::SolidPicture(w, h, Qt::darkCyan, "BMP"); }
QByteArray Jpeg(int w, int h) { return testing_support::SolidPicture(w, h, Qt::yellow, "JPG"); }

// The window with a viewing area of the given size, showing the files of dir.
struct Viewer {
    // Declared before the form, so it is destroyed after it: the folder outlives the window that
    // lists it.
    TempDir dir;
    std::unique_ptr<TZorvantForm> form;

    explicit Viewer(int boxWidth = 1024, int boxHeight = 700)
    {
        // Qt needs its application object before the first widget, so this call comes ahead of the
        // form.
        App();
        // Set before the form is built, so that the window meets the fake screen and not the
        // machine's own.
        System::SetScreen(std::make_shared<FakeScreen>());
        // The lists start in the process's folder: make it one that exists.
        QDir::setCurrent(dir.Path());
        form = std::make_unique<TZorvantForm>();
        // Panel4 takes its height out of the client area; adding it leaves the scroll box the full
        // boxHeight.
        form->SetClientSize(boxWidth, boxHeight + form->Panel4->Height());
    }
    TScrollBox& Box() { return *form->ScrollBox1; }
    TImage& Image() { return *form->Image1; }

    // Writes the files, lists the folder and shows name, as a click would.
    void Show(const QString& name)
    {
        TFileListBox* list = form->FileListBox1;
        list->SetFolder(dir.Path());
        list->Refill();
        // Stays -1 when the name is not listed. That selects nothing, and the handler then empties
        // the picture instead of failing.
        int row = -1;
        for (int i = 0; i < list->ItemCount(); ++i)
            if (list->Item(i) == name) row = i;
        list->SetSelectedIndex(row);
        App().Guard([&] { form->FileListBox1DblClick(form.get()); });
    }
    void ShowNew(const QString& name, const QByteArray& bytes)
    {
        dir.Write(name, bytes);
        Show(name);
    }
    // Paints the picture as the window would, reports included.
    void Paint()
    {
        // grab() renders the control at once, although the window is never shown, and so sets off
        // a pending JPEG decode. Running the event loop afterwards lets whatever was posted
        // meanwhile arrive before the checks.
        Image().grab();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(Placement, CentresWhatIsSmallerAndPinsWhatIsLarger)
{
    // Offsets are half the spare room, rounded down: (1024 - 801) / 2 = 111 and (700 - 100) / 2 =
    // 300. The 701-pixel picture is one too tall, so its top is pinned at 0, while its left is
    // still (1024 - 300) / 2 = 362, measured on the full width of the box.
    struct Row {
        int w, h, left, top;
    } rows[] = {
        {801, 100, 111, 300}, // odd pixel to the right
        {1024, 700, 0, 0},    // exactly the box
        {300, 701, 362, 0},   // taller than the box
    };
    for (const Row& r : rows) {
        // A new window for each row, because a box carries its scroll position over to the next
        // picture.
        Viewer v;
        v.ShowNew("a.bmp", Bmp(r.w, r.h));
        EXPECT_EQ(v.Image().Width(), r.w);
        EXPECT_EQ(v.Image().Left(), r.left) << r.w << "x" << r.h;
        EXPECT_EQ(v.Image().Top(), r.top) << r.w << "x" << r.h;
    }
}

TEST(Placement, CarriesTheScrollPositionOverFromPictureToPicture)
{
    Viewer v(1000, 700);
    auto& bar = v.Box().HorzScrollBar;
    v.ShowNew("a.bmp", Bmp(2000, 100));
    EXPECT_EQ(v.Image().Left(), 0);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Range(), 2000);
    bar.SetPosition(500);
    v.ShowNew("b.bmp", Bmp(1600, 100));
    // Left counts from the visible edge. At position 500 a left of 0 is 500 in the content, so the
    // range becomes 500 + 1600 = 2100.
    EXPECT_EQ(v.Image().Left(), 0);
    EXPECT_EQ(bar.Position(), 500);
    EXPECT_EQ(bar.Range(), 2100);
    // Each showing aims at (1000 - 800) / 2 = 100 from the visible edge. In the second row the
    // position is still 200, so the content ends at 200 + 100 + 800 = 1100 and the position can be
    // at most 1100 - 1000 = 100. Losing 100 of scroll slides the picture right, from 100 to 200.
    // Only the last row starts at position 0, where the 100 stands.
    struct Step {
        int left, position;
        bool bar;
    } steps[] = {
        {200, 200, true},
        {200, 100, true},
        {200, 0, false},
        {100, 0, false},
    };
    v.dir.Write("c.bmp", Bmp(800, 100));
    for (const Step& s : steps) {
        v.Show("c.bmp");
        EXPECT_EQ(v.Image().Left(), s.left);
        EXPECT_EQ(bar.Position(), s.position);
        EXPECT_EQ(bar.IsScrollBarVisible(), s.bar);
    }
}

TEST(Placement, PictureBetweenInsideAndOuterWidthReachesUnderTheBar)
{
    Viewer v(1000, 700);
    const int bar = v.Box().ScrollBarExtent();
    // The height forces a vertical bar, which narrows the inside to 1000 - bar. With a bar of 16
    // the picture is 992 wide and centred on the outer 1000, at 4. Its right edge at 996 lies
    // beyond the inside width of 984, so a horizontal bar appears too.
    v.ShowNew("a.bmp", Bmp(1000 - bar / 2, 2000));
    EXPECT_TRUE(v.Box().VertScrollBar.IsScrollBarVisible());
    EXPECT_EQ(v.Image().Left(), 0 + (bar / 2) / 2);
    EXPECT_TRUE(v.Box().HorzScrollBar.IsScrollBarVisible());
}

TEST(Loading, EachFileEndsAsItsTypeStates)
{
    // "empty" means the picture is dropped without a report, "kept" that the failed load leaves
    // the former one in place. Text without the bitmap signature counts as empty, whereas b.bmp
    // has the signature but ends too early, which is a read error. A file of no bytes still gives
    // a TBitmap, and the control keeps its 50 x 60.
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* report;  // nullptr: no report
        const char* outcome; // "jpeg", "bitmap", "empty", "kept"
    } rows[] = {
        {"PHOTO.JPG", Jpeg(40, 30), nullptr, "jpeg"},
        {"a.bmp", "this is only text, not a bitmap at all", nullptr, "empty"},
        {"b.bmp", "BM12345678", "Stream read error.", "kept"},
        {"c.bmp", "", nullptr, "bitmap"},
        {"e.ico", QByteArray("\0\0\5\0\1\0", 6), nullptr, "empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Viewer v;
        v.ShowNew("first.bmp", Bmp(50, 60));
        // Compared by address: "kept" asks for the very same object, not for an equal picture.
        TGraphic* before = v.Image().Picture.Graphic();
        Reports reports;
        v.ShowNew(r.name, r.bytes);
        EXPECT_EQ(reports.texts, r.report ? QStringList{r.report} : QStringList{});
        TGraphic* now = v.Image().Picture.Graphic();
        const QString outcome = r.outcome;
        if (outcome == "jpeg") {
            ASSERT_NE(dynamic_cast<TJPEGImage*>(now), nullptr);
            EXPECT_TRUE(v.form->Scale->Enabled());
            // Nothing has been painted yet: the control takes the JPEG's size at the load.
            EXPECT_EQ(v.Image().Width(), 40);
        } else if (outcome == "empty") {
            EXPECT_EQ(now, nullptr);
            EXPECT_FALSE(v.form->Scale->Enabled());
            EXPECT_FALSE(v.form->PixelFormat->Enabled());
            EXPECT_EQ(v.Image().Width(), 50); // keeps the last size
        } else if (outcome == "bitmap") {
            ASSERT_NE(dynamic_cast<TBitmap*>(now), nullptr);
            EXPECT_EQ(v.Image().Width(), 50);
            EXPECT_EQ(v.Image().Height(), 60);
        } else {
            EXPECT_EQ(now, before);
        }
    }
}

TEST(Loading, TheExtensionChoosesTheTypeWhateverItsCase)
{
    App();
    TempDir dir;
    struct Row {
        const char* name;
        QByteArray bytes;
        bool jpeg;
    } rows[] = {
        {"x.jpeg", Jpeg(8, 8), true},
        {"X.JpEg", Jpeg(8, 8), true},
        {"y.JPG", Jpeg(8, 8), true},
        {"z.bmp", Bmp(8, 8), false},
    };
    for (const Row& r : rows) {
        // A fresh picture for each row, so that a graphic left by the row before cannot satisfy
        // the check.
        TPicture picture;
        picture.LoadFromFile(dir.Write(r.name, r.bytes));
        EXPECT_EQ(dynamic_cast<TJPEGImage*>(picture.Graphic()) != nullptr, r.jpeg) << r.name;
        EXPECT_EQ(picture.Width(), 8);
    }
}

TEST(Loading, EmptyJpegKeepsTheControlsSizeAndFailsAtItsFirstDrawing)
{
    Viewer v;
    v.ShowNew("a.bmp", Bmp(70, 20));
    v.ShowNew("b.jpg", "");
    EXPECT_NE(dynamic_cast<TJPEGImage*>(v.Image().Picture.Graphic()), nullptr);
    EXPECT_EQ(v.Image().Width(), 70);
    EXPECT_EQ(v.Image().Height(), 20);

    // The failure comes before any progress: the caption stays as it was.
    const QString caption = v.form->Caption();
    Reports reports;
    v.Paint();
    // Loading raised nothing; libjpeg's own code for empty input surfaces only here, when the
    // painting asks for the pixels.
    EXPECT_EQ(reports.texts, QStringList{QStringLiteral("JPEG error #%1.").arg(JERR_INPUT_EMPTY)});
    EXPECT_EQ(v.form->Caption(), caption);
    // A second painting adds no report, so a broken picture does not complain at every repaint.
    v.Paint();
    EXPECT_EQ(reports.texts.size(), 1);
}

// The image control deals with the palette at every change of its picture, so a
// decode asks for a repaint of its own only when it gave the bitmap a palette.
TEST(ImageControl, OnlyADecodeThatMadeAPaletteAsksForARepaint)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        int pixelFormat;
        bool decodedAhead;
        bool redrawAtEnd;
    } rows[] = {
        {"colour to 24 bits", Jpeg(40, 30), 0, false, false},
        {"colour to 8 bits", Jpeg(40, 30), 1, false, true},
        {"gray", testing_support::SolidPicture(40, 30, Qt::gray, "JPG", QImage::Format_Grayscale8), 0, false, true},
        {"decoded ahead at start-up", Jpeg(40, 30), 0, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared before the Viewer so that it outlives the picture control, which is given a
        // pointer to it.
        TReadAhead ahead;
        Viewer v;
        // Chosen before Show, because a JPEG gets its options from the controls when it is loaded.
        v.form->PixelFormat->SetItemIndex(r.pixelFormat);
        v.dir.Write("a.jpg", r.bytes);
        v.Image().SetReadAhead(&ahead);
        // The file must already be in the folder, and Start must come before Show, for the
        // painting to be handed a finished decode.
        if (r.decodedAhead) ahead.Start(v.dir.Path(), TZorvantForm::PictureMask, {});
        v.Show("a.jpg");
        TGraphic* picture = v.Image().Picture.Graphic();
        ASSERT_NE(picture, nullptr);
        EXPECT_FALSE(picture->PaletteModified);

        // Collects the redraw flag of each ending; comparing with a one-element vector also proves
        // that the decode ended exactly once.
        std::vector<bool> endings;
        v.Image().OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool redrawNow, const QRect&,
                                   const QString&) {
            if (stage == TProgressStage::psEnding) endings.push_back(redrawNow);
        };
        int changes = 0;
        // The control listens through this handler itself, so the counting one has to pass each
        // change on or the control would miss it.
        const TNotifyEvent forward = v.Image().Picture.OnChange;
        v.Image().Picture.OnChange = [&](TObject* sender) {
            ++changes;
            forward(sender);
        };
        v.Paint();
        EXPECT_EQ(ahead.Handovers(), r.decodedAhead ? 1 : 0);
        EXPECT_EQ(endings, std::vector<bool>{r.redrawAtEnd});
        EXPECT_EQ(changes, r.redrawAtEnd ? 1 : 0);
        // The flag is down again even after a decode that made a palette: the change notification
        // has dealt with it.
        EXPECT_FALSE(picture->PaletteModified);
    }
}

TEST(Loading, DeletedFileIsReportedWithItsPathAndChangesNothing)
{
    Viewer v;
    v.ShowNew("a.bmp", Bmp(70, 20));
    v.dir.Write("gone.bmp", Bmp(10, 10));
    TFileListBox* list = v.form->FileListBox1;
    list->SetFolder(v.dir.Path());
    list->Refill();
    // Row 1 is gone.bmp, after a.bmp. Show cannot be used here, since its Refill would run after
    // the deletion and no longer list the file.
    list->SetSelectedIndex(1);
    QFile::remove(v.dir.Path("gone.bmp"));
    TGraphic* before = v.Image().Picture.Graphic();
    Reports reports;
    App().Guard([&] { v.form->FileListBox1DblClick(v.form.get()); });
    EXPECT_EQ(reports.texts, QStringList{"Cannot open file " + v.dir.Path("gone.bmp") + "."});
    EXPECT_EQ(v.Image().Picture.Graphic(), before);
    EXPECT_EQ(v.Image().Width(), 70);
}

TEST(Loading, NothingSelectedEmptiesSilently)
{
    Viewer v;
    v.ShowNew("a.bmp", Bmp(70, 20));
    v.form->FileListBox1->SetSelectedIndex(-1);
    App().Guard([&] { v.form->FileListBox1DblClick(v.form.get()); });
    EXPECT_EQ(v.Image().Picture.Graphic(), nullptr);
}

TEST(Loading, InvalidFileAfterALargePictureKeepsItsSizeAndBars)
{
    Viewer v(1000, 700);
    v.ShowNew("a.bmp", Bmp(3000, 2000));
    // Unlike a file that breaks off inside its header, this one can be read and is then found to
    // be no bitmap, so the picture is emptied. The 3000 x 2000 size stays and still exceeds the
    // 1000 x 700 box, hence both bars.
    v.ShowNew("b.bmp", "this text is long enough to hold a bitmap header");
    EXPECT_EQ(v.Image().Picture.Graphic(), nullptr);
    EXPECT_EQ(v.Image().Width(), 3000);
    EXPECT_TRUE(v.Box().HorzScrollBar.IsScrollBarVisible());
    EXPECT_TRUE(v.Box().VertScrollBar.IsScrollBarVisible());
}

TEST(JpegOptions, CopyTheHiddenControlsAndEnableThemForJpegsOnly)
{
    Viewer v;
    // Set before the load, which copies them into the new JPEG. Index 2 is a quarter, so 64 pixels
    // become 16; index 1 is gray.
    v.form->Scale->SetItemIndex(2);
    v.form->ColorSpace->SetItemIndex(1);
    v.ShowNew("a.jpg", Jpeg(64, 48));
    auto* jpeg = dynamic_cast<TJPEGImage*>(v.Image().Picture.Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Scale(), JpegScale::Quarter);
    EXPECT_TRUE(jpeg->Grayscale());
    EXPECT_EQ(v.Image().Width(), 16);                    // the size libjpeg gives at 1:4
    EXPECT_FALSE(v.form->ProgressiveDisplay->Enabled()); // baseline file
    v.form->IncrementalDisplay->SetChecked(true);
    // Applies the changed box to a picture already on show, without loading it again.
    v.form->SetJPEGOptions(v.form.get());
    EXPECT_TRUE(v.Image().IncrementalDisplay);
}

TEST(ProgressUpdate, WritesThePercentageWhileRunning)
{
    Viewer v;
    // The rows share one window and their order matters: the last checks that the caption returns
    // from "42%" to the form's own, and that the 100 passed with the ending is not written.
    struct Row {
        TProgressStage stage;
        uint8_t pct;
        const char* caption;
    } rows[] = {
        {TProgressStage::psStarting, 0, "Form1"},
        {TProgressStage::psRunning, 42, "42%"},
        {TProgressStage::psEnding, 100, "Form1"},
    };
    for (const Row& r : rows) {
        v.form->ProgressUpdate(nullptr, r.stage, r.pct, false, QRect(), QString());
        EXPECT_EQ(v.form->Caption(), r.caption);
    }
}
