/*
 * Puts FileSystem through its paces: matching names against patterns, turning failed folder
 * changes into messages, reading volume facts from a mount table, and carrying file names as raw
 * bytes. Several tests hold their cases as rows run through one loop, with the row streamed into
 * the failure text so that a broken case can be told from its neighbours. The message test uses a
 * fake file system that fails on demand, while others go to the real disk or to the machine's own
 * mount table.
 */
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "tests/browse_fake_filesystem.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <cerrno>

TEST(FileSystem, PatternsMatchTheWholeNameIgnoringCase)
{
    // The pattern has to cover the name from end to end. For "abcb" against "*b" the star must run
    // past the first b and stop before the last. A leading space is literal, and a backslash does
    // not escape: a\*b asks for a real backslash, so the name a*b fails.
    struct Row {
        const char* name;
        const char* pattern;
        bool match;
    } rows[] = {
        {"PHOTO.JPG", "*.jpg", true},
        {"photo.jpg", "*.JPG", true},
        {"a.jpgx", "*.jpg", false},
        {"x.jpeg", "*.jpg", false},
        {"a.b.jpg", "*.jpg", true},
        {"jpg", "*.jpg", false},
        {".jpg", "*.jpg", true},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "a?", false},
        {"aXbXc", "a*b*c", true},
        {"abcb", "*b", true},
        {"abca", "*b", false},
        {"x", "*", true},
        {"x", "", false},
        {"Ärger.bmp", "ä*.BMP", true},
        {"a.jpg", " *.jpg", false},
        {"a*b", "a\\*b", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FileSystem::MatchesPattern(QString::fromUtf8(r.name), QString::fromUtf8(r.pattern)), r.match)
            << r.name << " ~ " << r.pattern;
}

TEST(FileSystem, AFailedChangeOfDirectoryRaisesTheMessageOfItsCode)
{
    // The same errno can yield two messages, depending on the volume the path lies on.
    BrowseApp();
    FakeFileSystemScope fake;
    // The last field marks a removable volume. EIO under /media/usb therefore becomes error 21,
    // while EIO on /a, which lies on the fixed root, keeps its own number 5.
    fake.fs->mounts = {{"/", "ext4", "/dev/sda1", false}, {"/media/usb", "vfat", "/dev/sdb1", true}};
    struct Row {
        const char* path;
        int err;
        const char* message;
    } rows[] = {
        {"/a", ENOENT, "File not found"},
        {"/a", ENOTDIR, "Invalid filename"},
        {"/a", ENAMETOOLONG, "Invalid filename"},
        {"/a", EMFILE, "Too many open files"},
        {"/a", ENFILE, "Too many open files"},
        {"/a", EACCES, "File access denied"},
        {"/a", EPERM, "File access denied"},
        {"/a", ENOMEDIUM, "I/O error 21"},
        {"/media/usb/p", EIO, "I/O error 21"},
        {"/a", EIO, "I/O error 5"},
        {"/a", ELOOP, "I/O error 40"},
    };
    for (const Row& r : rows) {
        // Replaces the whole map, so exactly one path fails in each round and nothing is left over
        // from the row before.
        fake.fs->enterErrors = {{r.path, r.err}};
        try {
            FileSystem::ChangeDirectory(r.path);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no error for " << r.err;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message, r.message) << r.err;
        }
    }
    // These codes are looked up directly, without a folder change.
    const std::pair<int, const char*> codes[] = {
        {100, "Read beyond end of file"}, {101, "Disk full"}, {106, "Invalid numeric input"}, {21, "I/O error 21"}};
    for (const auto& [code, message] : codes) EXPECT_EQ(FileSystem::InOutErrorMessage(code), message);
}

TEST(FileSystem, RealFailuresOfTheMachine)
{
    // No fake here: the errors come from the real disk.
    testing_support::TempDir dir;
    KeepCurrentDirectory keep;
    Touch(dir.Path("file"));
    // A plain file, and a path that leads through one, both fail with ENOTDIR and so share one
    // message. The missing name fails with ENOENT.
    struct Row {
        QString path;
        const char* message;
    } rows[] = {{dir.Path("missing"), "File not found"},
                {dir.Path("file"), "Invalid filename"},
                {dir.Path("file/below"), "Invalid filename"}};
    for (const Row& r : rows) {
        try {
            FileSystem::ChangeDirectory(r.path);
            ADD_FAILURE() << r.path.toStdString();
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message, r.message) << r.path.toStdString();
        }
    }
}

