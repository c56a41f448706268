#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/resource_images.h"
#include "platform/scroll_box.h"
#include "platform/timer.h"
#include "platform/toolbar.h"
#include "tests/support/app_support.h"
#include "tests/support/fake_screen.h"
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

using testing_support::App;
using testing_support::Reports;

std::unique_ptr<TZorvantForm> MakeForm(const std::shared_ptr<FakeScreen>& screen)
{
    App();
    System::SetScreen(screen);
    return std::make_unique<TZorvantForm>();
}

// A form on a screen of ppi pixels per inch that measures the installed fonts.
std::unique_ptr<TZorvantForm> MakeFormAt(int ppi)
{
    auto screen = std::make_shared<FakeScreen>();
    screen->ppi = ppi;
    screen->realFonts = true;
    return MakeForm(screen);
}

// Worked examples of FormCreate's placement at design scale, by screen.
struct ScreenFit {
    int w, h;
    int panel2Left, panel6Width, image5Left, panel5Left, panel5Top;
};
const ScreenFit kScreenFits[] = {
    {1280, 1024, 1034, 629, 384, 468, 432},
    {1024, 768, 778, 373, 128, 340, 304},
    {800, 600, 554, 149, -96, 228, 220},
};

void ExpectFitsScreen(const TZorvantForm& form, const ScreenFit& r)
{
    EXPECT_EQ(form.Panel2->Left(), r.panel2Left);
    EXPECT_EQ(form.Panel2->Top(), 4);
    EXPECT_EQ(form.Panel2->Width(), 245);
    EXPECT_EQ(form.Panel2->Height(), 42);
    EXPECT_EQ(form.Panel6->Width(), r.panel6Width);
    EXPECT_EQ(form.Image5->Left(), r.image5Left);
    EXPECT_EQ(form.Panel5->Left(), r.panel5Left);
    EXPECT_EQ(form.Panel5->Top(), r.panel5Top);
    for (TBevel* bevel : {form.Bevel1, form.Bevel2, form.Bevel3, form.Bevel4}) EXPECT_EQ(bevel->Height(), r.h);
}

} // namespace

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    struct Row {
        int a, b, c, want;
    } rows[] = {
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {7, 1, 2, 4},
        {-13, 96, 120, -10},
        {730, 13, 16, 593},
        {975, 13, 16, 792},
        {3, 1, 4, 1},
        {1, 1, 4, 0},
        {-3, 1, 4, -1},
        {5, -1, 2, -3},
        {2000000000, 3, 3, 2000000000},
    };
    for (const Row& r : rows) EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.want) << r.a << "*" << r.b << "/" << r.c;
}

TEST(FormCreate, FitsThePanelsToTheScreen)
{
    for (const ScreenFit& r : kScreenFits) {
        auto screen = std::make_shared<FakeScreen>();
        screen->width = r.w;
        screen->height = r.h;
        auto form = MakeForm(screen);
        SCOPED_TRACE(r.w);
        EXPECT_EQ(form->Panel4->Height(), 48);
        EXPECT_EQ(FilePanelMinHeight, 42);
        ExpectFitsScreen(*form, r);
        // The list fills the panel less its border and the grip.
        EXPECT_EQ(form->FileListBox1->Height(), 42 - 6 - 10);
        EXPECT_EQ(form->ClientWidth(), 982);
        EXPECT_EQ(form->ClientHeight(), 519);
        EXPECT_EQ(form->ScrollBox1->Height(), 471);
        EXPECT_EQ(form->FileListBox1->Mask(), "*.jpg;*.bmp;*.wmf;*.emf;*.ico");
        for (TComboBox* box : {form->Scale, form->PixelFormat, form->ColorSpace, form->Performance})
            EXPECT_EQ(box->ItemIndex(), 0);
        EXPECT_FALSE(form->Panel1->Visible());
        EXPECT_FALSE(form->Panel5->Visible());
        EXPECT_EQ(form->Caption(), "ZorvantDesign");
    }
}

TEST(LayoutScaling, ScalesEdgesSoNeighboursStayJoined)
{
    auto screen = std::make_shared<FakeScreen>();
    screen->textHeight = 13;
    auto form = MakeForm(screen);
    // (730, 4, 245, 53) becomes (593, 3, 199, 43); FormCreate then moves and sizes it.
    EXPECT_EQ(form->Panel2->Top(), 3);
    EXPECT_EQ(form->Panel2->Width(), 199);
    EXPECT_EQ(form->ClientWidth(), 798);
    EXPECT_EQ(form->ClientHeight(), 422);
    // Not scaled: the toolbar's button height, and combo boxes keep theirs.
    EXPECT_EQ(form->ToolButton6->Height(), 43);
    EXPECT_EQ(form->Scale->Height(), 24);
    EXPECT_EQ(form->Scale->Top(), MulDiv(15, 13, 16));
}

