/*
 * Draws panels, bevels and labels by hand and wraps Qt's combo box and check box for the rest.
 * Panels and bevels multiply the layout's line widths by density_ when they paint, while labels
 * measure their text with font metrics. The two wrappers keep an inner Qt widget stretched over
 * their whole area, leave the selection or check state in it, and turn its signals into Click.
 * Each class handles its own property names first and passes the others to its base.
 */
#include "platform/controls.h"
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>

namespace {
const QColor kBtnShadow(128, 128, 128);
const QColor kBtnHighlight(255, 255, 255);
const QColor kWindowFrame(0, 0, 0);

bool ReadBevel(const QJsonValue& v, TBevelCut& out)
{
    const QString s = v.toString();
    if (s == "bvNone") out = TBevelCut::bvNone;
    else if (s == "bvLowered") out = TBevelCut::bvLowered;
    else if (s == "bvRaised") out = TBevelCut::bvRaised;
    else return false;
    return true;
}

// Draws one-pixel rings from the outside in, one for each step of width. The bottom-right colour
// goes second and so owns the two corners both colours share. r is a copy, so the caller has to
// shrink its own rectangle.
void DrawFrame(QPainter& p, QRect r, const QColor& topLeft, const QColor& bottomRight, int width)
{
    for (int i = 0; i < width; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}
} // namespace

TPanel::TPanel(QWidget* parent) : TWinControl(parent) {}

QRect TPanel::InnerRect() const
{
    // Must add up the same parts as paintEvent, or aligned children would cover the bevels. A
    // default panel of 200 by 100 at density 2 has one raised bevel, so the inset is 1 * 2 and the
    // result is (2, 2, 196, 96).
    int inset = BorderWidth;
    if (BevelOuter != TBevelCut::bvNone) inset += BevelWidth;
    if (BevelInner != TBevelCut::bvNone) inset += BevelWidth;
    if (BorderStyle == TBorderStyle::bsSingle) inset += 1;
    inset *= density_;
    return QRect(inset, inset, std::max(0, Width() - 2 * inset), std::max(0, Height() - 2 * inset));
}

bool TPanel::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "BevelOuter") return ReadBevel(value, BevelOuter);
    if (name == "BevelInner") return ReadBevel(value, BevelInner);
    if (name == "BevelWidth" && value.isDouble()) return BevelWidth = value.toInt(), true;
    if (name == "BorderWidth" && value.isDouble()) return BorderWidth = value.toInt(), true;
    if (name == "BorderStyle") {
        if (value.toString() == "bsSingle") return BorderStyle = TBorderStyle::bsSingle, true;
        if (value.toString() == "bsNone") return BorderStyle = TBorderStyle::bsNone, true;
        return false;
    }
    return TWinControl::SetProperty(name, value);
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, Color());
    const int n = density_;
    if (BorderStyle == TBorderStyle::bsSingle) {
        DrawFrame(p, r, kWindowFrame, kWindowFrame, n);
        r.adjust(n, n, -n, -n);
    }
    const int bevelWidth = BevelWidth * n, borderWidth = BorderWidth * n;
    // Each call shrinks r, so the calls must run from the outside in: outer bevel, border gap,
    // inner bevel. Raised puts the light colour at the top and left; lowered swaps the two.
    auto bevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone) return;
        const bool raised = cut == TBevelCut::bvRaised;
        DrawFrame(p, r, raised ? kBtnHighlight : kBtnShadow, raised ? kBtnShadow : kBtnHighlight, bevelWidth);
        r.adjust(bevelWidth, bevelWidth, -bevelWidth, -bevelWidth);
    };
    bevel(BevelOuter);
    r.adjust(borderWidth, borderWidth, -borderWidth, -borderWidth);
    bevel(BevelInner);
}

// ---------------------------------------------------------------------------

TBevel::TBevel(QWidget* parent) : TControl(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

bool TBevel::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Shape") return value.toString() == "bsLeftLine";
    return TControl::SetProperty(name, value);
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int n = density_;
    // Two strips of n pixels at the left edge; the rest is left unpainted, so what lies beneath
    // shows.
    p.fillRect(0, 0, n, height(), kBtnShadow);
    p.fillRect(n, 0, n, height(), kBtnHighlight);
}

// ---------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent) : TControl(parent) {}

