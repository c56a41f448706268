/*
 * Keeps each control's bounds, alignment, colour, font and hint in its own fields and passes what
 * Qt needs to the widget. A new size or place flows through SetBounds: store it, apply it to Qt,
 * tell the control through Resized, then tell the parent, which may align its children again.
 * Inherited colour, font and hint settings are looked up through the parent chain when asked for,
 * never copied down. Layout values enter by name, and a class passes names it does not know to its
 * base.
 */
#include "platform/control.h"
#include "platform/application.h"
#include "platform/drag.h"
#include "platform/system.h"
#include <QEvent>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QToolTip>
#include <cmath>
#include <cstdlib>

// The product is formed in 64 bits, so two large ints cannot overflow before the division. A zero
// divisor gives -1, which looks the same as a real -1. MulDiv(5, 1, 2) has quotient 2 and
// remainder 1, and twice 1 reaches 2, so it returns 3; MulDiv(-5, 1, 2) returns -3.
int MulDiv(int a, int b, int c)
{
    if (c == 0) return -1;
    const int64_t n = int64_t(a) * int64_t(b);
    const int64_t q = n / c;
    const int64_t r = n % c;
    // Round half away from zero: compare twice the remainder with the divisor.
    int64_t result = q;
    if (2 * std::llabs(r) >= std::llabs(int64_t(c))) result += ((n < 0) != (c < 0)) ? -1 : 1;
    return int(result);
}

Qt::CursorShape ToQtCursor(TCursor cursor)
{
    switch (cursor) {
    case TCursor::crDefault:
    case TCursor::crArrow:
        return Qt::ArrowCursor;
    case TCursor::crVSplit:
        return Qt::SplitVCursor;
    case TCursor::crHelp:
        return Qt::WhatsThisCursor;
    case TCursor::crHandPoint:
        return Qt::PointingHandCursor;
    case TCursor::crHourGlass:
        return Qt::WaitCursor;
    case TCursor::crNoDrop:
        return Qt::ForbiddenCursor;
    case TCursor::crDrag:
        return Qt::DragMoveCursor;
    }
    return Qt::ArrowCursor;
}

bool TComponent::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Name" && value.isString()) {
        Name = value.toString();
        return true;
    }
    return false;
}

bool TComponent::SetEvent(const QString&, const TEventHandler&) { return false; }

// ---------------------------------------------------------------------------

TControl::TControl(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoMousePropagation, false); }

// Climbs past plain Qt widgets, because ChildHost may put one between a child and the control that
// holds it. Null at the top of the tree.
TWinControl* TControl::ParentControl() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* c = dynamic_cast<TWinControl*>(w)) return c;
    return nullptr;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // An unchanged call stops here, so neither Resized nor the parent's alignment runs for it. The
    // stored width and height may be negative; they are clamped only when handed to Qt.
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    const bool resized = width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    ApplyGeometry();
    if (resized) Resized();
    if (TWinControl* p = ParentControl()) p->ChildBoundsChanged(this);
}

void TControl::ApplyGeometry()
{
    // Qt has no negative sizes; a control computed that small shows nothing.
    setGeometry(left_, top_, std::max(0, width_), std::max(0, height_));
}

void TControl::SetAlign(TAlign align)
{
    if (align == align_) return;
    align_ = align;
    // Calls AlignControls directly: ChildBoundsChanged ignores a child that is now alNone, yet its
    // former neighbours still have to take up the space.
    if (TWinControl* p = ParentControl()) p->AlignControls();
}

void TControl::SetVisible(bool v)
{
    if (v == visible_) return;
    visible_ = v;
    setVisible(v);
    // A hidden child gives up its aligned space and a shown one claims it back.
    if (TWinControl* p = ParentControl()) p->ChildBoundsChanged(this);
}

void TControl::SetEnabled(bool v)
{
    if (v == enabled_) return;
    enabled_ = v;
    setEnabled(v);
}

QColor TControl::Color() const
{
    if (ParentColor || !color_.isValid()) {
        if (TWinControl* p = ParentControl()) return p->Color();
        return color_.isValid() ? color_ : QColor(Qt::black);
    }
    return color_;
}

void TControl::SetColor(const QColor& c)
{
    color_ = c;
    ParentColor = false;
    update();
}

QFont TControl::Font() const
{
    if (ParentFont) {
        if (TWinControl* p = ParentControl()) return p->Font();
    }
    return font_;
}

