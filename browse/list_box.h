#pragma once
// The single-selection list the file and folder lists are built on: a row model
// of plain strings (uniform rows, so 100,000 rows cost no more to show than ten)
// in a QListView, with the selection the code writes kept apart from the
// selection the user makes.
#include "platform/control.h"
#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

class TListRows : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(texts_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    const QString& Text(int row) const { return texts_[row]; }
    int Tag(int row) const { return row < int(tags_.size()) ? tags_[row] : 0; }
    const QStringList& Texts() const { return texts_; }
    // Replaces every row at once; tags are the owner's per-row numbers.
    void Reset(QStringList texts, std::vector<int> tags = {});

private:
    QStringList texts_;
    std::vector<int> tags_;
};

class TListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
signals:
    // Enter, or a double-click on a row.
    void rowOpened(int row);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    // A page is the fully visible rows less one, at least one row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // The user moves the one selection but never takes it away.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
};

class TCustomListBox : public TWinControl {
    Q_OBJECT
public:
    explicit TCustomListBox(QWidget* parent = nullptr);

    // The designed row height, or the font's line where that is taller.
    int ItemHeight() const;
    void SetItemHeight(int h);
    // Rows as they stand, without building them first.
    int RowCount() const { return model_->rowCount(); }
    int CurrentSelection() const { return selected_; }
    // Selects row (or none, -1) and scrolls it into view; raises nothing.
    void SelectSilently(int row);

    QListView* View() const { return view_; }
    TListRows* Rows() const { return model_; }

    bool CanTakeFocus() const override { return Visible() && Enabled(); }
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    // Rows n times their designed height.
    void SetDensity(int n) override;

protected:
    // The user moved the selection to row.
    virtual void UserSelected(int row) { (void)row; }
    // The user opened row (Enter or double-click).
    virtual void UserOpened(int row) { (void)row; }
    // Replaces the rows; nothing selected afterwards, nothing raised.
    void SetRows(QStringList texts, std::vector<int> tags = {});
    void Resized() override;
    void SetDelegate(QStyledItemDelegate* delegate);

private:
    void selectionMoved();
    TListView* view_;
    TListRows* model_;
    int itemHeight_ = 16;
    int selected_ = -1;
    bool silent_ = false;
};

// Paints a row as the system's list box does: the text at the row's top, 2 pixels in.
class TListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TListRowDelegate(TCustomListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(1, owner_->ItemHeight());
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // Draws the row's glyph and text in r (the background is done).
    virtual void paintRow(QPainter* p, const QRect& r, int row, const QString& text) const;
    TCustomListBox* owner_;
};
