// Resizing the list panels and panning the picture through whole drags on the
// main window, with the pointer driven by the test through the drag machinery.
#include "app/zorvant_form.h"
#include "display/image_control.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/drag.h"
#include "platform/scroll_box.h"
#include "support/test_support.h"
#include "tests/support/fake_screen.h"
#include <QApplication>
#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

void EnsureApp()
{
    if (Application()) return;
    static int argc = 1;
    static char name[] = "drag-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new TApplication(argc, argv);
    app->Title = "ZorvantDesign";
}

// Records where a control was moved to, to tell the order of two scrolls.
class MoveLog : public QObject {
public:
    std::vector<QPoint> moves;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Move) moves.push_back(static_cast<QWidget*>(o)->pos());
        return false;
    }
};

class DragOnForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        // The offscreen screen is 800 x 600: the window fits on it at the origin.
        screen = std::make_shared<FakeScreen>();
        screen->width = 800;
        screen->height = 600;
        System::SetScreen(screen);
        form = std::make_unique<TZorvantForm>();
        form->SetBounds(0, 0, 800, 600);
        form->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        DragManager::Cancel();
        form.reset();
        System::SetScreen(nullptr);
    }

    QPoint global(QWidget* w, int x, int y) const { return w->mapToGlobal(QPoint(x, y)); }

    void begin(TControl* source, QPoint p)
    {
        pointer = p;
        DragManager::Begin(source, p);
        ASSERT_TRUE(DragManager::Dragging());
    }
    void moveBy(int dx, int dy)
    {
        pointer += QPoint(dx, dy);
        DragManager::Move(pointer);
    }
    // Steps small enough for the cursor to stay on a 10-pixel grip that follows it.
    void moveInSteps(int dy, int step = 3)
    {
        const int sign = dy < 0 ? -1 : 1;
        for (int done = 0; done != dy;) {
            const int d = sign * std::min(step, std::abs(dy - done));
            moveBy(0, d);
            done += d;
        }
    }
    void release() { DragManager::End(pointer); }

    void loadPicture(int w, int h)
    {
        QImage img(w, h, QImage::Format_Indexed8);
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        img.fill(1);
        const QString path = dir.Path("picture.bmp");
        ASSERT_TRUE(img.save(path, "BMP"));
        form->Image1->Picture.LoadFromFile(path);
        ASSERT_EQ(form->Image1->Width(), w);
    }
    // A picture much larger than the viewing area, scrolled to (x, y).
    void loadLargePicture(int x, int y)
    {
        loadPicture(2000, 1500);
        form->ScrollBox1->HorzScrollBar.SetPosition(x);
        form->ScrollBox1->VertScrollBar.SetPosition(y);
        ASSERT_EQ(form->ScrollBox1->HorzScrollBar.Position(), x);
        ASSERT_EQ(form->ScrollBox1->VertScrollBar.Position(), y);
    }
    int horz() const { return form->ScrollBox1->HorzScrollBar.Position(); }
    int vert() const { return form->ScrollBox1->VertScrollBar.Position(); }

    QPoint pointer;
    std::shared_ptr<FakeScreen> screen;
    std::unique_ptr<TZorvantForm> form;
    testing_support::TempDir dir;
};

