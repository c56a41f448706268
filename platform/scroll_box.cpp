/*
 * Scrolls by moving the child controls themselves. A new position, from a bar, the wheel or a
 * caller, shifts the alNone children the other way; UpdateScrollBars then derives ranges, shown
 * bars and clamped positions from where the children stand, and syncBars copies the result to the
 * Qt bars. A position and its children's Left or Top must change together, because the ranges are
 * computed from their sum.
 */
#include "platform/scroll_box.h"
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

TControlScrollBar::TControlScrollBar(TScrollBox* box, Qt::Orientation orientation)
    : box_(box), orientation_(orientation)
{
}

void TControlScrollBar::SetPosition(int value)
{
    const int clamped = std::clamp(value, 0, MaxPosition());
    if (clamped == position_) return;
    // From 0 to 40 the delta is -40: the children move 40 pixels left or up.
    const int delta = position_ - clamped;
    position_ = clamped;
    if (orientation_ == Qt::Horizontal) box_->moveChildren(delta, 0);
    else box_->moveChildren(0, delta);
    box_->UpdateScrollBars();
}

TScrollBox::TScrollBox(QWidget* parent)
    : TWinControl(parent), HorzScrollBar(this, Qt::Horizontal), VertScrollBar(this, Qt::Vertical),
      viewport_(new QWidget(this)), hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this))
{
    hbar_->hide();
    vbar_->hide();
    auto follow = [this](QScrollBar* bar, TControlScrollBar& model) {
        connect(bar, &QScrollBar::valueChanged, this, [this, bar, &model](int v) {
            // With Tracking off a drag is ignored until the slider is released; arrow and page
            // clicks still pass, as the slider is not down then.
            if (!updating_ && (model.Tracking || !bar->isSliderDown())) model.SetPosition(v);
        });
        connect(bar, &QScrollBar::sliderReleased, this, [this, bar, &model] {
            if (!updating_) model.SetPosition(bar->value());
        });
    };
    follow(hbar_, HorzScrollBar);
    follow(vbar_, VertScrollBar);
}

TScrollBox::~TScrollBox() = default;

int TScrollBox::ScrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

bool TScrollBox::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "HorzScrollBar.Tracking" && value.isBool()) return HorzScrollBar.Tracking = value.toBool(), true;
    if (name == "VertScrollBar.Tracking" && value.isBool()) return VertScrollBar.Tracking = value.toBool(), true;
    if (name == "BorderStyle") return value.toString() == "bsNone";
    return TWinControl::SetProperty(name, value);
}

void TScrollBox::moveChildren(int dx, int dy)
{
    // Keeps ChildBoundsChanged from recomputing the ranges in mid-shift, when position_ is already
    // new but some children still stand at their old places.
    moving_ = true;
    for (TControl* c : Controls())
        if (c->Align() == TAlign::alNone) c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
    moving_ = false;
}

void TScrollBox::ChildBoundsChanged(TControl* child)
{
    TWinControl::ChildBoundsChanged(child);
    if (!moving_) UpdateScrollBars();
}

void TScrollBox::Resized()
{
    TWinControl::Resized();
    UpdateScrollBars();
}

void TScrollBox::UpdateScrollBars()
{
    if (updating_) return;
    updating_ = true;
    int rangeH = 0, rangeV = 0;
    for (TControl* c : Controls()) {
        if (!c->Visible() || c->Align() != TAlign::alNone) continue;
        // Adding the position undoes the scrolling: at position 100, a child at Left 200 and 50
        // wide reaches 350 in the content.
        rangeH = std::max(rangeH, HorzScrollBar.position_ + c->Left() + c->Width());
        rangeV = std::max(rangeV, VertScrollBar.position_ + c->Top() + c->Height());
    }
    HorzScrollBar.range_ = rangeH + HorzScrollBar.Margin;
    VertScrollBar.range_ = rangeV + VertScrollBar.Margin;

    // Each bar's strip shortens the other axis, so settle which bars show.
    const int extent = ScrollBarExtent();
    bool showH = false, showV = false;
    // A shown bar only shrinks the other axis, so bars only turn on and three passes suffice. In a
    // 100 x 100 box with an extent of 16 and ranges 90 and 150, the first pass shows the vertical
    // bar, the second the horizontal one (90 > 84), and the third changes nothing.
    for (int i = 0; i < 3; ++i) {
        const int visW = std::max(0, Width()) - (showV ? extent : 0);
        const int visH = std::max(0, Height()) - (showH ? extent : 0);
        const bool h = HorzScrollBar.Visible && HorzScrollBar.range_ > visW;
        const bool v = VertScrollBar.Visible && VertScrollBar.range_ > visH;
        if (h == showH && v == showV) break;
        showH = h;
        showV = v;
    }
    HorzScrollBar.shown_ = showH;
    VertScrollBar.shown_ = showV;
    HorzScrollBar.visibleLength_ = std::max(0, Width() - (showV ? extent : 0));
    VertScrollBar.visibleLength_ = std::max(0, Height() - (showH ? extent : 0));
    updating_ = false;

    // Clamp at once: a shorter range pulls the content back.
    for (TControlScrollBar* bar : {&HorzScrollBar, &VertScrollBar}) {
        const int clamped = std::clamp(bar->position_, 0, bar->MaxPosition());
        if (clamped != bar->position_) {
            // Range 300 with 200 visible allows 100: position 150 moves the children back by 50.
            // Position plus Left stays the same, so the ranges still hold.
            const int delta = bar->position_ - clamped;
            bar->position_ = clamped;
            if (bar == &HorzScrollBar) moveChildren(delta, 0);
            else moveChildren(0, delta);
        }
    }
    syncBars();
}

void TScrollBox::syncBars()
{
    // Setting a bar's range or value emits valueChanged, which would otherwise come back as a
    // scroll request.
    updating_ = true;
    const int extent = ScrollBarExtent();
    const int w = std::max(0, Width()), h = std::max(0, Height());
    const int visW = HorzScrollBar.visibleLength_, visH = VertScrollBar.visibleLength_;
    viewport_->setGeometry(0, 0, visW, visH);
    auto sync = [&](QScrollBar* bar, TControlScrollBar& model, QRect geometry) {
        bar->setVisible(model.shown_);
        if (!model.shown_) return;
        bar->setGeometry(geometry);
        bar->setRange(0, model.MaxPosition());
        bar->setPageStep(model.visibleLength_);
        bar->setSingleStep(model.Increment);
        bar->setValue(model.position_);
        bar->raise();
    };
    sync(hbar_, HorzScrollBar, QRect(0, h - extent, visW, extent));
    sync(vbar_, VertScrollBar, QRect(w - extent, 0, extent, visH));
    updating_ = false;
}

void TScrollBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Color());
}

void TScrollBox::wheelEvent(QWheelEvent* e)
{
    const QPoint d = e->angleDelta();
    // One notch of 120 at Increment 8 moves 1 * 3 * 8 = 24 pixels; a positive delta lowers the
    // position.
    if (d.y() != 0) VertScrollBar.SetPosition(VertScrollBar.Position() - d.y() / 120 * 3 * VertScrollBar.Increment);
    if (d.x() != 0) HorzScrollBar.SetPosition(HorzScrollBar.Position() - d.x() / 120 * 3 * HorzScrollBar.Increment);
    e->accept();
}
