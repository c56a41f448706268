#include "display/image_control.h"
#include "display/read_ahead.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/resource_images.h"
#include "platform/system.h"
#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : TControl(parent)
{
    Picture.OnChange = [this](TObject*) { pictureChanged(); };
    Picture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const QRect& r,
                                const QString& msg) { progress(sender, stage, percent, redraw, r, msg); };
}

void TImage::SetResourceImage(const QImage& image)
{
    resource_ = image;
    if (AutoSize && !image.isNull()) SetBounds(Left(), Top(), image.width(), image.height());
    update();
}

void TImage::pictureChanged()
{
    if (Picture.Graphic() != stepGraphic_) noteStep();
    const int w = Picture.Width(), h = Picture.Height();
    if (AutoSize && w > 0 && h > 0) SetBounds(Left(), Top(), w, h);
    dealWithPalette();
    update();
}

// A true-colour display has no palette to realise: the picture's new palette
// is shown by the repaint that follows.
bool TImage::dealWithPalette()
{
    TGraphic* g = Picture.Graphic();
    if (!g || !g->PaletteModified) return false;
    g->PaletteModified = false;
    return true;
}

void TImage::progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const QRect& r,
                      const QString& msg)
{
    if (redrawNow && IncrementalDisplay) {
        if (dealWithPalette()) update();
        else repaint();
    }
    if (OnProgress) OnProgress(sender, stage, percent, redrawNow, r, msg);
}

void TImage::PaintContent(QPainter& painter)
{
    if (!resource_.isNull()) {
        if (Stretch) painter.drawImage(QRect(0, 0, Width(), Height()), resource_);
        else painter.drawImage(0, 0, resource_);
        return;
    }
    // The picture at its own size from the top-left corner, never stretched. A
    // picture of no size is drawn too: an empty JPEG's first drawing is where
    // its failure shows.
    if (TGraphic* g = Picture.Graphic()) g->Draw(painter, QRect(0, 0, g->Width(), g->Height()));
}

void TImage::noteStep()
{
    stepGraphic_ = Picture.Graphic();
    stepDrawn_ = false;
    stepAt_ = System::Clock().TickCount();
    stepPresses_ = Application() ? Application()->RepeatPresses() : 0;
}

bool TImage::drawWaitsForKeys()
{
    TApplication* app = Application();
    TGraphic* g = Picture.Graphic();
    if (!app || !resource_.isNull() || !g || !app->KeysRepeating() || !g->DrawIsCostly()) return false;
    // A repeat went by without a step: the end of the list.
    if (app->RepeatPresses() != stepPresses_) return false;
    const uint32_t since = System::Clock().TickCount() - stepAt_;
    const uint32_t quiet = app->KeyRepeatQuiet();
    if (since >= quiet) return false;
    // Drawn at the next repeat that makes no step, or when the repeat ends or
    // goes quiet (a release never seen included).
    connect(app, &TApplication::KeysRepeatEnded, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    connect(app, &TApplication::KeyRepeatHandled, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    return true;
}

void TImage::paintEvent(QPaintEvent*)
{
    // Shown as an empty picture meanwhile.
    if (drawWaitsForKeys()) return;
    if (Application()) disconnect(Application(), &TApplication::KeyRepeatHandled, this, nullptr);
    QPainter painter(this);
    stepDrawn_ = true;
    try {
        PaintContent(painter);
    } catch (Exception& e) {
        // Reported after the paint; the picture stays in the container.
        AboutPath(e, Picture.FileName());
        if (Application()) Application()->HandleException(std::current_exception());
    } catch (...) {
        if (Application()) Application()->HandleException(std::current_exception());
    }
    // The picture is drawn: reading the next one ahead may begin once this
    // paint has reached the screen.
    if (resource_.isNull() && readAhead_ && readAhead_->Wanted())
        QMetaObject::invokeMethod(this, &TImage::startReadAhead, Qt::QueuedConnection);
}

void TImage::startReadAhead()
{
    // A held key moves on before a read-ahead could be used; it would only
    // take the processor from the step. The application says when it stops.
    TApplication* app = Application();
    if (app && app->KeysRepeating()) {
        connect(app, &TApplication::KeysRepeatEnded, this, &TImage::startReadAhead, Qt::UniqueConnection);
        return;
    }
    if (app) disconnect(app, &TApplication::KeysRepeatEnded, this, &TImage::startReadAhead);
    // The selection's own decode ahead is for its first draw to take: the
    // paint that draws it asks again.
    if (!stepDrawn_) return;
    if (readAhead_) readAhead_->StartWanted();
}

void TImage::SetReadAhead(TReadAhead* ahead)
{
    readAhead_ = ahead;
    Picture.SetAhead(ahead);
}

bool TImage::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "AutoSize" && value.isBool()) return AutoSize = value.toBool(), true;
    if (name == "Stretch" && value.isBool()) return Stretch = value.toBool(), true;
    if (name == "IncrementalDisplay" && value.isBool()) return IncrementalDisplay = value.toBool(), true;
    if (name == "Picture" && value.isString()) {
        const QImage img = ResourceImages::Read(value.toString());
        if (img.isNull()) return false;
        resourcePath_ = value.toString();
        SetResourceImage(img);
        return true;
    }
    return TControl::SetProperty(name, value);
}

void TImage::SetDensity(int n)
{
    const int old = density_;
    TControl::SetDensity(n);
    if (density_ == old || resourcePath_.isEmpty()) return;
    resource_ = ResourceImages::Read(resourcePath_, density_);
    update();
}

bool TImage::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnProgress" && std::holds_alternative<TProgressEvent>(handler))
        return OnProgress = std::get<TProgressEvent>(handler), true;
    return TControl::SetEvent(name, handler);
}

void TImage::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) pressed_ = true;
    TControl::mousePressEvent(e);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    // The second press of a double-click: its release raises no click.
    pressed_ = false;
    swallowRelease_ = true;
    if (OnDblClick && Application()) Application()->Guard([&] { OnDblClick(this); });
    else if (OnDblClick) OnDblClick(this);
}

void TImage::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const bool click = pressed_ && !swallowRelease_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    swallowRelease_ = false;
    if (click) Click();
}
