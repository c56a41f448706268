// Feeds arbitrary bytes to the JPEG picture: header at load, then one decode.
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include <QImage>
#include <QPainter>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromData({data, size});
        // Keep runs fast: large claims decode at 1:8 only.
        if (qint64(jpeg.Width()) * jpeg.Height() > 4'000'000) jpeg.SetScale(3);
        if (qint64(jpeg.Width()) * jpeg.Height() > 4'000'000) return 0;
        QImage canvas(std::max(1, jpeg.Width()), std::max(1, jpeg.Height()), QImage::Format_RGB32);
        QPainter p(&canvas);
        jpeg.Draw(p, canvas.rect());
    } catch (const Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
