/*
 * Puts real files into temporary folders and checks what TFileListBox lists, selects, reports and
 * raises. ListIn does the common setup: it makes the folder current, builds the list with a mask
 * and counts OnClick calls. The list reads its folder on first use and not when it is built, so
 * tests can still add handlers or faults after ListIn and before the first ItemCount.
 * FakeFileSystemScope takes over where a temporary folder will not do, for the root folder and for
 * folders that refuse access.
 */
#include "browse/file_list_box.h"
#include "display/graphic.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/browse_fake_filesystem.h"
#include "tests/browse_support.h"
#include "tests/support/test_support.h"
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>

using testing_support::TempDir;

namespace {

const char* const kMask = "*.jpg;*.bmp;*.wmf;*.emf;*.ico";

// Asking for ItemCount fills a list that has not been read yet, so this may raise the errors of a
// fill.
QStringList Names(const TFileListBox& list)
{
    QStringList names;
    for (int i = 0; i < list.ItemCount(); ++i) names << list.Item(i);
    return names;
}

// A file list started in folder, with the viewer's mask, its clicks counted.
struct ListIn {
    // Declared first, so it is constructed before the body changes the current directory and
    // destroyed after the list.
    KeepCurrentDirectory keep;
    std::unique_ptr<TFileListBox> list;
    int clicks = 0;
    explicit ListIn(const QString& folder, const QString& mask = kMask)
    {
        BrowseApp();
        // The list is given no folder and starts in the current one, so this must come before it
        // is built.
        QDir::setCurrent(folder);
        list = std::make_unique<TFileListBox>();
        list->SetBounds(0, 0, 200, 100);
        list->SetMask(mask);
        // The handler holds this, so a ListIn must stay where it was constructed for as long as
        // its list lives.
        list->OnClick = [this](TObject*) { ++clicks; };
    }
};

} // namespace

TEST(FileList, SortsIgnoringCaseAndShowsNamesAsStored)
{
    TempDir dir;
    // Digits are compared as characters and not as numbers, which puts B10.ico before b2.ico.
    for (const char* name : {"b.jpg", "A.JPG", "c.Bmp", "a.jpg", "B10.ico", "b2.ico"}) Touch(dir.Path(name));
    ListIn in(dir.Path());
    // Names differing only by case are different files here: both are listed.
    EXPECT_EQ(Names(*in.list), (QStringList{"A.JPG", "a.jpg", "b.jpg", "B10.ico", "b2.ico", "c.Bmp"}));
    // Filling the list selects nothing by itself.
    EXPECT_EQ(in.list->SelectedIndex(), -1);
}

TEST(FileList, ListsOnlyVisibleRegularFilesThatMatchTheMask)
{
    TempDir dir;
    // Case does not matter to the mask, so X.JPG and x.Wmf are in. The pattern must cover the
    // whole name, which leaves out y.jpg.txt, and jpg has no dot. The name .h.jpg fits the mask
    // but is hidden.
    for (const char* name :
         {"x.jpeg", "x.gif", "x.png", "X.JPG", "x.Wmf", "x.ico", "y.jpg.txt", "jpg", ".h.jpg", "r.jpg", "e.EMF"})
        Touch(dir.Path(name));
    QFile::setPermissions(dir.Path("r.jpg"), QFile::ReadOwner);
    // The folder, the dangling link and the link to the folder all have names that fit the mask,
    // yet are left out. Only link.bmp leads to a regular file, and it is listed under its own
    // name.
    QDir(dir.Path()).mkdir("d.jpg");
    QFile::link(dir.Path("x.ico"), dir.Path("link.bmp"));
    QFile::link(dir.Path("gone.bmp"), dir.Path("dangling.bmp"));
    QFile::link(dir.Path("d.jpg"), dir.Path("dirlink.jpg"));
    ListIn in(dir.Path());
    EXPECT_EQ(Names(*in.list), (QStringList{"e.EMF", "link.bmp", "r.jpg", "x.ico", "X.JPG", "x.Wmf"}));
}

