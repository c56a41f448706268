/*
 * Serves folder browsing from the mount table and plain POSIX calls, behind an exchangeable file
 * system object. Mount table text is parsed into volumes and cached; a path is placed on a volume
 * by its longest matching mount point, and that volume decides how an error is worded and where
 * the folder last entered is remembered. Names are decoded from bytes on the way in and encoded
 * again before a system call. Installing another file system must drop both the cached table and
 * the remembered folders, as both describe the old one.
 */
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
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <numeric>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mount table fields escape blanks and backslashes as \ooo.
QString Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The last digit sits at i + 3, so that index has to exist. A first digit of at most 3
        // keeps the value within one byte (\377 is 255). "My\040Disk" gives octal 40, which is 32,
        // a blank; a backslash that starts no such group is copied as it stands.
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
    return FileSystem::DecodeName(out);
}

bool IsPseudoFs(const QString& type)
{
    // Compared by exact type name. tmpfs is not listed, so such a mount stays a volume unless its
    // mount point rules it out, and DriveType reports it as dtRam.
    static const QStringList pseudo = {
        "proc",     "sysfs",      "cgroup",    "cgroup2",         "devpts",      "mqueue",
        "devtmpfs", "securityfs", "debugfs",   "tracefs",         "pstore",      "bpf",
        "configfs", "fusectl",    "hugetlbfs", "autofs",          "binfmt_misc", "efivarfs",
        "nsfs",     "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "ramfs-internal"};
    return pseudo.contains(type);
}

bool UnderSystemTree(const QString& mountPoint)
{
    // The added "/" keeps a folder such as /devices from counting as /dev. Only mounts below
    // /run/media/ are let through from these trees; /run/media itself is still left out.
    for (const char* root : {"/proc", "/sys", "/dev", "/run"})
        if (mountPoint == root || mountPoint.startsWith(QString(root) + '/'))
            return !mountPoint.startsWith("/run/media/");
    return false;
}

// Follows the source to its device node and looks for the "removable" file in sysfs. For /dev/sdb1
// the canonical node ends in .../sdb/sdb1, which has no such file, so the second round reads
// .../sdb/removable. Sources outside /dev/, such as server:/path, and devices that cannot be
// resolved count as not removable.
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
    MachineFileSystem() = default;
    ~MachineFileSystem() override
    {
        if (table_ >= 0) ::close(table_);
    }
    MachineFileSystem(const MachineFileSystem&) = delete;
    MachineFileSystem& operator=(const MachineFileSystem&) = delete;

    // The descriptor in table_ is opened once and only polled; the text comes from a second,
    // short-lived open of the same file. If the table cannot be read, parsing an empty text still
    // yields the root volume.
    std::vector<TMountEntry> Mounts() override
    {
        // Watched from before the read on, so that no change goes unnoticed.
        if (table_ < 0) table_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        QFile f("/proc/self/mountinfo");
        if (!f.open(QIODevice::ReadOnly)) return FileSystem::ParseMountInfo(QByteArray());
        return FileSystem::ParseMountInfo(f.readAll());
    }

    bool MountsChanged() override
    {
        // The kernel marks the table's file exceptional once after each change.
        if (table_ < 0) return true;
        // A timeout of 0 asks without waiting. A failing poll returns -1 and so counts as a
        // change, which costs a fresh read rather than leaving an old table in use.
        pollfd p{table_, POLLPRI, 0};
        return ::poll(&p, 1, 0) != 0;
    }

    QString VolumeLabel(const TMountEntry& entry) override
    {
        QStorageInfo info(entry.MountPoint);
        return info.isValid() ? info.name() : QString();
    }

    int ChangeDirectory(const QString& path) override
    {
        const QByteArray native = FileSystem::EncodeName(path);
        return ::chdir(native.constData()) == 0 ? 0 : errno;
    }

    // Doubles the buffer as long as getcwd reports it too small. The size is tested before it
    // grows, so the last attempt is made with 2 MiB; after that, or on another error, the result
    // is an empty string.
    QString CurrentDirectory() override
    {
        std::vector<char> buf(4096);
        while (!::getcwd(buf.data(), buf.size())) {
            if (errno != ERANGE || buf.size() > (1u << 20)) return QString();
            buf.resize(buf.size() * 2);
        }
        return FileSystem::DecodeName(buf.data());
    }

private:
    // Owned by this object and closed in its destructor, which is why copying is forbidden: two
    // copies would close the same descriptor. It stays -1 until the first Mounts(), and
    // MountsChanged() answers yes for as long as it does.
    int table_ = -1;
};