TEST(FileSystem, VolumeFactsComeFromTheMountTable)
{
    // The mounts are nested, so a path can lie under several of them and the deepest one has to
    // win: /mnt/a/deep/er is under all three and belongs to /mnt/a. Prefixes count by whole path
    // parts, so /mnt2/x is not on /mnt and /mnt/ab is not on /mnt/a.
    const std::vector<TMountEntry> mounts = {
        {"/", "ext4", "/dev/sda1", false}, {"/mnt", "vfat", "/dev/sdb1", true}, {"/mnt/a", "nfs", "s:/x", false}};
    struct Row {
        const char* path;
        const char* volume;
    } rows[] = {{"/", "/"},         {"/home/u", "/"}, {"/mnt", "/mnt"},
                {"/mnt/b", "/mnt"}, {"/mnt2/x", "/"}, {"/mnt/a/deep/er", "/mnt/a"},
                {"/mnt/ab", "/mnt"}};
    for (const Row& r : rows) EXPECT_EQ(FileSystem::VolumeOf(r.path, mounts).MountPoint, r.volume) << r.path;

    // Ignoring case when comparing is separate from keeping it: these types find a name in either
    // case yet store it as it was written.
    for (const char* fs : {"vfat", "exfat", "ntfs", "cifs"}) {
        EXPECT_FALSE(FileSystem::VolumeFlags(fs).CaseSensitive) << fs;
        EXPECT_TRUE(FileSystem::VolumeFlags(fs).CasePreserving) << fs;
    }
    for (const char* fs : {"ext4", "btrfs", "xfs", "tmpfs", "nfs", "overlay"}) {
        EXPECT_TRUE(FileSystem::VolumeFlags(fs).CaseSensitive) << fs;
        EXPECT_TRUE(FileSystem::VolumeFlags(fs).CasePreserving) << fs;
    }
    // The removable flag outranks the type: ext4 is dtRemovable with the flag set and dtFixed
    // without it. The other types are told apart by name.
    struct Kind {
        TMountEntry e;
        TDriveType type;
    } kinds[] = {
        {{"/m", "ext4", "", true}, TDriveType::dtRemovable},      {{"/m", "vfat", "", true}, TDriveType::dtRemovable},
        {{"/m", "nfs4", "", false}, TDriveType::dtNetwork},       {{"/m", "cifs", "", false}, TDriveType::dtNetwork},
        {{"/m", "fuse.sshfs", "", false}, TDriveType::dtNetwork}, {{"/m", "iso9660", "", false}, TDriveType::dtCDRom},
        {{"/m", "udf", "", false}, TDriveType::dtCDRom},          {{"/m", "tmpfs", "", false}, TDriveType::dtRam},
        {{"/m", "ext4", "", false}, TDriveType::dtFixed},
    };
    for (const Kind& k : kinds) EXPECT_EQ(FileSystem::DriveType(k.e), k.type) << k.e.FsType.toStdString();
}