TEST(FileList, EachPatternAddsItsHitsWithoutCheckingForDuplicates)
{
    TempDir dir;
    for (const char* name : {"a.jpg", "b.bmp", "c.txt"}) Touch(dir.Path(name));
    // Each pattern is run separately and its hits appended. Both *.jpg and *.JPG match a.jpg, so
    // it appears twice. The empty pattern after a final semicolon adds nothing, and the one that
    // begins with a space finds no b.bmp.
    struct Row {
        const char* mask;
        QStringList want;
    } rows[] = {
        {"*.jpg;*.JPG", {"a.jpg", "a.jpg"}},
        {"*.jpg;", {"a.jpg"}},
        {"*.jpg; *.bmp", {"a.jpg"}}, // patterns are not trimmed
        {"?.*", {"a.jpg", "b.bmp", "c.txt"}},
        {"*.gif", {}},
        {"", {}},
    };
    for (const Row& r : rows) {
        ListIn in(dir.Path(), r.mask);
        EXPECT_EQ(Names(*in.list), r.want) << r.mask;
    }
}

TEST(FileList, FillsOnFirstUseAndRefillsOnlyForADifferentMask)
{
    TempDir dir;
    for (const char* name : {"a.jpg", "b.bmp"}) Touch(dir.Path(name));
    ListIn in(dir.Path(), "*.*");
    int refills = 0;
    in.list->OnChange = [&](TObject*) { ++refills; };
    // Replaces *.* before anything was read, so the first fill uses only *.jpg and OnChange is
    // raised once, not twice.
    in.list->SetMask("*.jpg");
    EXPECT_FALSE(in.list->Filled()); // only stored before the list exists
    EXPECT_EQ(in.list->ItemCount(), 1);
    EXPECT_EQ(refills, 1);
    // The selection serves as a marker: it survives setting the same mask and is lost in a refill.
    in.list->SetSelectedIndex(0);
    in.list->SetMask("*.jpg");
    EXPECT_EQ(refills, 1);
    EXPECT_EQ(in.list->SelectedIndex(), 0);
    in.list->SetMask("*.JPG");
    EXPECT_EQ(refills, 2); // compared exactly
    EXPECT_EQ(in.list->SelectedIndex(), -1);
    Touch(dir.Path("c.jpg"));
    EXPECT_EQ(in.list->ItemCount(), 1); // the folder is not watched
}

TEST(FileList, SelectedFilePathJoinsWithOneSeparator)
{
    TempDir dir;
    Touch(dir.Path("a.jpg"));
    ListIn in(dir.Path());
    // With nothing selected the path is empty, not the bare folder.
    EXPECT_EQ(in.list->SelectedFilePath(), QString());
    in.list->SetSelectedIndex(0);
    EXPECT_EQ(in.list->SelectedFilePath(), Canonical(dir.Path()) + "/a.jpg");

    // From here on listings come from the fake, because a test cannot put files of its own into
    // the root folder.
    FakeFileSystemScope fake;
    fake.fs->listings["/"] = {{"a.jpg", true, false}};
    // A change of folder drops the selection, so the path stays empty until a row is chosen again.
    in.list->SetFolder("/");
    EXPECT_EQ(in.list->Folder(), "/");
    EXPECT_EQ(in.list->SelectedFilePath(), QString());
    in.list->SetSelectedIndex(0);
    // The root already ends in a separator, so the result must not become //a.jpg.
    EXPECT_EQ(in.list->SelectedFilePath(), "/a.jpg");

    // Emptying the listing is not noticed by itself; the new mask below is what makes the list
    // read the folder again.
    fake.fs->listings["/"] = {};
    in.list->SetMask("*.bmp");
    EXPECT_EQ(in.list->ItemCount(), 0);
    EXPECT_EQ(in.list->SelectedFilePath(), QString());
}