// Holds a non-null pointer at all times, since Set puts a new machine file system in place of
// nullptr; Current() relies on that when it dereferences.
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

// The mount table as last read, for the file system in force.
std::optional<std::vector<TMountEntry>>& KnownMounts()
{
    static std::optional<std::vector<TMountEntry>> mounts;
    return mounts;
}

// The "/" after the mount point keeps /mnt/usb2 from being taken for a folder of /mnt/usb. The
// root needs its own case, as adding a slash to it would look for "//".
bool PathHasPrefix(const QString& path, const QString& mountPoint)
{
    if (mountPoint == "/") return path.startsWith('/');
    return path == mountPoint || path.startsWith(mountPoint + '/');
}

// Folds one UTF-16 unit at a time, with a short way for ASCII. Halves of a surrogate pair come
// back unchanged, so letters beyond U+FFFF are compared with their case.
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

// The defaults from here to FolderId ask the real machine. A substitute that overrides only the
// mount table therefore still lists and resolves real folders.
bool IFileSystem::ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each)
{
    return FileSystem::ReadDirectory(folder, each);
}

int IFileSystem::ResolveFolder(const QString& path, QString& resolved)
{
    const QByteArray native = FileSystem::EncodeName(path);
    // Given a null buffer, realpath allocates the result, which is why it is freed below. It
    // accepts a plain file too; nothing here checks that the path leads to a folder.
    char* real = ::realpath(native.constData(), nullptr);
    if (!real) return errno;
    resolved = FileSystem::DecodeName(real);
    std::free(real);
    return 0;
}

