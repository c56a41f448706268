#pragma once
// A scroll box whose bars follow its content: children sit at Left/Top from the
// visible top-left corner of the inside, and scrolling moves the children.
#include "platform/control.h"

class QScrollBar;
class TScrollBox;

class TControlScrollBar {
public:
    TControlScrollBar(TScrollBox* box, Qt::Orientation orientation);
    int Position() const { return position_; }
    // Clamps to [0, largest allowed]; a change moves every child the other way.
    void SetPosition(int value);
    int Range() const { return range_; }
    int Increment = 8;
    int Margin = 0;
    bool Tracking = false;
    bool Visible = true;
    // Shown now: the range exceeds the visible length.
    bool IsScrollBarVisible() const { return shown_; }
    int VisibleLength() const { return visibleLength_; }
    int MaxPosition() const { return std::max(0, range_ - visibleLength_); }

private:
    friend class TScrollBox;
    TScrollBox* box_;
    Qt::Orientation orientation_;
    int position_ = 0;
    int range_ = 0;
    int visibleLength_ = 0;
    bool shown_ = false;
};

class TScrollBox : public TWinControl {
    Q_OBJECT
public:
    explicit TScrollBox(QWidget* parent = nullptr);
    ~TScrollBox() override;
    TControlScrollBar HorzScrollBar;
    TControlScrollBar VertScrollBar;

    QWidget* ChildHost() override { return viewport_; }
    void ChildBoundsChanged(TControl* child) override;
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    // Recomputes both ranges and which bars show, then clamps the positions.
    void UpdateScrollBars();
    // Width of the strip a shown bar occupies.
    int ScrollBarExtent() const;

protected:
    void Resized() override;
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    friend class TControlScrollBar;
    void moveChildren(int dx, int dy);
    void syncBars();
    QWidget* viewport_;
    QScrollBar* hbar_;
    QScrollBar* vbar_;
    bool updating_ = false;
    bool moving_ = false;
};