TEST_F(DragOnForm, FileGripResizesThePanelButNotBelowItsStartHeight)
{
    ASSERT_EQ(FilePanelMinHeight, 42);
    ASSERT_EQ(form->Panel2->Height(), 42);
    TImage* grip = form->Image4;
    begin(grip, global(grip, 100, 5));
    moveInSteps(40);
    EXPECT_EQ(form->Panel2->Height(), 82);
    EXPECT_EQ(DragManager::Target(), grip);
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crVSplit);
    // Far up: the panel stops, the cursor goes on into the list, and no-drop shows.
    moveInSteps(-300);
    EXPECT_EQ(form->Panel2->Height(), FilePanelMinHeight);
    EXPECT_NE(DragManager::Target(), grip);
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crNoDrop);
    release();
    EXPECT_EQ(form->Panel2->Height(), FilePanelMinHeight);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DragOnForm, AScreenChangeKeepsTheScrolledPictureAndTheDraggedPanel)
{
    loadPicture(3000, 2000);
    TScrollBox* box = form->ScrollBox1;
    box->HorzScrollBar.SetPosition(400);
    box->VertScrollBar.SetPosition(300);
    const QPoint content(form->Image1->Left() + 400, form->Image1->Top() + 300);
    TImage* grip = form->Image4;
    begin(grip, global(grip, 100, 5));
    moveInSteps(200 - form->Panel2->Height());
    release();
    ASSERT_EQ(form->Panel2->Height(), 200);

    // A larger screen, then the same at 192 pixels per inch, where "0" measures 26 rather than 16.
    struct Change {
        int width, height, ppi, textHeight, panelHeight;
    } changes[] = {
        {1024, 768, 120, 16, 200},
        {1024, 768, 192, 26, MulDiv(200, 192, 120)},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.ppi);
        screen->width = c.width;
        screen->height = c.height;
        screen->ppi = c.ppi;
        screen->textHeight = c.textHeight;
        form->ScreenChanged();
        EXPECT_EQ(form->Panel2->Height(), c.panelHeight);
        // Its least height reaches the toolbar strip's bottom, as at a start.
        EXPECT_EQ(form->Panel2->Top() + FilePanelMinHeight + 2 * form->Density(), form->Panel4->Height());
        // The picture moved with the scroll position, which it kept.
        EXPECT_EQ(horz(), 400);
        EXPECT_EQ(vert(), 300);
        EXPECT_EQ(QPoint(form->Image1->Left() + horz(), form->Image1->Top() + vert()), content);
        // Its first and last columns and rows are each in view at some position.
        for (TControlScrollBar* bar : {&box->HorzScrollBar, &box->VertScrollBar}) {
            const bool across = bar == &box->HorzScrollBar;
            const auto edges = [&] {
                const TImage* p = form->Image1;
                return across ? std::pair(p->Left(), p->Left() + p->Width())
                              : std::pair(p->Top(), p->Top() + p->Height());
            };
            bar->SetPosition(0);
            EXPECT_GE(edges().first, 0) << across;
            bar->SetPosition(bar->MaxPosition());
            EXPECT_LE(edges().second, bar->VisibleLength()) << across;
        }
        box->HorzScrollBar.SetPosition(400);
        box->VertScrollBar.SetPosition(300);
        // The About panel stands where the start placed it in the content.
        const auto centred = [](int outer, int inner) { return int(std::nearbyint((outer - inner) * 0.5)); };
        EXPECT_EQ(form->Panel5->Left() + horz(), centred(c.width, form->Panel5->Width()));
        EXPECT_EQ(form->Panel5->Top() + vert(), centred(c.height, form->Panel5->Height()));
    }
}

TEST_F(DragOnForm, FolderGripStopsAtEightyEight)
{
    form->Panel1->SetVisible(true);
    const int start = form->Panel1->Height();
    ASSERT_GT(start, 100);
    TImage* grip = form->Image3;
    begin(grip, global(grip, 100, 5));
    moveInSteps(89 - start);
    EXPECT_EQ(form->Panel1->Height(), 89);
    moveBy(0, -1);
    EXPECT_EQ(form->Panel1->Height(), 88);
    moveBy(0, 1);
    EXPECT_EQ(form->Panel1->Height(), 89);
    moveBy(0, -3); // computed 86
    EXPECT_EQ(form->Panel1->Height(), 88);
    release();
    EXPECT_EQ(form->Panel1->Height(), 88);
}

