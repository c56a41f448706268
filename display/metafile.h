#pragma once
// Windows and enhanced metafiles, played into the control's rectangle.
#include "display/graphic.h"
#include <QByteArray>

class TMetafile : public TGraphic {
public:
    void LoadFromData(std::span<const uint8_t> data) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return data_.isEmpty(); }
    void Draw(QPainter& painter, const QRect& r) override;

private:
    QByteArray data_;
    int width_ = 0;
    int height_ = 0;
};
