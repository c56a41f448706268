#include "platform/drag.h"
#include "platform/application.h"
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

namespace DragManager {
namespace {

// Takes the source's mouse events while a drag lasts: the pointer is grabbed
// (or, where the window system lets only popups grab it, held by the press, as
// the pressed widget gets every movement until the release), so every movement
// and the release arrive here.
class SourceFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

struct State {
    QPointer<TControl> source;
    QPointer<TControl> target;
    bool active = false;
    bool grabbed = false;
    bool cursorOverridden = false;
    TCursor cursor = TCursor::crNoDrop;
    SourceFilter filter;
};

State& S()
{
    static State state;
    return state;
}

// Wayland grants pointer grabs to popups only, and says so on every attempt.
bool GrabsPointer() { return !QApplication::platformName().startsWith(QLatin1String("wayland")); }

TControl* NearestControl(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* c = dynamic_cast<TControl*>(w)) return c;
    return nullptr;
}

void ShowCursor(TCursor cursor)
{
    State& s = S();
    s.cursor = cursor;
    const QCursor shape(ToQtCursor(cursor));
    if (s.cursorOverridden) {
        QApplication::changeOverrideCursor(shape);
    } else {
        QApplication::setOverrideCursor(shape);
        s.cursorOverridden = true;
    }
}

void Finish()
{
    State& s = S();
    if (s.source) {
        s.source->removeEventFilter(&s.filter);
        if (s.grabbed && QWidget::mouseGrabber() == s.source) s.source->releaseMouse();
    }
    // The cursor from before the drag comes back.
    if (s.cursorOverridden) QApplication::restoreOverrideCursor();
    s.cursorOverridden = false;
    s.grabbed = false;
    s.active = false;
    s.source = nullptr;
    s.target = nullptr;
}

// Sends one drag-over event; true when the target accepted it.
bool SendDragOver(TControl* target, QPoint pos, TDragState state)
{
    if (!target || !target->OnDragOver) return false;
    bool accept = true;
    const QPoint local = target->mapFromGlobal(pos);
    // A copy: the handler may rebind the event while it runs.
    const TDragOverEvent handler = target->OnDragOver;
    try {
        handler(target, S().source.data(), local.x(), local.y(), state, accept);
    } catch (...) {
        // A failed handler ends the drag, as the report takes the pointer away.
        Cancel();
        if (!Application()) throw;
        Application()->HandleException(std::current_exception());
        return false;
    }
    return accept;
}

bool SourceFilter::eventFilter(QObject*, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove:
        Move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) End(me->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Other buttons do nothing while the left one drags.
        return true;
    default:
        return false;
    }
}

} // namespace

bool Dragging() { return S().active; }
TControl* Source() { return S().source.data(); }
TControl* Target() { return S().target.data(); }
TCursor CurrentCursor() { return S().cursor; }

TControl* FindTarget(QPoint pos)
{
    TControl* c = NearestControl(QApplication::widgetAt(pos));
    while (c) {
        if (c->IsWindowed()) {
            // A disabled window lets the point through to the window below it.
            if (c->isEnabled()) return c;
            c = NearestControl(c->parentWidget());
            continue;
        }
        if (c->isEnabled()) return c;
        // A disabled picture or label: the topmost enabled sibling drawn below it
        // that holds the point, else its parent window.
        TWinControl* parent = c->ParentControl();
        if (!parent) return nullptr;
        const auto& siblings = parent->Controls();
        auto it = std::find(siblings.rbegin(), siblings.rend(), c);
        TControl* below = nullptr;
        for (++it; it < siblings.rend() && !below; ++it) {
            TControl* s = *it;
            if (s->IsWindowed() || !s->isVisible() || !s->isEnabled() || !s->parentWidget()) continue;
            if (s->geometry().contains(s->parentWidget()->mapFromGlobal(pos))) below = s;
        }
        if (below) return below;
        c = parent;
    }
    return nullptr;
}

void Begin(TControl* source, QPoint pos)
{
    if (!source) return;
    if (Dragging()) Cancel();
    State& s = S();
    s.source = source;
    s.target = nullptr;
    s.active = true;
    source->installEventFilter(&s.filter);
    if (source->isVisible() && GrabsPointer()) {
        source->grabMouse();
        s.grabbed = true;
    }
    // The press itself is the first movement.
    Move(pos);
}

void Move(QPoint pos)
{
    State& s = S();
    if (!s.active) return;
    if (!s.source || (s.grabbed && QWidget::mouseGrabber() != s.source)) {
        // The source went away, or someone took the pointer from it.
        Cancel();
        return;
    }
    TControl* now = FindTarget(pos);
    if (now != s.target) {
        TControl* previous = s.target;
        s.target = now;
        if (previous) SendDragOver(previous, pos, TDragState::dsDragLeave);
        if (!s.active) return;
        if (now) SendDragOver(now, pos, TDragState::dsDragEnter);
        if (!s.active) return;
    }
    const bool accepted = s.target && SendDragOver(s.target, pos, TDragState::dsDragMove);
    if (!s.active) return;
    ShowCursor(accepted && s.source ? s.source->DragCursor : TCursor::crNoDrop);
}

void End(QPoint pos)
{
    State& s = S();
    if (!s.active) return;
    if (s.target) SendDragOver(s.target, pos, TDragState::dsDragLeave);
    // The drop that follows has no handler anywhere.
    Finish();
}

void Cancel()
{
    if (S().active) Finish();
}

bool HandlePress(TControl* control, QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return false;
    if (control->DragMode != TDragMode::dmAutomatic || !control->isVisible() || !control->isEnabled()) return false;
    e->accept();
    if (!Dragging()) Begin(control, e->globalPosition().toPoint());
    return true;
}

} // namespace DragManager
