#include "browse/directory_list_box.h"
#include "browse/drive_combo_box.h"
#include "browse/file_list_box.h"
#include "platform/exceptions.h"
#include "tests/browse_fake_filesystem.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <QComboBox>
#include <QFileInfo>
#include <QTest>
#include <cerrno>
#include <memory>
#include <unistd.h>

using testing_support::TempDir;

namespace {

QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// The three linked lists as the window links them, started in folder, with a
// record of the folder changes the folder list passes on.
struct Browser {
    KeepCurrentDirectory keep;
    std::unique_ptr<TFileListBox> files;
    std::unique_ptr<TDirectoryListBox> dirs;
    std::unique_ptr<TDriveComboBox> drives;
    QStringList changes; // folder list's folder, file list's folder and rows, at each OnChange
    int refills = 0;

    explicit Browser(const QString& folder)
    {
        BrowseApp();
        QDir::setCurrent(folder);
        files = std::make_unique<TFileListBox>();
        dirs = std::make_unique<TDirectoryListBox>();
        drives = std::make_unique<TDriveComboBox>();
        files->SetMask("*.jpg");
        dirs->SetFileList(files.get());
        drives->SetDirList(dirs.get());
        for (TControl* c : std::initializer_list<TControl*>{files.get(), dirs.get(), drives.get()})
            c->SetBounds(0, 0, 200, 120);
        files->OnChange = [this](TObject*) { ++refills; };
        dirs->OnChange = [this](TObject*) {
            changes << QStringLiteral("%1 | %2 | %3 | %4 | cwd %5")
                           .arg(dirs->Folder(), files->Folder())
                           .arg(files->ItemCount())
                           .arg(files->SelectedIndex())
                           .arg(QDir::currentPath());
        };
        files->ItemCount();
    }
    int RowOf(const QString& text) const
    {
        for (int i = 0; i < dirs->ItemCount(); ++i)
            if (dirs->Item(i) == text) return i;
        return -1;
    }
    // Opens a row as the user does: select it, press Enter.
    void Open(int row)
    {
        dirs->SetSelectedIndex(row);
        QTest::keyClick(dirs->View(), Qt::Key_Return);
    }
};

} // namespace

TEST(FolderList, ListsThePathThenTheVisibleSubfoldersSorted)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    for (const char* name : {"b", "A", "c", ".git", "d.jpg", "a"}) QDir(root).mkdir(name);
    Touch(root + "/file.jpg");
    QFile::link(root + "/c", root + "/clink");
    Browser b(root);

    const QStringList parts = root.split('/', Qt::SkipEmptyParts);
    const int n = int(root.count('/'));
    QStringList want{"/"};
    want << parts << QStringList{"A", "a", "b", "c", "clink", "d.jpg"};
    ASSERT_EQ(b.dirs->ItemCount(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(b.dirs->Item(i), want[i]) << i;
        const TDirKind kind = i < parts.size() ? TDirKind::dkOpen
                              : i == parts.size() ? TDirKind::dkCurrent
                                                  : TDirKind::dkClosed;
        EXPECT_EQ(b.dirs->Kind(i), kind) << i;
        EXPECT_EQ(b.dirs->Indent(i), kind == TDirKind::dkClosed ? 4 * n + 6 : 4 * i + 2) << i;
    }
    EXPECT_EQ(b.dirs->SelectedIndex(), parts.size());
    EXPECT_EQ(b.dirs->TargetOf(0), "/");
    EXPECT_EQ(b.dirs->TargetOf(1), "/" + parts[0]);
    EXPECT_EQ(b.dirs->TargetOf(b.RowOf("d.jpg")), root + "/d.jpg");
    EXPECT_EQ(b.files->ItemCount(), 1); // the folder d.jpg is no file
}

