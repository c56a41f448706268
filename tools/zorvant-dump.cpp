// Loads one file through the viewer's picture container and writes what the image
// control paints, at the picture's reported size, as a PNG. Without an output it
// only decodes. A bitmap or JPEG is written from the picture's own bitmap and a
// metafile from its played copy, so a large picture is never held twice.
#include "codecs/jpeg_bands.h"
#include "codecs/metafile_player.h"
#include "display/bitmap.h"
#include "display/jpeg_image.h"
#include "display/metafile.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Options {
    uint8_t scale = 0;
    bool gray = false;
    bool eightBit = false;
    bool speed = false;
    bool progressive = false;
    bool unlimited = false;
    int cores = 0; // 0: the machine's
    int repeat = 0;
    QString in, out;
};

int Usage()
{
    std::fprintf(stderr, "usage: zorvant-dump [--scale 1|2|4|8] [--gray] [--8bit] [--speed] "
                         "[--progressive] [--unlimited] [--cores N] [--repeat N] FILE [OUT.png]\n"
                         "  --unlimited  plays a metafile without its limits of work, to compare\n"
                         "  --cores N    decodes a JPEG in at most N bands, to compare\n"
                         "  --repeat N   first loads and decodes the file N times more, as steps would\n");
    return 64;
}

bool Parse(int argc, char** argv, Options& o)
{
    QList<QByteArray> positional;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--scale") && i + 1 < argc) {
            const QString v = argv[++i];
            const QStringList steps{"1", "2", "4", "8"};
            if (!steps.contains(v)) return false;
            o.scale = uint8_t(steps.indexOf(v));
        } else if (!std::strcmp(a, "--gray")) o.gray = true;
        else if (!std::strcmp(a, "--8bit")) o.eightBit = true;
        else if (!std::strcmp(a, "--speed")) o.speed = true;
        else if (!std::strcmp(a, "--progressive")) o.progressive = true;
        else if (!std::strcmp(a, "--unlimited")) o.unlimited = true;
        else if (!std::strcmp(a, "--cores") && i + 1 < argc) {
            o.cores = std::atoi(argv[++i]);
            if (o.cores < 1) return false;
        } else if (!std::strcmp(a, "--repeat") && i + 1 < argc) {
            o.repeat = std::atoi(argv[++i]);
            if (o.repeat < 0) return false;
        } else if (a[0] == '-' && a[1] == '-') return false;
        else positional << a;
    }
    if (positional.isEmpty() || positional.size() > 2) return false;
    // The input opens as the viewer opens names, by their bytes; the output is
    // written through the toolkit, which encodes names its own way.
    o.in = FileSystem::DecodeName(positional[0]);
    if (positional.size() == 2) o.out = QFile::decodeName(positional[1]);
    return true;
}

// What the image control would show for g over the black viewing area, without
// a canvas of its own where the picture already holds one.
QImage Shown(TPicture& picture)
{
    TGraphic* g = picture.Graphic();
    const int w = g->Width(), h = g->Height();
    QImage shown;
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(g)) {
        shown = jpeg->Bitmap();
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(g)) {
        shown = bitmap->Image();
    } else if (auto* metafile = dynamic_cast<TMetafile*>(g)) {
        // Drawn at its own size, the metafile plays once into a copy it keeps.
        QImage probe(1, 1, QImage::Format_RGB32);
        QPainter p(&probe);
        metafile->Draw(p, QRect(0, 0, w, h));
        shown = metafile->Played();
    }
    if (!shown.isNull()) {
        // The only owner from here on, so the format changes in place.
        picture.SetGraphic(nullptr);
        // Premultiplied colour over black is the colour itself.
        if (shown.format() == QImage::Format_ARGB32_Premultiplied) shown.reinterpretAsFormat(QImage::Format_RGB32);
        return shown;
    }
    QImage canvas(w, h, QImage::Format_RGB32);
    if (canvas.isNull()) throw BitmapTooLarge(w, h);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    g->Draw(p, QRect(0, 0, w, h));
    return canvas;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Options o;
    if (!Parse(argc, argv, o)) return Usage();
    metafile_player::SetLimitsLifted(o.unlimited);
    jpeg_bands::SetCores(o.cores);
    // Only icons and metafiles need the toolkit (style, screen, fonts); JPEGs and
    // bitmaps start faster without it.
    const QString ext = FileExtension(o.in).toLower();
    std::unique_ptr<QApplication> app;
    if (ext != "jpg" && ext != "jpeg" && ext != "bmp") app = std::make_unique<QApplication>(argc, argv);

    try {
        for (int i = 0; i < o.repeat; ++i) {
            TPicture earlier;
            earlier.LoadFromFile(o.in);
            if (auto* jpeg = dynamic_cast<TJPEGImage*>(earlier.Graphic())) jpeg->DecodeNow();
        }
        TPicture picture;
        picture.LoadFromFile(o.in);
        TGraphic* g = picture.Graphic();
        // As the option handler copies the hidden controls into a JPEG picture.
        if (auto* jpeg = dynamic_cast<TJPEGImage*>(g)) {
            JpegSettings settings;
            settings.pixelFormat = o.eightBit ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24;
            settings.scale = JpegScale(o.scale);
            settings.grayscale = o.gray;
            settings.performance = o.speed ? JpegPerformance::Speed : JpegPerformance::Quality;
            settings.progressiveDisplay = o.progressive;
            jpeg->SetSettings(settings);
        }
        if (!g) {
            std::printf("empty\n");
            return 2;
        }
        // Decoded whatever its size, as the image control's first drawing decodes
        // it: an empty JPEG fails there.
        if (auto* jpeg = dynamic_cast<TJPEGImage*>(g)) jpeg->DecodeNow();
        if (g->Empty() || g->Width() <= 0 || g->Height() <= 0) {
            std::printf("empty\n");
            return 2;
        }
        if (o.out.isEmpty()) {
            // Decoding only, nothing painted. A JPEG decoded at a scale reports
            // its bitmap's size only after decoding.
            std::printf("%d %d\n", g->Width(), g->Height());
            if (!dynamic_cast<TJPEGImage*>(g) && !dynamic_cast<TBitmap*>(g)) (void)Shown(picture);
            return 0;
        }
        const QImage shown = Shown(picture);
        std::printf("%d %d\n", shown.width(), shown.height());
        if (!shown.save(o.out, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(o.out));
            return 1;
        }
        return 0;
    } catch (const Exception& e) {
        std::printf("%s: %s\n", e.ClassName(), qPrintable(e.Message));
        return 1;
    } catch (const std::bad_alloc&) {
        std::printf("EOutOfMemory: %s\n", SOutOfMemory);
        return 1;
    }
}
