/*
 * Reads a picture through the installed decoder, and through QImage's own reader when no decoder
 * is set, the file does not open or the decoder returns a null image.
 */
#include "platform/resource_images.h"
#include <QFile>
#include <atomic>

namespace ResourceImages {

namespace {
std::atomic<Decoder> g_decoder{nullptr};
}

void SetDecoder(Decoder decoder) { g_decoder = decoder; }

QImage Read(const QString& path)
{
    // Loaded once, so the pointer tested is the one called.
    if (const Decoder decoder = g_decoder.load()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            QImage img = decoder(f.readAll());
            if (!img.isNull()) return img;
        }
    }
    return QImage(path);
}

QImage Read(const QString& path, int density)
{
    const qsizetype dot = path.lastIndexOf('.');
    if (density > 1 && dot > 0) {
        QImage img = Read(path.left(dot) + QStringLiteral("@%1x").arg(density) + path.mid(dot));
        if (!img.isNull()) return img;
    }
    return Read(path);
}

} // namespace ResourceImages
