#pragma once
// The command line: zorvant [FOLDER | FILE], --help, --version. The one name
// only picks where the window starts; nothing else about the window changes.
#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>
#include <vector>

namespace CommandLine {

enum class Action { Open, Help, Version, Misuse };

struct Request {
    Action action = Action::Open;
    // The FOLDER or FILE as given, bytes and all; none for the current folder.
    std::optional<QByteArray> name;
    // For Misuse: what was wrong, for the line before the usage.
    QString problem;
};

// args: the arguments after the program's name.
Request Parse(const std::vector<QByteArray>& args);

QString Usage();
QString VersionText();

// Where the window starts.
struct Start {
    // A name inside the current directory to show in place of its first picture.
    QString file;
    // Why the name could not be entered; the start is then the current directory.
    std::exception_ptr failure;
    // What the start-up read-ahead reads: the folder, or the file in it.
    QString PicturePath() const;
};

// Makes the named folder, or the named file's folder, the current directory.
// A name that does not exist or cannot be entered leaves it where it was.
Start Enter(const std::optional<QByteArray>& name);

} // namespace CommandLine