TEST(LayoutScaling, FontFollowsTheScreenResolution)
{
    auto screen = std::make_shared<FakeScreen>();
    screen->ppi = 96;
    auto form = MakeForm(screen);
    EXPECT_EQ(form->FontHeight(), -10);
    EXPECT_EQ(form->Panel2->Width(), 245); // "0" still measures 16: nothing moves
}

TEST(LayoutScaling, ScalesEveryControlFromItsOwnValuesThenAligns)
{
    // Bottom-aligned grips keep the height their own edges scale to, and the file
    // list fills what is left once FormCreate has sized its panel (at 20 below
    // toolbar buttons grown by 4 for their caption).
    struct Row {
        int m, grip, list;
    } rows[] = {{11, 6, 31}, {13, 8, 29}, {20, 13, 26}};
    for (const Row& r : rows) {
        auto screen = std::make_shared<FakeScreen>();
        screen->textHeight = r.m;
        auto form = MakeForm(screen);
        SCOPED_TRACE(r.m);
        EXPECT_EQ(form->Image4->Height(), r.grip);
        EXPECT_EQ(form->Image3->Height(), r.grip);
        EXPECT_EQ(form->FileListBox1->Height(), r.list);
        EXPECT_EQ(form->Image4->Top() + r.grip, form->Panel2->Height() - 3);
    }
}

TEST(LayoutScaling, TheWindowFontMeasuresAsDesignedAtEveryResolution)
{
    // With the installed stand-in fonts, "0" must measure what the designed font
    // measured, so the layout shows at its designed size.
    struct Row {
        int ppi, textHeight, panel2Width, clientWidth, clientHeight;
    } rows[] = {
        {96, 13, 199, 798, 422},
        {120, 16, 245, 982, 519},
        {192, 26, 398, 1596, 843},
    };
    for (const Row& r : rows) {
        auto form = MakeFormAt(r.ppi);
        SCOPED_TRACE(r.ppi);
        EXPECT_EQ(QFontMetrics(form->Font()).height(), r.textHeight);
        EXPECT_EQ(form->Panel2->Width(), r.panel2Width);
        EXPECT_EQ(form->ClientWidth(), r.clientWidth);
        EXPECT_EQ(form->ClientHeight(), r.clientHeight);
    }
}

TEST(LayoutScaling, ReadsTheDesignResolutionFromTheLayout)
{
    QFile file(":/layout.json");
    App();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bundled = file.readAll();
    const QByteArray design = R"("PixelsPerInch": 120, "TextHeight": 16)";
    ASSERT_TRUE(bundled.contains(design));
    // A layout designed at 96 pixels per inch where "0" measured 13 needs no
    // scaling on such a screen; one designed where it measured 11 grows.
    struct Row {
        const char* facts;
        int panel2Width;
    } rows[] = {
        {R"("PixelsPerInch": 96, "TextHeight": 13)", 245},
        {R"("PixelsPerInch": 96, "TextHeight": 11)", 289},
    };
    for (const Row& r : rows) {
        auto screen = std::make_shared<FakeScreen>();
        screen->ppi = 96;
        screen->textHeight = 13;
        System::SetScreen(screen);
        QByteArray layout = bundled;
        layout.replace(design, r.facts);
        TZorvantForm form{layout};
        EXPECT_EQ(form.Panel2->Width(), r.panel2Width) << r.facts;
    }
}

namespace {
// The lowest row with ink of label's text, drawn as the label draws it but
// with room below; -1 when none.
int LowestInkRow(const TLabel& label)
{
    QImage room(label.Width(), label.Height() * 3, QImage::Format_RGB32);
    room.fill(Qt::white);
    {
        QPainter p(&room);
        p.setFont(label.Font());
        p.setPen(Qt::black);
        p.drawText(room.rect(), int(label.Alignment | Qt::AlignTop), label.Caption());
    }
    for (int y = room.height() - 1; y >= 0; --y)
        for (int x = 0; x < room.width(); ++x)
            if (room.pixel(x, y) != qRgb(255, 255, 255)) return y;
    return -1;
}
} // namespace

