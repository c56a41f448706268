#pragma once
// What the folder-browsing controls need of the file system: the mounted
// volumes, their facts, directory search, and the process's current directory.
// The volume facts sit behind IFileSystem so that tests can put a fake mount
// table (and fake failures to enter a volume) in place of the machine's.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

enum class TDriveType { dtRemovable, dtFixed, dtNetwork, dtCDRom, dtRam };

struct TMountEntry {
    QString MountPoint; // absolute, no trailing "/" except for the root
    QString FsType;     // as the mount table names it: ext4, nfs, tmpfs ...
    QString Source;     // device or remote source (server:/path, //server/share)
    bool Removable = false; // the kernel's removable flag of the device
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
    // Lists folder as FileSystem::ReadDirectory does; false when it cannot be read.
    virtual bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each);
};

namespace FileSystem {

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

// The mount table entry holding path: the longest mount point that prefixes it.
// Mounts() is asked each time; an empty MountPoint when nothing holds the path.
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
// point; raises EInOutError on failure (a removable volume without a medium: 21).
void ChangeToVolume(const TMountEntry& volume);
QString CurrentDirectory();

// True when name matches the pattern: "*" and "?" over the whole name, ignoring case.
bool MatchesPattern(QStringView name, QStringView pattern);

// Every entry of folder except "." and "..", and except hidden ones (a name that
// begins with "."). Returns false when the folder cannot be read.
bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each);

// Sorts names ascending by the locale's collation, ignoring case; names equal
// under it keep a fixed order (by code point).
void SortNames(QStringList& names);
// -1, 0, 1 by that collation (without the tie-break).
int CompareNames(const QString& a, const QString& b);

// The files of folder whose names match one of mask's ";"-separated patterns,
// sorted by SortNames. A name matching two patterns is listed twice, as a search
// per pattern would list it. found hears the count after each match.
QStringList MatchingFiles(IFileSystem& fs, const QString& folder, const QString& mask,
                          const std::function<void(qsizetype)>& found = {});

} // namespace FileSystem
