/*
 * Drives the linked folder, file and drive lists the way a user does and checks that they stay in
 * step with each other and with the process's current directory. A Browser links the three lists
 * and records the state seen at each folder change, so a test can check both what changed and how
 * often. Folder changes start in the folder list by keyboard or in the drive list by a choice,
 * refill the file list, and only then reach OnChange. Real temporary folders hold the files, while
 * a fake file system supplies mounts, labels and errors where a test needs them. Later tests
 * rename, remove or block folders while they are shown.
 */
#include "browse/directory_list_box.h"
#include "browse/drive_combo_box.h"
#include "browse/file_list_box.h"
#include "codecs/file_bytes.h"
#include "platform/exceptions.h"
#include "tests/browse_fake_filesystem.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <QComboBox>
#include <QFileInfo>
#include <QTest>
#include <cerrno>
#include <functional>
#include <memory>
#include <unistd.h>

using testing_support::TempDir;

namespace {

// The three linked lists as the window links them, started in folder, with a
// record of the folder changes the folder list passes on.
struct Browser {
    // First member, so it is destroyed last, after the lists.
    KeepCurrentDirectory keep;
    // The folder list is given a raw pointer to the file list, and the drive list one to the
    // folder list. Members die in reverse order, so each list goes before the one it points to.
    std::unique_ptr<TFileListBox> files;
    std::unique_ptr<TDirectoryListBox> dirs;
    std::unique_ptr<TDriveComboBox> drives;
    QStringList changes; // folder list's folder, file list's folder and rows, at each OnChange
    // Counts the file list's own OnChange, apart from the folder changes recorded above.
    int refills = 0;

    explicit Browser(const QString& folder)
    {
        BrowseApp();
        // By its bytes: a folder's name need not be UTF-8.
        EXPECT_EQ(::chdir(FileSystem::EncodeName(folder).constData()), 0) << folder.toStdString();
        // The lists are never told the folder: they take it from the current directory, so the
        // chdir above has to come first.
        files = std::make_unique<TFileListBox>();
        dirs = std::make_unique<TDirectoryListBox>();
        drives = std::make_unique<TDriveComboBox>();
        files->SetMask("*.jpg");
        dirs->SetFileList(files.get());
        drives->SetDirList(dirs.get());
        for (TControl* c : std::initializer_list<TControl*>{files.get(), dirs.get(), drives.get()})
            c->SetBounds(0, 0, 200, 120);
        // This handler and the next capture this, so a Browser must stay where it was built.
        files->OnChange = [this](TObject*) { ++refills; };
        // Writes one line per change, such as "/t/sub | /t/sub | 2 | -1 | cwd /t/sub". Reading the
        // file list from inside the handler shows whether it was already refilled when the change
        // was announced.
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
        // The first match wins, and the folders of the path stand above the subfolders. With
        // /tmp/x shown, a subfolder also named tmp would be missed in favour of row 1. Returns -1
        // when no row matches.
        for (int i = 0; i < dirs->ItemCount(); ++i)
            if (dirs->Item(i) == text) return i;
        return -1;
    }
    // The row that shows text to the user.
    int RowShowing(const QString& text) const
    {
        // Asks the model for the display text instead of Item(), because the two can differ for a
        // name that is not valid UTF-8.
        for (int i = 0; i < dirs->ItemCount(); ++i)
            if (dirs->Rows()->data(dirs->Rows()->index(i), Qt::DisplayRole).toString() == text) return i;
        return -1;
    }
    // Opens a row as the user does: select it, press Enter.
    void Open(int row)
    {
        dirs->SetSelectedIndex(row);
        // The key goes to the view itself, so the list's own key handling is part of what is
        // tested.
        QTest::keyClick(dirs->View(), Qt::Key_Return);
    }
};

} // namespace

