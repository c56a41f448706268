/*
 * Lists a folder's path and subfolders, and moves the process's current directory as rows are
 * opened. The rest derives from folder_: build turns it into row texts with matching kind tags,
 * and TargetOf turns a row back into a path. An opened row goes through OpenRow and ChangeFolder,
 * which bring the drive list along, change directory, rebuild the rows and let passOn tell the
 * file list and then OnChange. A choice in the drive list enters through DriveChanged and, unless
 * a row is being opened, ends in the same build and passOn.
 */
#include "browse/directory_list_box.h"
#include "browse/drive_combo_box.h"
#include "browse/file_list_box.h"
#include "browse/glyphs.h"
#include "platform/application.h"
#include "platform/filesystem.h"
#include <QPainter>
#include <optional>

namespace {

class DirRowDelegate : public TListRowDelegate {
public:
    explicit DirRowDelegate(TDirectoryListBox* owner) : TListRowDelegate(owner), dirs_(owner) {}

protected:
    void paintRow(QPainter* p, const QRect& r, int row, const QString& text) const override
    {
        // Indexed by the row's TDirKind, so the order here must stay that of the enum: open,
        // current, closed.
        static const TGlyph glyphs[] = {TGlyph::OPENFOLDER, TGlyph::CURRENTFOLDER, TGlyph::CLOSEDFOLDER};
        const QImage& g = Glyph(glyphs[int(dirs_->Kind(row))]);
        const int x = r.left() + dirs_->Indent(row);
        p->drawImage(x, r.top() + (r.height() - g.height()) / 2, g);
        // Only the drawn text is lower-cased; Item and TargetOf keep the stored spelling, which
        // the paths are made from.
        const QString shown = dirs_->ShowsLowerCase() ? text.toLower() : text;
        p->drawText(QRect(x + g.width() + 4, r.top(), r.right() - x, r.height()),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    }

private:
    TDirectoryListBox* dirs_;
};

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : TCustomListBox(parent), folder_(FileSystem::CurrentDirectory())
{
    SetDelegate(new DirRowDelegate(this));
}

void TDirectoryListBox::ensureBuilt() const
{
    // Const queries may be the first to need the rows, hence the cast.
    if (!built_) const_cast<TDirectoryListBox*>(this)->build();
}

int TDirectoryListBox::ItemCount() const
{
    ensureBuilt();
    return RowCount();
}

QString TDirectoryListBox::Item(int row) const
{
    ensureBuilt();
    return row >= 0 && row < RowCount() ? Rows()->Text(row) : QString();
}

// Unlike Item and TargetOf, this neither builds the rows nor checks the range: the row must
// already exist.
TDirKind TDirectoryListBox::Kind(int row) const { return TDirKind(Rows()->Tag(row)); }

int TDirectoryListBox::Indent(int row) const
{
    // Subfolders share one indent, a step right of the current row. For /home/ann the path rows
    // sit at 2, 6 and 10, and with two slashes the subfolders sit at 4 * 2 + 6 = 14.
    if (Kind(row) == TDirKind::dkClosed) return 4 * int(folder_.count('/')) + 6;
    return 4 * row + 2;
}

void TDirectoryListBox::SetSelectedIndex(int row)
{
    // Built first, because build selects the current folder's row and would otherwise undo this
    // choice later.
    ensureBuilt();
    SelectSilently(row);
}

void TDirectoryListBox::build()
{
    // Set before the work, so that an ensureBuilt call made during the build returns at once.
    built_ = true;
    flags_ = FileSystem::VolumeFlags(FileSystem::VolumeOf(folder_).FsType);
    // Part i stands on row i + 1, below the root row; TargetOf relies on this. The root folder
    // itself has no parts, which makes row 0 the current row.
    pathParts_ = folder_.split('/', Qt::SkipEmptyParts);

    QStringList texts{"/"};
    std::vector<int> tags{int(pathParts_.isEmpty() ? TDirKind::dkCurrent : TDirKind::dkOpen)};
    for (qsizetype i = 0; i < pathParts_.size(); ++i) {
        texts.append(pathParts_[i]);
        tags.push_back(int(i + 1 == pathParts_.size() ? TDirKind::dkCurrent : TDirKind::dkOpen));
    }
    // Taken before the subfolders are appended, while the last text is still the current folder:
    // row 2 for /home/ann.
    const int current = int(texts.size()) - 1;

    // Names that differ only by case are different folders here: both stay.
    QStringList subfolders;
    FileSystem::Current().ReadDirectory(folder_, [&](TDirEntry&& e) {
        if (e.IsDirectory) subfolders.append(std::move(e.Name));
    });
    FileSystem::SortNames(subfolders);
    for (QString& name : subfolders) {
        texts.append(std::move(name));
        tags.push_back(int(TDirKind::dkClosed));
    }
    SetRows(std::move(texts), std::move(tags));
    SelectSilently(current);
}

QString TDirectoryListBox::TargetOf(int row) const
{
    ensureBuilt();
    if (row < 0 || row >= RowCount()) return QString();
    switch (Kind(row)) {
    case TDirKind::dkCurrent:
        return folder_;
    case TDirKind::dkClosed:
        return FileSystem::JoinPath(folder_, Rows()->Text(row));
    case TDirKind::dkOpen:
        if (row == 0) return "/";
        // The first row parts lead down to this row: in /home/ann/pics, row 2 gives /home/ann.
        return '/' + pathParts_.mid(0, row).join('/');
    }
    return QString();
}

void TDirectoryListBox::OpenRow(int row)
{
    QString target = TargetOf(row);
    // An empty target means that no such row exists; this also guards the Kind and Text calls
    // below.
    if (target.isEmpty()) return;
    // Kind and name are read now because FollowFolder may lead to FolderMoved, which rebuilds the
    // rows and can leave this index on another folder.
    const TDirKind kind = Kind(row);
    const QString name = Rows()->Text(row);
    // Renamed or moved since the rows were built, the folder is followed; its
    // own row and its subfolders' rows then stand for it where it is now.
    if (fileList_) fileList_->FollowFolder();
    if (kind == TDirKind::dkCurrent) target = folder_;
    else if (kind == TDirKind::dkClosed) target = FileSystem::JoinPath(folder_, name);
    // Opening the folder already shown stops here, with no rebuild and no OnChange. The comparison
    // follows the case rule of the volume the rows were built for.
    if (flags_.CaseSensitive ? target == folder_ : target.compare(folder_, Qt::CaseInsensitive) == 0) return;
    ChangeFolder(target);
}

void TDirectoryListBox::ChangeFolder(const QString& target)
{
    // Where the target really lies: a link may lead onto another volume.
    const QString resolved = FileSystem::ResolveFolder(target);
    // A copy: the cached table is replaced when the mounts change.
    const std::vector<TMountEntry> mounts = FileSystem::Mounts(); // NOLINT(performance-unnecessary-copy-initialization)
    const QString volume = FileSystem::VolumeOf(resolved, mounts).MountPoint;
    // With true, the drive list calls DriveChanged back, which moves only folder_. The rebuild and
    // the reports are left to the end of this method, so they happen once, for the final folder.
    if (driveList_ && volume != FileSystem::VolumeOf(folder_, mounts).MountPoint) driveList_->ChooseDrive(volume, true);

    // Back to our own folder first; if that one is gone, the target still decides.
    FileSystem::Current().ChangeDirectory(folder_);
    FileSystem::ChangeDirectory(target);
    // Read back rather than copied from target, so that folder_ is the path the process really
    // ended up in.
    folder_ = FileSystem::CurrentDirectory();
    build();
    passOn();
}

void TDirectoryListBox::FolderMoved(const QString& from, const QString& to)
{
    // Only an exact match counts: a move of some parent folder, reported under the parent's path,
    // changes nothing here.
    if (folder_ != from) return;
    folder_ = to;
    // A list not yet built needs no more than the new folder_; its first build will use it.
    if (built_) build();
}

void TDirectoryListBox::DriveChanged(const TMountEntry& volume, bool withinOpen)
{
    // This also keeps the folder in place when the drive list, on its first build, selects the
    // volume that the folder already lies on.
    if (volume.MountPoint == FileSystem::VolumeOf(folder_).MountPoint) return;
    if (volume.MountPoint.isEmpty()) return;
    FileSystem::ChangeToVolume(volume);
    folder_ = FileSystem::CurrentDirectory();
    // ChangeFolder is still running and will build and pass on after its own change of directory.
    if (withinOpen) return;
    build();
    passOn();
}

void TDirectoryListBox::passOn()
{
    // A folder entered but not listed still ends the change as any other: its
    // report comes after OnChange.
    std::optional<EFolderUnlisted> unlisted;
    // Only EFolderUnlisted is held back until OnChange has run; any other exception leaves at once
    // and OnChange is not called.
    try {
        if (fileList_) fileList_->SetFolder(folder_);
    } catch (const EFolderUnlisted& e) {
        unlisted = e;
    }
    if (OnChange) OnChange(this);
    if (unlisted) throw *unlisted;
}

void TDirectoryListBox::UserOpened(int row)
{
    // OpenRow can throw, so it runs under the application's Guard; with no application the
    // exception goes on to the caller.
    if (Application()) Application()->Guard([&] { OpenRow(row); });
    else OpenRow(row);
}

void TDirectoryListBox::showEvent(QShowEvent* e)
{
    TCustomListBox::showEvent(e);
    // Shown again after its folder was renamed, it shows the new name.
    if (fileList_ && Application()) Application()->Guard([&] { fileList_->FollowFolder(); });
    else if (fileList_) fileList_->FollowFolder();
    // After FollowFolder, so that a list not yet built reads its folder once, under the new name.
    ensureBuilt();
}

bool TDirectoryListBox::SetProperty(const QString& name, const QJsonValue& value)
{
    // Only the name is kept here; ResolveReferences turns it into a pointer.
    if (name == "FileList" && value.isString()) return fileListName_ = value.toString(), true;
    return TCustomListBox::SetProperty(name, value);
}

bool TDirectoryListBox::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnChange" && std::holds_alternative<TNotifyEvent>(handler))
        return OnChange = std::get<TNotifyEvent>(handler), true;
    return TCustomListBox::SetEvent(name, handler);
}

void TDirectoryListBox::ResolveReferences(const std::function<TComponent*(const QString&)>& find)
{
    // A name that finds nothing, or a component of another type, gives null and leaves the list
    // without a file list.
    if (!fileListName_.isEmpty()) SetFileList(dynamic_cast<TFileListBox*>(find(fileListName_)));
}

TFileListBox* TDirectoryListBox::FileList() const { return fileList_; }
void TDirectoryListBox::SetFileList(TFileListBox* list)
{
    fileList_ = list;
    if (list) list->SetDirectoryList(this);
}
TDriveComboBox* TDirectoryListBox::DriveList() const { return driveList_; }
void TDirectoryListBox::SetDriveList(TDriveComboBox* drives) { driveList_ = drives; }
