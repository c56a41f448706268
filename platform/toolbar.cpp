/*
 * Cuts picture strips into cells, and lays out and paints a row of buttons that show them.
 * Settings come in by name first; ResolveReferences then turns the stored list names into
 * pointers, and Loaded cuts the strip or places the items. The bar measures its buttons to find
 * one shared width and height, while a button painting itself asks its parent bar for the image
 * list and the caption setting. Designed sizes are multiplied by density_ where they are used,
 * except an image list's cell size, which is itself rescaled.
 */
#include "platform/toolbar.h"
#include "platform/resource_images.h"
#include "platform/system.h"
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

namespace {
const QColor kBtnShadow(128, 128, 128);
const QColor kBtnHighlight(255, 255, 255);
// Room a caption needs inside a button beyond its own width: with the window's
// font at design size the widest caption ("Minimize") then gives 79 pixels.
constexpr int kCaptionRoom = 21;
constexpr int kImageTop = 3;
// Between the image and the caption, and below the caption: with the window's
// font at design size a button then needs exactly its designed 43 pixels.
constexpr int kCaptionGap = 2;
constexpr int kCaptionBottom = 2;
} // namespace

QImage TImageList::Image(int index) const
{
    // A button without an image has index -1 and gets a null image here, which paintEvent skips.
    if (index < 0 || index >= int(images_.size())) return QImage();
    return images_[size_t(index)];
}

void TImageList::SetStrip(const QImage& strip)
{
    images_.clear();
    // A width of 0 would keep the loop below from ever advancing.
    if (Width <= 0) return;
    // A remainder narrower than a cell is dropped: a strip 50 wide with cells of 16 gives three
    // images.
    for (int x = 0; x + Width <= strip.width(); x += Width) images_.push_back(strip.copy(x, 0, Width, Height));
}

bool TImageList::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Width" && value.isDouble()) return Width = value.toInt(), true;
    if (name == "Height" && value.isDouble()) return Height = value.toInt(), true;
    if (name == "Strip" && value.isString()) {
        // Cut once the cell size is known: settings arrive in no fixed order.
        stripPath_ = value.toString();
        // This read only tests that the picture exists, so that a wrong name is refused; Loaded
        // reads it again for the density then in force.
        return !ResourceImages::Read(stripPath_).isNull();
    }
    return TComponent::SetProperty(name, value);
}