TEST(FolderList, ListsThePathThenTheVisibleSubfoldersSorted)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    // The hidden .git must stay out of the list, and the folder d.jpg must be listed here although
    // its name fits the file mask.
    for (const char* name : {"b", "A", "c", ".git", "d.jpg", "a"}) QDir(root).mkdir(name);
    Touch(root + "/file.jpg");
    // A link to a folder counts as a subfolder and is listed under its own name.
    QFile::link(root + "/c", root + "/clink");
    Browser b(root);

    const QStringList parts = root.split('/', Qt::SkipEmptyParts);
    // The depth of the folder shown. For /tmp/x it is 2: the rows "/", "tmp" and "x" are indented
    // by 2, 6 and 10, and the subfolders all by 4 * 2 + 6 = 14, whatever their row.
    const int n = int(root.count('/'));
    QStringList want{"/"};
    want << parts << QStringList{"A", "a", "b", "c", "clink", "d.jpg"};
    // Stops here on a wrong count, since the loop reads want and the list by the same index.
    ASSERT_EQ(b.dirs->ItemCount(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(b.dirs->Item(i), want[i]) << i;
        // The root row comes before the parts, so index parts.size() is the current folder itself.
        // Rows before it are its open ancestors, and rows after it are closed subfolders.
        const TDirKind kind = i < parts.size()    ? TDirKind::dkOpen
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
    // Selects a row first, so that the -1 recorded below proves the selection was dropped.
    b.files->SetSelectedIndex(0);

    b.Open(b.RowOf("sub"));
    // Comparing with a list of one also proves that there was a single change. By then both lists
    // and the current directory had moved to sub, and its two files were counted.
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
    // Filling the list at the start may already have counted, so only the difference matters.
    const int refills = b.refills;
    const int current = b.dirs->SelectedIndex();
    b.Open(current);
    // The mouse must be as harmless as Enter, so the middle of the same row is double-clicked too.
    QTest::mouseDClick(b.dirs->View()->viewport(), Qt::LeftButton, {},
                       b.dirs->View()->visualRect(b.dirs->Rows()->index(current)).center());
    EXPECT_TRUE(b.changes.isEmpty());
    EXPECT_EQ(b.refills, refills);
    // A refill would have dropped this selection.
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
    // Removed after the rows were built, so a row that leads nowhere is still there to be opened.
    QDir(root + "/gone").removeRecursively();

    struct Row {
        const char* folder;
        const char* report;
    } rows[] = {{"gone", "File not found."}, {"locked", "File access denied."}};
    for (const Row& r : rows) {
        if (QString(r.folder) == "locked") {
            // Root passes permission checks, so the change would succeed and the row could not be
            // tested.
            if (::geteuid() == 0) {
                std::printf("skipping the denied folder: running as root, who is denied nothing\n");
                continue;
            }
            // Taken away only now, so that the folder was still ordinary when the Browser listed
            // it.
            QFile::setPermissions(root + "/locked", QFileDevice::Permissions());
        }
        Reports reports;
        b.Open(b.RowOf(r.folder));
        // The report is the exception's message with a full stop added, and it comes exactly once.
        EXPECT_EQ(reports.texts, QStringList{r.report});
        EXPECT_EQ(b.dirs->Folder(), root);
        EXPECT_EQ(b.files->Folder(), root);
        EXPECT_EQ(b.files->ItemCount(), 1);
        EXPECT_TRUE(b.changes.isEmpty());
    }
    // Gives the owner access again, as a folder without permissions can hinder the clearing of the
    // tree around it.
    QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// A machine with four kinds of volumes over temporary folders.
struct Volumes {
    // Folder a gets no mount entry, so it belongs to the root volume. The other three become mount
    // points of their own.
    TempDir a, usb, nas, cd;
    FakeFileSystemScope fake;
    Volumes()
    {
        // The root is deliberately not first here, so the sorted order checked below cannot come
        // from the table itself.
        fake.fs->mounts = {
            {Canonical(nas.Path()), "nfs", "server:/export", false},
            {"/", "ext4", "/dev/sda1", false},
            {Canonical(usb.Path()), "vfat", "/dev/sdb1", true},
            {Canonical(cd.Path()), "iso9660", "/dev/sr0", false},
            {"/run/ram", "tmpfs", "tmpfs", false},
            {"/etc/hostname", "ext4", "/dev/sda1", false}, // a single file bound in: no place to browse
        };
        // Tells the fake that this mount point is a file. Six mounts therefore give five rows in
        // the drive list.
        fake.fs->fileMounts = {"/etc/hostname"};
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
    // The text depends on the kind of volume: a network mount adds its source, a removable one
    // stands alone, and the rest add their label in brackets. The brackets stay even where no
    // label is set, as for /run/ram.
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
        // Cuts at the first space, which works because no mount point used here contains one.
        const QString mount = text.section(' ', 0, 0);
        EXPECT_LT(previous, mount); // sorted by mount point
        previous = mount;
        // Needed before the lookups below, since operator[] on a map would add a missing key.
        ASSERT_TRUE(want.count(mount)) << text.toStdString();
        EXPECT_EQ(text, want[mount].first);
        EXPECT_EQ(b.drives->ItemType(i), want[mount].second) << text.toStdString();
    }
    // Reading a label and checking for a folder both count as touching a volume. The network mount
    // is held to the same rule as the removable one.
    for (const QStringList& touched : {v.fake.fs->labelReads, v.fake.fs->folderChecks}) {
        EXPECT_FALSE(touched.contains(Canonical(v.usb.Path())));
        EXPECT_FALSE(touched.contains(Canonical(v.nas.Path())));
    }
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
    // Qt sends activated when the user picks a row, so emitting it stands for a choice.
    emit box->activated(rowOf(nas));
    EXPECT_EQ(b.changes, QStringList{QStringLiteral("%1 | %1 | 2 | -1 | cwd %1").arg(nas)});
    emit box->activated(rowOf(nas)); // already there
    EXPECT_EQ(b.changes.size(), 1);
    emit box->activated(rowOf("/"));
    ASSERT_EQ(b.changes.size(), 2);
    // The drive list returns to the folder last shown on that volume, not to its mount point.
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
    // A removable volume shows its mount point alone, so the whole text can be compared.
    for (int i = 0; i < b.drives->ItemCount(); ++i)
        if (b.drives->ItemText(i) == usb) usbRow = i;
    ASSERT_GE(usbRow, 0);

    struct Row {
        int err;
        const char* report;
    } rows[] = {{ENOMEDIUM, "I/O error 21."}, {EIO, "I/O error 21."}, {EACCES, "File access denied."}};
    for (const Row& r : rows) {
        // Overwrites the error of the row before, so the volume fails in a new way each round. EIO
        // reads as error 21 here because the mount is removable.
        v.fake.fs->enterErrors[usb] = r.err;
        Reports reports;
        emit box->activated(usbRow);
        EXPECT_EQ(reports.texts, QStringList{r.report});
        EXPECT_EQ(b.dirs->Folder(), start);
        EXPECT_EQ(b.files->Folder(), start);
        // Still lists s.jpg, so the failed attempt did not empty the file list.
        EXPECT_EQ(b.files->ItemCount(), 1);
        EXPECT_TRUE(b.changes.isEmpty());
        // The list goes back to the volume still shown, so a retry is not ignored.
        EXPECT_EQ(b.drives->Drive(), "/");
    }
    v.fake.fs->enterErrors.clear();
    emit box->activated(usbRow);
    EXPECT_EQ(b.dirs->Folder(), usb);
    // Counts the successful choice alone: the three failed ones passed nothing on.
    EXPECT_EQ(b.changes.size(), 1);
}

TEST(DriveList, OpeningAFolderOnAnotherVolumeMovesTheDriveWithoutASecondChange)
{
    Volumes v;
    const QString cd = Canonical(v.cd.Path());
    QDir(cd).mkdir("album");
    Browser b(cd + "/album");
    // The count is dropped; the call makes the drive list read its rows before its drive is asked
    // for.
    b.drives->ItemCount();
    EXPECT_EQ(b.drives->Drive(), cd);
    b.Open(0); // the root, on another volume
    EXPECT_EQ(b.dirs->Folder(), "/");
    EXPECT_EQ(b.drives->Drive(), "/");
    // The drive list follows the folder list here. If that sent a change back to the folder list,
    // a second entry would show up.
    EXPECT_EQ(b.changes.size(), 1);
}

TEST(FolderList, FoldersWhoseNamesAreNotUtf8AreEnteredByTheirBytes)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    // The returned path carries the raw bytes, so it can serve as the parent of the next folder
    // and as a start folder.
    const QString deja = MakeFolderBytes(root, "d\xe9j\xe0");
    const QString sub = MakeFolderBytes(deja, "sub\xff");
    TouchBytes(deja, "caf\xe9.jpg", "in deja");
    TouchBytes(sub, "\xe9t\xe9.jpg", "in sub");
    const QByteArray rootBytes = FileSystem::EncodeName(root);
    // Each of the two bytes that are not valid UTF-8 shows as one replacement character.
    const QString shownDeja = QString::fromUtf16(u"d\uFFFDj\uFFFD");

    // The row to open is named by its shown text, while the landing place is given in bytes. An
    // open text that is empty means that the start folder itself is checked.
    struct Row {
        const char* what;
        QString start;
        QString open;
        QByteArray lands;
        QByteArray content;
    } rows[] = {
        {"a subfolder", root, shownDeja, rootBytes + "/d\xe9j\xe0", "in deja"},
        {"an ancestor", sub, shownDeja, rootBytes + "/d\xe9j\xe0", "in deja"},
        {"a subfolder of such a folder", deja, QString::fromUtf16(u"sub\uFFFD"), rootBytes + "/d\xe9j\xe0/sub\xff",
         "in sub"},
        {"nothing: the start folder", sub, QString(), rootBytes + "/d\xe9j\xe0/sub\xff", "in sub"},
    };
    for (const Row& r : rows) {
        Reports reports;
        Browser b(r.start);
        if (!r.open.isEmpty()) {
            ASSERT_GE(b.RowShowing(r.open), 0) << r.what;
            b.Open(b.RowShowing(r.open));
        }
        // Compared as bytes, because two different names can look the same once their stray bytes
        // are replaced.
        EXPECT_EQ(CurrentDirectoryBytes(), r.lands) << r.what;
        EXPECT_EQ(FileSystem::EncodeName(b.files->Folder()), r.lands) << r.what;
        ASSERT_EQ(b.files->ItemCount(), 1) << r.what;
        b.files->SetSelectedIndex(0);
        try {
            // Opening the file proves that the path leads to something real, and the text inside
            // tells the file in deja from the one in sub.
            FileBytes bytes(b.files->SelectedFilePath());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.Span().data()), qsizetype(bytes.Span().size())),
                      r.content)
                << r.what;
        } catch (const Exception& e) {
            ADD_FAILURE() << r.what << ": " << e.what();
        }
        EXPECT_TRUE(reports.texts.isEmpty()) << r.what << ": " << reports.texts.join(' ').toStdString();
    }
}

