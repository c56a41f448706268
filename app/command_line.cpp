#include "app/command_line.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <QDir>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZORVANT_VERSION
#define ZORVANT_VERSION "unknown"
#endif

namespace CommandLine {

Request Parse(const std::vector<QByteArray>& args)
{
    Request r;
    bool options = true;
    for (const QByteArray& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--help") {
            return {Action::Help, std::nullopt, {}};
        } else if (options && a == "--version") {
            return {Action::Version, std::nullopt, {}};
        } else if (options && a.size() > 1 && a.startsWith('-')) {
            return {Action::Misuse, std::nullopt, QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(a))};
        } else if (r.name) {
            return {Action::Misuse, std::nullopt, QStringLiteral("one FOLDER or FILE only")};
        } else {
            r.name = a;
        }
    }
    return r;
}

QString Usage()
{
    return QStringLiteral("Usage: zorvant [FOLDER | FILE]\n"
                          "A full-screen viewer of JPEG, BMP, ICO, WMF and EMF pictures.\n"
                          "\n"
                          "  FOLDER     start in FOLDER and show its first picture\n"
                          "  FILE       start in the folder of FILE and show FILE\n"
                          "  --help     show this help and exit\n"
                          "  --version  show the version and exit\n"
                          "\n"
                          "Without a name the viewer starts in the current folder.\n");
}

QString VersionText() { return QStringLiteral("zorvant " ZORVANT_VERSION "\n"); }

QString Start::PicturePath() const
{
    QString folder = FileSystem::CurrentDirectory();
    if (file.isEmpty()) return folder;
    return FileSystem::JoinPath(folder, file);
}

namespace {

// A path as a message shows it: absolute, and whole unless it is longer than
// any path the system takes, when its start and its end say which it is.
QString Shown(const QString& name)
{
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(FileSystem::DisplayName(name)));
    constexpr qsizetype kEnds = 80;
    if (path.size() <= PATH_MAX) return path;
    return path.left(kEnds) + QChar(0x2026) + path.right(kEnds);
}

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The type of what a name too long for one system call leads to, followed a
// component at a time; 0 when that fails too.
mode_t TypeByParts(const QByteArray& name)
{
    int at = ::open(name.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : name.split('/')) {
        if (at < 0) return 0;
        if (part.isEmpty()) continue;
        const int next = ::openat(at, part.constData(), O_PATH | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    struct stat st {};
    const bool known = at >= 0 && ::fstat(at, &st) == 0;
    if (at >= 0) ::close(at);
    return known ? st.st_mode & S_IFMT : 0;
}

// A failure about path, why in the system's words.
std::exception_ptr Failure(const QString& what, const QString& path, const QString& reason)
{
    EInOutError e(QStringLiteral("Cannot %1 %2: %3").arg(what, path, reason));
    e.Path = path;
    e.Cause = reason;
    return std::make_exception_ptr(e);
}

Start Failed(const QString& what, const QString& path, const QString& reason)
{
    Start start;
    start.failure = Failure(what, path, reason);
    return start;
}

// Why the file a name leads to cannot be read as a picture would be (opened as
// the loader opens it, so a FIFO cannot hang); empty when it can.
QString Unreadable(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Reason(errno);
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : 0;
    ::close(fd);
    if (err) return Reason(err);
    return S_ISREG(st.st_mode) ? QString() : QStringLiteral("not a regular file");
}

} // namespace

Start Enter(const std::optional<QByteArray>& name)
{
    Start start;
    if (!name) return start;
    if (name->isEmpty()) {
        start.failure =
            std::make_exception_ptr(EInOutError(QStringLiteral("No file or folder was named: the name is empty")));
        return start;
    }
    struct stat st {};
    if (::stat(name->constData(), &st) != 0) {
        const int err = errno;
        // Too long for the system to look up whole, but it may well be there.
        const mode_t type = err == ENAMETOOLONG ? TypeByParts(*name) : 0;
        const QString what = type == S_IFDIR   ? QStringLiteral("enter the folder")
                             : type == S_IFREG ? QStringLiteral("open the file")
                                               : QStringLiteral("open the file or folder");
        return Failed(what, Shown(FileSystem::DecodeName(*name)), Reason(err));
    }
    QByteArray folder = *name;
    // A file that cannot be read is reported now, as a missing one is; its
    // folder is shown all the same.
    QString unreadable;
    if (!S_ISDIR(st.st_mode)) {
        unreadable = Unreadable(*name);
        // The file's own folder, symbolic links kept: the name is shown where it was named.
        const qsizetype slash = name->lastIndexOf('/');
        folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name->left(slash);
        start.file = FileSystem::DecodeName(name->mid(slash + 1));
    }
    if (const int err = FileSystem::Current().ChangeDirectory(FileSystem::DecodeName(folder)))
        return Failed(QStringLiteral("enter the folder"), Shown(FileSystem::DecodeName(folder)), Reason(err));
    try {
        // Where it now is, remembered as the last folder entered on its volume.
        FileSystem::ChangeDirectory(QStringLiteral("."));
    } catch (...) {
        start.file.clear();
        start.failure = std::current_exception();
        return start;
    }
    if (!unreadable.isEmpty()) {
        start.failure = Failure(QStringLiteral("open the file"), Shown(start.file), unreadable);
        start.file.clear();
    }
    return start;
}

} // namespace CommandLine
