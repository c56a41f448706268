/*
 * Paints eight small drive and folder pictures with plain painter calls and hands them out by
 * reference. The first call to Glyph draws them all into a static array; later calls only look one
 * up. Each picture starts as a transparent image and is built up back to front, so the order of
 * the drawing calls matters.
 */
#include "browse/glyphs.h"
#include <QPainter>
#include <array>

namespace {

const QColor kBlack(0, 0, 0), kGray(128, 128, 128), kSilver(192, 192, 192), kWhite(255, 255, 255), kYellow(255, 255, 0),
    kOlive(128, 128, 0), kGreen(0, 128, 0), kNavy(0, 0, 128), kRed(255, 0, 0);

QImage Blank(int w, int h)
{
    // A new QImage holds uninitialised pixels, which would show wherever nothing is painted, hence
    // the fill.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A drive: a box seen from the front with a light for fixed drives.
QImage Drive(TGlyph kind)
{
    QImage img = Blank(16, 11);
    QPainter p(&img);
    switch (kind) {
    case TGlyph::FLOPPY:
        p.fillRect(1, 3, 14, 7, kSilver);
        p.setPen(kBlack);
        // With a one-pixel pen drawRect covers one pixel more each way than its size: 13 by 6
        // outlines the 14 by 7 area just filled.
        p.drawRect(1, 3, 13, 6);
        p.fillRect(4, 5, 8, 2, kBlack);
        break;
    case TGlyph::CDROM:
        p.fillRect(0, 3, 16, 7, kSilver);
        p.setPen(kBlack);
        p.drawRect(0, 3, 15, 6);
        p.setPen(kGray);
        p.drawLine(3, 6, 12, 6);
        p.fillRect(2, 1, 9, 3, kYellow);
        break;
    case TGlyph::RAM:
        p.fillRect(0, 3, 16, 5, kGreen);
        p.setPen(kBlack);
        // Five legs, at x = 1, 4, 7, 10 and 13, from just below the body to the bottom row.
        for (int x = 1; x < 16; x += 3) p.drawLine(x, 8, x, 10);
        p.fillRect(3, 4, 3, 3, kBlack);
        p.fillRect(9, 4, 3, 3, kBlack);
        break;
    case TGlyph::NETWORK:
        p.fillRect(0, 1, 16, 6, kSilver);
        p.setPen(kBlack);
        p.drawRect(0, 1, 15, 5);
        p.drawLine(7, 7, 7, 9);
        p.drawLine(2, 10, 13, 10);
        p.fillRect(12, 3, 2, 2, kGreen);
        break;
    default: // HARD
        p.fillRect(0, 3, 16, 7, kSilver);
        p.setPen(kBlack);
        p.drawRect(0, 3, 15, 6);
        p.setPen(kWhite);
        p.drawLine(1, 4, 14, 4);
        p.fillRect(12, 7, 2, 1, kGreen);
        break;
    }
    return img;
}

QImage Folder(TGlyph kind)
{
    QImage img = Blank(16, 15);
    QPainter p(&img);
    p.setPen(kBlack);
    if (kind == TGlyph::CLOSEDFOLDER) {
        p.fillRect(1, 3, 5, 2, kYellow);
        p.fillRect(1, 4, 13, 9, kYellow);
        p.drawRect(0, 4, 14, 9);
        p.drawLine(1, 3, 5, 3);
        p.setPen(kOlive);
        p.drawLine(1, 12, 13, 12);
    } else {
        // An open folder: the back, then the front flap leaning forward.
        p.fillRect(1, 3, 11, 10, kOlive);
        p.drawRect(0, 3, 12, 10);
        QPolygon flap;
        flap << QPoint(3, 7) << QPoint(15, 7) << QPoint(12, 13) << QPoint(0, 13);
        p.setBrush(kYellow);
        p.drawPolygon(flap);
        if (kind == TGlyph::CURRENTFOLDER) {
            p.fillRect(5, 0, 6, 6, kWhite);
            p.setPen(kNavy);
            p.drawRect(5, 0, 5, 5);
            p.fillRect(7, 2, 2, 2, kRed);
        }
    }
    return img;
}

} // namespace

const QImage& Glyph(TGlyph glyph)
{
    // Slots are indexed by enum value, so a new TGlyph needs a larger array and a place in one of
    // the two loops; an image not drawn there would stay null.
    static const std::array<QImage, 8> glyphs = [] {
        std::array<QImage, 8> g;
        for (TGlyph d : {TGlyph::FLOPPY, TGlyph::HARD, TGlyph::NETWORK, TGlyph::CDROM, TGlyph::RAM})
            g[size_t(d)] = Drive(d);
        for (TGlyph f : {TGlyph::OPENFOLDER, TGlyph::CURRENTFOLDER, TGlyph::CLOSEDFOLDER}) g[size_t(f)] = Folder(f);
        return g;
    }();
    return glyphs[size_t(glyph)];
}