namespace {

int DriveRow(TDriveComboBox& drives, const QString& mount)
{
    // Matches the text up to the first space, as the drive list puts the mount point first.
    // Returns -1 when there is no such row.
    for (int i = 0; i < drives.ItemCount(); ++i)
        if (drives.ItemText(i).section(' ', 0, 0) == mount) return i;
    return -1;
}

void ChooseDrive(TDriveComboBox& drives, const QString& mount)
{
    const int row = DriveRow(drives, mount);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's checks
    // still run.
    ASSERT_GE(row, 0) << mount.toStdString();
    emit drives.findChild<QComboBox*>()->activated(row);
}

} // namespace

TEST(DriveList, AVolumesLastFolderThatVanishedGivesWayToItsRoot)
{
    struct Row {
        const char* how;
        bool byDriveList;
    } rows[] = {{"choosing the drive", true}, {"opening a folder on it", false}};
    for (const Row& r : rows) {
        Volumes v;
        const QString cd = Canonical(v.cd.Path());
        QDir(cd).mkdir("album");
        QDir(v.a.Path()).mkdir("deep");
        // Resolved while the folder exists, as it is removed further down.
        const QString deep = Canonical(v.a.Path("deep"));
        Browser b(deep); // the last folder entered on "/"
        ChooseDrive(*b.drives, cd);
        b.Open(b.RowOf("album"));
        ASSERT_EQ(b.dirs->Folder(), cd + "/album") << r.how;
        // Removed while the lists are on the other volume, so the remembered folder of "/" is out
        // of date when the test goes back.
        QDir(deep).removeRecursively();

        Reports reports;
        QString want = "/";
        if (r.byDriveList) {
            ChooseDrive(*b.drives, "/");
        } else {
            // Takes the parent of the mount point, which lies on the root volume. For a mount at
            // /tmp/cd that is /tmp, which has one slash and so stands in row 1, below the root in
            // row 0.
            want = QFileInfo(cd).path(); // an open row above the volume's mount point
            b.Open(int(want.count('/')));
        }
        EXPECT_TRUE(reports.texts.isEmpty()) << r.how << ": " << reports.texts.join(' ').toStdString();
        EXPECT_EQ(b.dirs->Folder(), want) << r.how;
        EXPECT_EQ(b.files->Folder(), want) << r.how;
        EXPECT_EQ(b.drives->Drive(), "/") << r.how;
        // Choosing the disc, opening album and going back make three. A failed try at the vanished
        // folder must not add a fourth.
        EXPECT_EQ(b.changes.size(), 3) << r.how;
    }
}