// Leaves ParentFont alone, so while that is on and there is a parent control, Font() still returns
// the parent's font. SetProperty turns it off before calling this.
void TControl::SetFont(const QFont& f)
{
    font_ = f;
    setFont(f);
    update();
}

int TControl::FontHeight() const
{
    // A 13-pixel font gives -13. The font must be sized in pixels, since QFont reports a pixel
    // size of -1 for one sized in points.
    const QFont f = Font();
    return -f.pixelSize();
}

void TControl::SetCursor(TCursor c)
{
    cursor_ = c;
    if (c == TCursor::crDefault) unsetCursor();
    else setCursor(ToQtCursor(c));
}

bool TControl::EffectiveShowHint() const
{
    if (!ParentShowHint) return ShowHint;
    if (TWinControl* p = ParentControl()) return p->EffectiveShowHint();
    return ShowHint;
}

void TControl::Click()
{
    if (!OnClick) return;
    // The platform calls this for the user's clicks: an event boundary.
    if (Application()) Application()->Guard([&] { OnClick(this); });
    else OnClick(this);
}

bool TControl::event(QEvent* e)
{
    // An automatic drag takes the press before the control sees it.
    if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) &&
        DragManager::HandlePress(this, static_cast<QMouseEvent*>(e)))
        return true;
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (!Hint.isEmpty() && EffectiveShowHint() && Visible())
            QToolTip::showText(help->globalPos(), Hint, this, rect(), 2500);
        else QToolTip::hideText();
        // Handled even when no hint is shown, so Qt does not offer the tooltip to the parent
        // widget.
        return true;
    }
    return QWidget::event(e);
}

namespace {

bool ReadInt(const QJsonValue& v, int& out)
{
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (d != std::floor(d)) return false;
    out = int(d);
    return true;
}

// Tries a number first, then an exact, case-sensitive name; out is untouched on failure. 255 gives
// pure red and 16711680 (0xFF0000) pure blue, because red sits in the lowest byte.
bool ReadColor(const QJsonValue& v, QColor& out)
{
    int n = 0;
    if (ReadInt(v, n)) {
        // A stored colour is 0x00BBGGRR.
        out = QColor(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF);
        return true;
    }
    static const std::pair<const char*, QColor> named[] = {
        {"clBlack", QColor(0, 0, 0)},           {"clMaroon", QColor(128, 0, 0)},
        {"clWhite", QColor(255, 255, 255)},     {"clWindow", QColor(255, 255, 255)},
        {"clWindowText", QColor(0, 0, 0)},      {"clBtnFace", QColor(212, 208, 200)},
        {"clBtnShadow", QColor(128, 128, 128)}, {"clBtnHighlight", QColor(255, 255, 255)},
        {"clInfoBk", QColor(255, 255, 225)},
    };
    for (const auto& [name, colour] : named)
        if (v.toString() == name) {
            out = colour;
            return true;
        }
    return false;
}

bool ReadCursor(const QJsonValue& v, TCursor& out)
{
    static const std::pair<const char*, TCursor> names[] = {
        {"crDefault", TCursor::crDefault}, {"crArrow", TCursor::crArrow},         {"crVSplit", TCursor::crVSplit},
        {"crHelp", TCursor::crHelp},       {"crHandPoint", TCursor::crHandPoint}, {"crHourGlass", TCursor::crHourGlass},
        {"crNoDrop", TCursor::crNoDrop},   {"crDrag", TCursor::crDrag},
    };
    for (const auto& [name, c] : names)
        if (v.toString() == name) {
            out = c;
            return true;
        }
    return false;
}

} // namespace

