/*
 * Builds test pictures, runs the external cjpeg and djpeg tools on them and compares decoded
 * images. A test writes the bytes of MakePpm to a file, compresses it with Cjpeg, and gets the
 * expected image from Djpeg, whose arguments come from DjpegArgs and the count found by
 * Components. FirstDifference then checks another decoding against it. Failures are reported
 * through return values: a null image, zero, false, -1 or empty bytes.
 */
#pragma once
// Shared by the JPEG tests: pictures made with cjpeg, references made with djpeg.
#include "codecs/jpeg_session.h"
#include "tests/support/test_support.h"
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace jpeg_test {

struct DecodeOptions {
    int scale = 1; // 1, 2, 4 or 8
    bool gray = false;
    bool eightBit = false;
    bool speed = false;
    bool progressive = false;
};

inline QStringList DumpArgs(const DecodeOptions& o)
{
    QStringList a{"--scale", QString::number(o.scale)};
    if (o.gray) a << "--gray";
    if (o.eightBit) a << "--8bit";
    if (o.speed) a << "--speed";
    if (o.progressive) a << "--progressive";
    return a;
}

// With four components the gray and eightBit options add nothing, while a one-component file gets
// the palette arguments even with no option set. Scale 2 with gray on three components gives
// "-scale 1/2 -colors 236 -grayscale".
inline QStringList DjpegArgs(const DecodeOptions& o, int components)
{
    QStringList a{"-scale", QStringLiteral("1/%1").arg(o.scale)};
    if (components != 4) {
        if (o.gray || o.eightBit || components == 1)
            a << "-colors"
              << "236";
        if (o.gray) a << "-grayscale";
    }
    if (o.speed)
        a << "-dct"
          << "fast"
          << "-onepass"
          << "-dither"
          << "ordered";
    return a;
}

// Reads only as far as the header; 0 stands for both a file that can't be opened and a header that
// throws.
inline int Components(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    try {
        JpegSession s({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
        s.ReadHeader();
        return s.Info().num_components;
    } catch (...) {
        return 0;
    }
}

inline QImage Djpeg(const QString& file, const QStringList& args, const QString& scratch)
{
    // Without this, a picture left by an earlier run could be loaded as the result of this one.
    QFile::remove(scratch);
    const auto r = testing_support::Run("djpeg", QStringList{"-pnm"} + args + QStringList{"-outfile", scratch, file});
    // 2 means warnings only (corrupt data djpeg decoded anyway).
    if (r.exitCode != 0 && r.exitCode != 2) return QImage();
    QImage img(scratch, "PPM");
    // With -pnm, djpeg writes PGM for grayscale output and PPM for colour, so both are tried.
    if (img.isNull()) img.load(scratch, "PGM");
    return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB32);
}

inline QByteArray MakePpm(int width, int height)
{
    QByteArray out = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps, and the seed is fixed, so a given size yields the same
            // bytes on each run.
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            const double fx = double(x) / std::max(1, width), fy = double(y) / std::max(1, height);
            const int r = int(255 * fx) + noise;
            const int g = int(127.5 + 127.5 * std::sin(fx * 9 + fy * 7)) - noise;
            const int b = ((x / 8 + y / 8) & 1) ? 220 : int(255 * fy);
            // Noise runs from -8 to 7, so red at x = 0 can be -8, which would wrap to 248 as a
            // byte.
            out.append(char(std::clamp(r, 0, 255)));
            out.append(char(std::clamp(g, 0, 255)));
            out.append(char(std::clamp(b, 0, 255)));
        }
    return out;
}

inline bool Cjpeg(const QString& ppm, const QStringList& args, const QString& out)
{
    return testing_support::Run("cjpeg", args + QStringList{"-outfile", out, ppm}).exitCode == 0;
}

inline QString FirstDifference(const QImage& got, const QImage& want)
{
    // Equal sizes are what let one pair of coordinates index both images below.
    if (got.size() != want.size())
        return QStringLiteral("size %1x%2, want %3x%4")
            .arg(got.width())
            .arg(got.height())
            .arg(want.width())
            .arg(want.height());
    const QImage a = got.convertToFormat(QImage::Format_RGB32);
    const QImage b = want.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x])
                return QStringLiteral("pixel (%1,%2) is %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(ra[x] & 0xFFFFFF, 6, 16, QChar('0'))
                    .arg(rb[x] & 0xFFFFFF, 6, 16, QChar('0'));
    }
    return QString();
}

inline QString Describe(const DecodeOptions& o) { return DumpArgs(o).join(' '); }

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The offset of the n-th (from 0) marker 0xFF code.
inline qsizetype FindMarker(const QByteArray& bytes, uint8_t code, int n)
{
    // n drops only when both bytes match, as && stops early. Segment lengths are not followed, so
    // a matching pair inside a payload counts too.
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
        if (uint8_t(bytes[i]) == 0xFF && uint8_t(bytes[i + 1]) == code && n-- == 0) return i;
    return -1;
}

// A progressive file whose later scan asks for coefficients past the block
// (JERR_BAD_PROGRESSION); empty when it has no second scan.
inline QByteArray BadProgression(QByteArray progressive)
{
    const qsizetype sos = FindMarker(progressive, 0xDA, 2);
    if (sos <= 0) return QByteArray();
    // The component count is at sos + 4, followed by two bytes per component, then the first and
    // last coefficient index. With one component the last index is at sos + 8; 70 is past 63, the
    // highest in a block.
    progressive[sos + 5 + 2 * uint8_t(progressive[sos + 4]) + 1] = char(70);
    return progressive;
}

inline QString JpegError(int code) { return QStringLiteral("JPEG error #%1").arg(code); }

} // namespace jpeg_test