TEST(DriveList, ALinkOntoAnotherVolumeMovesTheDriveListToo)
{
    Volumes v;
    const QString cd = Canonical(v.cd.Path());
    const QString start = Canonical(v.a.Path());
    QDir(cd).mkdir("album");
    Touch(cd + "/album/p.jpg");
    // The link lies on the root volume and its target on the disc, so the path of the link alone
    // would suggest the wrong drive.
    ASSERT_TRUE(QFile::link(cd + "/album", start + "/disc"));
    Browser b(start);
    b.drives->ItemCount();

    b.Open(b.RowOf("disc"));
    // The folder is given by the link's target, not as start/disc, and the drive follows from
    // that.
    EXPECT_EQ(b.dirs->Folder(), cd + "/album");
    EXPECT_EQ(b.files->ItemCount(), 1);
    EXPECT_EQ(b.drives->Drive(), cd);
    EXPECT_EQ(b.changes.size(), 1);
    // The volume left behind can be chosen again.
    ChooseDrive(*b.drives, "/");
    // Choosing the volume already shown does nothing, so arriving here proves that the drive list
    // had really moved.
    EXPECT_EQ(b.dirs->Folder(), start);
    EXPECT_EQ(b.changes.size(), 2);
}

TEST(DriveList, FolderChangesReadTheMountTableOnlyWhenItChanged)
{
    Volumes v;
    const QString start = Canonical(v.a.Path());
    const QString cd = Canonical(v.cd.Path());
    QDir(start).mkdir("sub");
    ASSERT_TRUE(QFile::link(cd, start + "/disc"));
    Browser b(start);
    b.drives->ItemCount();
    const QString startName = start.section('/', -1);

    // The steps build on each other: into sub, back to start, to the network volume, back to start
    // through "/", then over the link. Rows are looked up when a step runs, because each change
    // rebuilds them.
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"open a subfolder", [&] { b.Open(b.RowOf("sub")); }},
        {"open its parent", [&] { b.Open(b.RowOf(startName)); }},
        {"choose a drive", [&] { ChooseDrive(*b.drives, Canonical(v.nas.Path())); }},
        {"choose the first drive again", [&] { ChooseDrive(*b.drives, "/"); }},
        {"open a link onto another volume", [&] { b.Open(b.RowOf("disc")); }},
    };
    for (const Step& s : steps) {
        const qsizetype changes = b.changes.size();
        v.fake.fs->mountReads = 0;
        s.act();
        // Without exactly one change, a count of no reads would only mean that nothing had
        // happened.
        EXPECT_EQ(b.changes.size(), changes + 1) << s.what;
        EXPECT_EQ(v.fake.fs->mountReads, 0) << s.what;
    }

    // A volume mounted meanwhile is seen at the next change, read once.
    ChooseDrive(*b.drives, "/");
    ASSERT_EQ(b.dirs->Folder(), start);
    // The new mount covers a folder that already exists, and the flag below is how the fake
    // announces that its table changed.
    v.fake.fs->mounts.push_back({start + "/sub", "vfat", "/dev/sdc1", true});
    v.fake.fs->mountsChanged = true;
    v.fake.fs->mountReads = 0;
    b.Open(b.RowOf("sub"));
    EXPECT_EQ(v.fake.fs->mountReads, 1);
    // The root is ext4 and would be case sensitive, so this value can only come from the new vfat
    // entry.
    EXPECT_FALSE(b.dirs->CaseSensitive());
}

