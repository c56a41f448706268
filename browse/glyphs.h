#pragma once
// The small pictures of the drive and folder lists, drawn in code: drives 16 x 11,
// folders 16 x 15, on a transparent ground.
#include <QImage>

enum class TGlyph { FLOPPY, HARD, NETWORK, CDROM, RAM, OPENFOLDER, CURRENTFOLDER, CLOSEDFOLDER };

const QImage& Glyph(TGlyph glyph);
