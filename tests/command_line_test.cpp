/*
 * Checks how a command line becomes a starting folder and picture, from parsed options to the
 * window and the text a user sees. Parsing is tested alone; names then go through
 * CommandLine::Enter, which may change the process's current directory and returns a file to show
 * or a stored failure. One fixture builds the form on that result, in the order main uses, and
 * keeps what was shown, reported and written to standard error. The last test runs the built
 * program as a child process. The current directory, report sink and captured standard error
 * belong to the whole process, so each test sets and restores them.
 */
#include "app/command_line.h"
#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/toolbar.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <memory>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::BuildDir;
using testing_support::SolidPicture;
using testing_support::TempDir;

namespace {

// A folder whose pictures tell themselves apart by their width.
struct Pictures {
    // Owns every file below; the tests only hold paths into it, so it must outlive the forms that
    // show them.
    TempDir dir;
    Pictures()
    {
        auto bmp = [&](const QString& name, int width) { dir.Write(name, SolidPicture(width, 8, Qt::red, "BMP")); };
        bmp("a.bmp", 10);
        bmp("b.bmp", 11);
        bmp("c.bmp", 12);
        bmp(".hidden.bmp", 13);
        dir.Write("photo.jpeg", SolidPicture(14, 8, Qt::red, "JPG"));
        dir.Write("notes.txt", "not a picture");
        // Pictures the desktop may hand over under names the registry does not know.
        dir.Write("photo.jfif", SolidPicture(16, 8, Qt::red, "JPG"));
        dir.Write("photo", SolidPicture(17, 8, Qt::red, "JPG"));
        dir.Write("picture.dib", SolidPicture(18, 8, Qt::red, "BMP"));
        QDir(dir.Path()).mkdir("other");
        // Kept in a folder of its own: a .bmp beside a, b and c would be listed with them and
        // shift the rows the cases expect.
        QDir(dir.Path()).mkdir("broken");
        dir.Write("broken/broken.bmp", "a text, long enough for a bitmap's headers");
        bmp("other/x.bmp", 20);
        bmp("other/y.bmp", 21);
    }
    QString Path(const QString& name = QString()) const
    {
        // No name gives the folder itself without a trailing slash, so the result compares equal
        // to the current directory and to the list's folder.
        return Canonical(dir.Path()) + (name.isEmpty() ? "" : "/" + name);
    }
};

// What main does after the command line: enter the name, build the window, show
// it with the picture named, and report a name that could not be entered.
struct Started {
    // Declared first, so it notes the directory before the constructor's body changes it, and puts
    // it back after the form and the report sink are gone.
    KeepCurrentDirectory keep;
    Reports reports;
    std::unique_ptr<TZorvantForm> form;
    std::string trace;
    // The name is taken relative to cwd, as a shell would hand it over: "../c.bmp" from the folder
    // other means c.bmp one folder up.
    Started(const QString& cwd, const QByteArray& name)
    {
        BrowseApp();
        QDir::setCurrent(cwd);
        // Capture starts before the name is entered, so the trace holds lines from entering,
        // showing and reporting alike. Only one capture can be open at a time, so it has to be
        // closed before the constructor ends.
        testing::internal::CaptureStderr();
        const CommandLine::Start start = CommandLine::Enter(name);
        // Built after Enter, because the file list is expected to open on the directory Enter made
        // current.
        form = std::make_unique<TZorvantForm>();
        // Set before the show, which is when the form takes up its starting file. For a folder
        // there is no file, and the first row is shown instead.
        form->StartFile = start.file;
        form->Show();
        // Comes after the show, so a missing name still leaves a working window: the case for
        // gone.bmp expects both the report and the picture 30 wide from the fallback folder.
        if (start.failure) BrowseApp().HandleException(start.failure);
        trace = OwnLines(testing::internal::GetCapturedStderr());
    }
    ~Started() { form->hide(); }
    // The width identifies the picture; 0 means that none is shown, as after notes.txt.
    int Shown() const { return form->Image1->Picture.Width(); }
    // Is -1 when the shown file has no row, as for .hidden.bmp or photo.jpeg, which can be named
    // but are not listed.
    int Selected() const { return form->FileListBox1->SelectedIndex(); }
};

} // namespace