namespace {

// Where the window's next file would come from once the user steps on with Down.
QString PathOnDown(Browser& b)
{
    // Stays empty unless the key press raises OnClick.
    QString path;
    b.files->OnClick = [&](TObject*) { path = b.files->SelectedFilePath(); };
    b.files->show();
    QTest::keyClick(b.files->View(), Qt::Key_Down);
    // The handler refers to the local path above, so it must not outlive this call.
    b.files->OnClick = nullptr;
    return path;
}

} // namespace

TEST(FolderList, AFolderRenamedOrMovedWhileShownIsFollowedWhereverItIs)
{
    // In the second row a new, empty folder takes the old name, so finding something at the old
    // path does not prove it is still the folder shown. In the last row the folder keeps its name
    // and its parent is renamed.
    struct Move {
        const char* what;
        const char* shown; // relative to a fresh temporary folder
        const char* from;
        const char* to;
        const char* after; // where the folder shown is then
        bool remake;       // a new folder is made where it was
    } moves[] = {
        {"renamed", "mut", "mut", "mut_renamed", "mut_renamed", false},
        {"renamed, a new folder of the old name made", "mut", "mut", "mut_renamed", "mut_renamed", true},
        {"moved one level down", "mut", "mut", "deeper/mut", "deeper/mut", false},
        {"a folder above it renamed", "outer/mut", "outer", "outer2", "outer2/mut", false},
    };
    for (const Move& m : moves) {
        TempDir dir;
        const QString root = Canonical(dir.Path());
        QDir(root).mkpath(QString(m.shown) + "/sub");
        QDir(root).mkdir("deeper");
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Touch(root + "/" + m.shown + "/" + name);
        Browser b(root + "/" + m.shown);
        // Has the rows built before the rename, so they start out with the old place.
        ASSERT_GT(b.dirs->ItemCount(), 0);
        b.files->SetSelectedIndex(0);
        ASSERT_TRUE(QDir(root).rename(m.from, m.to)) << m.what;
        if (m.remake) QDir(root).mkdir(m.from);
        const QString now = root + "/" + m.after;

        Reports reports;
        // Row 0 was selected, so Down goes to b.jpg, and its path must already name the new place.
        EXPECT_EQ(PathOnDown(b), now + "/b.jpg") << m.what;
        EXPECT_EQ(b.files->Folder(), now) << m.what;
        EXPECT_EQ(b.dirs->Folder(), now) << m.what;
        EXPECT_EQ(b.dirs->Item(b.dirs->SelectedIndex()), QString(m.after).section('/', -1)) << m.what;
        EXPECT_EQ(b.dirs->TargetOf(b.RowOf("sub")), now + "/sub") << m.what;
        // Followed, not entered anew: no refill, no folder change.
        EXPECT_EQ(b.files->SelectedIndex(), 1) << m.what;
        EXPECT_TRUE(b.changes.isEmpty()) << m.what;
        EXPECT_TRUE(reports.texts.isEmpty()) << m.what << ": " << reports.texts.join(" / ").toStdString();
    }
}

