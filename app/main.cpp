// Program entry: zorvant [FOLDER | FILE]. The name only picks where the window
// starts; the window itself has no settings.
#include "app/command_line.h"
#include "app/zorvant_form.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "display/image_control.h"
#include "display/jpeg_image.h"
#include "display/read_ahead.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/resource_images.h"
#include "platform/system.h"
#include "platform/toolkit_messages.h"
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    const CommandLine::Request request = CommandLine::Parse({argv + std::min(argc, 1), argv + argc});
    switch (request.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(CommandLine::Usage()), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(qPrintable(CommandLine::VersionText()), stdout);
        return 0;
    case CommandLine::Action::Misuse:
        std::fprintf(stderr, "zorvant: %s\n%s", qPrintable(request.problem), qPrintable(CommandLine::Usage()));
        return 2;
    case CommandLine::Action::Open:
        break;
    }
    // Standard error is for the viewer's own lines; the toolkit's chatter goes first.
    ToolkitMessages::Install();
    const CommandLine::Start start = CommandLine::Enter(request.name);

    // Before the first thread: the read-ahead's decoder reads the environment.
    TApplication::PrepareToolkit();
    // Before the toolkit starts: on a large photograph the decode is the
    // longest part of start-up, and it needs nothing from the toolkit.
    TReadAhead readAhead;
    // Off only to measure what reading ahead gains.
    const char* ahead = std::getenv("ZORVANT_READ_AHEAD");
    const bool readingAhead = !ahead || std::strcmp(ahead, "off") != 0;
    if (readingAhead) readAhead.Start(start.PicturePath(), TZorvantForm::PictureMask);
    // The toolkit sees no argument of ours: a picture named like one of its options stays a picture.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    std::optional<ToolkitStartWatch> watch(std::in_place, "zorvant");
    TApplication app(toolkitArgc, toolkitArgv);
    watch.reset();
    app.Title = "ZorvantDesign";
    app.setApplicationName(app.Title);
    app.setDesktopFileName("org.example.Zorvant");
    TZorvantForm::PrepareResources();
    app.setWindowIcon(QIcon(QPixmap::fromImage(ResourceImages::Read(":/images/icon.png"))));
    TJPEGImage::SetDefaultPixelFormat(System::Screen().BitsPerPixel() <= 8 ? JpegPixelFormat::Bits8
                                                                           : JpegPixelFormat::Bits24);

    std::unique_ptr<TZorvantForm> form;
    try {
        form = std::make_unique<TZorvantForm>();
    } catch (const Exception& e) {
        // A broken layout stops start-up: nothing can be shown without it.
        std::fprintf(stderr, "%s\n", qPrintable(e.Message));
        QMessageBox::critical(nullptr, app.Title, TApplication::ReportText(e.Message));
        return 1;
    }
    form->StartFile = start.file;
    if (readingAhead) form->Image1->SetReadAhead(&readAhead);
    // Every report of start-up, a name that could not be entered or a first
    // picture that failed, comes over the drawn window; the first picture
    // itself is still loaded before the window shows.
    app.HoldReportsUntilPainted(form.get());
    if (start.failure) app.HandleException(start.failure);
    const int status = app.Run();
    // The window has closed and nothing is written at the end. The worker may
    // sit lowered on a busy machine, where joining it took seconds: its job is
    // told to stop, and the process ends without waiting for it.
    readAhead.Stop();
    jpeg_memory::DiscardAll();
    std::fflush(nullptr);
    std::_Exit(status);
}