void TImageList::Loaded()
{
    if (stripPath_.isEmpty()) return;
    SetStrip(ResourceImages::Read(stripPath_, density_).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TImageList::SetDensity(int n)
{
    // The old density is kept because the base call replaces it. Dividing before multiplying
    // returns to the designed size first: 32 at density 2 becomes 16, then 48 at density 3. Images
    // already cut stay as they are until SetStrip runs again.
    const int old = density_;
    TComponent::SetDensity(n);
    Width = Width / old * density_;
    Height = Height / old * density_;
}

// ---------------------------------------------------------------------------

TToolButton::TToolButton(QWidget* parent) : TControl(parent) { setMouseTracking(true); }

// Null when the parent is not a toolbar, so callers must test it.
TToolBar* TToolButton::toolBar() const { return dynamic_cast<TToolBar*>(ParentControl()); }

QString TToolButton::PlainCaption() const
{
    QString s = Caption;
    // Removes an ampersand unless another follows it: "&Open" becomes "Open", and "A && B" becomes
    // "A & B".
    return s.remove(QRegularExpression("&(?!&)"));
}

void TToolButton::SetDown(bool v)
{
    if (v == down_) return;
    down_ = v;
    update();
}

bool TToolButton::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Caption" && value.isString()) return Caption = value.toString(), true;
    if (name == "ImageIndex" && value.isDouble()) return ImageIndex = value.toInt(), true;
    if (name == "Down" && value.isBool()) return SetDown(value.toBool()), true;
    if (name == "Style") {
        const QString s = value.toString();
        if (s == "tbsButton") Style = TToolButtonStyle::tbsButton;
        else if (s == "tbsCheck") Style = TToolButtonStyle::tbsCheck;
        else if (s == "tbsDivider") Style = TToolButtonStyle::tbsDivider;
        else return false;
        return true;
    }
    return TControl::SetProperty(name, value);
}

void TToolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height(), n = density_;
    if (Style == TToolButtonStyle::tbsDivider) {
        // A groove of two lines side by side: 8 pixels wide at density 1, the dark line is at 3
        // and the light one at 4.
        const int x = Width() / 2 - n;
        p.fillRect(x, n, n, h - n, kBtnShadow);
        p.fillRect(x + n, n, n, h - n, kBtnHighlight);
        return;
    }
    TToolBar* bar = toolBar();
    // Dragging off a held button raises it again, and coming back sinks it, because pressed_
    // outlasts the loss of hot_.
    const bool sunken = down_ || (pressed_ && hot_);
    if (down_ && !hot_) p.fillRect(rect(), Color().lighter(112));
    if (sunken || hot_) {
        // Swapping the two edge colours is what makes the same frame look raised or sunken.
        const QColor topLeft = sunken ? kBtnShadow : kBtnHighlight;
        const QColor bottomRight = sunken ? kBtnHighlight : kBtnShadow;
        p.fillRect(0, 0, w, n, topLeft);
        p.fillRect(0, 0, n, h, topLeft);
        p.fillRect(0, h - n, w, n, bottomRight);
        p.fillRect(w - n, 0, n, h, bottomRight);
    }
    const int shift = sunken ? n : 0;
    // A bar without hot images keeps showing its normal ones under the pointer.
    TImageList* list = bar ? ((hot_ && bar->HotImages) ? bar->HotImages : bar->Images) : nullptr;
    int textTop = kImageTop * n;
    if (list) {
        const QImage img = list->Image(ImageIndex);
        if (!img.isNull()) p.drawImage((w - img.width()) / 2 + shift, textTop + shift, img);
        // Moves down by the list's cell height even when this button has no image, so captions
        // line up along the bar. With 16-pixel cells at density 1 the text starts at 3 + 16 + 2 =
        // 21.
        textTop += list->Height + kCaptionGap * n;
    }
    if (!bar || bar->ShowCaptions) {
        p.setFont(Font());
        p.setPen(isEnabled() ? QColor(Qt::black) : kBtnShadow);
        // The raw caption is drawn because the mnemonic flag turns its marker into an underline;
        // PlainCaption serves measuring only.
        p.drawText(QRect(shift, textTop + shift, w, h - textTop),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic, Caption);
    }
}

void TToolButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || Style == TToolButtonStyle::tbsDivider) return;
    pressed_ = true;
    update();
}

void TToolButton::mouseReleaseEvent(QMouseEvent* e)
{
    // A release counts only after a press that began on this button.
    if (e->button() != Qt::LeftButton || !pressed_) return;
    // Cleared before Click, so a repaint during the handler no longer takes the button as held.
    pressed_ = false;
    update();
    // Letting go outside the button cancels the click.
    if (!rect().contains(e->position().toPoint())) return;
    // A check button toggles first, so its handler sees the new state.
    if (Style == TToolButtonStyle::tbsCheck) SetDown(!down_);
    Click();
}

void TToolButton::mouseMoveEvent(QMouseEvent* e)
{
    // While a mouse button is held, Qt keeps sending moves here from outside the widget and holds
    // back the leave event, so the position decides hot_.
    const bool inside = rect().contains(e->position().toPoint());
    if (inside != hot_ && Style != TToolButtonStyle::tbsDivider) {
        hot_ = inside;
        update();
    }
}

void TToolButton::enterEvent(QEnterEvent*)
{
    if (Style == TToolButtonStyle::tbsDivider) return;
    hot_ = true;
    update();
}

void TToolButton::leaveEvent(QEvent*)
{
    hot_ = false;
    update();
}

// ---------------------------------------------------------------------------

TToolBar::TToolBar(QWidget* parent) : TWinControl(parent) {}