TEST(CommandLine, OptionsAndNames)
{
    using CommandLine::Action;
    struct Case {
        // The arguments without the program's name, so an empty list is a plain start.
        std::vector<QByteArray> args;
        Action action;
        std::optional<QByteArray> name;
    } cases[] = {
        {{}, Action::Open, std::nullopt},
        {{"pics"}, Action::Open, "pics"},
        {{"--help"}, Action::Help, std::nullopt},
        {{"pics", "--version"}, Action::Version, std::nullopt},
        {{"--bogus"}, Action::Misuse, std::nullopt},
        {{"-h"}, Action::Misuse, std::nullopt},
        {{"a.jpg", "b.jpg"}, Action::Misuse, std::nullopt},
        // A picture whose name looks like an option.
        {{"--", "--help"}, Action::Open, "--help"},
        {{"-"}, Action::Open, "-"},
    };
    for (const Case& c : cases) {
        const CommandLine::Request r = CommandLine::Parse(c.args);
        const QByteArray shown = c.args.empty() ? QByteArray("(none)") : c.args.front();
        EXPECT_EQ(r.action, c.action) << shown.constData();
        // A name survives only with Open: "pics --version" and two file names both expect none,
        // although names were given.
        EXPECT_EQ(r.name, c.name) << shown.constData();
        // The problem text must be present for Misuse and empty for every other action.
        EXPECT_EQ(r.problem.isEmpty(), c.action != Action::Misuse) << shown.constData();
    }
}