TEST(AboutPanel, TextsFitTheirLabels)
{
    for (int ppi : {96, 120, 144, 192, 288}) {
        auto form = MakeFormAt(ppi);
        for (TLabel* label : {form->Label24, form->Label27, form->Label28, form->Label29}) {
            SCOPED_TRACE(testing::Message() << label->Name.toStdString() << " at " << ppi);
            EXPECT_LE(QFontMetrics(label->Font()).horizontalAdvance(label->Caption()), label->Width());
            // Descenders ("p" of "picture", "g" of "example.org") whole.
            const int lowest = LowestInkRow(*label);
            EXPECT_GT(lowest, 0);
            EXPECT_LT(lowest, label->Height());
            EXPECT_LE(label->Top() + label->Height(), form->Panel5->Height());
        }
    }
}

namespace {
// Whether one of the toolkit's image-format plugins is mapped into this process.
bool ImageFormatPluginLoaded()
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}
} // namespace

TEST(BundledPictures, ReadWithoutTheToolkitsReaderGiveTheSamePixels)
{
    App();
    TZorvantForm::PrepareResources();
    const QDir images(":/images");
    const QStringList names = images.entryList({"*.png"}, QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    std::map<QString, QImage> ours;
    for (const QString& name : names) ours[name] = ResourceImages::Read(images.filePath(name));
    // Read by our decoder: the toolkit's reader would have loaded its plugins.
    EXPECT_FALSE(ImageFormatPluginLoaded());
    for (const QString& name : names) {
        const QString path = images.filePath(name);
        const QImage toolkits = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(toolkits.isNull()) << name.toStdString();
        EXPECT_EQ(ours[name].convertToFormat(QImage::Format_ARGB32_Premultiplied), toolkits) << name.toStdString();
    }
    // What the decoder cannot read goes to the toolkit's reader; what neither can is null.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage bmp(3, 2, QImage::Format_RGB32);
    bmp.fill(QColor(10, 20, 30));
    ASSERT_TRUE(bmp.save(dir.filePath("plain.bmp")));
    EXPECT_EQ(ResourceImages::Read(dir.filePath("plain.bmp")).convertToFormat(QImage::Format_RGB32), bmp);
    EXPECT_TRUE(ResourceImages::Read(":/images/missing.png").isNull());
}

TEST(Toolbar, LaysItsItemsOutInOneRow)
{
    auto form = MakeForm(std::make_shared<FakeScreen>());
    TToolButton* buttons[] = {form->ToolButton6, form->ToolButton8, form->ToolButton9, form->ToolButton10,
                              form->ToolButton11};
    const int width = form->ToolBar1->ButtonItemWidth();
    const int widest = QFontMetrics(form->ToolButton8->Font()).horizontalAdvance("Minimize");
    EXPECT_EQ(width, std::max(79, widest + 21) == 79 ? 79 : widest + 21);
    int x = 0;
    for (TToolButton* b : buttons) {
        if (b == form->ToolButton8) x += 8; // the divider stands before Minimize
        EXPECT_EQ(b->Left(), x) << b->Name.toStdString();
        EXPECT_EQ(b->Width(), width);
        EXPECT_EQ(b->Height(), 43);
        x += width;
    }
    EXPECT_EQ(form->ToolButton7->Width(), 8);
    EXPECT_EQ(form->Panel6->Left(), x);
    EXPECT_EQ(form->ToolBar1->Height(), 43);
    // A new width for the logo holder re-lays the row.
    form->Panel6->SetWidth(100);
    EXPECT_EQ(form->Panel6->Left(), x);
    EXPECT_EQ(form->Panel6->Width(), 100);
}

TEST(Toolbar, TheChromeGrowsByTheWholeDensity)
{
    // The layout's pixels are those of a 96-ppi screen: at 192 and 288 (and at
    // Wayland's scales 2 and 3, which the toolkit reports as 192 and 288) each
    // is 2 or 3 device pixels. Below that the designed 43-pixel buttons hold
    // image and caption, and grow only where a caption in a larger font would
    // be cut (144); the strip and the file panel below it follow the buttons.
    struct Row {
        int ppi, density, button;
    } rows[] = {{96, 1, 43}, {120, 1, 43}, {144, 1, 46}, {192, 2, 86}, {288, 3, 129}};
    for (const Row& r : rows) {
        // A screen of the same size in inches at each density.
        auto screen = std::make_shared<FakeScreen>();
        screen->ppi = r.ppi;
        screen->width = 1280 * r.ppi / 96;
        screen->height = 1024 * r.ppi / 96;
        screen->realFonts = true;
        auto form = MakeForm(screen);
        SCOPED_TRACE(r.ppi);
        const int n = r.density;
        EXPECT_EQ(form->Density(), n);
        for (TToolButton* b : {form->ToolButton6, form->ToolButton7, form->ToolButton8, form->ToolButton9,
                               form->ToolButton10, form->ToolButton11}) {
            EXPECT_EQ(b->Height(), r.button) << b->Name.toStdString();
            // Image (from y = 3), a 2-pixel gap, the caption's line, 2 pixels to spare.
            EXPECT_LE((3 + 20 + 2 + 2) * n + QFontMetrics(b->Font()).height(), b->Height()) << b->Name.toStdString();
        }
        // The glyphs are drawn for the density, not stretched to it.
        for (TImageList* list : {form->NavigatorImages, form->NavigatorHotImages}) {
            ASSERT_EQ(list->Images().size(), 5u);
            for (const QImage& glyph : list->Images()) EXPECT_EQ(glyph.size(), QSize(30 * n, 20 * n));
        }
        EXPECT_GE(form->ToolBar1->ButtonItemWidth(), 65 * n);
        EXPECT_EQ(form->Panel6->Height(), r.button);
        EXPECT_EQ(form->ToolBar1->Height(), r.button);
        EXPECT_EQ(form->Panel4->Height(), r.button + 5 * n);
        EXPECT_EQ(form->Panel2->Top() + form->Panel2->Height() + 2 * n, form->Panel4->Height());
        // The file list shows at least one whole row, whose text fits it.
        const int row = form->FileListBox1->ItemHeight();
        EXPECT_GE(row, 16 * n);
        EXPECT_GE(row, QFontMetrics(form->FileListBox1->Font()).height());
        EXPECT_GE(form->FileListBox1->Height(), row);
        // The logo and the grips are drawn for the density, in the places the layout gives them.
        EXPECT_EQ(form->Image5->ResourceImage().size(), QSize(235 * n, 49 * n));
        EXPECT_EQ(form->Image4->ResourceImage().size(), QSize(193 * n, 10 * n));
        // The logo's left edge is in its holder.
        EXPECT_GE(form->Image5->Left(), 0);
    }
}

TEST(ScreenChange, PlacesThePanelsAsFormCreateWouldOnTheNewScreen)
{
    // Started on one screen, or with none (0 x 0), then moved through others.
    for (QSize start : {QSize(0, 0), QSize(1920, 1080)}) {
        auto screen = std::make_shared<FakeScreen>();
        screen->width = start.width();
        screen->height = start.height();
        auto form = MakeForm(screen);
        for (const ScreenFit& r : kScreenFits) {
            SCOPED_TRACE(testing::Message() << start.width() << " to " << r.w);
            screen->width = r.w;
            screen->height = r.h;
            form->ScreenChanged();
            ExpectFitsScreen(*form, r);
        }
    }
}

TEST(ScreenChange, ANewDensityScalesTheLayoutAsAtStart)
{
    // Every control stands where a start at the new density would put it.
    const auto bounds = [](TZorvantForm& form) {
        std::map<QString, QRect> all;
        ForEachControl(&form, [&](TControl* c) { all[c->Name] = QRect(c->Left(), c->Top(), c->Width(), c->Height()); });
        all["form"] = QRect(0, 0, form.ClientWidth(), form.ClientHeight());
        return all;
    };
    auto screen = std::make_shared<FakeScreen>();
    screen->realFonts = true;
    auto form = MakeForm(screen);
    // At its least height the file panel meets the toolbar strip's bottom at
    // every density, where a start there puts it, and stays at its least height.
    for (int ppi : {192, 96, 120, 288, 144}) {
        SCOPED_TRACE(ppi);
        screen->ppi = ppi;
        form->ScreenChanged();
        const int minHeight = FilePanelMinHeight;
        EXPECT_EQ(form->Panel2->Height(), minHeight);
        EXPECT_EQ(form->Panel2->Top() + form->Panel2->Height() + 2 * form->Density(), form->Panel4->Height());
        auto fresh = MakeForm(screen);
        EXPECT_EQ(FilePanelMinHeight, minHeight);
        EXPECT_EQ(form->Font().pixelSize(), fresh->Font().pixelSize());
        const auto want = bounds(*fresh);
        // Only the picture keeps its own size.
        for (const auto& [name, rect] : bounds(*form)) {
            if (name == "Image1") continue;
            EXPECT_EQ(rect, want.at(name)) << name.toStdString();
        }
    }
}

TEST(ScreenChange, TheNextPictureIsCentredInTheWindowAsItNowIs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("small.bmp");
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path, "BMP"));
    auto form = MakeForm(std::make_shared<FakeScreen>());
    form->Show();
    // The window system gives the window another size (a new resolution);
    // the offscreen platform keeps a full-screen window at its one size.
    form->setWindowState(Qt::WindowNoState);
    struct Size {
        int w, h;
    } sizes[] = {{700, 500}, {640, 480}, {900, 700}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.w);
        form->resize(s.w, s.h);
        QTest::qWait(20);
        ASSERT_EQ(form->ClientWidth(), s.w);
        ASSERT_EQ(form->ClientHeight(), s.h);
        EXPECT_EQ(form->ScrollBox1->Width(), s.w);
        EXPECT_EQ(form->ScrollBox1->Height(), s.h - form->Panel4->Height());
        form->ShowFile(path);
        EXPECT_EQ(form->Image1->Left(), (s.w - 100) / 2);
        EXPECT_EQ(form->Image1->Top(), (s.h - form->Panel4->Height() - 50) / 2);
    }
    form->hide();
}

