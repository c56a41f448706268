#include "browse/file_list_box.h"
#include "browse/directory_list_box.h"
#include "platform/application.h"
#include "platform/filesystem.h"
#include <QGuiApplication>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The hourglass once a refill grows past 100 rows, the previous cursor after it,
// also when the refill fails.
class BusyCursor {
public:
    void Grow(qsizetype rows)
    {
        if (!set_ && rows > 100 && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            set_ = true;
        }
    }
    ~BusyCursor()
    {
        if (set_) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool set_ = false;
};

} // namespace

TFileListBox::TFileListBox(QWidget* parent) : TCustomListBox(parent), folder_(FileSystem::CurrentDirectory())
{
    View()->installEventFilter(this);
    View()->viewport()->installEventFilter(this);
}

void TFileListBox::ensureFilled() const
{
    if (!filled_) const_cast<TFileListBox*>(this)->Refill();
}

int TFileListBox::ItemCount() const
{
    ensureFilled();
    return RowCount();
}

QString TFileListBox::Item(int row) const
{
    ensureFilled();
    return row >= 0 && row < RowCount() ? Rows()->Text(row) : QString();
}

int TFileListBox::SelectedIndex() const { return CurrentSelection(); }

void TFileListBox::SetSelectedIndex(int row)
{
    ensureFilled();
    SelectSilently(row);
}

QString TFileListBox::SelectedFilePath() const { return FilePath(CurrentSelection()); }

QString TFileListBox::FilePath(int row) const
{
    if (row < 0 || row >= RowCount()) return QString();
    return PathOf(Rows()->Text(row));
}

QString TFileListBox::PathOf(const QString& name) const { return FileSystem::JoinPath(folder_, name); }

int TFileListBox::IndexOf(const QString& name) const
{
    ensureFilled();
    return int(Rows()->Texts().indexOf(name));
}

void TFileListBox::SetFolder(const QString& folder)
{
    if (folder == folder_) return;
    // A relative name counts from the folder listed; if that one is gone, an
    // absolute name still decides.
    FileSystem::Current().ChangeDirectory(folder_);
    FileSystem::ChangeDirectory(folder);
    folder_ = FileSystem::CurrentDirectory();
    Refill();
}

void TFileListBox::FollowFolder()
{
    if (!filled_ || !folderId_) return;
    IFileSystem& fs = FileSystem::Current();
    // The process's current directory is the folder itself, not its name: a
    // rename or move takes it along.
    const QString now = fs.CurrentDirectory();
    if (now == folder_) return;
    // Left elsewhere by a folder change that failed half-way: nothing moved.
    if (fs.FolderId(".") != folderId_) return;
    if (now.isEmpty()) return folderGone();
    const QString old = std::exchange(folder_, now);
    if (dirList_) dirList_->FolderMoved(old, now);
}

void TFileListBox::SetDirectoryList(TDirectoryListBox* dirs) { dirList_ = dirs; }

void TFileListBox::folderGone()
{
    // Reported once, from the nearest folder that is still there, rather than
    // at every step through names that no longer exist.
    IFileSystem& fs = FileSystem::Current();
    const QString gone = folder_;
    QString parent = gone;
    do {
        const qsizetype slash = parent.lastIndexOf('/');
        parent = slash <= 0 ? QStringLiteral("/") : parent.left(slash);
    } while (parent != "/" && !fs.IsFolder(parent));
    if (dirList_) dirList_->ChangeFolder(parent);
    else SetFolder(parent);
    EInOutError e(FileSystem::InOutErrorText(ENOENT, gone));
    e.Path = gone;
    e.Cause = QStringLiteral("the folder is gone; now showing %1").arg(parent);
    throw e;
}

void TFileListBox::SetMask(const QString& mask)
{
    if (mask == mask_) return;
    mask_ = mask;
    if (filled_) Refill();
}

void TFileListBox::Refill()
{
    // Filled even when entering the folder fails: the failure is reported once,
    // not again at every later use of the list, and the rows stay as they were.
    filled_ = true;
    FileSystem::ChangeDirectory(folder_);
    IFileSystem& fs = FileSystem::Current();
    folderId_ = fs.FolderId(".");
    SetRows({});

    BusyCursor cursor;
    int readError = 0;
    QStringList names = FileSystem::MatchingFiles(
        fs, folder_, mask_, [&](qsizetype count) { cursor.Grow(count); }, &readError);
    SetRows(std::move(names));
    if (OnChange) OnChange(this);
    // Entered but not read: an empty list alone would pass for an empty folder.
    if (readError) {
        EFolderUnlisted e(QStringLiteral("Cannot list the folder %1: %2")
                              .arg(folder_, QString::fromLocal8Bit(std::strerror(readError))));
        e.Path = folder_;
        e.Cause = QString::fromLocal8Bit(std::strerror(readError));
        throw e;
    }
}

void TFileListBox::UserSelected(int) { Click(); }

bool TFileListBox::eventFilter(QObject* watched, QEvent* e)
{
    // Before a key or a click picks a row, the folder is followed to where it
    // now is; a folder that is gone uses the event up, the rows it meant being gone.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress) {
        bool followed = false;
        auto follow = [&] {
            FollowFolder();
            followed = true;
        };
        if (Application()) Application()->Guard(follow);
        else follow();
        if (!followed) return true;
    }
    return TCustomListBox::eventFilter(watched, e);
}

void TFileListBox::showEvent(QShowEvent* e)
{
    TCustomListBox::showEvent(e);
    // Showing is the list's creation: a failure to enter its folder is reported.
    if (!filled_) {
        if (Application()) Application()->Guard([&] { Refill(); });
        else Refill();
    }
}

bool TFileListBox::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Mask" && value.isString()) return SetMask(value.toString()), true;
    return TCustomListBox::SetProperty(name, value);
}

bool TFileListBox::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnChange" && std::holds_alternative<TNotifyEvent>(handler))
        return OnChange = std::get<TNotifyEvent>(handler), true;
    return TCustomListBox::SetEvent(name, handler);
}