bool TToolBar::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "ButtonHeight" && value.isDouble()) return ButtonHeight = value.toInt(), true;
    if (name == "ButtonWidth" && value.isDouble()) return ButtonWidth = value.toInt(), true;
    if (name == "ShowCaptions" && value.isBool()) return ShowCaptions = value.toBool(), true;
    if (name == "AutoSize" && value.isBool()) return AutoSize = value.toBool(), true;
    // Only the name is kept, since the list it refers to may not exist yet.
    if (name == "Images" && value.isString()) return imagesName_ = value.toString(), true;
    if (name == "HotImages" && value.isString()) return hotImagesName_ = value.toString(), true;
    // One row, no edges, drawn flat: the only toolbar this window has.
    if (name == "Flat" || name == "Wrapable") return value.isBool();
    // Nothing is stored for the edge settings: the value that means no edges is accepted, another
    // is refused.
    if (name == "EdgeBorders") return value.isArray() && value.toArray().isEmpty();
    if (name == "EdgeInner" || name == "EdgeOuter") return value.toString() == "esNone";
    return TWinControl::SetProperty(name, value);
}

void TToolBar::ResolveReferences(const std::function<TComponent*(const QString&)>& find)
{
    // A name that belongs to something other than an image list gives null, and the bar then shows
    // no images.
    if (!imagesName_.isEmpty()) Images = dynamic_cast<TImageList*>(find(imagesName_));
    if (!hotImagesName_.isEmpty()) HotImages = dynamic_cast<TImageList*>(find(hotImagesName_));
}

int TToolBar::ButtonItemWidth() const
{
    int widest = 0;
    if (ShowCaptions)
        for (TControl* c : Controls())
            if (auto* b = dynamic_cast<TToolButton*>(c); b && b->Style != TToolButtonStyle::tbsDivider)
                widest = std::max(widest, QFontMetrics(b->Font()).horizontalAdvance(b->PlainCaption()));
    // The text is measured in the button's actual font, so only the constants are scaled. At
    // density 1 a caption 58 wide needs 58 + 21 = 79, which wins over a ButtonWidth of 23.
    return std::max(ButtonWidth * density_, widest + kCaptionRoom * density_);
}

int TToolBar::ButtonItemHeight() const
{
    const int n = density_;
    // At density 1 with 16-pixel images this is 3 + 2 + 16 + 2 = 23; a caption 13 high makes 36,
    // and a larger ButtonHeight still wins.
    int need = (kImageTop + kCaptionBottom) * n + (Images ? Images->Height + kCaptionGap * n : 0);
    int caption = 0;
    if (ShowCaptions)
        for (TControl* c : Controls())
            if (auto* b = dynamic_cast<TToolButton*>(c); b && b->Style != TToolButtonStyle::tbsDivider)
                caption = std::max(caption, System::Screen().TextHeight(b->Font(), b->PlainCaption()));
    // The designed height holds the designed font; only a larger one grows it.
    return std::max(ButtonHeight * n, need + caption);
}

void TToolBar::LayoutItems()
{
    // SetBounds below can come back through ChildBoundsChanged, and laying_ stops that from
    // recursing. While alignment is suspended nothing is placed, so a later call has to do it.
    if (laying_ || AlignmentIsSuspended()) return;
    laying_ = true;
    const int buttonWidth = ButtonItemWidth();
    const int height = ButtonItemHeight();
    int x = 0;
    for (TControl* c : Controls()) {
        // Hidden items take no room, and the next one closes the gap.
        if (!c->Visible()) continue;
        // Dividers and other controls keep their own width. A button of 79, a divider of 8 and
        // another button start at 0, 79 and 87.
        int w = c->Width();
        if (auto* b = dynamic_cast<TToolButton*>(c); b && b->Style != TToolButtonStyle::tbsDivider) w = buttonWidth;
        c->SetBounds(x, 0, w, height);
        x += w;
    }
    // Still under laying_, so a layout set off by the new height is turned away.
    if (AutoSize && Height() != height) SetHeight(height);
    laying_ = false;
}

void TToolBar::ChildBoundsChanged(TControl* child)
{
    TWinControl::ChildBoundsChanged(child);
    LayoutItems();
}

void TToolBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Color());
}
