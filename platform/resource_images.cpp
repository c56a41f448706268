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
    if (const Decoder decoder = g_decoder.load()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            QImage img = decoder(f.readAll());
            if (!img.isNull()) return img;
        }
    }
    return QImage(path);
}

} // namespace ResourceImages