bool TControl::SetProperty(const QString& name, const QJsonValue& value)
{
    int n = 0;
    bool b = value.toBool();
    if (name == "Left" && ReadInt(value, n)) return SetLeft(n), true;
    if (name == "Top" && ReadInt(value, n)) return SetTop(n), true;
    if (name == "Width" && ReadInt(value, n)) return SetWidth(n), true;
    if (name == "Height" && ReadInt(value, n)) return SetHeight(n), true;
    if (name == "Visible" && value.isBool()) return SetVisible(b), true;
    if (name == "Enabled" && value.isBool()) return SetEnabled(b), true;
    // Setting ShowHint detaches it from the parent, so the order of the two properties matters: a
    // later ParentShowHint of true brings the parent's value back.
    if (name == "ShowHint" && value.isBool()) return ShowHint = b, ParentShowHint = false, true;
    if (name == "ParentShowHint" && value.isBool()) return ParentShowHint = b, true;
    if (name == "ParentColor" && value.isBool()) return ParentColor = b, true;
    if (name == "ParentFont" && value.isBool()) return ParentFont = b, true;
    if (name == "Hint" && value.isString()) return Hint = value.toString(), true;
    if (name == "Align") {
        static const std::pair<const char*, TAlign> aligns[] = {
            {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop},     {"alBottom", TAlign::alBottom},
            {"alLeft", TAlign::alLeft}, {"alRight", TAlign::alRight}, {"alClient", TAlign::alClient},
        };
        for (const auto& [n2, a] : aligns)
            if (value.toString() == n2) return SetAlign(a), true;
        return false;
    }
    if (name == "Color") {
        QColor c;
        if (!ReadColor(value, c)) return false;
        SetColor(c);
        return true;
    }
    if (name == "Cursor") {
        TCursor c;
        if (!ReadCursor(value, c)) return false;
        SetCursor(c);
        return true;
    }
    if (name == "DragCursor") return ReadCursor(value, DragCursor);
    if (name == "DragMode") {
        if (value.toString() == "dmAutomatic") return DragMode = TDragMode::dmAutomatic, true;
        if (value.toString() == "dmManual") return DragMode = TDragMode::dmManual, true;
        return false;
    }
    if (name == "Font" && value.isObject()) {
        // {"Name": family, "Height": pixels (negative: character height), "Color", "Style"}
        const QJsonObject o = value.toObject();
        // Starts from the font in effect, inherited or own, so it must be read before ParentFont
        // goes off. A missing Name or Height keeps that font's value, but bold is switched off
        // unless Style contains fsBold.
        QFont f = Font();
        f.setFamily(o.value("Name").toString(f.family()));
        int h = 0;
        if (ReadInt(o.value("Height"), h)) f.setPixelSize(std::abs(h));
        f.setBold(o.value("Style").toString().contains("fsBold"));
        ParentFont = false;
        SetFont(f);
        if (o.contains("Color")) {
            QColor c;
            // The font is already applied at this point, so a bad colour returns false without
            // undoing it.
            if (!ReadColor(o.value("Color"), c)) return false;
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, c);
            pal.setColor(QPalette::Text, c);
            setPalette(pal);
        }
        return true;
    }
    return TComponent::SetProperty(name, value);
}

bool TControl::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnClick" && std::holds_alternative<TNotifyEvent>(handler))
        return OnClick = std::get<TNotifyEvent>(handler), true;
    if (name == "OnDblClick" && std::holds_alternative<TNotifyEvent>(handler))
        return OnDblClick = std::get<TNotifyEvent>(handler), true;
    if (name == "OnDragOver" && std::holds_alternative<TDragOverEvent>(handler))
        return OnDragOver = std::get<TDragOverEvent>(handler), true;
    return TComponent::SetEvent(name, handler);
}

void TControl::ScaleBy(int m, int d)
{
    const int l = MulDiv(left_, m, d);
    const int t = MulDiv(top_, m, d);
    // The right and bottom edges are scaled and the size taken from them, so touching controls
    // still touch. At 3/2, left 3 and width 3 give left 5, right edge 9 and width 4, and a
    // neighbour at 6 lands on 9. Scaling the width by itself would give 5 and an overlap.
    const int w = MulDiv(left_ + width_, m, d) - l;
    const int h = KeepsHeightWhenScaled() ? height_ : MulDiv(top_ + height_, m, d) - t;
    SetBounds(l, t, w, h);
    if (!ParentFont) ScaleOwnFont(m, d, System::Screen().PixelsPerInch());
}

void TControl::ScaleOwnFont(int m, int d, int ppi)
{
    QFont f = font_;
    const int height = -f.pixelSize();
    // Rounds to whole points on the way, so the result can differ from scaling the pixels
    // directly. At 96 ppi, 11 pixels become 8 points, 3/2 makes that 12 points, and the font ends
    // at 16 pixels, where direct scaling gives 17.
    const int points = -MulDiv(height, 72, ppi);
    const int newPoints = MulDiv(points, m, d);
    f.setPixelSize(std::abs(-MulDiv(newPoints, ppi, 72)));
    SetFont(f);
}

