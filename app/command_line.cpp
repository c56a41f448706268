#include "app/command_line.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <QDir>
#include <sys/stat.h>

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

Start Enter(const std::optional<QByteArray>& name)
{
    Start start;
    if (!name) return start;
    struct stat st {};
    if (::stat(name->constData(), &st) != 0) {
        const QString shown = FileSystem::DisplayName(FileSystem::DecodeName(*name));
        start.failure = std::make_exception_ptr(
            EFOpenError(QStringLiteral("Cannot open file %1")
                            .arg(shown.isEmpty() ? shown : QDir::cleanPath(QDir::current().absoluteFilePath(shown)))));
        return start;
    }
    QByteArray folder = *name;
    if (!S_ISDIR(st.st_mode)) {
        // The file's own folder, symbolic links kept: the name is shown where it was named.
        const qsizetype slash = name->lastIndexOf('/');
        folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name->left(slash);
        start.file = FileSystem::DecodeName(name->mid(slash + 1));
    }
    try {
        FileSystem::ChangeDirectory(FileSystem::DecodeName(folder));
    } catch (...) {
        start.file.clear();
        start.failure = std::current_exception();
    }
    return start;
}

} // namespace CommandLine
