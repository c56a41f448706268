/*
 * Offers the mounted volumes in a combo box and keeps the choice in step with a folder list. Row i
 * of box_ stands for volumes_[i], and drive_ holds the mount point chosen last. A user's pick goes
 * through ChooseRow to ChooseDrive, which selects the row, has the folder list follow through
 * DriveChanged and then calls OnChange. The folder list calls ChooseDrive itself when an opened
 * row leads to another volume. The mounts are read once, when the rows are first shown or needed.
 */
#include "browse/drive_combo_box.h"
#include "browse/directory_list_box.h"
#include "browse/file_list_box.h"
#include "browse/glyphs.h"
#include "platform/application.h"
#include <QComboBox>
#include <QPixmap>
#include <algorithm>

TDriveComboBox::TDriveComboBox(QWidget* parent)
    : TWinControl(parent), box_(new QComboBox(this)), startFolder_(FileSystem::CurrentDirectory())
{
    TabStop = true;
    box_->setEditable(false);
    box_->setIconSize(QSize(16, 11));
    setFocusProxy(box_);
    // activated is the user's pick only, never a selection made from code.
    connect(box_, &QComboBox::activated, this, [this](int row) {
        if (Application()) Application()->Guard([&] { ChooseRow(row); });
        else ChooseRow(row);
    });
}

void TDriveComboBox::Resized() { box_->setGeometry(0, 0, std::max(0, Width()), std::max(0, Height())); }

void TDriveComboBox::ensureBuilt() const
{
    if (!built_) const_cast<TDriveComboBox*>(this)->build();
}

int TDriveComboBox::ItemCount() const
{
    ensureBuilt();
    return box_->count();
}

QString TDriveComboBox::ItemText(int row) const
{
    ensureBuilt();
    return box_->itemText(row);
}

TDriveType TDriveComboBox::ItemType(int row) const
{
    ensureBuilt();
    // A row outside the list counts as a fixed drive instead of failing.
    return row >= 0 && row < int(volumes_.size()) ? FileSystem::DriveType(volumes_[row]) : TDriveType::dtFixed;
}

// Does not build the rows, so it gives -1 until something else has.
int TDriveComboBox::SelectedIndex() const { return box_->currentIndex(); }

void TDriveComboBox::build()
{
    // Must come first: build ends in ChooseDrive, which calls ensureBuilt and would otherwise
    // start the build again without end.
    built_ = true;
    IFileSystem& fs = FileSystem::Current();
    volumes_ = FileSystem::Mounts();
    // Sorted and filtered before the box is filled, since both are later addressed by the same row
    // number.
    std::sort(volumes_.begin(), volumes_.end(),
              [](const TMountEntry& a, const TMountEntry& b) { return a.MountPoint < b.MountPoint; });
    // A single file bound in (a container's /etc/hosts) is no place to browse.
    // Only volumes whose label is read anyway are looked at: removable and
    // network ones are never touched while listing.
    std::erase_if(volumes_, [&](const TMountEntry& v) {
        const TDriveType type = FileSystem::DriveType(v);
        return type != TDriveType::dtRemovable && type != TDriveType::dtNetwork && !fs.IsFolder(v.MountPoint);
    });
    box_->clear();
    for (const TMountEntry& v : volumes_) {
        const TDriveType type = FileSystem::DriveType(v);
        QString text;
        TGlyph glyph = TGlyph::HARD;
        switch (type) {
        case TDriveType::dtRemovable:
            // Never touched while listing: a drive without a medium must not stall us.
            text = v.MountPoint;
            glyph = TGlyph::FLOPPY;
            break;
        case TDriveType::dtNetwork:
            text = v.MountPoint + ' ' + v.Source;
            glyph = TGlyph::NETWORK;
            break;
        default:
            // Both values go into one arg call, so a "%2" inside a mount point is not taken for a
            // placeholder. A volume at /data labelled Photos reads "/data [Photos]".
            text = QStringLiteral("%1 [%2]").arg(v.MountPoint, fs.VolumeLabel(v));
            glyph = type == TDriveType::dtCDRom ? TGlyph::CDROM
                    : type == TDriveType::dtRam ? TGlyph::RAM
                                                : TGlyph::HARD;
            break;
        }
        // DisplayName affects only what is shown; choosing a row uses the mount point in volumes_.
        box_->addItem(QIcon(QPixmap::fromImage(Glyph(glyph))), FileSystem::DisplayName(text));
    }
    // Qt selects the first item added to an empty box. Without this reset, ChooseDrive could take
    // that row for an earlier choice.
    box_->setCurrentIndex(-1);
    const QString start = dirList_ ? dirList_->Folder() : startFolder_;
    ChooseDrive(FileSystem::VolumeOf(start, volumes_).MountPoint);
}

