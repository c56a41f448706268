#pragma once
// A JPEG file: its bytes and header at load, decoded at its first drawing with
// its settings.
#include "display/graphic.h"
#include <QByteArray>
#include <QImage>

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    void LoadFromData(std::span<const uint8_t> data) override;
    int Width() const override;
    int Height() const override;
    bool Empty() const override { return false; }
    void Draw(QPainter& painter, const QRect& r) override;

    // Settings; a setter given the value already held does nothing.
    uint8_t Scale() const { return scale_; }
    void SetScale(uint8_t v);
    uint8_t PixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(uint8_t v);
    bool Grayscale() const { return grayscale_; }
    void SetGrayscale(bool v);
    uint8_t Performance() const { return performance_; }
    void SetPerformance(uint8_t v);
    bool ProgressiveDisplay() const { return progressiveDisplay_; }
    void SetProgressiveDisplay(bool v) { progressiveDisplay_ = v; }
    bool BlockSmoothing() const { return blockSmoothing_; }
    bool ProgressiveEncoding() const { return progressiveEncoding_; }

    // The decoded bitmap, null until the first drawing.
    const QImage& Bitmap() const { return bitmap_; }

    // The default of PixelFormat for new pictures, fixed once at start-up.
    static void SetDefaultPixelFormat(uint8_t v);

private:
    void DropBitmap(bool paletteChanged);
    QByteArray data_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    uint8_t scale_ = 0;
    uint8_t pixelFormat_ = 0;
    bool grayscale_ = false;
    uint8_t performance_ = 0;
    bool progressiveDisplay_ = false;
    bool blockSmoothing_ = true;
    bool progressiveEncoding_ = false;
    QImage bitmap_;
};
