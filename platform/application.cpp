#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/form.h"
#include "platform/session_bus.h"
#include "platform/system.h"
#include "platform/window_system.h"
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

TApplication* g_application = nullptr;

// Hints appear after the pointer has rested 500 ms, the platform's usual timing.
// The toolkit sizes its own parts (scroll bars, frames, message box icons) by
// the fonts' resolution; the scale factor taken from it (QT_SCALE_FACTOR, a
// Wayland output's scale) is applied here, so they grow with the density as
// they do for the same density stated by Xft.dpi.
class HintTimingStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        const double scale = System::ToolkitScale();
        return scale == 1.0 ? base : qRound(base * scale);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay) return 500;
        if (hint == SH_ToolTip_FallAsleepDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

struct StartWatch {
    const char* program = "zorvant";
    QtMessageHandler previous = nullptr;
    // The start-up read-ahead runs beside the toolkit's start and may log while
    // the watch ends: it lives for the whole run, and says whether it watches.
    std::mutex lock;
    bool active = false;
    std::vector<HeldMessage> held;
};
StartWatch g_startWatch;

void WatchStart(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    StartWatch& w = g_startWatch;
    std::unique_lock<std::mutex> guard(w.lock);
    if (!w.active) {
        guard.unlock();
        // Not qt_message_output: that would come back here until the watch is uninstalled.
        if (w.previous) w.previous(type, context, text);
        else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        return;
    }
    if (type != QtFatalMsg) {
        w.held.push_back({type, context.file, context.function, context.category, context.line, text});
        return;
    }
    // The toolkit ends the program after a fatal message; end it here, in one line.
    bool display = false;
    bool wayland = false;
    for (const HeldMessage& m : w.held) {
        display = display || m.text.contains("connect to display");
        wayland = wayland || m.text.contains("wl_display");
    }
    if (wayland && !display) {
        // The compositor went away between the look before the start and the start.
        const QByteArray name = qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "%s: cannot reach the Wayland display %s\n", w.program,
                     name.isEmpty() ? "wayland-0" : name.constData());
    } else if (display) {
        const QByteArray name = qgetenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open the display %s\n", w.program,
                     name.isEmpty() ? "(DISPLAY is not set)" : name.constData());
    } else {
        std::fprintf(stderr, "%s: cannot start the window system: %s\n", w.program,
                     qPrintable(text.section('\n', 0, 0)));
    }
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

ToolkitStartWatch::ToolkitStartWatch(const char* program)
{
    {
        std::lock_guard<std::mutex> guard(g_startWatch.lock);
        g_startWatch.program = program;
        g_startWatch.active = true;
    }
    g_startWatch.previous = qInstallMessageHandler(WatchStart);
}

ToolkitStartWatch::~ToolkitStartWatch()
{
    std::vector<HeldMessage> held;
    {
        std::lock_guard<std::mutex> guard(g_startWatch.lock);
        g_startWatch.active = false;
        held = std::move(g_startWatch.held);
        g_startWatch.held.clear();
    }
    qInstallMessageHandler(g_startWatch.previous);
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
}

TApplication* Application() { return g_application; }