TEST(FolderList, ASubfolderOfAFolderRenamedSinceTheRowsWereBuiltOpens)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    QDir(root).mkpath("mut/sub");
    Touch(root + "/mut/sub/x.jpg");
    Browser b(root + "/mut");
    // The row is looked up before the rename and opened after it, with nothing in between to
    // refresh the list.
    const int sub = b.RowOf("sub");
    ASSERT_GE(sub, 0);
    ASSERT_TRUE(QDir(root).rename("mut", "mut_renamed"));
    Reports reports;
    b.Open(sub);
    EXPECT_TRUE(reports.texts.isEmpty()) << reports.texts.join(" / ").toStdString();
    // The subfolder is found under the new name of its parent.
    EXPECT_EQ(b.dirs->Folder(), root + "/mut_renamed/sub");
    EXPECT_EQ(b.files->ItemCount(), 1);
}

TEST(FolderList, AFolderRemovedWhileShownIsReportedOnceFromTheNearestFolderLeft)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    QDir(root).mkpath("a/b/shown");
    Touch(root + "/a/x.jpg");
    for (const char* name : {"p.jpg", "q.jpg", "r.jpg"}) Touch(root + "/a/b/shown/" + name);
    Browser b(root + "/a/b/shown");
    b.files->SetSelectedIndex(0);
    // Takes away the folder shown and its parent too, so the nearest one left is a, two levels up.
    ASSERT_TRUE(QDir(root + "/a/b").removeRecursively());

    Reports reports;
    // Nothing of the folder gone is shown; the folder left is entered as any other.
    EXPECT_EQ(PathOnDown(b), QString());
    EXPECT_EQ(reports.texts, QStringList{"File not found."});
    // Entering a is an ordinary change: its one file is listed and no row is selected.
    EXPECT_EQ(b.changes, QStringList{QStringLiteral("%1/a | %1/a | 1 | -1 | cwd %1/a").arg(root)});
    EXPECT_EQ(b.dirs->Item(b.dirs->SelectedIndex()), "a");
    b.files->SetSelectedIndex(0);
    EXPECT_EQ(PathOnDown(b), QString()); // the last row: nowhere to go, and nothing more to say
    EXPECT_EQ(reports.texts.size(), 1);
}

