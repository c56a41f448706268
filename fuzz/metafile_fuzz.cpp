// Feeds arbitrary bytes to the metafile loader and plays what loads within the
// player's own limits of work, the way the image control draws it.
#include "display/metafile.h"
#include "platform/exceptions.h"
#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TMetafile metafile;
        metafile.LoadFromData({data, size});
        // At its own size a picture is played into a copy it keeps; so that
        // runs stay quick that is done up to 16 MB, and larger pictures are
        // played straight onto the canvas, as the viewer plays those it cannot keep.
        QImage canvas(64, 64, QImage::Format_RGB32);
        QPainter p(&canvas);
        const qint64 pixels = qint64(metafile.Width()) * metafile.Height();
        if (metafile.Width() > 0 && metafile.Height() > 0 && pixels <= (qint64(1) << 22))
            metafile.Draw(p, QRect(0, 0, metafile.Width(), metafile.Height()));
        else metafile.Draw(p, canvas.rect());
    } catch (const Exception&) {
    }
    return 0;
}