TEST(FileList, OnlyTheUsersSelectionRaisesOnClick)
{
    TempDir dir;
    // Sorted, the rows are a, b, c, cc, d, numbered 0 to 4; c.jpg comes before cc.jpg because the
    // dot sorts before a letter.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "cc.jpg"}) Touch(dir.Path(name));
    ListIn in(dir.Path());
    TFileListBox& list = *in.list;
    QListView* view = list.View();
    list.show();

    // A selection made by code is silent, whether it changes the row or repeats it.
    list.SetSelectedIndex(1);
    EXPECT_EQ(in.clicks, 0);
    list.SetSelectedIndex(1);
    EXPECT_EQ(in.clicks, 0);

    // Each key goes on from the row the previous one reached, beginning at 1. Page Down lands on 4
    // and Page Up on 0 because all five rows fit into the box, so a page reaches past either end
    // and stops there.
    struct Key {
        Qt::Key key;
        int row;
    } keys[] = {
        {Qt::Key_Down, 2}, {Qt::Key_Up, 1},       {Qt::Key_End, 4},
        {Qt::Key_Home, 0}, {Qt::Key_PageDown, 4}, {Qt::Key_PageUp, 0},
    };
    int want = 0;
    for (const Key& k : keys) {
        QTest::keyClick(view, k.key);
        EXPECT_EQ(list.SelectedIndex(), k.row) << k.key;
        EXPECT_EQ(in.clicks, ++want) << k.key;
    }
    QTest::keyClick(view, Qt::Key_Up); // already at the top: no change, no click
    EXPECT_EQ(in.clicks, want);
    // Typing a letter searches from the current row 0 and ignores case, so C finds c.jpg.
    QTest::keyClicks(view, "C");
    EXPECT_EQ(list.Item(list.SelectedIndex()), "c.jpg");
    EXPECT_EQ(in.clicks, ++want);

    // Row 3 is cc.jpg, not the row selected by typing, so the mouse click is a real change and
    // counts once.
    const QRect row3 = view->visualRect(list.Rows()->index(3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row3.center());
    EXPECT_EQ(list.SelectedIndex(), 3);
    EXPECT_EQ(in.clicks, ++want);

    // No file is called x; the extra pattern only makes the mask text differ, since an equal mask
    // would not refill.
    list.SetMask("*.jpg;x"); // a refill clears the selection silently
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(in.clicks, want);
    // With nothing selected, Down goes to the first name.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(list.SelectedIndex(), 0);
    EXPECT_EQ(in.clicks, ++want);
}

TEST(FileList, ShowsTheHourglassOnlyWhileAFolderOfMoreThan100RowsIsRead)
{
    struct Row {
        int files;
        bool hourglass;
    } rows[] = {{100, false}, {101, true}, {150, true}};
    for (const Row& r : rows) {
        TempDir dir;
        for (int i = 0; i < r.files; ++i) Touch(dir.Path(QStringLiteral("p%1.jpg").arg(i)));
        // Does not fit the mask. With it the first folder holds 101 files but only 100 rows, so
        // the limit must count rows.
        Touch(dir.Path("notes.txt"));
        ListIn in(dir.Path());
        // A cursor already in force shows whether the fill puts the hourglass on top of it and
        // takes it off again.
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        std::optional<Qt::CursorShape> whileFilling;
        // The reset comes while the fill is still running, which is the moment to look at the
        // cursor. Resets that leave no rows are ignored.
        QObject::connect(in.list->Rows(), &QAbstractItemModel::modelReset, [&] {
            if (in.list->Rows()->rowCount() > 0) whileFilling = QGuiApplication::overrideCursor()->shape();
        });
        EXPECT_EQ(in.list->ItemCount(), r.files);
        // Stays empty if no reset with rows was seen; the test then stops here rather than read a
        // missing value.
        ASSERT_TRUE(whileFilling.has_value());
        EXPECT_EQ(*whileFilling, r.hourglass ? Qt::WaitCursor : Qt::CrossCursor) << r.files;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor) << r.files;
        // One restore must leave no override at all. A cursor left behind by the fill would show
        // up in the next check.
        QGuiApplication::restoreOverrideCursor();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST(FileList, AFolderThatVanishedFailsTheRefillAndKeepsTheRows)
{
    TempDir dir;
    KeepCurrentDirectory keep;
    QDir(dir.Path()).mkdir("sub");
    Touch(dir.Path("sub/a.jpg"));
    ListIn in(dir.Path("sub"));
    // Makes the first fill happen while the folder still exists; otherwise there would be no rows
    // to keep.
    ASSERT_EQ(in.list->ItemCount(), 1);
    QDir::setCurrent(dir.Path());
    QDir(dir.Path("sub")).removeRecursively();
    try {
        // The different mask forces a refill, which now has to enter a folder that is gone.
        in.list->SetMask("*.*");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message, "File not found");
    }
    EXPECT_EQ(Names(*in.list), QStringList{"a.jpg"});
}

TEST(FileList, MovingOnFromAFolderThatVanishedStillWorks)
{
    TempDir dir;
    KeepCurrentDirectory keep;
    QDir(dir.Path()).mkdir("gone");
    QDir(dir.Path()).mkdir("next");
    Touch(dir.Path("next/b.bmp"));
    ListIn in(dir.Path("gone"));
    // The folder removed is both the list's own and the process's current one, and the list has
    // not been filled yet. SetFolder must not depend on entering it.
    QDir(dir.Path("gone")).removeRecursively();
    in.list->SetFolder(dir.Path("next"));
    EXPECT_EQ(in.list->Folder(), dir.Path("next"));
    EXPECT_EQ(Names(*in.list), QStringList{"b.bmp"});
}

TEST(FileList, NamesThatAreNotUtf8AreShownReplacedAndOpenedByTheirBytes)
{
    TempDir dir;
    // Each file a picture of its own width, so that what opens tells which file it was.
    struct Row {
        // The bytes of the name on disk, which need not be valid UTF-8.
        QByteArray name;
        // In these rows every byte that cannot be decoded gives one replacement character: C0 AF
        // gives two, ED B3 A9 three, and a lone C3 before the dot one.
        QString shown;
    } rows[] = {
        {"caf\xe9.bmp", QString::fromUtf16(u"caf\uFFFD.bmp")},     // Latin-1
        {"caf\xe8.bmp", QString::fromUtf16(u"caf\uFFFD.bmp")},     // shown alike, another file
        {"caf\xc3\xa9.bmp", QString::fromUtf16(u"caf\u00e9.bmp")}, // UTF-8
        {"\xff\xfe.bmp", QString::fromUtf16(u"\uFFFD\uFFFD.bmp")},
        {"a\xc3.bmp", QString::fromUtf16(u"a\uFFFD.bmp")},                   // cut short
        {"\xc0\xaf.bmp", QString::fromUtf16(u"\uFFFD\uFFFD.bmp")},           // an overlong "/"
        {"\xed\xb3\xa9.bmp", QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD.bmp")}, // an encoded surrogate
    };
    for (int i = 0; i < int(std::size(rows)); ++i)
        TouchBytes(dir.Path(), rows[i].name, testing_support::SolidPicture(i + 1, 1, Qt::red, "BMP"));
    Reports reports;
    ListIn in(dir.Path());
    ASSERT_EQ(in.list->ItemCount(), int(std::size(rows)));
    // The first two names look the same in the list, so only the opened pictures can prove that
    // each path leads to its own file.
    std::set<int> opened;
    for (int r = 0; r < in.list->ItemCount(); ++r) {
        in.list->SetSelectedIndex(r);
        TPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(in.list->SelectedFilePath())) << r;
        ASSERT_NE(picture.Graphic(), nullptr);
        // The file for rows[i] was written i + 1 pixels wide, so a width of 3 means rows[2].
        const int which = picture.Graphic()->Width() - 1;
        ASSERT_TRUE(which >= 0 && which < int(std::size(rows))) << r;
        opened.insert(which);
        // Compares the display text, which may differ from the name the path is built from: the
        // path must still lead back to the exact bytes.
        EXPECT_EQ(in.list->Rows()->data(in.list->Rows()->index(r), Qt::DisplayRole).toString(), rows[which].shown)
            << rows[which].name.toHex().toStdString();
    }
    EXPECT_EQ(opened.size(), std::size(rows)); // no two rows open the same file
    EXPECT_TRUE(reports.texts.isEmpty());

    // A failure names the file as the list shows it.
    in.list->SetSelectedIndex(0);
    const QString path = in.list->SelectedFilePath();
    // EncodeName turns the path back into the bytes on disk, which unlink needs. The list does not
    // watch the folder, so the row remains and its path now fails to open.
    ASSERT_EQ(::unlink(FileSystem::EncodeName(path).constData()), 0);
    try {
        TPicture().LoadFromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        // A name with undecodable bytes must not put unpaired surrogates into the message; it
        // shows the same replacement characters as the list.
        EXPECT_TRUE(e.Message.isValidUtf16());
        EXPECT_EQ(e.Message, "Cannot open file " + Canonical(dir.Path()) + "/" +
                                 in.list->Rows()->data(in.list->Rows()->index(0), Qt::DisplayRole).toString());
    }
}

TEST(FileList, TheUserCannotClearTheSelection)
{
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Touch(dir.Path(name));
    ListIn in(dir.Path());
    TFileListBox& list = *in.list;
    QListView* view = list.View();
    list.show();
    const QPoint selected = view->visualRect(list.Rows()->index(1)).center();
    // The box is 100 pixels high and three rows do not fill it, so a point 4 pixels above the
    // bottom hits no name. The assertion below guards this.
    const QPoint belowTheRows(selected.x(), view->viewport()->height() - 4);
    ASSERT_FALSE(view->indexAt(belowTheRows).isValid());
    // Sends a move with the left button held, so that the view takes it for a drag.
    auto move = [&](const QPoint& to) {
        QMouseEvent e(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &e);
    };
    struct Gesture {
        const char* what;
        std::function<void()> act;
    } gestures[] = {
        {"Ctrl+click on the selected name",
         [&] { QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, selected); }},
        {"Ctrl+Space", [&] { QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier); }},
        {"click below the names", [&] { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, belowTheRows); }},
        {"Ctrl+click below the names",
         [&] { QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, belowTheRows); }},
        {"drag from the name to below the names",
         [&] {
             QTest::mousePress(view->viewport(), Qt::LeftButton, {}, selected);
             move(belowTheRows);
             QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, belowTheRows);
         }},
    };
    // Every gesture starts with row 1 selected, the view focused and the count at 0, so none
    // depends on the one before.
    for (const Gesture& g : gestures) {
        list.SetSelectedIndex(1);
        view->setFocus();
        in.clicks = 0;
        g.act();
        EXPECT_EQ(list.SelectedIndex(), 1) << g.what;
        // SelectedIndex could still answer 1 after the view had dropped its highlight, so the
        // selection model is asked as well.
        EXPECT_TRUE(view->selectionModel()->isSelected(list.Rows()->index(1))) << g.what;
        EXPECT_EQ(in.clicks, 0) << g.what;
    }
}

