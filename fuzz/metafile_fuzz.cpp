// Feeds arbitrary bytes to the metafile loader and plays what loads.
#include "display/metafile.h"
#include "platform/exceptions.h"
#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TMetafile metafile;
        metafile.LoadFromData({data, size});
        // Played into a small canvas: the records, not the pixels, are under test.
        QImage canvas(64, 64, QImage::Format_RGB32);
        QPainter p(&canvas);
        metafile.Draw(p, canvas.rect());
    } catch (const Exception&) {
    }
    return 0;
}