TEST(FolderList, OpeningAFolderRefillsTheFileListBeforeOnChange)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    QDir(root).mkdir("sub");
    for (const char* name : {"sub/x.jpg", "sub/y.jpg", "top.jpg"}) Touch(root + "/" + name);
    Browser b(root);
    b.files->SetSelectedIndex(0);

    b.Open(b.RowOf("sub"));
    EXPECT_EQ(b.changes, QStringList{QStringLiteral("%1/sub | %1/sub | 2 | -1 | cwd %1/sub").arg(root)});
    EXPECT_EQ(b.dirs->Item(b.dirs->SelectedIndex()), "sub");
    EXPECT_EQ(b.dirs->Kind(b.dirs->SelectedIndex()), TDirKind::dkCurrent);

    // Back up through the open row of the parent.
    b.Open(b.RowOf(root.section('/', -1)));
    EXPECT_EQ(b.changes.size(), 2);
    EXPECT_EQ(b.dirs->Folder(), root);
    EXPECT_EQ(b.files->ItemCount(), 1);
}

TEST(FolderList, OpeningTheCurrentFolderDoesNothing)
{
    TempDir dir;
    Touch(dir.Path("a.jpg"));
    Touch(dir.Path("b.jpg"));
    Browser b(Canonical(dir.Path()));
    b.files->SetSelectedIndex(1);
    const int refills = b.refills;
    const int current = b.dirs->SelectedIndex();
    b.Open(current);
    QTest::mouseDClick(b.dirs->View()->viewport(), Qt::LeftButton, {},
                       b.dirs->View()->visualRect(b.dirs->Rows()->index(current)).center());
    EXPECT_TRUE(b.changes.isEmpty());
    EXPECT_EQ(b.refills, refills);
    EXPECT_EQ(b.files->SelectedIndex(), 1);
}

TEST(FolderList, AFolderThatCannotBeEnteredIsReportedAndNothingMoves)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    QDir(root).mkdir("gone");
    QDir(root).mkdir("locked");
    Touch(root + "/a.jpg");
    Browser b(root);
    ASSERT_GE(b.RowOf("gone"), 0);
    QDir(root + "/gone").removeRecursively();

    struct Row { const char* folder; const char* report; } rows[] = {
        {"gone", "File not found."}, {"locked", "File access denied."}};
    for (const Row& r : rows) {
        if (QString(r.folder) == "locked") {
            if (::geteuid() == 0) {
                std::printf("skipping the denied folder: running as root, who is denied nothing\n");
                continue;
            }
            QFile::setPermissions(root + "/locked", QFileDevice::Permissions());
        }
        Reports reports;
        b.Open(b.RowOf(r.folder));
        EXPECT_EQ(reports.texts, QStringList{r.report});
        EXPECT_EQ(b.dirs->Folder(), root);
        EXPECT_EQ(b.files->Folder(), root);
        EXPECT_EQ(b.files->ItemCount(), 1);
        EXPECT_TRUE(b.changes.isEmpty());
    }
    QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// A machine with four kinds of volumes over temporary folders.
struct Volumes {
    TempDir a, usb, nas, cd;
    FakeFileSystemScope fake;
    Volumes()
    {
        fake.fs->mounts = {
            {Canonical(nas.Path()), "nfs", "server:/export", false},
            {"/", "ext4", "/dev/sda1", false},
            {Canonical(usb.Path()), "vfat", "/dev/sdb1", true},
            {Canonical(cd.Path()), "iso9660", "/dev/sr0", false},
            {"/run/ram", "tmpfs", "tmpfs", false},
        };
        fake.fs->labels = {{"/", "system"}, {Canonical(cd.Path()), "DISC"}};
        Touch(nas.Path("n1.jpg"));
        Touch(nas.Path("n2.jpg"));
    }
};

} // namespace

