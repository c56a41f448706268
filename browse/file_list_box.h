#pragma once
// The file list: the names in one folder that match the mask, sorted ignoring
// case, each row the name as stored.
#include "browse/list_box.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <QPointer>
#include <optional>

class TDirectoryListBox;

// A folder that can be entered but not listed: raised after the (empty) refill,
// once for each time the folder is entered.
class EFolderUnlisted : public EInOutError {
public:
    using EInOutError::EInOutError;
    const char* ClassName() const override { return "EInOutError"; }
};

class TFileListBox : public TCustomListBox {
    Q_OBJECT
public:
    // Starts on the process's current directory.
    explicit TFileListBox(QWidget* parent = nullptr);

    // The rows are filled the first time they are asked for or shown.
    int ItemCount() const;
    QString Item(int row) const;
    int SelectedIndex() const;
    // Selects silently: no OnClick.
    void SetSelectedIndex(int row);
    // Folder and the selected name joined by one "/"; empty when nothing is selected.
    QString SelectedFilePath() const;
    // Folder and name joined by one "/".
    QString PathOf(const QString& name) const;
    // The row of name, exactly as stored; -1 when the list does not show it.
    int IndexOf(const QString& name) const;
    // The same for any row; empty outside the rows.
    QString FilePath(int row) const;

    QString Folder() const { return folder_; }
    // Enters the folder and refills; an equal folder does nothing. Raises EInOutError.
    void SetFolder(const QString& folder);
    // The folder listed is the one the process is in, whatever it is called now:
    // renamed or moved, it is followed to its new path (rows kept); removed, it
    // gives way to its nearest existing parent and then raises "File not found".
    void FollowFolder();
    // The folder list that hands this list its folders, told when it moves.
    void SetDirectoryList(TDirectoryListBox* dirs);
    QString Mask() const { return mask_; }
    // A different mask refills the list once it is filled; before, it is only kept.
    void SetMask(const QString& mask);

    // Reads the folder again (see Refill in the .cpp); raises EInOutError, and
    // EFolderUnlisted when the folder was entered but could not be read.
    void Refill();
    bool Filled() const { return filled_; }

    // Raised at the end of every refill; not bound by the window.
    TNotifyEvent OnChange;

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;

protected:
    void UserSelected(int row) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ensureFilled() const;
    void folderGone();
    QString folder_;
    // The folder entered at the last refill, to know it again under another name.
    std::optional<TFolderId> folderId_;
    QPointer<TDirectoryListBox> dirList_;
    QString mask_ = "*.*";
    bool filled_ = false;
};