TEST_F(DragOnForm, FolderGripReachGrowsWithTheWholeDensity)
{
    // The 88 pixels are a 96-ppi screen's: at 192, after a change of density, 176.
    screen->ppi = 192;
    screen->textHeight = 26;
    form->ScreenChanged();
    form->Panel1->SetVisible(true);
    const int start = form->Panel1->Height();
    ASSERT_GT(start, 200);
    TImage* grip = form->Image3;
    begin(grip, global(grip, 100, 5));
    moveInSteps(177 - start);
    EXPECT_EQ(form->Panel1->Height(), 177);
    moveInSteps(-100);
    EXPECT_EQ(form->Panel1->Height(), 176);
    release();
    EXPECT_EQ(form->Panel1->Height(), 176);
}

TEST_F(DragOnForm, PicturePansVerticallyFirstThenHorizontally)
{
    loadLargePicture(100, 100);
    TImage* picture = form->Image1;
    MoveLog log;
    picture->installEventFilter(&log);
    begin(picture, global(form->ScrollBox1, 300, 300));
    EXPECT_TRUE(log.moves.empty()) << "the press moves nothing";
    moveBy(30, 10);
    EXPECT_EQ(vert(), 90);
    EXPECT_EQ(horz(), 70);
    EXPECT_EQ(log.moves, (std::vector<QPoint>{{-100, -90}, {-70, -90}}));
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crHandPoint);
    release();
    EXPECT_EQ(vert(), 90);
    EXPECT_EQ(horz(), 70);
}

TEST_F(DragOnForm, PictureFollowsAtOnceAfterRunningPastTheEnd)
{
    loadLargePicture(100, 100);
    begin(form->Image1, global(form->ScrollBox1, 200, 200));
    moveBy(60, 0);
    moveBy(60, 0); // past the left end: 100 - 120 stops at 0
    EXPECT_EQ(horz(), 0);
    moveBy(-1, 0);
    EXPECT_EQ(horz(), 1);
    moveBy(-9, 0);
    EXPECT_EQ(horz(), 10);
    release();
}

TEST_F(DragOnForm, ReleaseAppliesTheMovementSinceTheLastMove)
{
    loadLargePicture(100, 100);
    begin(form->Image1, global(form->ScrollBox1, 200, 200));
    moveBy(-5, -5);
    EXPECT_EQ(horz(), 105);
    // The pointer moved on without a move event before the button came up.
    pointer += QPoint(-20, 7);
    release();
    EXPECT_EQ(horz(), 125);
    EXPECT_EQ(vert(), 98);
    EXPECT_FALSE(DragManager::Dragging());
}

TEST_F(DragOnForm, NothingPansWithoutScrollBars)
{
    loadPicture(300, 200);
    TImage* picture = form->Image1;
    ASSERT_FALSE(form->ScrollBox1->HorzScrollBar.IsScrollBarVisible());
    ASSERT_FALSE(form->ScrollBox1->VertScrollBar.IsScrollBarVisible());
    const QPoint place(picture->Left(), picture->Top());
    begin(picture, global(picture, 100, 100));
    moveBy(-40, -30);
    moveBy(50, 60);
    release();
    EXPECT_EQ(horz(), 0);
    EXPECT_EQ(vert(), 0);
    EXPECT_EQ(QPoint(picture->Left(), picture->Top()), place);
}

TEST_F(DragOnForm, PictureDraggedOntoTheFileGripResizesTheFilePanel)
{
    loadLargePicture(0, 100);
    TImage* grip = form->Image4;
    const QPoint onGrip = global(grip, 100, 5);
    // Start on the picture just below the grip, then move up onto the grip.
    begin(form->Image1, onGrip + QPoint(0, 30));
    ASSERT_EQ(DragManager::Target(), form->Image1);
    moveBy(0, -30);
    ASSERT_EQ(DragManager::Target(), grip);
    EXPECT_EQ(vert(), 130) << "the picture's leave applied the way up";
    moveInSteps(20);
    EXPECT_EQ(form->Panel2->Height(), FilePanelMinHeight + 20);
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crHandPoint);
    release();
    EXPECT_EQ(vert(), 130);
}

} // namespace
