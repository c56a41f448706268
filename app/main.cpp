// Program entry: no arguments, no settings; the viewer opens in the folder it
// was started in.
#include "app/zorvant_form.h"
#include "display/jpeg_image.h"
#include "display/jpeg_prefetch.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/system.h"
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // Before the toolkit starts: on a large photograph the decode is the
    // longest part of start-up, and it needs nothing from the toolkit.
    jpeg_prefetch::Scope firstPicture(FileSystem::CurrentDirectory(), TZorvantForm::PictureMask);
    TApplication app(argc, argv);
    app.Title = "ZorvantDesign";
    app.setApplicationName(app.Title);
    app.setWindowIcon(QIcon(":/images/icon.png"));
    TJPEGImage::SetDefaultPixelFormat(System::Screen().BitsPerPixel() <= 8 ? 1 : 0);

    std::unique_ptr<TZorvantForm> form;
    try {
        form = std::make_unique<TZorvantForm>();
    } catch (const Exception& e) {
        // A broken layout stops start-up: nothing can be shown without it.
        std::fprintf(stderr, "%s\n", qPrintable(e.Message));
        QMessageBox::critical(nullptr, app.Title, TApplication::ReportText(e.Message));
        return 1;
    }
    return app.Run();
}
