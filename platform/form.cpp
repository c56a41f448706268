#include "platform/form.h"
#include "platform/application.h"
#include "platform/system.h"
#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Whether a window manager runs on this X display (it owns the EWMH check
// window); elsewhere the platform's own window system is trusted.
bool WindowManagerRunning()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform offers the interface without a connection.
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) return true;
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    bool running = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* prop =
            xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        running = prop && xcb_get_property_value_length(prop) >= 4;
        free(prop);
    }
    free(atom);
    return running;
}

// Asks the kernel for all pages of a fresh surface in one call: touched one by
// one, each page of a full-screen window costs a fault of its own.
void PopulateForWriting(const uchar* bits, qsizetype bytes)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const size_t into = uintptr_t(bits) & (page - 1);
    // An older kernel refuses: the pages then come as they are touched.
    (void)madvise(const_cast<uchar*>(bits - into), into + size_t(bytes), MADV_POPULATE_WRITE);
#else
    (void)bits;
    (void)bytes;
#endif
}

} // namespace

void TForm::prepareSurface()
{
    QBackingStore* store = isWindow() ? backingStore() : nullptr;
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return;
    const auto* surface = static_cast<const QImage*>(device);
    const uchar* bits = surface->constBits();
    // New memory comes with a new or resized window only.
    if (!bits || bits == preparedBits_) return;
    preparedBits_ = bits;
    PopulateForWriting(bits, surface->sizeInBytes());
}

TForm::TForm(QWidget* parent) : TWinControl(parent)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The form fills all of itself: the toolkit's own fill before each paint
    // would only write the window's memory twice.
    setAttribute(Qt::WA_OpaquePaintEvent);
    applyWindowFlags();
    if (!qGuiApp) return;
    // A screen that comes after start (none was on), or replaces the one we
    // started on, is a change of screen too.
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        watchScreen(screen);
        screenChanged();
    });
    watchScreen(QGuiApplication::primaryScreen());
}

void TForm::watchScreen(QScreen* screen)
{
    for (const QMetaObject::Connection& c : screenWatch_) disconnect(c);
    screenWatch_.clear();
    if (!screen) return;
    const auto changed = [this] { screenChanged(); };
    screenWatch_.push_back(connect(screen, &QScreen::geometryChanged, this, changed));
    screenWatch_.push_back(connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed));
}

void TForm::screenChanged()
{
    // Raised from the window system's own events: an event boundary.
    if (Application()) Application()->Guard([this] { ScreenChanged(); });
    else ScreenChanged();
}

void TForm::ScreenChanged()
{
    if (shown_ && state_ == TWindowState::wsMaximized && !minimizedByUnmap_) placeOnScreen();
}

void TForm::resizeEvent(QResizeEvent* e)
{
    // The window system resized the window (a new resolution, the window
    // manager): the controls follow. Our own resizes are in step already.
    const QSize size = e->size();
    if (isWindow() && (size.width() != Width() || size.height() != Height()))
        SetBounds(geometry().x(), geometry().y(), size.width(), size.height());
    TWinControl::resizeEvent(e);
}

void TForm::applyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window;
    switch (borderStyle_) {
    case TFormBorderStyle::bsNone:
        flags |= Qt::FramelessWindowHint;
        break;
    case TFormBorderStyle::bsToolWindow:
        flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        break;
    default:
        break;
    }
    setWindowFlags(flags);
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    if (style == borderStyle_) return;
    const bool wasShown = isVisible();
    borderStyle_ = style;
    // A tool window is never maximised.
    if (style == TFormBorderStyle::bsToolWindow && state_ == TWindowState::wsMaximized) state_ = TWindowState::wsNormal;
    applyWindowFlags();
    if (wasShown) Show();
}

TWindowState TForm::WindowState() const
{
    if (isVisible() && (windowState() & Qt::WindowMinimized)) return TWindowState::wsMinimized;
    if (minimizedByUnmap_) return TWindowState::wsMinimized;
    return state_;
}

void TForm::SetWindowState(TWindowState state)
{
    if (state == WindowState()) return;
    state_ = state;
    if (!isVisible()) return;
    if (state == TWindowState::wsMinimized) minimize();
    else placeOnScreen();
}

void TForm::placeOnScreen()
{
    if (state_ == TWindowState::wsMaximized) {
        // Covers the whole screen even where no window manager honours a maximise.
        const QRect screen = QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->geometry()
                                 : QRect(0, 0, System::Screen().Width(), System::Screen().Height());
        SetBounds(screen.x(), screen.y(), screen.width(), screen.height());
        setGeometry(screen);
        showNormal();
        // A borderless maximised window covers the desktop's panels too; the
        // window managers here do that only for a full-screen window.
        setWindowState(borderStyle_ == TFormBorderStyle::bsNone ? Qt::WindowFullScreen : Qt::WindowMaximized);
    } else if (state_ == TWindowState::wsMinimized) {
        minimize();
    } else {
        showNormal();
    }
}

