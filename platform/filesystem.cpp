#include "platform/filesystem.h"
#include "platform/exceptions.h"
#include <QCollator>
#include <QCollatorSortKey>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mount table fields escape blanks and backslashes as \ooo.
QString Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(c));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool IsPseudoFs(const QString& type)
{
    static const QStringList pseudo = {
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "devtmpfs", "securityfs",
        "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs",
        "binfmt_misc", "efivarfs", "nsfs", "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse",
        "fuse.portal", "ramfs-internal"};
    return pseudo.contains(type);
}

bool UnderSystemTree(const QString& mountPoint)
{
    for (const char* root : {"/proc", "/sys", "/dev", "/run"})
        if (mountPoint == root || mountPoint.startsWith(QString(root) + '/'))
            return !mountPoint.startsWith("/run/media/");
    return false;
}

bool KernelRemovable(const QString& source)
{
    if (!source.startsWith("/dev/")) return false;
    const QString dev = QFileInfo(source).canonicalFilePath().section('/', -1);
    if (dev.isEmpty()) return false;
    // A partition's flag lives with its whole disk, one folder up.
    QString node = QFileInfo("/sys/class/block/" + dev).canonicalFilePath();
    for (int up = 0; up < 2 && !node.isEmpty(); ++up) {
        QFile f(node + "/removable");
        if (f.open(QIODevice::ReadOnly)) return f.readAll().trimmed() == "1";
        node = QFileInfo(node).path();
    }
    return false;
}

class MachineFileSystem : public IFileSystem {
public:
    std::vector<TMountEntry> Mounts() override
    {
        std::vector<TMountEntry> result;
        QFile f("/proc/self/mountinfo");
        if (!f.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // id parent major:minor root mount-point options [tags] - type source super-options
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf("-");
            if (fields.size() < 5 || dash < 5 || dash + 2 >= fields.size()) continue;
            TMountEntry e;
            e.MountPoint = Unescape(fields[4]);
            e.FsType = Unescape(fields[dash + 1]);
            e.Source = Unescape(fields[dash + 2]);
            if (IsPseudoFs(e.FsType) || UnderSystemTree(e.MountPoint)) continue;
            // Bind mounts of single files are no place to browse.
            if (!QFileInfo(e.MountPoint).isDir()) continue;
            // A later mount on the same point hides the earlier one.
            std::erase_if(result, [&](const TMountEntry& o) { return o.MountPoint == e.MountPoint; });
            e.Removable = KernelRemovable(e.Source);
            result.push_back(e);
        }
        if (std::none_of(result.begin(), result.end(), [](const TMountEntry& e) { return e.MountPoint == "/"; }))
            result.insert(result.begin(), TMountEntry{"/", QString(), QString(), false});
        return result;
    }

    QString VolumeLabel(const TMountEntry& entry) override
    {
        QStorageInfo info(entry.MountPoint);
        return info.isValid() ? info.name() : QString();
    }

    int ChangeDirectory(const QString& path) override
    {
        const QByteArray native = QFile::encodeName(path);
        return ::chdir(native.constData()) == 0 ? 0 : errno;
    }

    QString CurrentDirectory() override
    {
        std::vector<char> buf(4096);
        while (!::getcwd(buf.data(), buf.size())) {
            if (errno != ERANGE || buf.size() > (1u << 20)) return QString();
            buf.resize(buf.size() * 2);
        }
        return QFile::decodeName(buf.data());
    }
};

std::shared_ptr<IFileSystem>& Installed()
{
    static std::shared_ptr<IFileSystem> fs = std::make_shared<MachineFileSystem>();
    return fs;
}

// The folder last entered on each volume, by mount point: what a drive change lands in.
std::map<QString, QString>& Remembered()
{
    static std::map<QString, QString> folders;
    return folders;
}

bool PathHasPrefix(const QString& path, const QString& mountPoint)
{
    if (mountPoint == "/") return path.startsWith('/');
    return path == mountPoint || path.startsWith(mountPoint + '/');
}

inline char16_t Fold(char16_t c)
{
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

QCollator& Collator()
{
    // One a thread: a collator is not safe to share, and start-up looks for the
    // first picture on a thread of its own.
    thread_local QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return collator;
}

} // namespace

bool IFileSystem::ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each)
{
    return FileSystem::ReadDirectory(folder, each);
}

namespace FileSystem {

IFileSystem& Current() { return *Installed(); }

std::shared_ptr<IFileSystem> Machine() { return std::make_shared<MachineFileSystem>(); }

void Set(std::shared_ptr<IFileSystem> fs)
{
    Installed() = fs ? std::move(fs) : std::make_shared<MachineFileSystem>();
    Remembered().clear();
}

TDriveType DriveType(const TMountEntry& e)
{
    static const QStringList network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs",
                                        "sshfs", "9p", "afs", "ceph", "glusterfs", "fuse.rclone",
                                        "davfs", "fuse.davfs2"};
    static const QStringList cdrom = {"iso9660", "udf"};
    static const QStringList ram = {"tmpfs", "ramfs"};
    if (e.Removable) return TDriveType::dtRemovable;
    if (network.contains(e.FsType)) return TDriveType::dtNetwork;
    if (cdrom.contains(e.FsType)) return TDriveType::dtCDRom;
    if (ram.contains(e.FsType)) return TDriveType::dtRam;
    return TDriveType::dtFixed;
}

