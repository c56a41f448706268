#pragma once
// The viewer's one window: its components as the layout names them and the
// handlers the layout binds. Each handler is defined in the folder of its concern.
#include "app/layout_scaling.h"
#include "platform/form.h"
#include "platform/types.h"
#include <QString>
#include <optional>

class TImageList;
class TPanel;
class TScrollBox;
class TImage;
class TLabel;
class TTimer;
class TToolBar;
class TToolButton;
class TComboBox;
class TCheckBox;
class TBevel;
class TFileListBox;
class TDirectoryListBox;
class TDriveComboBox;
struct JpegSettings;

class TZorvantForm : public TForm {
    Q_OBJECT
public:
    // Reads the layout (layoutJson, or the bundled one when empty), scales it to
    // the screen and runs FormCreate; a failure in FormCreate is reported.
    explicit TZorvantForm(const QByteArray& layoutJson = QByteArray());
    ~TZorvantForm() override;

    // The pictures the file list shows.
    static constexpr const char* PictureMask = "*.jpg;*.bmp;*.wmf;*.emf;*.ico";
    // Registers the bundled resources and their reader; the constructor does
    // it too, so only what reads them before the window needs to call it.
    static void PrepareResources();
    // A name in the start folder, given on the command line: the first show
    // shows it in place of the folder's first picture.
    QString StartFile;

    TImageList* NavigatorImages = nullptr;
    TImageList* NavigatorHotImages = nullptr;
    TImageList* LinksImages = nullptr;
    TImageList* LinksHotImages = nullptr;
    TPanel* Panel1 = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    TPanel* Panel2 = nullptr;
    TFileListBox* FileListBox1 = nullptr;
    TPanel* Panel3 = nullptr;
    TDriveComboBox* DriveComboBox1 = nullptr;
    TScrollBox* ScrollBox1 = nullptr;
    TImage* Image1 = nullptr;
    TPanel* Panel5 = nullptr;
    TLabel* Label24 = nullptr;
    TLabel* Label27 = nullptr;
    TLabel* Label28 = nullptr;
    TLabel* Label29 = nullptr;
    TTimer* Timer1 = nullptr;
    TImage* Image3 = nullptr;
    TImage* Image4 = nullptr;
    TPanel* Panel4 = nullptr;
    TToolBar* ToolBar1 = nullptr;
    TToolButton* ToolButton6 = nullptr;
    TToolButton* ToolButton7 = nullptr;
    TToolButton* ToolButton8 = nullptr;
    TToolButton* ToolButton9 = nullptr;
    TToolButton* ToolButton10 = nullptr;
    TToolButton* ToolButton11 = nullptr;
    TPanel* Panel6 = nullptr;
    TImage* Image5 = nullptr;
    TComboBox* PixelFormat = nullptr;
    TComboBox* ColorSpace = nullptr;
    TComboBox* Performance = nullptr;
    TCheckBox* ProgressiveDisplay = nullptr;
    TCheckBox* IncrementalDisplay = nullptr;
    TBevel* Bevel1 = nullptr;
    TBevel* Bevel2 = nullptr;
    TBevel* Bevel3 = nullptr;
    TBevel* Bevel4 = nullptr;
    TComboBox* Scale = nullptr;

    // display/
    void FileListBox1DblClick(TObject* Sender);
    // What FileListBox1DblClick does, for a path of the caller's choosing.
    // named: the user named the file (the command line), so one whose
    // extension names no picture type goes by its content, and one that shows
    // no picture is reported once the area is emptied.
    void ShowFile(const QString& path, bool named = false);
    void SetJPEGOptions(TObject* Sender);
    // app/
    void FormCreate(TObject* Sender);
    // display/
    void ProgressUpdate(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const QRect& R,
                        const QString& Msg);
    // app/
    void StopBtnClick(TObject* Sender);
    void ToolButton1Click(TObject* Sender);
    // browse/
    void ToolButton5Click(TObject* Sender);
    void DirectoryListBox1Change(TObject* Sender);
    void FormShow(TObject* Sender);
    // interact/
    void PaintBox1DragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void PaintBox2DragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    // browse/
    void ToolButton2Click(TObject* Sender);
    void RefreshBtnClick(TObject* Sender);
    // interact/
    void Image1DragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void Image2DblClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);

    // The handler the layout names, or nothing.
    std::optional<TEventHandler> FindHandler(const QString& name);

    // A new screen size places the panels FormCreate placed by the old one
    // again; a new density scales the layout again first, keeping what the
    // user chose: the picture where it was scrolled to, the file panel's height.
    void ScreenChanged() override;

private:
    // The components told that the layout is read (and scaled).
    void LayoutLoaded();
    // FormCreate's steps that follow the toolbar's height, and the screen's size.
    void FitPanelsToToolbar();
    void FitPanelsToScreen();
    LayoutScale layoutScale_;
    // The settings SetJPEGOptions would give a JPEG picture now.
    JpegSettings JPEGOptions() const;
    // The row shown last and its folder: a step up reads ahead upwards.
    int lastShownRow_ = -1;
    QString lastShownFolder_;
};

// The main window, assigned before its layout is read.
extern TZorvantForm* ZorvantForm;
// The file panel's start-up height: the lower limit of its height.
extern int FilePanelMinHeight;
// Cursor coordinates recorded at the previous drag-over event (screen pixels).
extern int LastDragPos;
extern int LastDragY;
