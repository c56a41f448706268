#pragma once
// What the folder-browsing controls need of the file system: the mounted
// volumes, their facts, directory search, and the process's current directory.
// The volume facts sit behind IFileSystem so that tests can put a fake mount
// table (and fake failures to enter a volume) in place of the machine's.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class TDriveType { dtRemovable, dtFixed, dtNetwork, dtCDRom, dtRam };

struct TMountEntry {
    QString MountPoint;     // absolute, no trailing "/" except for the root
    QString FsType;         // as the mount table names it: ext4, nfs, tmpfs ...
    QString Source;         // device or remote source (server:/path, //server/share)
    bool Removable = false; // the kernel's removable flag of the device
};

// Which folder a path leads to, whatever its name now: its device and inode.
struct TFolderId {
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const TFolderId&) const = default;
};

struct TDirEntry {
    QString Name;
    bool IsFile = false;      // regular file, after following a symbolic link
    bool IsDirectory = false; // after following a symbolic link
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // The volumes a user browses, pseudo file systems left out, in any order.
    virtual std::vector<TMountEntry> Mounts() = 0;
    // The volume label, empty when there is none or it cannot be read.
    virtual QString VolumeLabel(const TMountEntry& entry) = 0;
    // chdir: 0 on success, else errno.
    virtual int ChangeDirectory(const QString& path) = 0;
    virtual QString CurrentDirectory() = 0;
    // Whether the mount table may have changed since Mounts() last read it; a
    // file system that cannot tell says yes.
    virtual bool MountsChanged() { return true; }
    // Lists folder as FileSystem::ReadDirectory does; false when it cannot be
    // read, with errno saying why.
    virtual bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each);
    // The folder path leads to, with every symbolic link followed: 0 on success, else errno.
    virtual int ResolveFolder(const QString& path, QString& resolved);
    // Whether path is a folder (following links).
    virtual bool IsFolder(const QString& path);
    // The folder path leads to (links followed); none when it cannot be reached.
    virtual std::optional<TFolderId> FolderId(const QString& path);
};

namespace FileSystem {

// A file name is bytes, and need not be UTF-8 (archives from other systems). A
// QString carries it whole: bytes that are not UTF-8 become U+DC80..U+DCFF, one
// code unit a byte, and EncodeName gives them back as they were.
QString DecodeName(QByteArrayView bytes);
QByteArray EncodeName(QStringView name);
// The name as a person sees it: each carried byte shown as U+FFFD.
QString DisplayName(const QString& name);
// name inside folder, joined by one "/" (the root ends in one already).
inline QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The file system in force; the default reads the machine.
IFileSystem& Current();
// A fresh instance of the machine's own.
std::shared_ptr<IFileSystem> Machine();
// Replace it (tests); nullptr restores the default. Forgets remembered folders.
void Set(std::shared_ptr<IFileSystem> fs);

TDriveType DriveType(const TMountEntry& entry);

struct TVolumeFlags {
    bool CaseSensitive = true;
    bool CasePreserving = true;
};
TVolumeFlags VolumeFlags(const QString& fsType);

// The mount table of the file system in force, read again only when it reports
// a change (GUI thread only).
const std::vector<TMountEntry>& Mounts();
// The entries of /proc/self/mountinfo text. Touches no mount point, so that a
// stalled network mount cannot stop a folder change that does not involve it.
std::vector<TMountEntry> ParseMountInfo(const QByteArray& table);

// The mount table entry holding path: the longest mount point that prefixes it;
// an empty MountPoint when nothing holds the path.
TMountEntry VolumeOf(const QString& path);
TMountEntry VolumeOf(const QString& path, const std::vector<TMountEntry>& mounts);

// The message of the I/O error with code (2 "File not found" ... "I/O error %d").
QString InOutErrorMessage(int code);
// The I/O error code for errno; removable: the volume is a removable one.
int InOutErrorCode(int err, bool removable);

// Changes the current directory, raising EInOutError on failure; on success
// remembers the folder as the last one entered on its volume.
void ChangeDirectory(const QString& path);
// Changes to the folder last entered on the volume in this run, or to its mount
// point when there is none or it cannot be entered any more (then it is
// forgotten); raises EInOutError on failure (a removable volume without a medium: 21).
void ChangeToVolume(const TMountEntry& volume);
// The message of the error ChangeDirectory raises for errno err on path's volume.
QString InOutErrorText(int err, const QString& path);
// The folder path leads to, links followed; raises EInOutError as ChangeDirectory does.
QString ResolveFolder(const QString& path);
QString CurrentDirectory();

// True when name matches the pattern: "*" and "?" over the whole name, ignoring case.
bool MatchesPattern(QStringView name, QStringView pattern);

// Every entry of folder except "." and "..", and except hidden ones (a name that
// begins with "."). Returns false when the folder cannot be read, with errno
// saying why.
bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each);

// Sorts names ascending by the locale's collation, ignoring case; names equal
// under it keep a fixed order (by code point).
void SortNames(QStringList& names);
// -1, 0, 1 by that collation (without the tie-break).
int CompareNames(const QString& a, const QString& b);

// The files of folder whose names match one of mask's ";"-separated patterns,
// sorted by SortNames. A name matching two patterns is listed twice, as a search
// per pattern would list it. found hears the count after each match. A folder
// that cannot be read gives no names, and its errno in readError when asked.
QStringList MatchingFiles(IFileSystem& fs, const QString& folder, const QString& mask,
                          const std::function<void(qsizetype)>& found = {}, int* readError = nullptr);

} // namespace FileSystem