TVolumeFlags VolumeFlags(const QString& fsType)
{
    static const QStringList folding = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "cifs", "smb3"};
    if (folding.contains(fsType)) return {false, true};
    return {true, true};
}

TMountEntry VolumeOf(const QString& path, const std::vector<TMountEntry>& mounts)
{
    const TMountEntry* best = nullptr;
    for (const TMountEntry& e : mounts)
        if (PathHasPrefix(path, e.MountPoint) && (!best || e.MountPoint.size() > best->MountPoint.size()))
            best = &e;
    return best ? *best : TMountEntry{};
}

TMountEntry VolumeOf(const QString& path) { return VolumeOf(path, Current().Mounts()); }

QString InOutErrorMessage(int code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return QStringLiteral("I/O error %1").arg(code);
    }
}

int InOutErrorCode(int err, bool removable)
{
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM: return 5;
    case ENOMEDIUM: return 21;
    case EIO: return removable ? 21 : -EIO;
    default: return -err;
    }
}

namespace {
[[noreturn]] void Raise(int err, bool removable)
{
    const int code = InOutErrorCode(err, removable);
    // A negative code is an errno with no entry in the table: shown as it is.
    throw EInOutError(code < 0 ? QStringLiteral("I/O error %1").arg(-code) : InOutErrorMessage(code));
}
} // namespace

void ChangeDirectory(const QString& path)
{
    IFileSystem& fs = Current();
    if (const int err = fs.ChangeDirectory(path)) {
        const std::vector<TMountEntry> mounts = fs.Mounts();
        Raise(err, VolumeOf(path, mounts).Removable);
    }
    const QString now = fs.CurrentDirectory();
    Remembered()[VolumeOf(now, fs.Mounts()).MountPoint] = now;
}

void ChangeToVolume(const TMountEntry& volume)
{
    IFileSystem& fs = Current();
    const auto it = Remembered().find(volume.MountPoint);
    const QString target = it != Remembered().end() ? it->second : volume.MountPoint;
    if (const int err = fs.ChangeDirectory(target)) Raise(err, volume.Removable);
    Remembered()[volume.MountPoint] = fs.CurrentDirectory();
}

QString CurrentDirectory() { return Current().CurrentDirectory(); }

bool MatchesPattern(QStringView name, QStringView pattern)
{
    // Greedy match with one backtrack point: the last "*" seen.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char16_t pc = pattern[p].unicode();
            if (pc == '*') {
                starP = p++;
                starN = n;
                continue;
            }
            if (pc == '?' || Fold(pc) == Fold(name[n].unicode())) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP < 0) return false;
        p = starP + 1;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) return false;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue; // hidden, and "." and ".."
        TDirEntry e;
        unsigned char type = d->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, 0) != 0) continue; // dangling link
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        e.IsFile = type == DT_REG;
        e.IsDirectory = type == DT_DIR;
        if (!e.IsFile && !e.IsDirectory) continue;
        e.Name = QFile::decodeName(d->d_name);
        each(std::move(e));
    }
    ::closedir(dir);
    return true;
}

int CompareNames(const QString& a, const QString& b)
{
    const int c = Collator().compare(a.toCaseFolded(), b.toCaseFolded());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void SortNames(QStringList& names)
{
    if (names.size() < 2) return;
    QCollator& collator = Collator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    // Folding first: under the C locale the collator compares code points and
    // would not ignore case on its own.
    for (const QString& s : names) keys.push_back(collator.sortKey(s.toCaseFolded()));
    std::vector<qsizetype> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int c = keys[a].compare(keys[b]);
        if (c != 0) return c < 0;
        return names[a] < names[b];
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (qsizetype i : order) sorted.append(std::move(names[i]));
    names = std::move(sorted);
}

QStringList MatchingFiles(IFileSystem& fs, const QString& folder, const QString& mask,
                          const std::function<void(qsizetype)>& found)
{
    const QStringList patterns = mask.split(';');
    QStringList names;
    // One pass over the folder does for every pattern.
    fs.ReadDirectory(folder, [&](TDirEntry&& e) {
        if (!e.IsFile) return;
        for (const QString& pattern : patterns)
            if (MatchesPattern(e.Name, pattern)) {
                names.append(e.Name);
                if (found) found(names.size());
            }
    });
    SortNames(names);
    return names;
}

} // namespace FileSystem
