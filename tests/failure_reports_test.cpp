// Every door a failure comes in by, named on the command line and chosen from
// the list: what the box says, the one line on standard error that names the
// file and why, and what is on screen afterwards.
#include "app/command_line.h"
#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::SolidPicture;
using testing_support::TempDir;

namespace {

// A small baseline JPEG with its frame header changed by edit (given the
// offset of the SOF0 marker).
QByteArray EditedFrame(const std::function<void(QByteArray&, qsizetype)>& edit)
{
    QByteArray jpeg = SolidPicture(16, 16, Qt::blue, "JPG");
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    EXPECT_GT(sof, 0);
    if (sof > 0) edit(jpeg, sof);
    return jpeg;
}

// What a person meets after one way in: the box texts, the viewer's lines on
// standard error, and the file whose picture is on screen ("" for an empty area).
struct Outcome {
    QStringList boxes;
    QString lines;
    QString shown;
};

struct Window {
    std::unique_ptr<TZorvantForm> form;
    ~Window()
    {
        if (form) form->hide();
    }
    // Paints the picture as the window would; a report made in the paint comes after it.
    void Paint()
    {
        form->Image1->grab();
        QCoreApplication::processEvents();
    }
    QString Shown() const
    {
        const TPicture& p = form->Image1->Picture;
        return p.Width() > 0 ? QFileInfo(p.FileName()).fileName() : QString();
    }
};

// What main does with a name: enter it, build the window, show it, report.
Outcome Named(const QString& cwd, const QByteArray& name)
{
    Reports reports;
    Window w;
    QDir::setCurrent(cwd);
    testing::internal::CaptureStderr();
    {
        AsOrdinaryUser user;
        EXPECT_TRUE(user.ok);
        const CommandLine::Start start = CommandLine::Enter(name);
        w.form = std::make_unique<TZorvantForm>();
        w.form->StartFile = start.file;
        w.form->Show();
        if (start.failure) BrowseApp().HandleException(start.failure);
        w.Paint();
    }
    return {reports.texts, QString::fromStdString(OwnLines(testing::internal::GetCapturedStderr())), w.Shown()};
}

// The folder listed and shown, then the row of name chosen (then, if given,
// what follows done), each step as the user's would be, failures reported;
// with an ordinary user's rights unless then needs more.
Outcome Chosen(const QString& folder, const QString& name, const std::function<void(TZorvantForm&)>& then = {})
{
    Reports reports;
    Window w;
    QDir::setCurrent(folder);
    std::optional<AsOrdinaryUser> user;
    if (!then) user.emplace();
    EXPECT_TRUE(!user || user->ok);
    w.form = std::make_unique<TZorvantForm>();
    w.form->Show();
    w.Paint();
    reports.texts.clear();
    testing::internal::CaptureStderr();
    TFileListBox& list = *w.form->FileListBox1;
    const int row = list.IndexOf(name);
    EXPECT_GE(row, 0) << name.toStdString() << " is not listed";
    list.SetSelectedIndex(row);
    BrowseApp().Guard([&] { w.form->FileListBox1DblClick(w.form.get()); });
    w.Paint();
    if (then) {
        BrowseApp().Guard([&] { then(*w.form); });
        w.Paint();
    }
    return {reports.texts, QString::fromStdString(OwnLines(testing::internal::GetCapturedStderr())), w.Shown()};
}

} // namespace