// ---------------------------------------------------------------------------

TWinControl::TWinControl(QWidget* parent) : TControl(parent) {}

// The Qt parent becomes the child's owner, while controls_ holds a plain pointer. AlignControls is
// not called here, so an aligned child gets its place in a later pass.
void TWinControl::InsertControl(TControl* child)
{
    child->setParent(ChildHost());
    controls_.push_back(child);
    child->setVisible(child->Visible());
    child->SetBounds(child->Left(), child->Top(), child->Width(), child->Height());
    // Re-apply: setParent may have hidden the widget.
    child->setGeometry(child->Left(), child->Top(), std::max(0, child->Width()), std::max(0, child->Height()));
}

QRect TWinControl::InnerRect() const { return QRect(0, 0, std::max(0, Width()), std::max(0, Height())); }

// Hands out the free rectangle in a fixed order: top, bottom, left, right, and client children get
// what is left. In 200 by 100, a top of 20, a bottom of 10 and a left of 50 leave the client at
// (50, 20) with 150 by 70. Within an edge group, the first child in controls_ lies nearest the
// edge.
void TWinControl::AlignControls()
{
    // Each SetBounds below can report back through ChildBoundsChanged, which would start this pass
    // again inside itself; aligning_ stops that.
    if (aligning_ || AlignmentIsSuspended()) return;
    aligning_ = true;
    QRect r = InnerRect();
    // bottom and right are one past the last pixel, unlike QRect::bottom() and QRect::right(), so
    // plain subtraction gives sizes.
    int top = r.top(), bottom = r.top() + r.height(), left = r.left(), right = r.left() + r.width();
    for (TControl* c : controls_)
        if (c->Visible() && c->Align() == TAlign::alTop) {
            c->SetBounds(left, top, right - left, c->Height());
            top += c->Height();
        }
    for (TControl* c : controls_)
        if (c->Visible() && c->Align() == TAlign::alBottom) {
            bottom -= c->Height();
            c->SetBounds(left, bottom, right - left, c->Height());
        }
    for (TControl* c : controls_)
        if (c->Visible() && c->Align() == TAlign::alLeft) {
            c->SetBounds(left, top, c->Width(), bottom - top);
            left += c->Width();
        }
    for (TControl* c : controls_)
        if (c->Visible() && c->Align() == TAlign::alRight) {
            right -= c->Width();
            c->SetBounds(right, top, c->Width(), bottom - top);
        }
    for (TControl* c : controls_)
        if (c->Visible() && c->Align() == TAlign::alClient) c->SetBounds(left, top, right - left, bottom - top);
    aligning_ = false;
}

// The walk is explicit because SetBounds with an unchanged size returns early and does not reach
// the child's own AlignControls.
void TWinControl::AlignTree()
{
    AlignControls();
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->AlignTree();
}

void TWinControl::ChildBoundsChanged(TControl* child)
{
    if (child->Align() != TAlign::alNone) AlignControls();
}

void TWinControl::RestackChildren()
{
    // raise() puts a widget above its siblings, so the last one raised ends highest. Windowed A,
    // plain B and windowed C end as B, A, C from the bottom; controls_ keeps its order.
    for (TControl* c : controls_)
        if (!c->IsWindowed()) c->raise();
    for (TControl* c : controls_)
        if (c->IsWindowed()) c->raise();
}

void TWinControl::ScaleBy(int m, int d)
{
    // Hold an AlignmentSuspended around the call: resizing this control otherwise aligns its
    // children first, and they would then be scaled from already stretched values.
    TControl::ScaleBy(m, d);
    for (TControl* c : controls_) c->ScaleBy(m, d);
}

bool TWinControl::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "TabOrder" && value.isDouble()) return TabOrder = value.toInt(), true;
    if (name == "TabStop" && value.isBool()) return TabStop = value.toBool(), true;
    // Flat borders are the only kind drawn here.
    if (name == "Ctl3D" || name == "ParentCtl3D") return value.isBool();
    return TControl::SetProperty(name, value);
}

void ForEachControl(TWinControl* root, const std::function<void(TControl*)>& fn)
{
    for (TControl* c : root->Controls()) {
        // fn must not delete the control or change the list being walked, as both are used again
        // afterwards.
        fn(c);
        if (auto* w = dynamic_cast<TWinControl*>(c)) ForEachControl(w, fn);
    }
}
