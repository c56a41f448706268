#pragma once
// The control classes' common ground: components named by the layout, controls
// placed only by their own Left/Top/Width/Height and alignment (no Qt layouts),
// and windowed controls that hold children.
#include "platform/types.h"
#include <QColor>
#include <QFont>
#include <QJsonValue>
#include <QWidget>
#include <vector>

class TWinControl;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TCursor { crDefault, crArrow, crVSplit, crHelp, crHandPoint, crHourGlass, crNoDrop, crDrag };
enum class TDragMode { dmManual, dmAutomatic };

// a * b / c rounded to the nearest integer, halves away from zero, without overflow.
int MulDiv(int a, int b, int c);

Qt::CursorShape ToQtCursor(TCursor cursor);

// Anything the layout names: controls and the components without a place on screen.
class TComponent : public TObject {
public:
    QString Name;
    // False when the class has no such property or the value has the wrong kind.
    virtual bool SetProperty(const QString& name, const QJsonValue& value);
    // False when the class raises no such event, or the handler has the wrong signature.
    virtual bool SetEvent(const QString& name, const TEventHandler& handler);
    // Links to other components by name (image lists, linked lists), after reading.
    virtual void ResolveReferences(const std::function<TComponent*(const QString&)>&) {}
    // Told once the whole layout has been read.
    virtual void Loaded() {}
    // The screen's whole density n: the layout's own numbers (not those scaled
    // by the font's measure) are pixels of a 96-ppi screen, n device pixels each.
    virtual void SetDensity(int n) { density_ = n > 0 ? n : 1; }
    int Density() const { return density_; }

protected:
    int density_ = 1;
};

class TControl : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TControl(QWidget* parent = nullptr);

    TWinControl* ParentControl() const;
    virtual bool IsWindowed() const { return false; }

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
    virtual void SetBounds(int left, int top, int width, int height);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool v);

    QColor Color() const;
    void SetColor(const QColor& c);
    bool ParentColor = true;
    // The control's own font when ParentFont is off, else its parent's.
    QFont Font() const;
    void SetFont(const QFont& f);
    bool ParentFont = true;
    // Height in pixels as the layout states it (negative: character height).
    int FontHeight() const;

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor c);
    TDragMode DragMode = TDragMode::dmManual;
    TCursor DragCursor = TCursor::crDrag;
    QString Hint;
    bool ShowHint = false;
    bool ParentShowHint = true;
    bool EffectiveShowHint() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TDragOverEvent OnDragOver;

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;

    // Layout scaling by M / D; recursion is the windowed control's business.
    virtual void ScaleBy(int m, int d);
    // Scales an own font's point size S to MulDiv(S, M, D) at pixels per inch ppi.
    void ScaleOwnFont(int m, int d, int ppi);
    // Whether this control keeps its height when scaled (it follows its font).
    virtual bool KeepsHeightWhenScaled() const { return false; }

    // Raises OnClick; the platform's own controls call it for the user's clicks.
    virtual void Click();

protected:
    // Told after the bounds changed.
    virtual void Resized() {}
    void ApplyGeometry();
    bool event(QEvent* e) override;

private:
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = TAlign::alNone;
    bool visible_ = true;
    bool enabled_ = true;
    QColor color_;
    QFont font_;
    TCursor cursor_ = TCursor::crDefault;
};

class TWinControl : public TControl {
    Q_OBJECT
public:
    explicit TWinControl(QWidget* parent = nullptr);
    bool IsWindowed() const override { return true; }

    int TabOrder = 0;
    bool TabStop = false;

    // Children in stacking order, bottom first, as the layout lists them.
    const std::vector<TControl*>& Controls() const { return controls_; }
    virtual void InsertControl(TControl* child);

    // The rectangle aligned children share (the client area less borders).
    virtual QRect InnerRect() const;
    // The widget that hosts the children (the control itself unless it scrolls them).
    virtual QWidget* ChildHost() { return this; }
    // Places the aligned children again.
    virtual void AlignControls();
    // Places every aligned control below this one again, parents before children.
    void AlignTree();
    // While one lives, no control is placed by its alignment (layout scaling
    // scales every control from its own values, then aligns once).
    struct AlignmentSuspended {
        AlignmentSuspended() { ++alignSuspended_; }
        ~AlignmentSuspended() { --alignSuspended_; }
        AlignmentSuspended(const AlignmentSuspended&) = delete;
        AlignmentSuspended& operator=(const AlignmentSuspended&) = delete;
    };
    static bool AlignmentIsSuspended() { return alignSuspended_ > 0; }
    // A child's bounds changed.
    virtual void ChildBoundsChanged(TControl* child);
    // Puts windowed children above the others, each group in table order.
    void RestackChildren();

    void ScaleBy(int m, int d) override;
    bool SetProperty(const QString& name, const QJsonValue& value) override;

    // Windowed controls that take the keyboard focus override this.
    virtual bool CanTakeFocus() const { return false; }

protected:
    void Resized() override { AlignControls(); }

private:
    std::vector<TControl*> controls_;
    bool aligning_ = false;
    static inline int alignSuspended_ = 0;
};

// Walks every control below root, depth first in stacking order.
void ForEachControl(TWinControl* root, const std::function<void(TControl*)>& fn);
