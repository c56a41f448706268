#pragma once
// A Windows bitmap file, decoded when it is loaded.
#include "codecs/stopping.h"
#include "display/graphic.h"
#include <QImage>

class TBitmap : public TGraphic {
public:
    void LoadFromData(std::span<const uint8_t> data) override;
    // The same, asking stopping every few rows: true ends it with EAbort.
    void LoadFromData(std::span<const uint8_t> data, const Stopping& stopping);
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    bool Empty() const override { return image_.isNull(); }
    void Draw(QPainter& painter, const QRect& r) override;
    const QImage& Image() const { return image_; }
    // The picture of a file decoded elsewhere, as LoadFromData would have made it.
    void SetImage(QImage image);

private:
    QImage image_;
};
