/*
 * Builds the main window from its layout and keeps its panels fitted to the toolbar and the
 * screen. The constructor reads the layout, binds the named components to members, scales them to
 * the screen and then runs OnCreate. FormCreate and ScreenChanged share the same fitting steps,
 * which take their margins from layoutScale_.density and their least panel height from
 * FilePanelMinHeight. On a change of resolution the layout goes back to its design and is scaled
 * afresh, while the picture's bounds, the scroll positions and the file panel's height are carried
 * across.
 */
#include "app/zorvant_form.h"
#include "app/layout_reader.h"
#include "app/layout_scaling.h"
#include "browse/directory_list_box.h"
#include "browse/drive_combo_box.h"
#include "browse/file_list_box.h"
#include "codecs/png_reader.h"
#include "display/image_control.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/resource_images.h"
#include "platform/scroll_box.h"
#include "platform/system.h"
#include "platform/timer.h"
#include "platform/toolbar.h"
#include <QFile>
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <span>

// The bundled resources live in a static library: register them explicitly.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace {
// The bundled pictures are small PNGs, read by our own reader.
QImage DecodeBundled(const QByteArray& bytes)
{
    // The limit handed to the decoder, 1,048,576.
    constexpr int64_t kLargestBundled = int64_t(1) << 20;
    QImage img;
    // The span only points into bytes, which must stay unchanged until Decode returns.
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    // A picture that fails to decode comes back as a null image, with no exception.
    if (png::Decode(data, kLargestBundled, 0, img) != png::Status::Ok) return QImage();
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

void TZorvantForm::PrepareResources()
{
    // A static's initializer runs once, so repeated calls cost nothing. Both main and the
    // constructor call this: the icon is read before a form exists, and the bundled layout cannot
    // be opened until the resources are registered.
    static const bool ready = (InitResources(), ResourceImages::SetDecoder(DecodeBundled), true);
    (void)ready;
}

// Set by the constructor and cleared by the destructor of the form it points to.
TZorvantForm* ZorvantForm = nullptr;
// In pixels of the current scale; FitPanelsToToolbar computes it again after each rescale.
int FilePanelMinHeight = 0;

namespace {

QByteArray BundledLayout()
{
    QFile f(":/layout.json");
    if (!f.open(QIODevice::ReadOnly)) throw ELayoutError("Layout: the bundled layout is missing");
    return f.readAll();
}

// T comes from the member's declared type. A dynamic_cast of null is null, so a missing component
// and one of the wrong class end in the same error.
template <typename T> void Bind(TForm& form, T*& member, const char* name)
{
    member = dynamic_cast<T*>(form.FindComponent(name));
    if (!member) throw ELayoutError(QStringLiteral("Layout: component %1 is missing or of another class").arg(name));
}

// Rounds to nearest with ties to even, the mode set at start-up.
int RoundEven(long double v) { return int(std::nearbyintl(v)); }

} // namespace

// An empty layoutJson means the bundled layout. The order matters: handlers are looked up while
// the members are still unbound, so none that uses a member may run before the Bind calls are
// done.
TZorvantForm::TZorvantForm(const QByteArray& layoutJson)
{
    ZorvantForm = this;
    PrepareResources();
    ReadLayout(*this, layoutJson.isEmpty() ? BundledLayout() : layoutJson,
               [this](const QString& name) { return FindHandler(name); });

    // A component renamed or dropped in the layout must be changed here too, or construction ends
    // with ELayoutError and main returns 1.
    Bind(*this, NavigatorImages, "NavigatorImages");
    Bind(*this, NavigatorHotImages, "NavigatorHotImages");
    Bind(*this, LinksImages, "LinksImages");
    Bind(*this, LinksHotImages, "LinksHotImages");
    Bind(*this, Panel1, "Panel1");
    Bind(*this, DirectoryListBox1, "DirectoryListBox1");
    Bind(*this, Panel2, "Panel2");
    Bind(*this, FileListBox1, "FileListBox1");
    Bind(*this, Panel3, "Panel3");
    Bind(*this, DriveComboBox1, "DriveComboBox1");
    Bind(*this, ScrollBox1, "ScrollBox1");
    Bind(*this, Image1, "Image1");
    Bind(*this, Panel5, "Panel5");
    Bind(*this, Label24, "Label24");
    Bind(*this, Label27, "Label27");
    Bind(*this, Label28, "Label28");
    Bind(*this, Label29, "Label29");
    Bind(*this, Timer1, "Timer1");
    Bind(*this, Image3, "Image3");
    Bind(*this, Image4, "Image4");
    Bind(*this, Panel4, "Panel4");
    Bind(*this, ToolBar1, "ToolBar1");
    Bind(*this, ToolButton6, "ToolButton6");
    Bind(*this, ToolButton7, "ToolButton7");
    Bind(*this, ToolButton8, "ToolButton8");
    Bind(*this, ToolButton9, "ToolButton9");
    Bind(*this, ToolButton10, "ToolButton10");
    Bind(*this, ToolButton11, "ToolButton11");
    Bind(*this, Panel6, "Panel6");
    Bind(*this, Image5, "Image5");
    Bind(*this, PixelFormat, "PixelFormat");
    Bind(*this, ColorSpace, "ColorSpace");
    Bind(*this, Performance, "Performance");
    Bind(*this, ProgressiveDisplay, "ProgressiveDisplay");
    Bind(*this, IncrementalDisplay, "IncrementalDisplay");
    Bind(*this, Bevel1, "Bevel1");
    Bind(*this, Bevel2, "Bevel2");
    Bind(*this, Bevel3, "Bevel3");
    Bind(*this, Bevel4, "Bevel4");
    Bind(*this, Scale, "Scale");

    // Records the designed bounds before OnCreate moves anything, since RescaleLayout later
    // returns to them. It also sets the density that the fitting steps multiply their margins by.
    layoutScale_ = ScaleLayout(*this, System::Screen());
    LayoutLoaded();

    // Without an application OnCreate is called directly, and whatever it throws leaves the
    // constructor.
    if (OnCreate) {
        if (Application()) Application()->Guard([this] { OnCreate(this); });
        else OnCreate(this);
    }
    if (Application()) Application()->SetMainForm(this);
}

TZorvantForm::~TZorvantForm()
{
    // If a later form has taken over the pointer, it stays as it is.
    if (ZorvantForm == this) ZorvantForm = nullptr;
}

// Maps a handler name from the layout to a callback on this form, wrapped in the event type its
// signature needs. An unlisted name gives nullopt, which ReadLayout reports as an unknown handler.
// The callbacks capture this, so they must not be called once the form is gone.
std::optional<TEventHandler> TZorvantForm::FindHandler(const QString& name)
{
    using Notify = void (TZorvantForm::*)(TObject*);
    using DragOver = void (TZorvantForm::*)(TObject*, TObject*, int, int, TDragState, bool&);
    // The tables hold only names and member pointers, so all forms can share them; the lambdas add
    // the instance.
    static const std::pair<const char*, Notify> notify[] = {
        {"FileListBox1DblClick", &TZorvantForm::FileListBox1DblClick},
        {"SetJPEGOptions", &TZorvantForm::SetJPEGOptions},
        {"FormCreate", &TZorvantForm::FormCreate},
        {"StopBtnClick", &TZorvantForm::StopBtnClick},
        {"ToolButton1Click", &TZorvantForm::ToolButton1Click},
        {"ToolButton5Click", &TZorvantForm::ToolButton5Click},
        {"DirectoryListBox1Change", &TZorvantForm::DirectoryListBox1Change},
        {"FormShow", &TZorvantForm::FormShow},
        {"ToolButton2Click", &TZorvantForm::ToolButton2Click},
        {"RefreshBtnClick", &TZorvantForm::RefreshBtnClick},
        {"Image2DblClick", &TZorvantForm::Image2DblClick},
        {"Timer1Timer", &TZorvantForm::Timer1Timer},
    };
    static const std::pair<const char*, DragOver> dragOver[] = {
        {"PaintBox1DragOver", &TZorvantForm::PaintBox1DragOver},
        {"PaintBox2DragOver", &TZorvantForm::PaintBox2DragOver},
        {"Image1DragOver", &TZorvantForm::Image1DragOver},
    };
    // Handlers captured as copies (h = m): clang before 16 cannot capture a structured binding.
    for (const auto& [n, m] : notify)
        if (name == n) return TEventHandler(TNotifyEvent([this, h = m](TObject* s) { (this->*h)(s); }));
    for (const auto& [n, m] : dragOver)
        if (name == n)
            return TEventHandler(TDragOverEvent([this, h = m](TObject* s, TObject* src, int x, int y, TDragState st,
                                                              bool& accept) { (this->*h)(s, src, x, y, st, accept); }));
    if (name == "ProgressUpdate")
        return TEventHandler(
            TProgressEvent([this](TObject* s, TProgressStage st, uint8_t pct, bool redraw, const QRect& r,
                                  const QString& msg) { ProgressUpdate(s, st, pct, redraw, r, msg); }));
    return std::nullopt;
}

void TZorvantForm::FormCreate(TObject*)
{
    FitPanelsToToolbar();
    Scale->SetItemIndex(0);
    PixelFormat->SetItemIndex(0);
    ColorSpace->SetItemIndex(0);
    Performance->SetItemIndex(0);
    FileListBox1->SetMask(PictureMask);
    Image1->OnProgress = [this](TObject* s, TProgressStage st, uint8_t pct, bool redraw, const QRect& r,
                                const QString& msg) { ProgressUpdate(s, st, pct, redraw, r, msg); };
    FitPanelsToScreen();
}

// With the same resolution, or one that is not positive, only the panels are refitted. Otherwise
// whatever must survive is saved first, because RescaleLayout overwrites the bounds and
// layoutScale_.ppi, and FitPanelsToToolbar overwrites FilePanelMinHeight.
void TZorvantForm::ScreenChanged()
{
    IScreen& screen = System::Screen();
    const int oldPpi = layoutScale_.ppi;
    if (screen.PixelsPerInch() != oldPpi && screen.PixelsPerInch() > 0) {
        // Rescaling resets the scroll positions: the picture is kept in the
        // content's coordinates, where the positions then find it again.
        TControlScrollBar& horz = ScrollBox1->HorzScrollBar;
        TControlScrollBar& vert = ScrollBox1->VertScrollBar;
        // Scrolled by 100, a picture at content position 0 has Left -100; with the position at
        // zero Left reads 0, which is what gets saved.
        const QPoint scrolled(horz.Position(), vert.Position());
        horz.SetPosition(0);
        vert.SetPosition(0);
        const QRect picture(Image1->Left(), Image1->Top(), Image1->Width(), Image1->Height());
        const int filePanelHeight = Panel2->Height();
        const int oldMinHeight = FilePanelMinHeight;
        RescaleLayout(*this, screen, layoutScale_);
        // Rescaling has set the image control back to its scaled design bounds, so the picture's
        // own are put back.
        Image1->SetBounds(picture.x(), picture.y(), picture.width(), picture.height());
        LayoutLoaded();
        // The least height is the toolbar's here, as at a start: the panel never hangs below the strip.
        FitPanelsToToolbar();
        // A panel left at its least height stays there, without drifting by the roundings of each change.
        Panel2->SetHeight(filePanelHeight <= oldMinHeight
                              ? FilePanelMinHeight
                              : std::max(FilePanelMinHeight, MulDiv(filePanelHeight, layoutScale_.ppi, oldPpi)));
        // Runs while both positions are still zero, so the About panel is placed in content
        // coordinates and then scrolls with the rest.
        FitPanelsToScreen();
        horz.SetPosition(scrolled.x());
        vert.SetPosition(scrolled.y());
    } else {
        FitPanelsToScreen();
    }
    TForm::ScreenChanged();
}

// Follows each scaling, at construction and in ScreenChanged, where FitPanelsToToolbar reads the
// button height only after this.
void TZorvantForm::LayoutLoaded()
{
    for (TComponent* c : Components()) c->Loaded();
    AlignControls();
    ToolBar1->LayoutItems();
}

void TZorvantForm::FitPanelsToToolbar()
{
    // The margins are pixels of a 96-ppi screen, as ButtonHeight is.
    const int n = layoutScale_.density;
    // At density 1, a button 40 high gives a Panel4 of 45; with Panel2 at top 1 the least height
    // is 45 - 1 - 2 = 42. Density stays 1 up to 167 ppi, so the margins first double at 168.
    Panel4->SetHeight(ToolButton6->Height() + 5 * n);
    FilePanelMinHeight = Panel4->Height() - Panel2->Top() - 2 * n;
    Panel2->SetHeight(FilePanelMinHeight);
}

// Works from the right edge inwards, and each step needs the one before. On a screen 1920 wide at
// density 1, a Panel2 of 200 goes to 1719; a Panel6 at 300 becomes 1719 - 300 - 2 = 1417 wide; an
// Image5 of 50 goes to 1357.
void TZorvantForm::FitPanelsToScreen()
{
    IScreen& screen = System::Screen();
    const int n = layoutScale_.density;
    Panel2->SetLeft(screen.Width() - Panel2->Width() - n);
    Bevel1->SetHeight(screen.Height());
    Bevel2->SetHeight(screen.Height());
    Bevel3->SetHeight(screen.Height());
    Bevel4->SetHeight(screen.Height());
    // Panel2.Left counts in the window, Panel6.Left in the toolbar: used as they are.
    Panel6->SetWidth(Panel2->Left() - Panel6->Left() - 2 * n);
    Image5->SetLeft(Panel6->Width() - Image5->Width() - 10 * n);
    // The About panel's place counts in the scrolled content, as children of the viewing area do.
    Panel5->SetTop(RoundEven(static_cast<long double>(screen.Height()) * 0.5L - Panel5->Height() * 0.5L) -
                   ScrollBox1->VertScrollBar.Position());
    // A screen 1921 wide and a panel of 400 give 760.5, which ties to 760; 1923 gives 761.5, which
    // ties to 762. A scroll position of 100 is then taken off.
    Panel5->SetLeft(RoundEven(static_cast<long double>(screen.Width()) * 0.5L - Panel5->Width() * 0.5L) -
                    ScrollBox1->HorzScrollBar.Position());
}

void TZorvantForm::StopBtnClick(TObject*)
{
    // The tool window is shown again at once (a second OnShow) before the close.
    SetBorderStyle(TFormBorderStyle::bsToolWindow);
    Close();
}

// Goes through the global, which is this form as long as no second one has been built.
void TZorvantForm::ToolButton1Click(TObject*) { ZorvantForm->SetWindowState(TWindowState::wsMinimized); }
