// Reads the screen, as the end-to-end checks poll for a state: a screenshot
// read by ImageMagick costs a large share of a second of processor time, which
// on a busy machine means many seconds on the clock; this costs a few
// milliseconds.
//
//   e2e-xprobe X Y [X Y ...]   prints "R G B" of each point of the screen, one a line
//   e2e-xprobe count R G B     prints how many pixels of the screen have exactly that colour
//   e2e-xprobe wait X Y is|not R G B SECONDS
//       polls the point until its colour is (or is not) R G B, and prints "FROM BY": the
//       microseconds since the epoch when the last poll that missed it began (or the wait
//       began) and when the poll that found it ended; ends with 1 after SECONDS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

struct Rgb {
    unsigned long r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb Colour(const XImage* img, unsigned long p)
{
    return {(p & img->red_mask) * 255 / img->red_mask, (p & img->green_mask) * 255 / img->green_mask,
            (p & img->blue_mask) * 255 / img->blue_mask};
}

int Usage()
{
    std::fprintf(stderr, "usage: e2e-xprobe X Y [X Y ...]\n       e2e-xprobe count R G B\n"
                         "       e2e-xprobe wait X Y is|not R G B SECONDS\n");
    return 2;
}

Rgb ParseRgb(char** rgb)
{
    return {std::strtoul(rgb[0], nullptr, 10), std::strtoul(rgb[1], nullptr, 10), std::strtoul(rgb[2], nullptr, 10)};
}

// The shell's clock ($EPOCHREALTIME), so the moments compare with the script's.
long long NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool OnScreen(const XWindowAttributes& screen, int x, int y)
{
    if (x >= 0 && y >= 0 && x < screen.width && y < screen.height) return true;
    std::fprintf(stderr, "e2e-xprobe: %d,%d is off the screen\n", x, y);
    return false;
}

// The root window of a server without compositing holds what every window shows.
int Points(Display* dpy, const XWindowAttributes& screen, int n, char** xy)
{
    for (int i = 0; i + 1 < n; i += 2) {
        const int x = std::atoi(xy[i]), y = std::atoi(xy[i + 1]);
        if (!OnScreen(screen, x, y)) return 2;
        XImage* img = XGetImage(dpy, screen.root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 1;
        const Rgb c = Colour(img, XGetPixel(img, 0, 0));
        std::printf("%lu %lu %lu\n", c.r, c.g, c.b);
        XDestroyImage(img);
    }
    return 0;
}

int Count(Display* dpy, const XWindowAttributes& screen, const Rgb& wanted)
{
    XImage* img =
        XGetImage(dpy, screen.root, 0, 0, unsigned(screen.width), unsigned(screen.height), AllPlanes, ZPixmap);
    if (!img) return 1;
    long n = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) n += Colour(img, XGetPixel(img, x, y)) == wanted;
    XDestroyImage(img);
    std::printf("%ld\n", n);
    return 0;
}

int Wait(Display* dpy, const XWindowAttributes& screen, int x, int y, bool is, const Rgb& colour, double seconds)
{
    if (!OnScreen(screen, x, y)) return 2;
    const long long start = NowUs(), limit = start + (long long)(seconds * 1e6);
    long long from = start;
    for (;;) {
        const long long begin = NowUs();
        XImage* img = XGetImage(dpy, screen.root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 1;
        const bool found = (Colour(img, XGetPixel(img, 0, 0)) == colour) == is;
        XDestroyImage(img);
        const long long by = NowUs();
        if (found) return std::printf("%lld %lld\n", from, by), 0;
        if (by > limit) return 1;
        from = begin;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    const bool count = argc == 5 && mode == "count";
    const bool wait = argc == 9 && mode == "wait" && (!std::strcmp(argv[4], "is") || !std::strcmp(argv[4], "not"));
    if (!count && !wait && (argc < 3 || argc % 2 == 0)) return Usage();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::fprintf(stderr, "e2e-xprobe: cannot open the display\n"), 1;
    XWindowAttributes screen;
    XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &screen);
    int status;
    if (count) status = Count(dpy, screen, ParseRgb(argv + 2));
    else if (wait)
        status = Wait(dpy, screen, std::atoi(argv[2]), std::atoi(argv[3]), !std::strcmp(argv[4], "is"),
                      ParseRgb(argv + 5), std::atof(argv[8]));
    else status = Points(dpy, screen, argc - 1, argv + 1);
    XCloseDisplay(dpy);
    return status;
}