bool IFileSystem::IsFolder(const QString& path)
{
    struct stat st;
    return ::stat(FileSystem::EncodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<TFolderId> IFileSystem::FolderId(const QString& path)
{
    struct stat st;
    // One stat answers both questions, so the identity belongs to the very object that was found
    // to be a folder.
    if (::stat(FileSystem::EncodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return TFolderId{quint64(st.st_dev), quint64(st.st_ino)};
}

namespace FileSystem {

QString DecodeName(QByteArrayView bytes)
{
    // Names that are valid UTF-8 take this short way; the loop below is for the mixed ones. There
    // "a", 0xE9, "b" becomes "a", U+DCE9, "b": 0xE9 announces three bytes, but only two are left.
    if (bytes.isValidUtf8()) return QString::fromUtf8(bytes);
    QString out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        int length = 0;
        // The smallest code point that needs this many bytes. A longer spelling of a smaller one
        // is refused, because encoding it again would give the short form and thus another file
        // name.
        char32_t code = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07, least = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Encoded surrogates must be refused as well. The bytes ED B2 80 would decode to U+DC80,
        // which stands for the single byte 0x80, and EncodeName would then return one byte instead
        // of three.
        valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            // One byte carried on its own; what follows is looked at afresh.
            out.append(QChar(char16_t(0xDC00 + c)));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return out;
}

QByteArray EncodeName(QStringView name)
{
    if (name.isValidUtf16()) return name.toUtf8(); // nothing carried
    QByteArray out;
    out.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        // Real pairs have to be tested before carried bytes, as their low half can lie in the same
        // range: U+1F480 is D83D DC80, and its second unit would otherwise be written as the byte
        // 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            out.append(QStringView(name.data() + i, 2).toUtf8());
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.append(char(u - 0xDC00));
        } else if (QChar::isSurrogate(u)) {
            out.append("\xEF\xBF\xBD"); // U+FFFD: no byte stands behind it
        } else {
            out.append(QStringView(name.data() + i, 1).toUtf8());
        }
    }
    return out;
}

// For showing only. The replacement loses which byte was there, so the result must not be used to
// open the file.
QString DisplayName(const QString& name)
{
    if (name.isValidUtf16()) return name;
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && QChar::isLowSurrogate(out[i + 1].unicode())) ++i;
        else if (QChar::isSurrogate(u)) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

IFileSystem& Current() { return *Installed(); }

std::shared_ptr<IFileSystem> Machine() { return std::make_shared<MachineFileSystem>(); }

void Set(std::shared_ptr<IFileSystem> fs)
{
    // The previous object is released here and destroyed if nobody else holds it, so a reference
    // obtained from Current() must not be kept across this call.
    Installed() = fs ? std::move(fs) : std::make_shared<MachineFileSystem>();
    Remembered().clear();
    KnownMounts().reset();
}

const std::vector<TMountEntry>& Mounts()
{
    std::optional<std::vector<TMountEntry>>& known = KnownMounts();
    IFileSystem& fs = Current();
    // Asking uses up the kernel's mark, so a yes has to be followed by a read at once or the
    // change is lost. The vector is overwritten in place: a reference returned earlier shows the
    // new table, and pointers to its entries no longer hold.
    if (!known || fs.MountsChanged()) known = fs.Mounts();
    return *known;
}

std::vector<TMountEntry> ParseMountInfo(const QByteArray& table)
{
    std::vector<TMountEntry> result;
    for (const QByteArray& line : table.split('\n')) {
        // id parent major:minor root mount-point options [tags] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // The number of tags varies, so type and source are counted from the lone dash. In "24 1
        // 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" the dash is field 7, the type field 8 and
        // the source field 9. Fields are unescaped only after the split, since an escaped blank
        // must not divide one.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 5 || dash + 2 >= fields.size()) continue;
        TMountEntry e;
        e.MountPoint = Unescape(fields[4]);
        e.FsType = Unescape(fields[dash + 1]);
        e.Source = Unescape(fields[dash + 2]);
        // Left out before the step below, so a pseudo mount does not remove a real volume listed
        // earlier on the same point.
        if (IsPseudoFs(e.FsType) || UnderSystemTree(e.MountPoint)) continue;
        // A later mount on the same point hides the earlier one.
        std::erase_if(result, [&](const TMountEntry& o) { return o.MountPoint == e.MountPoint; });
        e.Removable = KernelRemovable(e.Source);
        result.push_back(e);
    }
    // With the root always present, every absolute path has a volume, even when the table was
    // empty or unreadable.
    if (std::none_of(result.begin(), result.end(), [](const TMountEntry& e) { return e.MountPoint == "/"; }))
        result.insert(result.begin(), TMountEntry{"/", QString(), QString(), false});
    return result;
}

TDriveType DriveType(const TMountEntry& e)
{
    static const QStringList network = {"nfs", "nfs4", "cifs", "smb3",      "smbfs",       "fuse.sshfs", "sshfs",
                                        "9p",  "afs",  "ceph", "glusterfs", "fuse.rclone", "davfs",      "fuse.davfs2"};
    static const QStringList cdrom = {"iso9660", "udf"};
    static const QStringList ram = {"tmpfs", "ramfs"};
    // The device's flag goes before the type: a removable stick formatted as udf is dtRemovable,
    // not dtCDRom. Types in none of the lists count as fixed.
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
    // For /home/pics both "/" (length 1) and "/home" (length 5) match, and the longer wins. The
    // parser leaves one entry per mount point, so its tables hold no ties.
    for (const TMountEntry& e : mounts)
        if (PathHasPrefix(path, e.MountPoint) && (!best || e.MountPoint.size() > best->MountPoint.size())) best = &e;
    return best ? *best : TMountEntry{};
}

TMountEntry VolumeOf(const QString& path) { return VolumeOf(path, Mounts()); }

QString InOutErrorMessage(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

// Positive results are codes for InOutErrorMessage, negative ones an errno without a code. The
// sign keeps the two apart: EACCES gives 5, "File access denied", while EIO on a fixed volume
// gives -5, shown as "I/O error 5". Code 21 has no wording of its own and reads "I/O error 21".
int InOutErrorCode(int err, bool removable)
{
    switch (err) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEDIUM:
        return 21;
    case EIO:
        return removable ? 21 : -EIO;
    default:
        return -err;
    }
}

namespace {
QString ErrorText(int err, bool removable)
{
    const int code = InOutErrorCode(err, removable);
    // A negative code is an errno with no entry in the table: shown as it is.
    return code < 0 ? QStringLiteral("I/O error %1").arg(-code) : InOutErrorMessage(code);
}
// The box shows the I/O error's text; the line on standard error the folder
// and the system's reason.
[[noreturn]] void Raise(int err, bool removable, const QString& path = QString())
{
    EInOutError e(ErrorText(err, removable));
    e.Path = path;
    e.Cause = QString::fromLocal8Bit(std::strerror(err));
    throw e;
}
} // namespace

QString InOutErrorText(int err, const QString& path) { return ErrorText(err, VolumeOf(path).Removable); }

void ChangeDirectory(const QString& path)
{
    IFileSystem& fs = Current();
    if (const int err = fs.ChangeDirectory(path)) Raise(err, VolumeOf(path).Removable, path);
    // Asked back rather than taken from path, which may be relative or lead through a link to
    // another volume. The folder is remembered for the volume actually reached.
    const QString now = fs.CurrentDirectory();
    Remembered()[VolumeOf(now).MountPoint] = now;
}

void ChangeToVolume(const TMountEntry& volume)
{
    IFileSystem& fs = Current();
    std::map<QString, QString>& remembered = Remembered();
    if (const auto it = remembered.find(volume.MountPoint); it != remembered.end()) {
        if (fs.ChangeDirectory(it->second) == 0) {
            it->second = fs.CurrentDirectory();
            return;
        }
        // Removed or shut since: the volume is still there to be entered at its root.
        remembered.erase(it);
    }
    if (const int err = fs.ChangeDirectory(volume.MountPoint)) Raise(err, volume.Removable, volume.MountPoint);
    remembered[volume.MountPoint] = fs.CurrentDirectory();
}

QString ResolveFolder(const QString& path)
{
    QString resolved;
    // Raised without a path, so the exception's Path stays empty and AboutPath can still fill it
    // in.
    if (const int err = Current().ResolveFolder(path, resolved)) Raise(err, VolumeOf(path).Removable);
    return resolved;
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
        // On a mismatch the last "*" swallows one more unit and matching resumes behind it. For
        // "abab" and "*ab", the pattern is used up at n = 2, so the star takes "a", then "ab", and
        // the rest matches. Earlier stars need no second try. "*.*" demands a dot, and "?" stands
        // for one UTF-16 unit.
        p = starP + 1;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each)
{
    const QByteArray native = EncodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) return false;
    const int fd = ::dirfd(dir);
    for (;;) {
        // readdir tells its end from a failure only through errno.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) break;
        if (d->d_name[0] == '.') continue; // hidden, and "." and ".."
        TDirEntry e;
        unsigned char type = d->d_type;
        // Some file systems report no type, and a link's own type says nothing of its target.
        // fstatat without flags follows the link, and resolves the name against the open folder,
        // not the current directory.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, 0) != 0) continue; // dangling link
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        e.IsFile = type == DT_REG;
        e.IsDirectory = type == DT_DIR;
        if (!e.IsFile && !e.IsDirectory) continue;
        e.Name = DecodeName(d->d_name);
        each(std::move(e));
    }
    // closedir may change errno, which callers read after a false result. Entries passed on before
    // a failure in mid-folder are not taken back.
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0;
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
    // Sorts positions, not names, so that keys and names stay matched; the names are moved only
    // once the order is settled. Comparing the names themselves on equal keys makes the result
    // independent of the input order.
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
                          const std::function<void(qsizetype)>& found, int* readError)
{
    // Patterns are taken as written: blanks around a ";" belong to them, and an empty one matches
    // no file.
    const QStringList patterns = mask.split(';');
    QStringList names;
    // One pass over the folder does for every pattern.
    const bool read = fs.ReadDirectory(folder, [&](TDirEntry&& e) {
        if (!e.IsFile) return;
        for (const QString& pattern : patterns)
            if (MatchesPattern(e.Name, pattern)) {
                names.append(e.Name);
                if (found) found(names.size());
            }
    });
    // Read before sorting, which might disturb errno. EIO stands in when a reader fails without
    // setting a reason, so that a failure is not reported as 0.
    if (readError) *readError = read ? 0 : errno ? errno : EIO;
    SortNames(names);
    return names;
}

} // namespace FileSystem