void TForm::minimize()
{
    // With no window manager nobody iconifies a window: taking it off the
    // screen is the nearest thing.
    if (!WindowManagerRunning()) {
        minimizedByUnmap_ = true;
        hide();
        return;
    }
    showMinimized();
}

void TForm::Show()
{
    minimizedByUnmap_ = false;
    shown_ = true;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->geometry().isEmpty())
        std::fprintf(stderr, "%s: no screen is on; the window appears when one is\n",
                     qPrintable(QCoreApplication::applicationName()));
    // The show handler's failure is reported where it was called: the window
    // still comes on screen, and whoever asked for the show goes on.
    if (OnShow) {
        if (Application()) Application()->Guard([this] { OnShow(this); });
        else OnShow(this);
    }
    placeOnScreen();
    activateWindow();
    raise();
}

void TForm::Close() { close(); }

void TForm::closeEvent(QCloseEvent* e)
{
    e->accept();
    if (Application() && Application()->MainForm() == this) Application()->quit();
}

void TForm::changeEvent(QEvent* e)
{
    // Restoring is the window system's business (a task bar, the window
    // manager): follow it, or the next Minimize would find nothing to change.
    if (e->type() == QEvent::WindowStateChange && state_ == TWindowState::wsMinimized &&
        !(windowState() & Qt::WindowMinimized) && isVisible())
        state_ = (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) ? TWindowState::wsMaximized
                                                                                : TWindowState::wsNormal;
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !focusGiven_) {
        focusGiven_ = true;
        FocusFirstControl();
    }
    TWinControl::changeEvent(e);
}

std::vector<TWinControl*> TForm::FocusOrder()
{
    std::vector<TWinControl*> order;
    std::function<void(TWinControl*)> walk = [&](TWinControl* parent) {
        std::vector<TWinControl*> kids;
        for (TControl* c : parent->Controls())
            if (auto* w = dynamic_cast<TWinControl*>(c)) kids.push_back(w);
        std::stable_sort(kids.begin(), kids.end(),
                         [](TWinControl* a, TWinControl* b) { return a->TabOrder < b->TabOrder; });
        for (TWinControl* w : kids) {
            order.push_back(w);
            walk(w);
        }
    };
    walk(this);
    return order;
}

void TForm::FocusFirstControl()
{
    for (TWinControl* w : FocusOrder()) {
        // A control inside a hidden or disabled parent cannot take the focus.
        bool reachable = true;
        for (TWinControl* p = w; p && p != this; p = p->ParentControl())
            if (!p->Visible() || !p->Enabled()) reachable = false;
        if (reachable && w->TabStop && w->CanTakeFocus()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

bool TForm::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Caption" && value.isString()) return SetCaption(value.toString()), true;
    if (name == "BorderStyle") {
        const QString s = value.toString();
        if (s == "bsNone") borderStyle_ = TFormBorderStyle::bsNone;
        else if (s == "bsToolWindow") borderStyle_ = TFormBorderStyle::bsToolWindow;
        else if (s == "bsSingle") borderStyle_ = TFormBorderStyle::bsSingle;
        else if (s == "bsSizeable") borderStyle_ = TFormBorderStyle::bsSizeable;
        else return false;
        applyWindowFlags();
        return true;
    }
    if (name == "WindowState") {
        const QString s = value.toString();
        if (s == "wsMaximized") state_ = TWindowState::wsMaximized;
        else if (s == "wsNormal") state_ = TWindowState::wsNormal;
        else if (s == "wsMinimized") state_ = TWindowState::wsMinimized;
        else return false;
        return true;
    }
    if (name == "ClientWidth" && value.isDouble()) return SetWidth(value.toInt()), true;
    if (name == "ClientHeight" && value.isDouble()) return SetHeight(value.toInt()), true;
    if (name == "KeyPreview" && value.isBool()) return KeyPreview = value.toBool(), true;
    if (name == "BorderIcons") return value.isArray();
    // Design facts the layout scaling reads.
    if (name == "PixelsPerInch" && value.isDouble()) return PixelsPerInch = value.toInt(), true;
    if (name == "TextHeight" && value.isDouble()) return TextHeight = value.toInt(), true;
    return TWinControl::SetProperty(name, value);
}

bool TForm::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnCreate" && std::holds_alternative<TNotifyEvent>(handler))
        return OnCreate = std::get<TNotifyEvent>(handler), true;
    if (name == "OnShow" && std::holds_alternative<TNotifyEvent>(handler))
        return OnShow = std::get<TNotifyEvent>(handler), true;
    return TWinControl::SetEvent(name, handler);
}

void TForm::AddComponent(TComponent* component)
{
    components_.push_back(component);
    byName_[component->Name] = component;
}

TComponent* TForm::FindComponent(const QString& name) const
{
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

void TForm::paintEvent(QPaintEvent*)
{
    prepareSurface();
    QPainter p(this);
    p.fillRect(rect(), Color());
}
