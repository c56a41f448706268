/*
 * Runs a single-selection list on a QListView and keeps the code's own selection changes apart
 * from the user's. Changes arrive in selectionMoved, which compares them with selected_ and calls
 * UserSelected unless silent_ is set, as SelectSilently and SetRows do around their work. Enter
 * and double-clicks leave the view as rowOpened and go on to UserOpened. For painting, the
 * delegate draws the background and focus frame and leaves the content to paintRow.
 */
#include "browse/list_box.h"
#include "platform/filesystem.h"
#include "platform/system.h"
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

QVariant TListRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= texts_.size()) return {};
    // Rows keep names as stored; a person sees bytes that are not UTF-8 as U+FFFD.
    if (role == Qt::DisplayRole) return FileSystem::DisplayName(texts_[index.row()]);
    return {};
}

void TListRows::Reset(QStringList texts, std::vector<int> tags)
{
    beginResetModel();
    texts_ = std::move(texts);
    tags_ = std::move(tags);
    endResetModel();
}

void TListView::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit rowOpened(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(e);
}

void TListView::mouseDoubleClickEvent(QMouseEvent* e)
{
    QListView::mouseDoubleClickEvent(e);
    const QModelIndex at = indexAt(e->position().toPoint());
    // A double-click below the last row opens nothing.
    if (at.isValid()) emit rowOpened(at.row());
}

void TListView::focusInEvent(QFocusEvent* e)
{
    QListView::focusInEvent(e);
    // Focus alone selects nothing: the first arrow key then goes to the first row.
    if (selectionModel() && !selectionModel()->hasSelection()) selectionModel()->clearCurrentIndex();
}

QModelIndex TListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if ((action != MovePageDown && action != MovePageUp) || !current.isValid())
        return QListView::moveCursor(action, modifiers);
    // The view's own page counts from a partly shown row and, in a panel under
    // two rows high, goes nowhere.
    const int rowHeight = std::max(1, sizeHintForRow(current.row()));
    // With a viewport 100 high and rows of 16, 100 / 16 - 1 makes a page of 5: among rows 0 to 9,
    // Page Down goes from 3 to 8, then stops at 9. A viewport 20 high gives 0, raised to 1.
    const int page = std::max(1, viewport()->height() / rowHeight - 1);
    const int last = model()->rowCount(rootIndex()) - 1;
    const int row = action == MovePageDown ? std::min(last, current.row() + page) : std::max(0, current.row() - page);
    return model()->index(row, current.column(), rootIndex());
}

QItemSelectionModel::SelectionFlags TListView::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Ctrl+click and Ctrl+Space would deselect the selected row.
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) return QItemSelectionModel::NoUpdate;
    return flags;
}

TCustomListBox::TCustomListBox(QWidget* parent)
    : TWinControl(parent), view_(new TListView(this)), model_(new TListRows(this))
{
    TabStop = true;
    view_->setModel(model_);
    // The view measures one row and applies it to all, so a delegate must give every row the same
    // height.
    view_->setUniformItemSizes(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    view_->setLineWidth(1);
    view_->setItemDelegate(new TListRowDelegate(this));
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, QColor(0, 0, 128));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    view_->setPalette(pal);
    setFocusProxy(view_);
    // Must come after setModel, which gives the view a new selection model; an earlier connection
    // would miss it.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionMoved(); });
    connect(view_, &TListView::rowOpened, this, [this](int row) { UserOpened(row); });
}

void TCustomListBox::SetDelegate(QStyledItemDelegate* delegate)
{
    QAbstractItemDelegate* old = view_->itemDelegate();
    view_->setItemDelegate(delegate);
    // The view does not own its delegate, so the old one is deleted here, once the view has let go
    // of it.
    delete old;
}

int TCustomListBox::ItemHeight() const
{
    // On a denser screen the font outgrows the designed rows, which would cut the text.
    return std::max(itemHeight_ * density_, System::Screen().TextHeight(Font(), "0"));
}

void TCustomListBox::SetItemHeight(int h)
{
    if (h <= 0 || h == itemHeight_) return;
    itemHeight_ = h;
    view_->reset();
    view_->doItemsLayout();
}

void TCustomListBox::SetDensity(int n)
{
    const int old = density_;
    TWinControl::SetDensity(n);
    // Laid out again, not reset: the current row stays for the next step.
    if (density_ != old) view_->doItemsLayout();
}

void TCustomListBox::Resized() { view_->setGeometry(0, 0, std::max(0, Width()), std::max(0, Height())); }

void TCustomListBox::selectionMoved()
{
    const QModelIndexList rows = view_->selectionModel()->selectedIndexes();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row == selected_) return;
    if (!silent_ && row < 0) {
        // A drag that ends below the rows selects nothing; the list keeps its row.
        const int keep = selected_;
        // SelectSilently returns at once when the row equals selected_, so that is cleared first.
        // If row 4 was selected, selected_ goes 4, -1, 4 and UserSelected is not called.
        selected_ = -1;
        SelectSilently(keep);
        return;
    }
    // Stored before the hook runs, so an override that asks CurrentSelection gets the new row.
    selected_ = row;
    if (!silent_) UserSelected(row);
}

void TCustomListBox::SelectSilently(int row)
{
    // A row outside the list counts as none: with 5 rows, both 5 and -2 become -1 and clear the
    // selection.
    if (row < -1 || row >= RowCount()) row = -1;
    if (row == selected_) return;
    silent_ = true;
    QItemSelectionModel* sel = view_->selectionModel();
    if (row < 0) {
        sel->clear();
    } else {
        const QModelIndex at = model_->index(row);
        // This emits selectionChanged at once, so selectionMoved runs inside the call and must
        // find silent_ set.
        sel->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        view_->scrollTo(at);
    }
    silent_ = false;
    selected_ = row;
}

void TCustomListBox::SetRows(QStringList texts, std::vector<int> tags)
{
    silent_ = true;
    model_->Reset(std::move(texts), std::move(tags));
    view_->selectionModel()->clear();
    silent_ = false;
    // Set by hand, because a model reset drops the selection without emitting selectionChanged.
    selected_ = -1;
}

bool TCustomListBox::SetProperty(const QString& name, const QJsonValue& value)
{
    // A number that is not whole, such as 16.5, becomes 0 in toInt and is ignored by
    // SetItemHeight; the property still counts as handled.
    if (name == "ItemHeight" && value.isDouble()) return SetItemHeight(value.toInt()), true;
    return TWinControl::SetProperty(name, value);
}

void TListRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    p->save();
    p->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(option.font);
    paintRow(p, option.rect, index.row(), index.data(Qt::DisplayRole).toString());
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text), 1, Qt::DotLine));
        // The outline reaches one pixel beyond the size given, so a 100 by 16 row is framed as 99
        // by 15 to stay inside itself.
        p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

void TListRowDelegate::paintRow(QPainter* p, const QRect& r, int, const QString& text) const
{
    // TextSingleLine keeps a name that contains a line break on one line.
    p->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}