namespace {
// The scale asked of the toolkit no longer reaches its own texts (message
// boxes, tips): they grow by it here, as the layout does through the density.
QFont Scaled(QFont font, double scale)
{
    if (font.pixelSize() > 0) font.setPixelSize(qRound(font.pixelSize() * scale));
    else font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

void ScaleToolkitText(double scale)
{
    if (scale == 1.0) return;
    QToolTip::setFont(Scaled(QToolTip::font(), scale));
    QApplication::setFont(Scaled(QApplication::font(), scale));
}

bool g_toolkitPrepared = false;

int& BeforeToolkit(int& argc)
{
    TApplication::PrepareToolkit();
    return argc;
}
} // namespace

void TApplication::PrepareToolkit()
{
    if (g_toolkitPrepared) return;
    g_toolkitPrepared = true;
    System::TakeOverToolkitScaling();
    WindowSystem::ChooseBeforeToolkit(g_startWatch.program);
    SessionBus::SkipFutileStart();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(BeforeToolkit(argc), argv)
{
    // Rounding of halves in the layout arithmetic assumes this mode.
    std::fesetround(FE_TONEAREST);
    setStyle(new HintTimingStyle);
    // The layout names the fonts it was designed with; these are their stand-ins here.
    QFont::insertSubstitution("MS Sans Serif", "DejaVu Sans");
    QFont::insertSubstitution("Arial", "Liberation Sans");
    QFont::insertSubstitution("arial", "Liberation Sans");
    ScaleToolkitText(System::ToolkitScale());
    setQuitOnLastWindowClosed(false);
    releaseEnding_.setSingleShot(true);
    connect(&releaseEnding_, &QTimer::timeout, this, &TApplication::endKeyRepeat);
    repeatQuiet_.setSingleShot(true);
    // Never early: a repeat still going must not look ended.
    repeatQuiet_.setTimerType(Qt::PreciseTimer);
    connect(&repeatQuiet_, &QTimer::timeout, this, &TApplication::checkRepeatQuiet);
    g_application = this;
}

TApplication::~TApplication()
{
    if (g_application == this) g_application = nullptr;
}

void TApplication::SetMainForm(TForm* form)
{
    if (!mainForm_) mainForm_ = form;
}

int TApplication::Run()
{
    if (mainForm_) Guard([&] { mainForm_->Show(); });
    return exec();
}

QString TApplication::ReportText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + ".";
    return message;
}

void TApplication::HandleException(std::exception_ptr error)
{
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    QString text;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const EAbort&) {
        return;
    } catch (const Exception& e) {
        text = ReportText(e.Message);
        TellFailure(e);
    } catch (const std::bad_alloc&) {
        text = ReportText(SOutOfMemory);
        TellFailure(QString(), SOutOfMemory);
    } catch (const std::exception& e) {
        text = ReportText(QString::fromLocal8Bit(e.what()));
        TellFailure(QString(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        text = ReportText("Unknown failure");
        TellFailure(QString(), "Unknown failure");
    }
    if (paintDepth_ > 0) {
        // A modal box must not open inside a paint: report once the paint is over.
        QTimer::singleShot(0, this, [this, text] { show(text); });
        return;
    }
    show(text);
}

void TApplication::TellFailure(const QString& path, const QString& cause)
{
    // The path as its bytes: a name that is not UTF-8 still names its file.
    if (path.isEmpty()) std::fprintf(stderr, "zorvant: %s\n", cause.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "zorvant: %s: %s\n", FileSystem::EncodeName(path).constData(),
                     cause.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TApplication::HoldReportsUntilPainted(QWidget* window)
{
    holdUntilPainted_ = window;
    holding_ = true;
    // A window that never gets painted (never mapped) must not swallow them.
    QTimer::singleShot(HeldReportLimit, this, [this] { showHeld(); });
}

void TApplication::showHeld()
{
    if (!holding_) return;
    holding_ = false;
    holdUntilPainted_ = nullptr;
    // Each box waits for the one before it, as they would have.
    for (const QString& text : std::exchange(held_, {})) show(text);
}

void TApplication::show(const QString& text)
{
    if (holding_) {
        held_ << text;
        return;
    }
    if (sink_) {
        sink_(Title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Title, text, QMessageBox::Ok, activeWindow());
    // A path in the text may be wanted elsewhere: it can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

bool TApplication::KeysRepeating() const
{
    return keysRepeating_ && System::Clock().TickCount() - lastRepeat_ <= KeyRepeatQuiet();
}

uint32_t TApplication::KeyRepeatQuiet() const
{
    if (repeatInterval_ == 0) return KeyRepeatWindow;
    return repeatInterval_ + std::max(repeatInterval_, KeyRepeatMargin);
}

// The X server repeats at its own rate; the pairs' event times tell it.
void TApplication::measureRepeat(const QKeyEvent* key)
{
    // A gap this long is a new repeat or a stall, not the rate.
    constexpr quint64 kLongestInterval = 1000;
    const quint64 at = key->timestamp() != 0 ? key->timestamp() : System::Clock().TickCount();
    // The first repeat of a run follows the keyboard's delay, not its rate.
    const bool running = lastPressAt_ != 0 && at > lastPressAt_;
    if (running && at - lastPressAt_ <= kLongestInterval) repeatInterval_ = uint32_t(at - lastPressAt_);
    lastPressAt_ = at;
}

bool TApplication::trackKeyRepeat(const QKeyEvent* key)
{
    // The X server repeats a held key as a release and a press at the same
    // moment. A loaded client may not flag the pair as a repeat (the press had
    // not arrived when the release was read), so a press of the key just let
    // go, within ReleaseGrace of the release's time, counts as one too.
    const bool press = key->type() == QEvent::KeyPress;
    // Events made up in code carry no time (0) and never pair.
    const bool paired = press && released_ && releasedAt_ != 0 && key->key() == releasedKey_ &&
                        key->timestamp() - releasedAt_ <= ReleaseGrace;
    if (key->isAutoRepeat() || paired) {
        if (press) {
            measureRepeat(key);
            ++repeatPresses_;
        }
        keysRepeating_ = true;
        lastRepeat_ = System::Clock().TickCount();
        released_ = false;
        releaseEnding_.stop();
        repeatQuiet_.start(int(KeyRepeatQuiet()) + 1);
        return press;
    }
    if (!press) {
        released_ = true;
        releasedKey_ = key->key();
        releasedAt_ = key->timestamp();
        // Let go, unless its press follows at once.
        if (keysRepeating_) releaseEnding_.start(int(ReleaseGrace));
    } else {
        released_ = false;
        // Another key pressed: the repeat has stopped.
        endKeyRepeat();
    }
    return false;
}

void TApplication::checkRepeatQuiet()
{
    // The clock decides, as for KeysRepeating: a timer may fire late or early.
    const uint32_t since = System::Clock().TickCount() - lastRepeat_;
    const uint32_t quiet = KeyRepeatQuiet();
    if (keysRepeating_ && since <= quiet) repeatQuiet_.start(int(quiet - since) + 1);
    else endKeyRepeat();
}

void TApplication::endKeyRepeat()
{
    releaseEnding_.stop();
    repeatQuiet_.stop();
    lastPressAt_ = 0;
    if (!keysRepeating_) return;
    keysRepeating_ = false;
    emit KeysRepeatEnded();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Before the handlers, so a step made by this key already knows.
    // Widgets only: a key event reaches the window first and is passed on.
    bool repeatedPress = false;
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && receiver->isWidgetType())
        repeatedPress = trackKeyRepeat(static_cast<const QKeyEvent*>(event));
    // The toolkit hands the compositor each repaint's area divided by the
    // output scale it undoes, edges rounded: where they are not multiples of
    // the scale, a column or row of the repaint never reaches the screen and
    // the old one stays. A window repainted whole loses none.
    if (event->type() == QEvent::UpdateRequest && System::OutputScale() > 1 && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->isWindow())
        static_cast<QWidget*>(receiver)->update();
    const bool paint = event->type() == QEvent::Paint;
    if (paint) ++paintDepth_;
    bool result = false;
    try {
        result = QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        result = true;
    }
    if (paint) --paintDepth_;
    if (repeatedPress) emit KeyRepeatHandled();
    // After the window's own paint its children paint in the same pass, and
    // the result reaches the screen when the pass ends: the boxes go after.
    if (paint && holding_ && receiver == holdUntilPainted_.data()) QTimer::singleShot(0, this, [this] { showHeld(); });
    return result;
}
