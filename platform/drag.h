#pragma once
// Automatic dragging: a left-button press on a control with DragMode automatic
// grabs the pointer, and every movement sends drag-over events to the control
// under the cursor until the button is released. Nothing is ever dropped.
#include "platform/control.h"
#include <QPoint>

namespace DragManager {

// Starts a drag from source at the global position pos; the start counts as a
// movement (enter and move on the control under pos).
void Begin(TControl* source, QPoint pos);
// A movement of the pointer to the global position pos.
void Move(QPoint pos);
// The release of the button at pos: one more leave on the current target.
void End(QPoint pos);
// Ends the drag at once without further events (the pointer was taken away).
void Cancel();

bool Dragging();
TControl* Source();
TControl* Target();
// The drag cursor shown now.
TCursor CurrentCursor();

// The control a drag at the global position pos is over: the innermost control
// under it that is visible and enabled, or nullptr outside the program's windows.
TControl* FindTarget(QPoint pos);

// Starts a drag when e is the left-button press (or the second press of a
// double-click) on a control that drags automatically; true when it did.
bool HandlePress(TControl* control, QMouseEvent* e);

} // namespace DragManager