TEST(FailureReport, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    struct Row {
        const char* message;
        const char* shown;
    } rows[] = {
        {"abc", "abc."},    {"disk 5", "disk 5."}, {"code:", "code:."}, {"why?", "why?."}, {"done.", "done."},
        {"stop!", "stop!"}, {"a,", "a,"},          {"a-", "a-"},        {"(x)", "(x)"},    {"end ", "end "},
        {"", ""},
    };
    Reports reports;
    for (const Row& r : rows) App().Guard([&] { throw EInOutError(r.message); });
    ASSERT_EQ(reports.texts.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(reports.texts[int(i)], rows[i].shown);
}

TEST(FailureReport, AbortIsSilentAndTheProgramGoesOn)
{
    Reports reports;
    App().Guard([] { throw EAbort(""); });
    EXPECT_TRUE(reports.texts.isEmpty());
    // A failure inside an event is caught at the boundary; the next event runs.
    bool later = false;
    QTimer::singleShot(0, [] { throw EReadError("Stream read error"); });
    QTimer::singleShot(0, [&] { later = true; });
    QTest::qWait(50);
    EXPECT_TRUE(later);
    EXPECT_EQ(reports.texts, QStringList{"Stream read error."});
}

TEST(FailureReport, FailureInFormCreateIsReportedOnceAndTheWindowStillOpens)
{
    Reports reports;
    auto screen = std::make_shared<FakeScreen>();
    screen->onWidth = [] { throw EOutOfResources("No screen"); };
    auto form = MakeForm(screen);
    EXPECT_EQ(reports.texts, QStringList{"No screen."});
    // Steps before the failing one stand; the rest were skipped.
    EXPECT_EQ(form->Panel4->Height(), 48);
    EXPECT_EQ(form->Panel2->Height(), 42);
    EXPECT_EQ(form->FileListBox1->Mask(), "*.jpg;*.bmp;*.wmf;*.emf;*.ico");
    EXPECT_EQ(form->Panel2->Left(), 730);
    EXPECT_EQ(form->Bevel1->Height(), 62);
}

TEST(FailureReport, AFailingShowHandlerStillShowsTheWindowAndExitStillCloses)
{
    // The show handler fails at start (a broken first file) and again inside
    // Exit: each is reported once, and the window system's part goes ahead.
    struct Row {
        const char* when;
        bool exit;
    } rows[] = {{"start", false}, {"exit", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.when);
        auto form = MakeForm(std::make_shared<FakeScreen>());
        Reports reports;
        if (r.exit) form->Show();
        form->OnShow = [](TObject*) { throw EReadError("Stream read error"); };
        if (r.exit) form->StopBtnClick(form.get());
        else App().Guard([&] { form->Show(); });
        EXPECT_EQ(reports.texts, QStringList{"Stream read error."});
        if (r.exit) {
            EXPECT_FALSE(form->isVisible());
        } else {
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(form->WindowState(), TWindowState::wsMaximized);
        }
    }
}

// At start-up a report waits for the window's first paint, so that its box
// comes over the drawn window; the first picture still loads before the show.
TEST(FailureReport, StartUpReportsComeOnceTheWindowIsDrawn)
{
    auto form = MakeForm(std::make_shared<FakeScreen>());
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    form->installEventFilter(&counter);
    QStringList texts;
    int paintsAtFirstReport = -1;
    App().SetReportSink([&](const QString&, const QString& text) {
        if (texts.isEmpty()) paintsAtFirstReport = counter.paints;
        texts << text;
    });
    App().HoldReportsUntilPainted(form.get());
    App().HandleException(std::make_exception_ptr(EInOutError("Cannot enter the folder /srv: Permission denied")));
    form->OnShow = [](TObject*) { throw EReadError("Stream read error"); };
    form->Show();
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts.size() == 2; }, 5000));
    EXPECT_EQ(texts, (QStringList{"Cannot enter the folder /srv: Permission denied.", "Stream read error."}));
    EXPECT_GE(paintsAtFirstReport, 1);
    // Once drawn, a report is shown at once.
    App().Guard([] { throw EReadError("Stream read error"); });
    EXPECT_EQ(texts.size(), 3);
    App().SetReportSink(nullptr);
    form->removeEventFilter(&counter);
}

