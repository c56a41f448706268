// The automatic drag: start on the press, targets under the cursor, the order of
// drag-over events, Accept and the drag cursor; with small hand-made windows.
#include "display/image_control.h"
#include "platform/controls.h"
#include "platform/drag.h"
#include "support/test_support.h"
#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <memory>

namespace {

// One drag-over call as its handler received it, with x and y relative to the receiving control.
// Whole drags are compared as vectors of these.
struct Event {
    QString sender;
    TDragState state;
    int x, y;
    bool operator==(const Event&) const = default;
};

// Lets googletest print a mismatch readably; it has to stand in the namespace of Event to be
// found.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << e.sender.toStdString() << "/" << int(e.state) << "@" << e.x << "," << e.y;
}

constexpr auto Enter = TDragState::dsDragEnter;
constexpr auto Leave = TDragState::dsDragLeave;
constexpr auto Over = TDragState::dsDragMove;

// A window with a draggable picture, a panel beside it, a picture without a
// drag-over handler and a disabled picture lying over an enabled one.
class DragFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_support::EnsureApplication();
        root = std::make_unique<TPanel>();
        root->Name = "root";
        root->SetBounds(0, 0, 400, 300);
        // The source gets a recording handler like the others, so it is also a target for its own
        // drag.
        source = add<TImage>("source", 10, 10, 100, 50);
        source->DragMode = TDragMode::dmAutomatic;
        source->DragCursor = TCursor::crHandPoint;
        panel = new TPanel;
        panel->Name = "panel";
        panel->SetBounds(200, 10, 150, 100);
        root->InsertControl(panel);
        record(panel);
        mute = add<TImage>("mute", 10, 100, 50, 50);
        // Takes off the recorder that add() installed: this control can be a target but accepts
        // nothing and logs nothing.
        mute->OnDragOver = nullptr;
        below = add<TImage>("below", 10, 200, 80, 50);
        // Shares its corner with below but is half as wide: x from 10 to 50 is covered by both, x
        // from 50 to 90 by below alone.
        disabled = add<TImage>("disabled", 10, 200, 40, 50);
        disabled->SetEnabled(false);
        root->RestackChildren();
        root->show();
        // Lets the window settle on the screen before a test maps points through at().
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // The drag state is static and outlives a test. One that stopped in mid-drag must be
        // cancelled while its source still exists, so before root goes.
        DragManager::Cancel();
        root.reset();
    }

    template <typename T> T* add(const char* name, int l, int t, int w, int h)
    {
        auto* c = new T;
        c->Name = name;
        c->SetBounds(l, t, w, h);
        root->InsertControl(c);
        record(c);
        return c;
    }

    // Makes the control log its drag-over calls and answer them according to refuse. Both refuse
    // and source are read at the time of the call, not when the handler is made: a test can change
    // its answer in mid-drag, and the first call from add() comes before source is assigned.
    void record(TControl* c)
    {
        c->OnDragOver = [this](TObject* sender, TObject* src, int x, int y, TDragState state, bool& accept) {
            EXPECT_TRUE(accept) << "Accept comes in true";
            EXPECT_EQ(src, source);
            events.push_back({static_cast<TControl*>(sender)->Name, state, x, y});
            accept = !refuse;
        };
    }

    // The drag manager works in screen coordinates, the tests in those of root.
    QPoint at(int x, int y) const { return root->mapToGlobal(QPoint(x, y)); }

    std::unique_ptr<TPanel> root;
    TImage* source = nullptr;
    TPanel* panel = nullptr;
    TImage* mute = nullptr;
    TImage* below = nullptr;
    TImage* disabled = nullptr;
    std::vector<Event> events;
    bool refuse = false;
};

TEST_F(DragFixture, EventsGoEnterMoveLeaveToTheControlUnderTheCursor)
{
    DragManager::Begin(source, at(20, 20));
    DragManager::Move(at(30, 25));
    DragManager::Move(at(210, 40));
    DragManager::Move(at(220, 45));
    DragManager::End(at(220, 45));
    // Every pair is relative to the control that hears it: root's (210, 40) is (200, 30) for the
    // source at (10, 10) and (10, 30) for the panel at (200, 10). A leave therefore can lie
    // outside its control. Entering brings an enter and a move at the same point, and the old
    // target's leave comes before both. The release repeats the last point, so it adds only a
    // leave.
    const std::vector<Event> expected = {
        {"source", Enter, 10, 10},  {"source", Over, 10, 10}, // the press is the first movement
        {"source", Over, 20, 15},                             //
        {"source", Leave, 200, 30}, {"panel", Enter, 10, 30}, {"panel", Over, 10, 30}, {"panel", Over, 20, 35}, //
        {"panel", Leave, 20, 35}, // the release
    };
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(DragManager::Dragging());
}

TEST_F(DragFixture, TargetIsTheTopmostVisibleEnabledControl)
{
    struct Case {
        QPoint point;
        const char* target;
    } cases[] = {
        {{20, 20}, "source"}, {{210, 20}, "panel"},
        {{20, 110}, "mute"},  {{20, 210}, "below"}, // under the disabled picture
        {{70, 210}, "below"}, {{150, 250}, "root"},
    };
    for (const Case& c : cases) {
        TControl* t = DragManager::FindTarget(at(c.point.x(), c.point.y()));
        ASSERT_NE(t, nullptr) << c.target;
        EXPECT_EQ(t->Name, c.target);
    }
    // With both overlapping pictures disabled, the search falls through to the window itself,
    // which is a target like any other. Only a point outside it gives null.
    below->SetEnabled(false);
    EXPECT_EQ(DragManager::FindTarget(at(20, 210)), root.get());
    source->SetVisible(false);
    EXPECT_EQ(DragManager::FindTarget(at(20, 20)), root.get());
    EXPECT_EQ(DragManager::FindTarget(at(-50, -50)), nullptr);
}

