#pragma once
// The drive list: the mounted volumes a user browses, each with its glyph. On a
// system without drive letters a "drive" is a volume, named by its mount point.
#include "platform/control.h"
#include "platform/filesystem.h"
#include <QPointer>
#include <vector>

class QComboBox;
class TDirectoryListBox;

class TDriveComboBox : public TWinControl {
    Q_OBJECT
public:
    // Starts on the volume of the process's current directory; rows are built
    // when first shown or asked for.
    explicit TDriveComboBox(QWidget* parent = nullptr);

    int ItemCount() const;
    QString ItemText(int row) const;
    TDriveType ItemType(int row) const;
    int SelectedIndex() const;
    // The current drive's mount point; empty when none.
    QString Drive() const { return drive_; }

    // Chooses the drive at mountPoint as a user's selection does; within the
    // opening of a folder row the folder list only moves its folder.
    // Raises EInOutError when the drive cannot be entered.
    void ChooseDrive(const QString& mountPoint, bool withinOpen = false);
    // The user picked row.
    void ChooseRow(int row);

    TDirectoryListBox* DirList() const;
    void SetDirList(TDirectoryListBox* list);

    TNotifyEvent OnChange;

    bool CanTakeFocus() const override { return Visible() && Enabled(); }
    bool KeepsHeightWhenScaled() const override { return true; }
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;
    void ResolveReferences(const std::function<TComponent*(const QString&)>& find) override;

protected:
    void Resized() override;
    void showEvent(QShowEvent* e) override;

private:
    void build();
    void ensureBuilt() const;
    void selectRowOf(const QString& mountPoint);
    QComboBox* box_;
    std::vector<TMountEntry> volumes_;
    QString startFolder_;
    QString drive_;
    bool built_ = false;
    QString dirListName_;
    QPointer<TDirectoryListBox> dirList_;
};