TEST(Minimize, WorksAgainOnceTheWindowSystemHasRestoredTheWindow)
{
    auto form = MakeForm(std::make_shared<FakeScreen>());
    form->Show();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        form->ToolButton1Click(form->ToolButton8);
        EXPECT_TRUE(form->windowState() & Qt::WindowMinimized);
        EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
        // A task bar restores it, as the window system reports.
        form->setWindowState(Qt::WindowFullScreen);
        EXPECT_EQ(form->WindowState(), TWindowState::wsMaximized);
    }
    form->hide();
}

TEST(Layout, NamesWhatItDoesNotKnow)
{
    App();
    System::SetScreen(std::make_shared<FakeScreen>());
    const char* bad[][2] = {
        {R"({"class":"TZorvantForm","controls":[{"class":"TGizmo","name":"X"}]})", "TGizmo"},
        {R"({"class":"TZorvantForm","controls":[{"class":"TPanel","name":"P","properties":{"Wobble":1}}]})", "Wobble"},
        {R"({"class":"TZorvantForm","controls":[{"class":"TPanel","name":"P","events":{"OnClick":"NoSuchHandler"}}]})",
         "NoSuchHandler"},
        {R"({"class":"TZorvantForm","controls":[{"class":"TPanel","name":"P","events":{"OnClick":"Image1DragOver"}}]})",
         "Image1DragOver"},
    };
    for (const auto& [layout, name] : bad) {
        try {
            TZorvantForm form{QByteArray(layout)};
            ADD_FAILURE() << "accepted " << layout;
        } catch (const ELayoutError& e) {
            EXPECT_TRUE(e.Message.contains(name)) << e.Message.toStdString();
        }
    }
}