TEST(FailureReports, EachDoorNamesTheFileAndWhyOnce)
{
    KeepCurrentDirectory keep;
    BrowseApp();
    TempDir dir;
    const QString root = Canonical(dir.Path());
    // An ordinary user must reach what is inside.
    ::chmod(QFile::encodeName(root).constData(), 0755);
    const QByteArray fifo = QFile::encodeName(root + "/pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(root + "/zero.jpg").constData()), 0);
    Touch(root + "/a.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    Touch(root + "/empty.jpg", "");
    Touch(root + "/text.jpg", "just some text");
    Touch(root + "/twelve.jpg", EditedFrame([](QByteArray& j, qsizetype sof) { j[sof + 4] = 12; }));
    Touch(root + "/lossless.jpg", EditedFrame([](QByteArray& j, qsizetype sof) { j[sof + 1] = char(0xc3); }));
    Touch(root + "/locked.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    ::chmod(QFile::encodeName(root + "/locked.bmp").constData(), 0600);
    QDir(root).mkdir("folder.jpg");
    QDir(root).mkdir("xonly");
    Touch(root + "/xonly/inside.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    ::chmod(QFile::encodeName(root + "/xonly").constData(), 0711);

    const auto jpegFails = [&](const char* name, const QString& cause, int code) {
        return std::make_pair(QStringLiteral("JPEG error #%1.").arg(code),
                              "zorvant: " + root + "/" + name + ": " + cause +
                                  QStringLiteral(" (JPEG error #%1)\n").arg(code));
    };
    struct Door {
        const char* what;
        QByteArray named; // relative to root; empty: not named
        Outcome whenNamed;
        QString chosen; // the row chosen in root; empty: not chosen
        Outcome whenChosen;
    };
    const auto empty = jpegFails("empty.jpg", "Empty input file", JERR_INPUT_EMPTY);
    const auto text = jpegFails("text.jpg", "Not a JPEG file: starts with 0x6a 0x75", JERR_NO_SOI);
    const auto twelve = jpegFails("twelve.jpg", "Unsupported JPEG data precision 12", JERR_BAD_PRECISION);
    const auto lossless = jpegFails("lossless.jpg", "Unsupported JPEG process: SOF type 0xc3", JERR_SOF_UNSUPPORTED);
    const auto cannotShow = [&](const char* name, const QString& box) {
        return "Cannot show the file " + root + "/" + name + ": " + box;
    };
    const Door doors[] = {
        // Decoded at the first paint: its box comes from there, either way.
        {"an empty JPEG",
         "empty.jpg",
         {{empty.first}, empty.second, ""},
         "empty.jpg",
         {{empty.first}, empty.second, ""}},
        {"text saved as .jpg",
         "text.jpg",
         {{cannotShow("text.jpg", text.first)}, text.second, ""},
         "text.jpg",
         {{}, text.second, ""}},
        {"a 12-bit JPEG",
         "twelve.jpg",
         {{cannotShow("twelve.jpg", twelve.first)}, twelve.second, ""},
         "twelve.jpg",
         {{}, twelve.second, ""}},
        {"a lossless JPEG",
         "lossless.jpg",
         {{cannotShow("lossless.jpg", lossless.first)}, lossless.second, ""},
         "lossless.jpg",
         {{}, lossless.second, ""}},
        // Checked before the window: the viewer goes on in the file's folder.
        {"an unreadable file",
         "locked.bmp",
         {{"Cannot open the file " + root + "/locked.bmp: Permission denied."},
          "zorvant: " + root + "/locked.bmp: Permission denied\n",
          "a.bmp"},
         "locked.bmp",
         {{"Cannot open file " + root + "/locked.bmp."},
          "zorvant: " + root + "/locked.bmp: Permission denied\n",
          "a.bmp"}},
        {"a FIFO",
         "pipe.jpg",
         {{"Cannot open the file " + root + "/pipe.jpg: not a regular file."},
          "zorvant: " + root + "/pipe.jpg: not a regular file\n",
          "a.bmp"},
         "",
         {}},
        {"/dev/zero",
         "zero.jpg",
         {{"Cannot open the file " + root + "/zero.jpg: not a regular file."},
          "zorvant: " + root + "/zero.jpg: not a regular file\n",
          "a.bmp"},
         "",
         {}},
        // A folder named is where the viewer starts, whatever its name says.
        {"a folder named like a picture", "folder.jpg", {{}, "", ""}, "", {}},
        // Entered but not listed: reported once, and the picture named is shown.
        {"a readable file in a folder that cannot be listed",
         "xonly/inside.bmp",
         {{"Cannot list the folder " + root + "/xonly: Permission denied."},
          "zorvant: " + root + "/xonly: Permission denied\n",
          "inside.bmp"},
         "",
         {}},
    };
    for (const Door& d : doors) {
        SCOPED_TRACE(d.what);
        if (!d.named.isEmpty()) {
            const Outcome got = Named(root, d.named);
            EXPECT_EQ(got.boxes, d.whenNamed.boxes) << "named";
            EXPECT_EQ(got.lines, d.whenNamed.lines) << "named";
            EXPECT_EQ(got.shown, d.whenNamed.shown) << "named";
        }
        if (!d.chosen.isEmpty()) {
            const Outcome got = Chosen(root, d.chosen);
            EXPECT_EQ(got.boxes, d.whenChosen.boxes) << "chosen";
            EXPECT_EQ(got.lines, d.whenChosen.lines) << "chosen";
            EXPECT_EQ(got.shown, d.whenChosen.shown) << "chosen";
        }
    }
    ::chmod(QFile::encodeName(root + "/xonly").constData(), 0755);
}

// The folder shown is deleted behind the viewer's back: the box keeps its
// words, the line names the folder gone and the one now shown.
TEST(FailureReports, AFolderDeletedWhileShownIsNamedWithWhereTheViewerWent)
{
    KeepCurrentDirectory keep;
    BrowseApp();
    TempDir dir;
    const QString root = Canonical(dir.Path());
    ::chmod(QFile::encodeName(root).constData(), 0755);
    Touch(root + "/above.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    QDir(root).mkdir("gone");
    Touch(root + "/gone/a.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    Touch(root + "/gone/b.bmp", SolidPicture(8, 8, Qt::red, "BMP"));
    const Outcome got = Chosen(root + "/gone", "a.bmp", [&](TZorvantForm& form) {
        QDir(root + "/gone").removeRecursively();
        form.ToolButton2Click(&form);
    });
    EXPECT_EQ(got.boxes, QStringList{"File not found."});
    EXPECT_EQ(got.lines, "zorvant: " + root + "/gone: the folder is gone; now showing " + root + "\n");
    EXPECT_EQ(got.shown, "above.bmp");
}
