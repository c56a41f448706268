#pragma once
// An icon file: held whole at load, its image built at the first drawing.
#include "display/graphic.h"
#include <QByteArray>
#include <QImage>

class TIcon : public TGraphic {
public:
    void LoadFromData(std::span<const uint8_t> data) override;
    // Always the standard icon size, whatever the file holds.
    int Width() const override;
    int Height() const override;
    bool Empty() const override { return data_.isEmpty(); }
    void Draw(QPainter& painter, const QRect& r) override;

private:
    // Raises EInvalidGraphic when the chosen entry is damaged.
    void BuildImage();

    int type_ = 0;
    bool damaged_ = false;
    QByteArray data_;
    QImage image_;
};