TEST(CommandLine, TheNamedFolderOrFileIsWhereTheWindowStarts)
{
    Pictures p;
    TempDir elsewhere;
    const QString away = Canonical(elsewhere.Path());
    // The only picture in the fallback folder: a start that falls back there selects row 0 and
    // shows width 30, and Forward stays on it.
    elsewhere.Write("z.bmp", SolidPicture(30, 8, Qt::red, "BMP"));
    // A folder and a file whose names are Latin-1, as archives from other systems hold them.
    const QString foreignFolder = MakeFolderBytes(away, "d\xe9j\xe0");
    // The byte 0xe9 alone is not valid UTF-8, so this name survives only if the path is carried
    // through the viewer without a lossy conversion.
    TouchBytes(foreignFolder, "caf\xe9.bmp", SolidPicture(40, 8, Qt::red, "BMP"));
    TouchBytes(foreignFolder, "z2.bmp", SolidPicture(41, 8, Qt::red, "BMP"));
    // Back to the raw bytes, as the system would pass them in an argument.
    const QByteArray foreign = FileSystem::EncodeName(foreignFolder);
    struct Case {
        const char* what;
        QString cwd;
        QByteArray name;
        QString folder;      // the current directory and the list's folder after start
        int selected, shown; // the row selected and the width of the picture shown
        // From an unlisted file (row -1) Forward goes to row 0, width 10; from b.bmp it goes to
        // 12; from c.bmp, the last row, it stays at 12.
        int afterForward;    // the width shown after Forward
        QString report;
        std::string trace;
    } cases[] = {
        {"folder", away, QFile::encodeName(p.Path("other")), p.Path("other"), 0, 20, 21, {}, {}},
        {"folder, relative", p.Path(), "other/", p.Path("other"), 0, 20, 21, {}, {}},
        {"file", away, QFile::encodeName(p.Path("b.bmp")), p.Path(), 1, 11, 12, {}, {}},
        {"file, relative", p.Path("other"), "../c.bmp", p.Path(), 2, 12, 12, {}, {}},
        {"hidden file", away, QFile::encodeName(p.Path(".hidden.bmp")), p.Path(), -1, 13, 10, {}, {}},
        {"foreign extension", away, QFile::encodeName(p.Path("photo.jpeg")), p.Path(), -1, 14, 10, {}, {}},
        {"not a picture", away, QFile::encodeName(p.Path("notes.txt")), p.Path(), -1, 0, 10,
         "Cannot show the file " + p.Path("notes.txt") + ": Not a JPEG, bitmap, icon or metafile picture.",
         "zorvant: " + p.Path("notes.txt").toStdString() + ": Not a JPEG, bitmap, icon or metafile picture\n"},
        {"a JPEG the registry does not know by its extension",
         away,
         QFile::encodeName(p.Path("photo.jfif")),
         p.Path(),
         -1,
         16,
         10,
         {},
         {}},
        {"a JPEG without an extension", away, QFile::encodeName(p.Path("photo")), p.Path(), -1, 17, 10, {}, {}},
        {"a bitmap named .dib", away, QFile::encodeName(p.Path("picture.dib")), p.Path(), -1, 18, 10, {}, {}},
        {"a listed file that is no picture", away, QFile::encodeName(p.Path("broken/broken.bmp")), p.Path("broken"), 0,
         0, 0, "Cannot show the file " + p.Path("broken/broken.bmp") + ": Bitmap image is not valid.",
         "zorvant: " + p.Path("broken/broken.bmp").toStdString() + ": Bitmap image is not valid\n"},
        {"folder, not UTF-8", away, foreign, foreignFolder, 0, 40, 41, {}, {}},
        {"file, not UTF-8", p.Path(), foreign + "/caf\xe9.bmp", foreignFolder, 0, 40, 41, {}, {}},
        {"missing name", away, QFile::encodeName(p.Path("gone.bmp")), away, 0, 30, 30,
         "Cannot open the file or folder " + p.Path("gone.bmp") + ": No such file or directory.",
         "zorvant: " + p.Path("gone.bmp").toStdString() + ": No such file or directory\n"},
        {"through a file", away, QFile::encodeName(p.Path("a.bmp/x.bmp")), away, 0, 30, 30,
         "Cannot open the file or folder " + p.Path("a.bmp/x.bmp") + ": Not a directory.",
         "zorvant: " + p.Path("a.bmp/x.bmp").toStdString() + ": Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window for each case; its destructor restores the directory, so no case starts
        // where the one before it ended.
        Started s(c.cwd, c.name);
        EXPECT_EQ(FileSystem::CurrentDirectory(), c.folder);
        EXPECT_EQ(s.form->FileListBox1->Folder(), c.folder);
        EXPECT_EQ(s.Selected(), c.selected);
        EXPECT_EQ(s.Shown(), c.shown);
        // Compares the whole list, so a second report of the same failure fails the case too.
        EXPECT_EQ(s.reports.texts, c.report.isEmpty() ? QStringList() : QStringList{c.report});
        EXPECT_EQ(s.trace, c.trace);
        // The handler is called directly with the button as its sender, in place of a real click.
        s.form->ToolButton2Click(s.form->ToolButton10);
        EXPECT_EQ(s.Shown(), c.afterForward);
        // The named picture is shown once: Exit's second show goes to the first row.
        s.form->FormShow(s.form.get());
        // For b.bmp the selection was 1, then 2 after Forward; a start file still remembered would
        // bring back 1 here instead of 0.
        EXPECT_EQ(s.Selected(), 0);
    }
}

namespace {

// A chain of folders whose path is longer than any the system takes whole,
// with x.bmp at its bottom: made and removed a folder at a time.
struct DeepFolder {
    // With 250 bytes a part is within the usual 255-byte limit for one name; 20 levels add 20 *
    // 251 = 5020 bytes, over Linux's 4096 for a whole path.
    QByteArray base, part;
    int depth;
    DeepFolder(const QByteArray& under, int levels) : base(under), part(250, 'd'), depth(levels)
    {
        for (int level = 0; level < depth; ++level) {
            // Level 0 is base itself, so each round opens the parent and makes the next folder
            // inside it.
            const int at = Open(level);
            // A constructor cannot use the ASSERT forms, which return a value-less result, so a
            // failure here is recorded and the loop goes on.
            EXPECT_EQ(::mkdirat(at, part.constData(), 0755), 0);
            ::close(at);
        }
        const int at = Open(depth);
        ::close(::openat(at, "x.bmp", O_CREAT | O_WRONLY, 0644));
        ::close(at);
    }
    // Must run while base still exists, so a DeepFolder has to be declared after the TempDir that
    // holds it.
    ~DeepFolder()
    {
        int at = Open(depth);
        ::unlinkat(at, "x.bmp", 0);
        ::close(at);
        // From the bottom up, since a folder can be removed only once it is empty. The descriptor
        // opened is the parent's, as in the constructor.
        for (int level = depth - 1; level >= 0; --level) {
            at = Open(level);
            ::unlinkat(at, part.constData(), AT_REMOVEDIR);
            ::close(at);
        }
    }
    // The folder level steps down from base.
    int Open(int level) const
    {
        // O_PATH gives a descriptor that serves only as a starting point for the *at calls, which
        // is all that is needed here. The caller closes it.
        int at = ::open(base.constData(), O_PATH | O_DIRECTORY);
        for (int i = 0; i < level && at >= 0; ++i) {
            // Each step passes one short name relative to the folder before it, so the length
            // limit on whole paths is never met.
            const int next = ::openat(at, part.constData(), O_PATH | O_DIRECTORY);
            ::close(at);
            at = next;
        }
        // Is -1 if a step failed; the loop stops there and the callers' next call fails on it.
        return at;
    }
    // Only for handing to the code under test: the system refuses this string when it is used
    // whole.
    QByteArray Path() const
    {
        QByteArray path = base;
        for (int i = 0; i < depth; ++i) path += '/' + part;
        return path;
    }
};

// Turns a stored failure into its report text, or an empty string if there is none, so success and
// failure compare against the same column. An exception of another type is not caught and fails
// the test.
QString MessageOf(const std::exception_ptr& failure)
{
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return TApplication::ReportText(e.Message);
    }
    return QString();
}

} // namespace

