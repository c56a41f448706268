#pragma once
// Windows and enhanced metafiles, played into the control's rectangle.
#include "display/graphic.h"
#include <QByteArray>
#include <QImage>

class TMetafile : public TGraphic {
public:
    void LoadFromData(std::span<const uint8_t> data) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return data_.isEmpty(); }
    void Draw(QPainter& painter, const QRect& r) override;

    // True when the records are enhanced ones (whatever the file was called).
    bool Enhanced() const { return enhanced_; }
    // The picture as played once at its own size over nothing (null until the
    // first drawing at that size, and for pictures that are always replayed).
    const QImage& Played() const { return played_; }

private:
    // Plays the records into r.
    bool Play(QPainter& painter, const QRect& r) const;
    // A repaint copies the picture played once: a large metafile is not played
    // again for every small repaint. Pictures whose drawing combines with what
    // is under it, or too large to keep, are played at every drawing.
    QImage played_;
    bool replay_ = false;
    // Records only: an enhanced file from its header record on, a Windows file
    // from its own header on (the placeable header is dropped).
    QByteArray data_;
    bool enhanced_ = false;
    // The Windows form's bounding box and the placeable header's units per inch.
    int16_t boxLeft_ = 0, boxTop_ = 0, boxRight_ = 0, boxBottom_ = 0;
    int width_ = 0;
    int height_ = 0;
};
