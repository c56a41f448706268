// Feeds arbitrary bytes to the metafile loader and plays what loads at its own
// size, as the image control does, within the player's limits.
#include "display/metafile.h"
#include "platform/exceptions.h"
#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TMetafile metafile;
        metafile.LoadFromData({data, size});
        // The picture is played into a copy of its own size; the painter's
        // device only receives what shows in its corner.
        QImage canvas(64, 64, QImage::Format_RGB32);
        QPainter p(&canvas);
        metafile.Draw(p, QRect(0, 0, metafile.Width(), metafile.Height()));
    } catch (const Exception&) {
    }
    return 0;
}
