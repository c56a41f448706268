#pragma once
// The folder list: the path of its folder from the root down (open rows, the
// current row) and then the folder's subfolders (closed rows).
#include "browse/list_box.h"
#include "platform/filesystem.h"
#include <QPointer>

class TFileListBox;
class TDriveComboBox;

enum class TDirKind { dkOpen, dkCurrent, dkClosed };

class TDirectoryListBox : public TCustomListBox {
    Q_OBJECT
public:
    // Starts on the process's current directory; rows are built when first
    // shown or asked for.
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    QString Folder() const { return folder_; }
    int ItemCount() const;
    QString Item(int row) const;
    TDirKind Kind(int row) const;
    // Left edge of the row's glyph.
    int Indent(int row) const;
    int SelectedIndex() const { return CurrentSelection(); }
    void SetSelectedIndex(int row);

    // The folder a row stands for.
    QString TargetOf(int row) const;
    // Opens row as a double-click or Enter does; raises EInOutError.
    void OpenRow(int row);
    // Moves to target and passes the change on, as opening its row would;
    // raises EInOutError.
    void ChangeFolder(const QString& target);
    // The folder shown at from is now at to (renamed or moved): the rows show
    // it there; nothing is passed on.
    void FolderMoved(const QString& from, const QString& to);
    // The drive list chose volume; the list follows unless it is already there.
    // Inside the opening of a row only Folder moves.
    void DriveChanged(const TMountEntry& volume, bool withinOpen);

    bool CaseSensitive() const { return flags_.CaseSensitive; }
    bool CasePreserving() const { return flags_.CasePreserving; }
    // Whether a row's shown text is lower-cased (a volume that keeps no case).
    bool ShowsLowerCase() const { return !flags_.CaseSensitive && !flags_.CasePreserving; }
    bool Built() const { return built_; }

    TFileListBox* FileList() const;
    void SetFileList(TFileListBox* list);
    TDriveComboBox* DriveList() const;
    void SetDriveList(TDriveComboBox* drives);

    TNotifyEvent OnChange;

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;
    void ResolveReferences(const std::function<TComponent*(const QString&)>& find) override;

protected:
    void UserOpened(int row) override;
    void showEvent(QShowEvent* e) override;

private:
    void build();
    void ensureBuilt() const;
    void passOn();
    QString folder_;
    QStringList pathParts_;
    FileSystem::TVolumeFlags flags_;
    bool built_ = false;
    QString fileListName_;
    QPointer<TFileListBox> fileList_;
    QPointer<TDriveComboBox> driveList_;
};