TEST(Timer, WritingTheValueItHasDoesNotRestartTheInterval)
{
    App();
    TTimer timer;
    int ticks = 0;
    timer.SetInterval(1000);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    ASSERT_TRUE(timer.Running());
    QTest::qWait(300);
    const int before = timer.RemainingTime();
    timer.SetEnabled(true);
    timer.SetInterval(1000);
    EXPECT_LE(timer.RemainingTime(), before);
    EXPECT_LT(timer.RemainingTime(), 800);
    timer.SetInterval(2000); // a new value re-arms from zero
    EXPECT_GT(timer.RemainingTime(), 1800);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Running()); // no interval, no timer
    EXPECT_EQ(ticks, 0);
}

TEST(Hints, ShowTheButtonsHintAndNothingElse)
{
    auto form = MakeForm(std::make_shared<FakeScreen>());
    form->show();
    // The button without a hint first: a shown tip takes a while to fade.
    struct Row {
        TControl* control;
        QString hint;
    } rows[] = {
        {form->ToolButton6, ""},
        {form->ToolButton9, "Back... [Up arrow]"},
        {form->ToolButton10, "Forward...  [Down arrow]"},
        {form->ToolButton11, "Change folder..."},
    };
    for (const Row& r : rows) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), r.control->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(r.control, &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), r.hint) << r.control->Name.toStdString();
    }
    QToolTip::hideText();
    // The platform's timing: shown after 500 ms at rest.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
}