TEST(FileSystem, TheMachinesMountTableHoldsTheRootAndNoPseudoFileSystems)
{
    const std::vector<TMountEntry> mounts = FileSystem::Machine()->Mounts();
    // Ends the test on an empty table, where the loop below would pass without checking anything.
    ASSERT_FALSE(mounts.empty());
    EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [](const TMountEntry& e) { return e.MountPoint == "/"; }));
    for (const TMountEntry& e : mounts) {
        EXPECT_FALSE(e.MountPoint.startsWith("/proc") || e.MountPoint.startsWith("/sys")) << e.MountPoint.toStdString();
        for (const char* pseudo : {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue"})
            EXPECT_NE(e.FsType, pseudo) << e.MountPoint.toStdString();
    }
}

TEST(FileSystem, TheMountTableIsReadWithoutTouchingAnyMount)
{
    // The fifth field is the mount point, and the type and source follow the lone hyphen. Only the
    // first line has an optional field before the hyphen, so positions cannot simply be counted
    // from the left. A space inside a field is written as \040.
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "23 22 0:5 / /proc rw - proc proc rw\n"
                             "24 22 0:40 / /mnt/nas\\040photos rw - nfs4 server:/export\\040x rw\n"
                             // Nobody may look at it: a stalled server would stop every folder change.
                             "25 22 0:41 / /srv/unreachable/stalled rw - nfs server:/gone rw\n"
                             "26 22 8:17 / /media/caf\xe9 rw - vfat /dev/no-such-disk1 rw\n"
                             "27 22 0:42 / /mnt/over rw - ext4 /dev/no-such-a rw\n"
                             "28 22 0:43 / /mnt/over rw - xfs /dev/no-such-b rw\n"
                             "29 22 0:44 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                             "30 22 0:45 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                             "not a line of the table\n";
    // Ten lines give five entries, in table order. The proc, cgroup2 and /run/user/1000 lines drop
    // out, as does the malformed one, and the two mounts on /mnt/over become one: the later xfs,
    // which covers the ext4 below it.
    struct Want {
        QString mount, type, source;
    } want[] = {
        {"/", "ext4", "/dev/sda1"},
        {"/mnt/nas photos", "nfs4", "server:/export x"},
        {"/srv/unreachable/stalled", "nfs", "server:/gone"},
        {FileSystem::DecodeName("/media/caf\xe9"), "vfat", "/dev/no-such-disk1"},
        {"/mnt/over", "xfs", "/dev/no-such-b"},
    };
    const std::vector<TMountEntry> got = FileSystem::ParseMountInfo(table);
    // Must hold before the loop, which indexes want by the size of got.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].MountPoint, want[i].mount) << i;
        EXPECT_EQ(got[i].FsType, want[i].type) << i;
        EXPECT_EQ(got[i].Source, want[i].source) << i;
    }
    EXPECT_EQ(FileSystem::EncodeName(got[3].MountPoint), "/media/caf\xe9");

    // The root stands in the list even when the table lacks it.
    const std::vector<TMountEntry> rootless = FileSystem::ParseMountInfo("24 22 0:40 / /data rw - ext4 /dev/x rw\n");
    // One line in, two entries out, with the added root in front.
    ASSERT_EQ(rootless.size(), 2u);
    EXPECT_EQ(rootless[0].MountPoint, "/");
}

TEST(FileSystem, NamesCarryTheirBytesWhole)
{
    // Every byte sequence comes back as it went in, whatever the decoding made of it.
    const QByteArray names[] = {
        "plain.jpg",           "caf\xc3\xa9",      "caf\xe9",          "\xff",         "a\xc3",    "\xc0\xaf",
        "\xed\xb3\xa9",        "\xf4\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98", "\xe2\x82", "\x80\x80x",
        "\xc3\xa9\xe9\xc3\xa9"};
    for (const QByteArray& n : names) {
        // The decoded form may hold unpaired surrogate halves in place of undecodable bytes. It is
        // fit for handing back to the system, not for showing.
        const QString carried = FileSystem::DecodeName(n);
        EXPECT_EQ(FileSystem::EncodeName(carried), n) << n.toHex().toStdString();
        // Shown without any unpaired half of a surrogate pair.
        const QString shown = FileSystem::DisplayName(carried);
        EXPECT_TRUE(shown.isValidUtf16()) << n.toHex().toStdString();
        // Holds in both directions: a valid UTF-8 name is shown unchanged, and an invalid one must
        // look different from its carried form.
        EXPECT_EQ(shown == carried, QUtf8StringView(n).isValidUtf8()) << n.toHex().toStdString();
    }
    // One stray byte becomes one replacement character, and the text around it stays.
    EXPECT_EQ(FileSystem::DisplayName(FileSystem::DecodeName("caf\xe9.bmp")), QString::fromUtf16(u"caf\uFFFD.bmp"));
    // A character beyond 16 bits is a proper surrogate pair in UTF-16 and must not be taken for
    // two stray halves.
    EXPECT_EQ(FileSystem::DisplayName(FileSystem::DecodeName("\xf0\x9f\x98\x80")), QString::fromUtf16(u"\U0001F600"));
}