TEST(FileList, PageKeysMoveByTheFullyVisibleRowsLessOne)
{
    TempDir dir;
    // The two-digit numbers make name order equal number order, so row 7 is p07.jpg.
    for (int i = 0; i < 20; ++i) Touch(dir.Path(QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'))));
    // A page is the fully visible rows less one, but at least one row, and stops at rows 0 and 19.
    // Two rows and 8 pixels count as two, so Page Down goes from 3 to 4. With five rows, Page Up
    // goes from 10 to 6, and Page Down from 17 would reach 21 and stops at 19.
    struct Row {
        int visible;
        int extra;
        int from;
        Qt::Key key;
        int want;
    } rows[] = {
        // One full row and most of a second, as the top-right panel shows at 96 ppi.
        {1, 12, 0, Qt::Key_PageDown, 1}, {1, 13, 4, Qt::Key_PageDown, 5},  {1, 12, 6, Qt::Key_PageUp, 5},
        {2, 0, 0, Qt::Key_PageDown, 1},  {2, 0, 5, Qt::Key_PageUp, 4},     {2, 8, 3, Qt::Key_PageDown, 4},
        {1, 0, 0, Qt::Key_PageDown, 1},  {1, 0, 7, Qt::Key_PageUp, 6},     {5, 0, 0, Qt::Key_PageDown, 4},
        {5, 0, 10, Qt::Key_PageUp, 6},   {5, 0, 17, Qt::Key_PageDown, 19}, {5, 0, 2, Qt::Key_PageUp, 0},
    };
    for (const Row& r : rows) {
        ListIn in(dir.Path());
        // Each row takes 16 pixels and 2 more are added for the box; extra is the part of a
        // further row that shows. The first case is 2 + 16 + 12 = 30 pixels high.
        in.list->SetBounds(0, 0, 200, 2 + 16 * r.visible + r.extra);
        in.list->show();
        in.list->SetSelectedIndex(r.from);
        QTest::keyClick(in.list->View(), r.key);
        EXPECT_EQ(in.list->SelectedIndex(), r.want) << r.visible << " rows, from " << r.from << ", key " << r.key;
        // However many rows a page key passes over, OnClick is raised once.
        EXPECT_EQ(in.clicks, 1) << r.visible << " rows, from " << r.from;
    }
}

TEST(FileList, AFolderThatCannotBeEnteredOrListedFailsItsFillOnce)
{
    TempDir dir;
    Touch(dir.Path("a.jpg"));
    // In the first pass the folder cannot be entered; in the second it can, but reading its
    // entries fails.
    for (const bool entered : {false, true}) {
        FakeFileSystemScope fake;
        ListIn in(dir.Path());
        // Entered but not listed: the mode 311 of a drop box.
        (entered ? fake.fs->readErrors : fake.fs->enterErrors)[in.list->Folder()] = EACCES;
        // Gathers errors that are reported rather than raised, since a fill may also be started by
        // show, where the caller gets no exception.
        Reports reports;
        QStringList raised;
        auto use = [&](const std::function<void()>& f) {
            try {
                f();
            } catch (const EInOutError& e) {
                raised << e.Message;
            }
        };
        // Five uses follow, each of which could start a fill. The first one fails; the others must
        // neither repeat the error nor read the folder again.
        use([&] { in.list->ItemCount(); });
        use([&] { in.list->ItemCount(); });
        use([&] { in.list->Item(0); });
        use([&] { in.list->SetSelectedIndex(0); });
        use([&] { in.list->show(); });
        const QString said = entered ? "Cannot list the folder " + in.list->Folder() + ": Permission denied"
                                     : QStringLiteral("File access denied");
        // Raised and reported errors are joined, so exactly one message is allowed in total,
        // whichever way it came.
        EXPECT_EQ(raised + reports.texts, QStringList{said}) << "entered " << entered;
        // Called outside use on purpose: an error raised here would fail the test. After a failed
        // fill the list counts as empty.
        EXPECT_EQ(in.list->ItemCount(), 0) << "entered " << entered;
        EXPECT_EQ(in.list->SelectedFilePath(), QString()) << "entered " << entered;
    }
}
