#pragma once
// The image control: shows its picture container at the picture's own size,
// sizes itself to the picture, and passes progress on.
#include "display/picture.h"
#include "platform/control.h"
#include <QImage>

class TReadAhead;

class TImage : public TControl {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    TPicture Picture;
    bool AutoSize = false;
    bool Stretch = false;
    bool IncrementalDisplay = false;
    TProgressEvent OnProgress;

    // A fixed bitmap from the program's resources (logo, grips).
    void SetResourceImage(const QImage& image);
    const QImage& ResourceImage() const { return resource_; }

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;
    // The resource picture drawn for density n, in the same bounds.
    void SetDensity(int n) override;

    // Where its picture's loads look first, and what reads the next one
    // ahead once a picture is on screen; none: nothing is read ahead.
    void SetReadAhead(TReadAhead* ahead);
    TReadAhead* ReadAhead() const { return readAhead_; }

    // Paints what the control shows onto painter (its own paint uses this).
    void PaintContent(QPainter& painter);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void pictureChanged();
    // Clears the picture's palette-modified flag; whether it was set.
    bool dealWithPalette();
    // Reads the wanted neighbour ahead, once keys no longer repeat.
    void startReadAhead();
    // While a held key moves the selection, a picture with a costly first draw
    // waits: its decode would hold up the keys behind it. Once the selection
    // stops (a repeat that made no step, or the application's word that the
    // repeat ended or went quiet) it is drawn.
    bool drawWaitsForKeys();
    // Notes a new picture as a step of the selection.
    void noteStep();
    void progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const QRect& r,
                  const QString& msg);
    QImage resource_;
    QString resourcePath_;
    TReadAhead* readAhead_ = nullptr;
    bool pressed_ = false;
    bool swallowRelease_ = false;
    // The picture of the last step, and when it came: the clock, and the
    // count of repeated presses (the one that made it included).
    const TGraphic* stepGraphic_ = nullptr;
    uint32_t stepAt_ = 0;
    uint32_t stepPresses_ = 0;
    // Whether the picture of the last step has been drawn.
    bool stepDrawn_ = true;
};