TEST(DriveList, ListsEachKindOfVolumeWithoutTouchingRemovableOnes)
{
    Volumes v;
    Browser b(Canonical(v.a.Path()));
    std::map<QString, std::pair<QString, TDriveType>> want = {
        {"/", {"/ [system]", TDriveType::dtFixed}},
        {Canonical(v.nas.Path()), {Canonical(v.nas.Path()) + " server:/export", TDriveType::dtNetwork}},
        {Canonical(v.usb.Path()), {Canonical(v.usb.Path()), TDriveType::dtRemovable}},
        {Canonical(v.cd.Path()), {Canonical(v.cd.Path()) + " [DISC]", TDriveType::dtCDRom}},
        {"/run/ram", {"/run/ram []", TDriveType::dtRam}},
    };
    ASSERT_EQ(b.drives->ItemCount(), 5);
    QString previous;
    for (int i = 0; i < 5; ++i) {
        const QString text = b.drives->ItemText(i);
        const QString mount = text.section(' ', 0, 0);
        EXPECT_LT(previous, mount); // sorted by mount point
        previous = mount;
        ASSERT_TRUE(want.count(mount)) << text.toStdString();
        EXPECT_EQ(text, want[mount].first);
        EXPECT_EQ(b.drives->ItemType(i), want[mount].second) << text.toStdString();
    }
    EXPECT_FALSE(v.fake.fs->labelReads.contains(Canonical(v.usb.Path())));
    EXPECT_FALSE(v.fake.fs->labelReads.contains(Canonical(v.nas.Path())));
    // The start folder lies on the root volume (the temporary folder has no mount of its own).
    EXPECT_EQ(b.drives->Drive(), "/");
    EXPECT_EQ(b.drives->ItemText(b.drives->SelectedIndex()), "/ [system]");
}

TEST(DriveList, ChoosingAVolumeMovesBothListsAndComesBackToTheLastFolder)
{
    Volumes v;
    const QString start = Canonical(v.a.Path());
    Browser b(start);
    QComboBox* box = b.drives->findChild<QComboBox*>();
    auto rowOf = [&](const QString& mount) {
        for (int i = 0; i < b.drives->ItemCount(); ++i)
            if (b.drives->ItemText(i).section(' ', 0, 0) == mount) return i;
        return -1;
    };
    const QString nas = Canonical(v.nas.Path());
    emit box->activated(rowOf(nas));
    EXPECT_EQ(b.changes, QStringList{QStringLiteral("%1 | %1 | 2 | -1 | cwd %1").arg(nas)});
    emit box->activated(rowOf(nas)); // already there
    EXPECT_EQ(b.changes.size(), 1);
    emit box->activated(rowOf("/"));
    ASSERT_EQ(b.changes.size(), 2);
    EXPECT_EQ(b.dirs->Folder(), start);
    EXPECT_EQ(b.files->Folder(), start);
}

TEST(DriveList, AVolumeThatCannotBeEnteredIsReportedAndCanBeChosenAgain)
{
    Volumes v;
    const QString usb = Canonical(v.usb.Path());
    const QString start = Canonical(v.a.Path());
    Touch(v.a.Path("s.jpg"));
    Browser b(start);
    QComboBox* box = b.drives->findChild<QComboBox*>();
    int usbRow = -1;
    for (int i = 0; i < b.drives->ItemCount(); ++i)
        if (b.drives->ItemText(i) == usb) usbRow = i;
    ASSERT_GE(usbRow, 0);

    struct Row { int err; const char* report; } rows[] = {
        {ENOMEDIUM, "I/O error 21."}, {EIO, "I/O error 21."}, {EACCES, "File access denied."}};
    for (const Row& r : rows) {
        v.fake.fs->enterErrors[usb] = r.err;
        Reports reports;
        emit box->activated(usbRow);
        EXPECT_EQ(reports.texts, QStringList{r.report});
        EXPECT_EQ(b.dirs->Folder(), start);
        EXPECT_EQ(b.files->Folder(), start);
        EXPECT_EQ(b.files->ItemCount(), 1);
        EXPECT_TRUE(b.changes.isEmpty());
        // The list goes back to the volume still shown, so a retry is not ignored.
        EXPECT_EQ(b.drives->Drive(), "/");
    }
    v.fake.fs->enterErrors.clear();
    emit box->activated(usbRow);
    EXPECT_EQ(b.dirs->Folder(), usb);
    EXPECT_EQ(b.changes.size(), 1);
}

TEST(DriveList, OpeningAFolderOnAnotherVolumeMovesTheDriveWithoutASecondChange)
{
    Volumes v;
    const QString cd = Canonical(v.cd.Path());
    QDir(cd).mkdir("album");
    Browser b(cd + "/album");
    b.drives->ItemCount();
    EXPECT_EQ(b.drives->Drive(), cd);
    b.Open(0); // the root, on another volume
    EXPECT_EQ(b.dirs->Folder(), "/");
    EXPECT_EQ(b.drives->Drive(), "/");
    EXPECT_EQ(b.changes.size(), 1);
}
