#include "app/zorvant_form.h"
#include "platform/controls.h"
#include "platform/scroll_box.h"

int LastDragPos = 0;
int LastDragY = 0;

namespace {

// The pointer in screen coordinates, from the event's own position: Wayland
// tells a program where the pointer is only in its events.
QPoint PointerAt(TObject* sender, int x, int y)
{
    auto* control = dynamic_cast<TControl*>(sender);
    return control ? control->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
}

// A grip follows the cursor's vertical movement; its panel never gets lower than minHeight.
void FollowGrip(TPanel* panel, int minHeight, QPoint pointer, TDragState state)
{
    const int y = pointer.y();
    if (state == TDragState::dsDragEnter) {
        LastDragPos = y;
        return;
    }
    const int d = y - LastDragPos;
    LastDragPos = y;
    const int h = panel->Height() + d;
    panel->SetHeight(h > minHeight ? h : minHeight);
}

} // namespace

void TZorvantForm::PaintBox1DragOver(TObject* Sender, TObject*, int X, int Y, TDragState State, bool&)
{
    FollowGrip(Panel2, FilePanelMinHeight, PointerAt(Sender, X, Y), State);
}

void TZorvantForm::PaintBox2DragOver(TObject* Sender, TObject*, int X, int Y, TDragState State, bool&)
{
    // 88 pixels of a 96-ppi screen: unscaled by the font, grown by the whole density.
    FollowGrip(Panel1, 88 * Density(), PointerAt(Sender, X, Y), State);
}

void TZorvantForm::Image1DragOver(TObject* Sender, TObject*, int X, int Y, TDragState State, bool&)
{
    const QPoint p = PointerAt(Sender, X, Y);
    if (State == TDragState::dsDragEnter) {
        LastDragPos = p.x();
        LastDragY = p.y();
        return;
    }
    const int dy = p.y() - LastDragY;
    LastDragY = p.y();
    const int dx = p.x() - LastDragPos;
    LastDragPos = p.x();
    // The box clamps both; the picture moves by what was actually scrolled.
    ScrollBox1->VertScrollBar.SetPosition(ScrollBox1->VertScrollBar.Position() - dy);
    ScrollBox1->HorzScrollBar.SetPosition(ScrollBox1->HorzScrollBar.Position() - dx);
}
