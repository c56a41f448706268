#include "platform/system.h"
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

double g_toolkitScale = 1.0;
int g_outputScale = 1;

class QtScreen : public IScreen {
public:
    int Width() const override { return screen() ? screen()->geometry().width() : 1024; }
    int Height() const override { return screen() ? screen()->geometry().height() : 768; }
    int PixelsPerInch() const override
    {
        return qRound((screen() ? screen()->logicalDotsPerInchY() : 96.0) * g_toolkitScale);
    }
    int Depth() const override { return screen() ? screen()->depth() : 24; }
    int BitsPerPixel() const override
    {
        // The X server states the pixel size of each depth it serves.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->connection()) {
            const int depth = Depth();
            for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(x11->connection())); it.rem;
                 xcb_format_next(&it))
                if (it.data->depth == depth) return it.data->bits_per_pixel;
        }
        return IScreen::BitsPerPixel();
    }
    int TextHeight(const QFont& font, const QString&) const override
    {
        // A line of text: ascent plus descent, as the layout was measured.
        return QFontMetrics(font).height();
    }

private:
    static QScreen* screen() { return QGuiApplication::primaryScreen(); }
};

class MonotonicClock : public IClock {
public:
    uint32_t TickCount() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
    }
};

std::shared_ptr<IScreen> g_screen;
// Made before main, not on first use: decoding threads read it at once.
std::shared_ptr<IClock> g_clock = std::make_shared<MonotonicClock>();

} // namespace

namespace System {
int BitsPerPixelOfDepth(int depth)
{
    for (int bits : {1, 4, 8, 16})
        if (depth <= bits) return bits;
    return 32;
}
IScreen& Screen()
{
    if (!g_screen) g_screen = std::make_shared<QtScreen>();
    return *g_screen;
}
IClock& Clock() { return *g_clock; }
void TakeOverToolkitScaling()
{
    // The toolkit would draw every picture pixel as a block of screen pixels.
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
        bool ok = false;
        const double factor = qEnvironmentVariable(name).toDouble(&ok);
        if (ok && factor >= 0.25 && factor <= 16) g_toolkitScale *= factor;
        qunsetenv(name);
    }
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    qunsetenv("QT_DEVICE_PIXEL_RATIO");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}
void TakeOverOutputScale(int scale)
{
    if (scale <= 1) return;
    g_outputScale = scale;
    g_toolkitScale *= scale;
    // In full, so that the toolkit, multiplying it by the scale again, gets exactly 1.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(1.0 / scale, 'g', 17));
}
int OutputScale() { return g_outputScale; }
double ToolkitScale() { return g_toolkitScale; }
void LowerThisThread()
{
    sched_param param{};
    ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
    // Linux keeps a nice value per thread. Not the lowest: a thread must be
    // scheduled to end with its process, and beside two busy loops on one
    // processor a thread at 19 took a second to be, one at 10 a tenth of it.
    // At 10 it still gets a tenth of a processor it shares with the window.
    constexpr int kLowered = 10;
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), kLowered);
}
void SetScreen(std::shared_ptr<IScreen> screen) { g_screen = std::move(screen); }
void SetClock(std::shared_ptr<IClock> clock)
{
    g_clock = clock ? std::move(clock) : std::make_shared<MonotonicClock>();
}
} // namespace System
