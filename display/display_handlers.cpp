#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "display/read_ahead.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/scroll_box.h"
#include <optional>

void TZorvantForm::FileListBox1DblClick(TObject*) { ShowFile(FileListBox1->SelectedFilePath()); }

void TZorvantForm::ShowFile(const QString& path, bool named)
{
    const int row = FileListBox1->SelectedIndex();
    const QString folder = FileListBox1->Folder();
    const int step = folder == lastShownFolder_ && row < lastShownRow_ ? -1 : 1;
    lastShownRow_ = row;
    lastShownFolder_ = folder;
    TReadAhead* ahead = Image1->ReadAhead();
    if (ahead) ahead->Want(QString(), {});
    std::optional<EInvalidGraphic> noPicture;
    try {
        Image1->Picture.LoadFromFile(path, named ? TTypeFrom::ExtensionOrContent : TTypeFrom::Extension);
    } catch (const EInvalidGraphic& e) {
        // Not a picture: the viewing area empties, without a word for a file
        // chosen from the list; a line on standard error tells whoever looks why.
        if (!named && !path.isEmpty()) TApplication::TellFailure(e);
        Image1->Picture.SetGraphic(nullptr);
        noPicture = e;
    }
    SetJPEGOptions(this);
    if (Image1->Width() < ScrollBox1->Width()) Image1->SetLeft((ScrollBox1->Width() - Image1->Width()) / 2);
    else Image1->SetLeft(0);
    if (Image1->Height() < ScrollBox1->Height()) Image1->SetTop((ScrollBox1->Height() - Image1->Height()) / 2);
    else Image1->SetTop(0);
    // Once this picture is on screen, the one the next step in the same
    // direction shows is read ahead.
    if (ahead && row >= 0) {
        ahead->Want(FileListBox1->FilePath(row + step), JPEGOptions());
        // A held key draws nothing until the selection stops: meanwhile the
        // selection's own picture is decoded ahead, for the draw at the
        // release to take over. Each step replaces it.
        TApplication* app = Application();
        const TGraphic* shown = Image1->Picture.Graphic();
        if (app && app->KeysRepeating() && shown && shown->DrawIsCostly()) ahead->Queue(path, JPEGOptions());
    }
    // A file the user asked for by name: a silent empty area would pass its
    // failure off as success.
    if (named && noPicture) {
        EInvalidGraphic e(
            QStringLiteral("Cannot show the file %1: %2").arg(FileSystem::DisplayName(path), noPicture->Message));
        e.Path = path;
        e.Cause = noPicture->CauseText();
        throw e;
    }
}

JpegSettings TZorvantForm::JPEGOptions() const
{
    JpegSettings s;
    s.pixelFormat = JpegPixelFormat(PixelFormat->ItemIndex());
    s.scale = JpegScale(Scale->ItemIndex());
    s.grayscale = ColorSpace->ItemIndex() == 1;
    s.performance = JpegPerformance(Performance->ItemIndex());
    s.progressiveDisplay = ProgressiveDisplay->Checked();
    return s;
}

void TZorvantForm::SetJPEGOptions(TObject*)
{
    auto* jpeg = dynamic_cast<TJPEGImage*>(Image1->Picture.Graphic());
    if (jpeg) jpeg->SetSettings(JPEGOptions());
    const bool isJpeg = jpeg != nullptr;
    Scale->SetEnabled(isJpeg);
    PixelFormat->SetEnabled(isJpeg);
    ColorSpace->SetEnabled(isJpeg);
    Performance->SetEnabled(isJpeg);
    ProgressiveDisplay->SetEnabled(isJpeg && jpeg->ProgressiveEncoding());
    Image1->IncrementalDisplay = IncrementalDisplay->Checked();
}

void TZorvantForm::ProgressUpdate(TObject*, TProgressStage Stage, uint8_t PercentDone, bool, const QRect&,
                                  const QString&)
{
    if (Stage == TProgressStage::psRunning) SetCaption(QStringLiteral("%1%").arg(PercentDone));
    else SetCaption("Form1");
}