void TLabel::SetCaption(const QString& c)
{
    caption_ = c;
    adjustToText();
    update();
}

void TLabel::adjustToText()
{
    QFontMetrics fm(Font());
    if (AutoSize) {
        SetBounds(Left(), Top(), fm.horizontalAdvance(caption_), fm.height());
        return;
    }
    // A stand-in font reaches lower than the designed one at some densities:
    // the label grows down to its text's lowest ink rather than cut descenders.
    const int inkBottom = fm.ascent() + fm.boundingRect(caption_).bottom() + 1;
    // With an ascent of 12 and the lowest ink at 3, inkBottom is 16, the 1 being there because
    // bottom() is inclusive. A label 13 high grows to 16, and one 20 high stays as it is.
    if (inkBottom > Height()) SetBounds(Left(), Top(), Width(), inkBottom);
}

// A caption set before Font or AutoSize was measured with the old values, so it is measured again
// here.
void TLabel::Loaded() { adjustToText(); }

bool TLabel::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Caption" && value.isString()) return SetCaption(value.toString()), true;
    if (name == "AutoSize" && value.isBool()) return AutoSize = value.toBool(), true;
    if (name == "Alignment") {
        const QString s = value.toString();
        if (s == "taCenter") Alignment = Qt::AlignHCenter;
        else if (s == "taLeftJustify") Alignment = Qt::AlignLeft;
        else if (s == "taRightJustify") Alignment = Qt::AlignRight;
        else return false;
        return true;
    }
    return TControl::SetProperty(name, value);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Color());
    p.setFont(Font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), int(Alignment | Qt::AlignTop), caption_);
}

void TLabel::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside the label does not count, so the user can drag off it to cancel.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Click();
}

// ---------------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent) : TWinControl(parent), box_(new QComboBox(this))
{
    TabStop = true;
    // Qt emits activated only for a choice by the user, even of the entry already selected, so
    // Click can run without ItemIndex having changed.
    QObject::connect(box_, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
        if (!silent_) Click();
    });
}

QStringList TComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < box_->count(); ++i) items << box_->itemText(i);
    return items;
}

void TComboBox::SetItems(const QStringList& items)
{
    box_->clear();
    box_->addItems(items);
    // addItems selects the first entry of an empty box; this goes back to no selection.
    box_->setCurrentIndex(-1);
}

int TComboBox::ItemIndex() const { return box_->currentIndex(); }

void TComboBox::SetItemIndex(int index)
{
    silent_ = true;
    box_->setCurrentIndex(index);
    silent_ = false;
}

void TComboBox::SetEnabled(bool v)
{
    TWinControl::SetEnabled(v);
    box_->setEnabled(v);
}

bool TComboBox::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Items" && value.isArray()) {
        QStringList items;
        // An entry that is not a string becomes an empty item, so the indices after it keep their
        // place.
        for (const auto& v : value.toArray()) items << v.toString();
        SetItems(items);
        return true;
    }
    if (name == "Style") return value.toString() == "csDropDownList";
    if (name == "ItemHeight") return value.isDouble();
    return TWinControl::SetProperty(name, value);
}

void TComboBox::Resized() { box_->setGeometry(0, 0, std::max(0, Width()), std::max(0, Height())); }

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(QWidget* parent) : TWinControl(parent), box_(new QCheckBox(this))
{
    TabStop = true;
    // clicked comes from the user and not from setChecked, so SetChecked raises no OnClick. The
    // box already has its new state when Click runs.
    QObject::connect(box_, &QCheckBox::clicked, this, [this] { Click(); });
}

bool TCheckBox::Checked() const { return box_->isChecked(); }
void TCheckBox::SetChecked(bool v) { box_->setChecked(v); }

bool TCheckBox::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Caption" && value.isString()) return box_->setText(value.toString()), true;
    if (name == "Checked" && value.isBool()) return SetChecked(value.toBool()), true;
    if (name == "Font") {
        const bool ok = TWinControl::SetProperty(name, value);
        // Runs even when ok is false, because the base may have set the font before refusing its
        // colour.
        box_->setFont(Font());
        return ok;
    }
    return TWinControl::SetProperty(name, value);
}

void TCheckBox::Resized() { box_->setGeometry(0, 0, std::max(0, Width()), std::max(0, Height())); }