void TDriveComboBox::selectRowOf(const QString& mountPoint)
{
    // Stays -1 when the volume is not listed, which leaves the box with no selection.
    int row = -1;
    for (size_t i = 0; i < volumes_.size(); ++i)
        if (volumes_[i].MountPoint == mountPoint) row = int(i);
    const QSignalBlocker quiet(box_);
    box_->setCurrentIndex(row);
}

void TDriveComboBox::ChooseDrive(const QString& mountPoint, bool withinOpen)
{
    ensureBuilt();
    // A repeated choice is ignored only while a row is selected; a drive without a row can be
    // chosen again.
    if (box_->currentIndex() >= 0 && mountPoint == drive_) return;
    drive_ = mountPoint;
    selectRowOf(mountPoint);
    if (dirList_ && !mountPoint.isEmpty()) {
        const auto it = std::find_if(volumes_.begin(), volumes_.end(),
                                     [&](const TMountEntry& v) { return v.MountPoint == mountPoint; });
        // A volume missing from the rows, such as one mounted after they were built, is passed on
        // with its mount point alone.
        const TMountEntry volume = it != volumes_.end() ? *it : TMountEntry{mountPoint, {}, {}, false};
        // The folder list may throw before or after it has moved, so the handler asks for its
        // folder instead of restoring the old drive_. If changing to the volume failed, the old
        // row returns; if only listing the new folder failed, the new row stays. Either way
        // OnChange below is skipped.
        try {
            dirList_->DriveChanged(volume, withinOpen);
        } catch (...) {
            // Back to the volume still browsed, so that the same drive can be tried again.
            drive_ = FileSystem::VolumeOf(dirList_->Folder(), volumes_).MountPoint;
            selectRowOf(drive_);
            throw;
        }
    }
    if (OnChange) OnChange(this);
}

void TDriveComboBox::ChooseRow(int row)
{
    ensureBuilt();
    if (row < 0 || row >= int(volumes_.size())) return;
    ChooseDrive(volumes_[row].MountPoint);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* list)
{
    // The old folder list is released only if it still points here; another drive list may have
    // taken it over since.
    if (dirList_ && dirList_->DriveList() == this) dirList_->SetDriveList(nullptr);
    dirList_ = list;
    if (list) list->SetDriveList(this);
}

void TDriveComboBox::showEvent(QShowEvent* e)
{
    TWinControl::showEvent(e);
    // Rows already built by an earlier query are kept, so showing the control again does not read
    // the mounts anew.
    if (!built_) {
        if (Application()) Application()->Guard([&] { build(); });
        else build();
    }
}

bool TDriveComboBox::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "DirList" && value.isString()) return dirListName_ = value.toString(), true;
    return TWinControl::SetProperty(name, value);
}

bool TDriveComboBox::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnChange" && std::holds_alternative<TNotifyEvent>(handler))
        return OnChange = std::get<TNotifyEvent>(handler), true;
    return TWinControl::SetEvent(name, handler);
}

void TDriveComboBox::ResolveReferences(const std::function<TComponent*(const QString&)>& find)
{
    // An unknown name or a component of another type gives null, which detaches the present folder
    // list.
    if (!dirListName_.isEmpty()) SetDirList(dynamic_cast<TDirectoryListBox*>(find(dirListName_)));
}

TDirectoryListBox* TDriveComboBox::DirList() const { return dirList_; }