TEST_F(DragFixture, CursorShowsDragCursorOnlyWhileTheTargetAccepts)
{
    // Qt stacks override cursors. One is put there first to show that the drag removes just its
    // own and brings this one back.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DragManager::Begin(source, at(20, 20));
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crHandPoint);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    DragManager::Move(at(20, 110)); // no drag-over handler: no drop
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crNoDrop);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
    DragManager::Move(at(210, 20));
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crHandPoint);
    refuse = true;
    // One pixel is enough: changing refuse alone does nothing until a movement asks the target
    // again.
    DragManager::Move(at(211, 20));
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crNoDrop);
    refuse = false;
    DragManager::Move(at(-50, -50)); // over nothing of ours
    EXPECT_EQ(DragManager::CurrentCursor(), TCursor::crNoDrop);
    EXPECT_EQ(DragManager::Target(), nullptr);
    DragManager::End(at(-50, -50));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Takes off the test's own cursor; the null that follows proves the drag left none behind.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Leaving for nowhere sends the leave, and the release sends nothing more.
    ASSERT_FALSE(events.empty());
    // The point (-50, -50) relative to the panel at (200, 10).
    EXPECT_EQ(events.back(), (Event{"panel", Leave, -250, -60}));
}

QMouseEvent MouseEvent(QEvent::Type type, QWidget* w, QPoint local, Qt::MouseButton button)
{
    // Qt's buttons() gives the state after the event: a release has already let the button go,
    // while a press or a move still holds it.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    return QMouseEvent(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, held, Qt::NoModifier);
}

// Delivers at once, so the next line can check the result. The event goes to w wherever the point
// lies, as it would while w holds the mouse, and so a drag keeps sending to its source.
void Send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e = MouseEvent(type, w, local, button);
    QApplication::sendEvent(w, &e);
}

TEST_F(DragFixture, PressOnAnAutomaticControlDragsInsteadOfClicking)
{
    int clicks = 0, doubleClicks = 0;
    source->OnClick = [&](TObject*) { ++clicks; };
    source->OnDblClick = [&](TObject*) { ++doubleClicks; };

    Send(source, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
    EXPECT_FALSE(DragManager::Dragging());

    Send(source, QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(DragManager::Dragging());
    // The grab keeps movements coming to the source after the pointer has left it.
    EXPECT_EQ(QWidget::mouseGrabber(), source);
    // (205, 5) in the source is (215, 15) in root, which lies on the panel.
    Send(source, QEvent::MouseMove, {205, 5});
    EXPECT_EQ(DragManager::Target(), panel);
    Send(source, QEvent::MouseButtonRelease, {205, 5});
    EXPECT_FALSE(DragManager::Dragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // A double-click: its second press starts a drag too.
    Send(source, QEvent::MouseButtonPress, {5, 5});
    Send(source, QEvent::MouseButtonRelease, {5, 5});
    // Qt sends this event in place of the second press, so a control that started drags on plain
    // presses alone would miss it.
    Send(source, QEvent::MouseButtonDblClick, {5, 5});
    EXPECT_TRUE(DragManager::Dragging());
    Send(source, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_FALSE(DragManager::Dragging());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubleClicks, 0);
    // Without movement, the picture only heard enter, move and leave.
    const std::vector<Event> lastDrag(events.end() - 3, events.end());
    EXPECT_EQ(lastDrag, (std::vector<Event>{{"source", Enter, 5, 5}, {"source", Over, 5, 5}, {"source", Leave, 5, 5}}));
}

TEST_F(DragFixture, ManualControlsStillClickAndNothingDragsWhenDisabled)
{
    int clicks = 0, doubleClicks = 0;
    // below keeps the default drag mode, so the same presses that drag the source must reach its
    // click handlers here. The double-click's release adds no second click: one of each is
    // expected.
    below->OnClick = [&](TObject*) { ++clicks; };
    below->OnDblClick = [&](TObject*) { ++doubleClicks; };
    Send(below, QEvent::MouseButtonPress, {5, 5});
    EXPECT_FALSE(DragManager::Dragging());
    Send(below, QEvent::MouseButtonRelease, {5, 5});
    Send(below, QEvent::MouseButtonDblClick, {5, 5});
    Send(below, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, 1);

    // Automatic mode alone is not enough: a disabled control starts no drag.
    source->SetEnabled(false);
    Send(source, QEvent::MouseButtonPress, {5, 5});
    EXPECT_FALSE(DragManager::Dragging());
}

TEST_F(DragFixture, LosingThePointerEndsTheDragQuietly)
{
    DragManager::Begin(source, at(20, 20));
    ASSERT_TRUE(DragManager::Dragging());
    source->releaseMouse(); // as the failure report does
    // Counted after the grab is gone. The next movement must find the drag over before it looks
    // for a target, so the panel hears no enter, the source no leave, and the cursor is put back.
    const size_t before = events.size();
    DragManager::Move(at(210, 20));
    EXPECT_FALSE(DragManager::Dragging());
    EXPECT_EQ(events.size(), before);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