TEST(FolderList, AFolderThatCanBeEnteredButNotListedIsReportedOnEachVisit)
{
    TempDir dir;
    const QString root = Canonical(dir.Path());
    QDir(root).mkdir("unlisted");
    Touch(root + "/a.jpg");
    Touch(root + "/unlisted/hidden.jpg");
    FakeFileSystemScope fake;
    // Entering the folder still works; reading its contents is what fails.
    fake.fs->readErrors[root + "/unlisted"] = EACCES;
    Browser b(root);
    Reports reports;

    b.Open(b.RowOf("unlisted"));
    const QString unlisted = QStringLiteral("Cannot list the folder %1/unlisted: Permission denied.").arg(root);
    EXPECT_EQ(reports.texts, QStringList{unlisted});
    // The change is passed on as any other, empty list and all.
    EXPECT_EQ(b.changes, QStringList{QStringLiteral("%1/unlisted | %1/unlisted | 0 | -1 | cwd %1/unlisted").arg(root)});
    EXPECT_EQ(b.files->ItemCount(), 0);
    // Asking for the count again must not repeat the report.
    EXPECT_EQ(reports.texts.size(), 1);

    b.Open(b.RowOf(root.section('/', -1)));
    EXPECT_EQ(b.files->ItemCount(), 1);
    b.Open(b.RowOf("unlisted"));
    // Leaving and coming back is a new visit, so the same text is reported a second time.
    EXPECT_EQ(reports.texts, (QStringList{unlisted, unlisted}));
}
