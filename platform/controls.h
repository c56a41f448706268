/*
 * Declares controls that are set up by name through SetProperty and painted or sized from plain
 * fields. Writing a field such as BevelWidth or AutoSize neither repaints nor aligns by itself;
 * the value counts from the next paint, measurement or alignment. The combo box and check box keep
 * their state in a Qt widget they hold, so there is no second copy to keep in step.
 */
#pragma once
// The simple control classes of the window: panels, bevels, labels, combo boxes
// and check boxes.
#include "platform/control.h"
#include <QStringList>

class QComboBox;
class QCheckBox;

enum class TBevelCut { bvNone, bvLowered, bvRaised };
enum class TBorderStyle { bsNone, bsSingle };

class TPanel : public TWinControl {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    TBevelCut BevelInner = TBevelCut::bvNone;
    // In the layout's pixels; painting and InnerRect multiply it by density_.
    int BevelWidth = 1;
    int BorderWidth = 0;
    TBorderStyle BorderStyle = TBorderStyle::bsNone;

    QRect InnerRect() const override;
    bool SetProperty(const QString& name, const QJsonValue& value) override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Draws one etched line; only the left-line shape is used here.
class TBevel : public TControl {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);
    bool SetProperty(const QString& name, const QJsonValue& value) override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class TLabel : public TControl {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& c);
    bool AutoSize = true;
    Qt::Alignment Alignment = Qt::AlignLeft;
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    void Loaded() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void adjustToText();
    QString caption_;
};

class TComboBox : public TWinControl {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);
    QStringList Items() const;
    void SetItems(const QStringList& items);
    int ItemIndex() const;
    // Selects without raising OnClick.
    void SetItemIndex(int index);
    // Looks at this control's own flags only, not at those of its parents.
    bool CanTakeFocus() const override { return Visible() && Enabled(); }
    // ScaleBy then changes left, top and width but leaves the height as it is.
    bool KeepsHeightWhenScaled() const override { return true; }
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    void SetEnabled(bool v) override;

protected:
    void Resized() override;

private:
    QComboBox* box_;
    // True only while SetItemIndex runs, so that the activated handler skips Click.
    bool silent_ = false;
};

class TCheckBox : public TWinControl {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* parent = nullptr);
    bool Checked() const;
    void SetChecked(bool v);
    bool CanTakeFocus() const override { return Visible() && Enabled(); }
    bool SetProperty(const QString& name, const QJsonValue& value) override;

protected:
    void Resized() override;

private:
    // A Qt child of this control, deleted with it.
    QCheckBox* box_;
};