// A name on the command line that cannot be used is reported naming the file
// or folder and the system's reason; the viewer starts where it was, or, for a
// folder entered but not listed, in that folder.
TEST(CommandLine, NamesThatCannotBeUsedAreReportedWithTheSystemsReason)
{
    KeepCurrentDirectory keep;
    TempDir dir;
    const QString root = Canonical(dir.Path());
    // An ordinary user must reach what is inside.
    ::chmod(QFile::encodeName(root).constData(), 0755);
    TempDir elsewhere;
    const QString away = Canonical(elsewhere.Path());
    ::chmod(QFile::encodeName(away).constData(), 0755);
    QDir(root).mkpath("locked");
    // Later given mode 0311: the execute bit lets a user enter, but without the read bit the names
    // inside cannot be listed.
    QDir(root).mkpath("unlistable");
    // Written before the modes are taken away; afterwards an ordinary user could not create files
    // in the locked folder.
    Touch(root + "/locked/a.bmp", SolidPicture(4, 4, Qt::red, "BMP"));
    Touch(root + "/unlistable/b.bmp", SolidPicture(4, 4, Qt::red, "BMP"));
    Touch(root + "/a.bmp", SolidPicture(4, 4, Qt::red, "BMP"));
    ::chmod(QFile::encodeName(root + "/locked").constData(), 0);
    ::chmod(QFile::encodeName(root + "/unlistable").constData(), 0311);
    // Declared after dir, so it is taken down before the temporary folder is removed.
    const DeepFolder deep(QFile::encodeName(root), 20);
    // Shown by its start and its end.
    const auto ends = [](const QByteArray& path) {
        // A path of over 5000 bytes is expected as its first 80 characters, an ellipsis and its
        // last 80.
        return QString::fromLatin1(path.left(80)) + QChar(0x2026) + QString::fromLatin1(path.right(80));
    };

    struct Case {
        const char* what;
        QByteArray name;
        // Needed where a permission decides the outcome; root would enter the locked folder and no
        // failure would come.
        bool asUser; // checked with an ordinary user's rights
        QString report;
        QString folder; // where the viewer starts
    } cases[] = {
        {"an empty name", "", false, "No file or folder was named: the name is empty.", away},
        {"a missing name", QFile::encodeName(root + "/gone"), false,
         "Cannot open the file or folder " + root + "/gone: No such file or directory.", away},
        {"a missing name, relative", "gone/x.jpg", false,
         "Cannot open the file or folder " + away + "/gone/x.jpg: No such file or directory.", away},
        {"a folder without permission", QFile::encodeName(root + "/locked"), true,
         "Cannot enter the folder " + root + "/locked: Permission denied.", away},
        {"a file in a folder without permission", QFile::encodeName(root + "/locked/a.bmp"), true,
         "Cannot open the file or folder " + root + "/locked/a.bmp: Permission denied.", away},
        // Entered: the file list reports it when it fills, as on every visit.
        {"a folder entered but not listed", QFile::encodeName(root + "/unlistable"), true, {}, root + "/unlistable"},
        {"a folder path too long", deep.Path(), false,
         "Cannot enter the folder " + ends(deep.Path()) + ": File name too long.", away},
        {"a file path too long", deep.Path() + "/x.bmp", false,
         "Cannot open the file " + ends(deep.Path() + "/x.bmp") + ": File name too long.", away},
        {"a file that is there", QFile::encodeName(root + "/a.bmp"), true, {}, root},
        {"a folder that is there", QFile::encodeName(root), true, {}, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entering a folder or file moves the process there, so each case has to return to the
        // folder that failures are expected to leave current.
        QDir::setCurrent(away);
        CommandLine::Start start;
        {
            // Lives only for the call to Enter; the checks and the next case run with the original
            // rights again.
            AsOrdinaryUser user;
            if (c.asUser && !user.ok) {
                // Recorded as a failure rather than skipped quietly, since the permission cases
                // would otherwise prove nothing.
                ADD_FAILURE() << "cannot take an ordinary user's rights";
                continue;
            }
            start = CommandLine::Enter(c.name);
        }
        EXPECT_EQ(MessageOf(start.failure), c.report);
        EXPECT_EQ(FileSystem::CurrentDirectory(), c.folder);
        if (start.failure) {
            // A failed name must not also be left as a picture to show.
            EXPECT_EQ(start.file, QString());
        }
    }
    ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
    ::chmod(QFile::encodeName(root + "/unlistable").constData(), 0755);
}

TEST(CommandLine, PicturesEmptiedWithoutAMessageLeaveOneLineOnStandardError)
{
    KeepCurrentDirectory keep;
    Reports reports;
    TempDir dir;
    const QString folder = Canonical(dir.Path());
    QDir::setCurrent(folder);
    BrowseApp();
    TZorvantForm form;
    struct Case {
        const char* name;
        QByteArray bytes;
        // Compared as a beginning, so the JPEG reason can stop before its error number. Its 0x6a
        // 0x75 are the letters "ju" of "just some text".
        const char* reason; // nullptr: no line
    } cases[] = {
        {"text.bmp", "just some text, long enough to hold a header", "Bitmap image is not valid"},
        {"text.jpg", "just some text", "Not a JPEG file: starts with 0x6a 0x75 (JPEG error #"},
        {"picture.gif", "GIF89a", "Unknown picture file extension (.gif)"},
        {"good.bmp", SolidPicture(4, 4, Qt::red, "BMP"), nullptr},
    };
    for (const Case& c : cases) {
        dir.Write(c.name, c.bytes);
        testing::internal::CaptureStderr();
        // Called directly on a form that is never shown, so the captured lines come from this one
        // file.
        form.ShowFile(folder + "/" + c.name);
        const QString line = QString::fromStdString(OwnLines(testing::internal::GetCapturedStderr()));
        if (!c.reason) {
            EXPECT_EQ(line, "") << c.name;
            continue;
        }
        EXPECT_TRUE(line.startsWith("zorvant: " + folder + "/" + c.name + ": " + c.reason)) << line.toStdString();
        // Together with the check that the line ends in a newline, this proves exactly one
        // complete line.
        EXPECT_EQ(line.count('\n'), 1) << line.toStdString();
        EXPECT_TRUE(line.endsWith('\n'));
    }
    // Nothing selected names no file, so there is nothing to say.
    testing::internal::CaptureStderr();
    form.FileListBox1DblClick(&form);
    EXPECT_EQ(OwnLines(testing::internal::GetCapturedStderr()), "");
    // Covers all the cases above: failures met through ShowFile go to standard error only, never
    // to the report sink.
    EXPECT_TRUE(reports.texts.isEmpty());
}

// The real program, for what happens before any window: options, misuse, and
// a display that cannot be opened; the X cases ask for X, the others name a
// Wayland display.
TEST(CommandLine, TheProgramBeforeTheWindow)
{
    // Stays empty and serves as working and runtime directory, so the Wayland sockets named below
    // cannot exist.
    TempDir cwd;
    struct Case {
        QStringList args;
        QString display; // "-": not set
        int status;
        QString out, err;     // a leading "~" means "contains"
        QString wayland = ""; // WAYLAND_DISPLAY; empty: X is asked for
    } cases[] = {
        {{"--help"}, "-", 0, "~Usage: zorvant [FOLDER | FILE]\n", ""},
        {{"--version"}, "-", 0, "zorvant 1.0.0\n", ""},
        {{"--bogus"}, "-", 2, "", "~zorvant: unknown option --bogus\nUsage: zorvant [FOLDER | FILE]\n"},
        {{"a.jpg", "b.jpg"}, "-", 2, "", "~Usage: zorvant"},
        {{}, "-", 1, "", "zorvant: cannot open the display (DISPLAY is not set)\n"},
        {{cwd.Path()}, ":4711", 1, "", "zorvant: cannot open the display :4711\n"},
        {{},
         "-",
         1,
         "",
         "zorvant: cannot reach the Wayland display " + cwd.Path() +
             "/none (No such file or directory), and DISPLAY is not set\n",
         cwd.Path() + "/none"},
        {{},
         ":4711",
         1,
         "",
         "zorvant: cannot reach the Wayland display wayland-9 (No such file or directory), nor the X display :4711\n",
         "wayland-9"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString() + " on " + c.display.toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Cleared first, so the session running the tests cannot lend the program a display or
        // choose its platform.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) env.remove(v);
        if (c.wayland.isEmpty()) env.insert("QT_QPA_PLATFORM", "xcb");
        else env.insert("WAYLAND_DISPLAY", c.wayland);
        // A bare Wayland name such as wayland-9 is looked up in this directory; an absolute path,
        // as in the case before it, is used as it is.
        env.insert("XDG_RUNTIME_DIR", cwd.Path());
        if (c.display != "-") env.insert("DISPLAY", c.display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.Path());
        p.start(BuildDir() + "/zorvant", c.args);
        // Also false if the program could not be started. Stops the test, because the exit code
        // and output mean nothing without a finished run.
        ASSERT_TRUE(p.waitForFinished(60000)) << what;
        // After a crash the exit code is not meaningful, so the kind of exit is checked as well.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(p.exitCode(), c.status) << what;
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // "~Usage: zorvant" accepts any output containing "Usage: zorvant", while an empty
        // expectation accepts only silence.
        auto matches = [](const QString& got, const QString& want) {
            return want.startsWith('~') ? got.contains(want.mid(1)) : got == want;
        };
        EXPECT_TRUE(matches(out, c.out)) << what << "\nout: " << out.toStdString();
        EXPECT_TRUE(matches(err, c.err)) << what << "\nerr: " << err.toStdString();
    }
}
