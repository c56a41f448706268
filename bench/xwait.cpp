// A small X client for the viewer benchmarks: starts a viewer and reports how
// long until its window shows the picture, steps through pictures with keys
// and times each step, and writes the tinted test pictures the checks look for.
//
//   xwait launch [--tint T] [--timeout S] [--keep] -- COMMAND ARGS...
//       prints "drawn_ms mapped_ms" (then "pid window" with --keep; without it
//       the viewer is ended at once)
//   xwait step --window W --tint T --key NAME --count N [--pause MS] [--timeout S]
//       sends the key N times; before each, waits for the previous picture
//       (and then MS more, as a person looks at it); prints one line of
//       milliseconds a step, the tint alternating each step
//   xwait hold --window W --tint T --key NAME --count N [--interval MS] [--timeout S]
//       sends the key N times, MS apart (30 a second by default), as a key held
//       down repeats, without waiting; prints the milliseconds from the last
//       key until the window shows a picture that stays for a second, and
//       "last" when it has tint T (the picture selected last), else "other"
//   xwait ppm WIDTH HEIGHT TINT SEED > picture.ppm
//
// A picture counts as drawn when the window shows a filled rectangle of its
// tint: the test pictures are blue- or red-tinted everywhere, and no viewer's
// background or chrome has such a patch.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start = Clock::now(); // for XWAIT_TRACE

enum class Tint { Blue, Red };

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool ParseTint(const char* s, Tint& t)
{
    if (!std::strcmp(s, "blue")) return t = Tint::Blue, true;
    if (!std::strcmp(s, "red")) return t = Tint::Red, true;
    return false;
}

Tint Other(Tint t) { return t == Tint::Blue ? Tint::Red : Tint::Blue; }

// Channel levels of the test pictures: the tint channel stays high, the
// opposite one low, whatever the noise and the JPEG rounding do.
bool HasTint(unsigned long pixel, Tint t)
{
    const int r = int((pixel >> 16) & 0xff), g = int((pixel >> 8) & 0xff), b = int(pixel & 0xff);
    const int hi = t == Tint::Blue ? b : r, lo = t == Tint::Blue ? r : b;
    return hi - lo >= 60 && hi - g >= 30;
}

// Errors from windows that vanish between listing and reading are expected.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

constexpr int kGrid = 16;       // pixels between sample points, each way
constexpr double kFilled = 0.9; // share of the tinted region's box that must be tinted
constexpr int kMinSide = 100;   // pixels: smaller tinted patches are chrome, not the picture

// Viewers place the picture differently (centred, at a corner, scaled to fit),
// so the check looks for the largest tinted patch anywhere in the window and
// wants it to be a filled rectangle of a picture's size.
bool ShowsTint(Display* dpy, Window w, Tint t)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width < kMinSide || a.height < kMinSide)
        return false;
    const int columns = a.width / kGrid, rows = a.height / kGrid;
    std::vector<uint8_t> tinted(size_t(columns) * rows);
    // A quick look at every fourth row first: polling must not slow the X
    // server that is busy showing the picture, nor add much to the latency.
    int lit = 0; // points not black, for XWAIT_TRACE
    for (int pass = 0; pass < 2; ++pass) {
        bool any = false;
        for (int r = pass == 0 ? 0 : 1; r < rows; r += pass == 0 ? 4 : 1) {
            if (pass == 1 && r % 4 == 0) continue;
            XImage* img = XGetImage(dpy, w, 0, r * kGrid + kGrid / 2, unsigned(a.width), 1, AllPlanes, ZPixmap);
            if (!img) return false;
            for (int c = 0; c < columns; ++c) {
                if (pass == 0 && XGetPixel(img, c * kGrid + kGrid / 2, 0) != 0) ++lit;
                const bool hit = HasTint(XGetPixel(img, c * kGrid + kGrid / 2, 0), t);
                tinted[size_t(r) * columns + c] = hit;
                any = any || hit;
            }
            XDestroyImage(img);
        }
        if (pass == 0 && std::getenv("XWAIT_TRACE"))
            std::fprintf(stderr, "xwait: %.1f ms: %d points lit\n", MsSince(g_start), lit);
        if (pass == 0 && !any) return false;
        if (pass == 0 && std::getenv("XWAIT_TRACE"))
            std::fprintf(stderr, "xwait: tint seen at %.1f ms\n", MsSince(g_start));
    }
    // Largest 4-connected patch of tinted points, with its bounding box.
    std::vector<int> stack;
    int best = 0, bestBox = 1;
    for (int start = 0; start < columns * rows; ++start) {
        if (tinted[size_t(start)] != 1) continue;
        int count = 0, c0 = columns, c1 = -1, r0 = rows, r1 = -1;
        stack.assign(1, start);
        tinted[size_t(start)] = 2;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int r = i / columns, c = i % columns;
            ++count;
            c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
            const int next[4] = {c > 0 ? i - 1 : -1, c + 1 < columns ? i + 1 : -1, r > 0 ? i - columns : -1,
                                 r + 1 < rows ? i + columns : -1};
            for (int n : next)
                if (n >= 0 && tinted[size_t(n)] == 1) tinted[size_t(n)] = 2, stack.push_back(n);
        }
        if (count > best && (c1 - c0 + 1) * kGrid >= kMinSide && (r1 - r0 + 1) * kGrid >= kMinSide)
            best = count, bestBox = (c1 - c0 + 1) * (r1 - r0 + 1);
    }
    static const bool trace = std::getenv("XWAIT_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "xwait: window %lu: tinted patch of %d points in a box of %d\n", w, best, bestBox);
    return best > 0 && best >= kFilled * bestBox;
}

std::vector<Window> TopLevels(Display* dpy)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

bool Viewable(Display* dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.width > 1 && a.height > 1;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

void EndProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int Launch(Display* dpy, Tint tint, double timeout, bool keep, char** command)
{
    const std::vector<Window> before = TopLevels(dpy);
    const std::set<Window> old(before.begin(), before.end());
    const Clock::time_point t0 = g_start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return perror("fork"), 1;
    if (pid == 0) {
        // The viewers' chatter would bury our own messages.
        if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
        execvp(command[0], command);
        _exit(127);
    }
    double mapped = -1;
    while (MsSince(t0) < timeout * 1000) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "xwait: %s ended before drawing (status %d)\n", command[0], status);
            return 1;
        }
        for (Window w : TopLevels(dpy)) {
            if (old.count(w) || !Viewable(dpy, w)) continue;
            if (mapped < 0) mapped = MsSince(t0);
            if (!ShowsTint(dpy, w, tint)) continue;
            const double drawn = MsSince(t0);
            std::printf("%.1f %.1f\n", drawn, mapped);
            if (keep) std::printf("%d %lu\n", int(pid), w);
            else EndProcess(pid);
            return 0;
        }
        Pause();
    }
    std::fprintf(stderr, "xwait: no picture from %s within %.0f s (window %s)\n", command[0], timeout,
                 mapped < 0 ? "never mapped" : "mapped");
    EndProcess(pid);
    return 1;
}

// The key's code, with the viewer given the keyboard; 0 when that cannot be.
KeyCode PrepareKey(Display* dpy, Window w, const char* keyName)
{
    const KeySym sym = XStringToKeysym(keyName);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) return std::fprintf(stderr, "xwait: unknown key %s\n", keyName), 0;
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor))
        return std::fprintf(stderr, "xwait: the X server has no XTEST\n"), 0;
    // No window manager: give the viewer the keyboard ourselves.
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return code;
}

int Step(Display* dpy, Window w, Tint tint, const char* keyName, int count, double pauseMs, double timeout)
{
    const KeyCode code = PrepareKey(dpy, w, keyName);
    if (!code) return 2;
    for (int i = 0; i < count; ++i) {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
        const Clock::time_point t0 = Clock::now();
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
        while (!ShowsTint(dpy, w, tint)) {
            if (MsSince(t0) > timeout * 1000) {
                std::fprintf(stderr, "xwait: step %d showed no new picture within %.0f s\n", i + 1, timeout);
                return 1;
            }
            Pause();
        }
        std::printf("%.1f\n", MsSince(t0));
        std::fflush(stdout);
        tint = Other(tint);
    }
    return 0;
}

int Hold(Display* dpy, Window w, Tint tint, const char* keyName, int count, double intervalMs, double timeout)
{
    const KeyCode code = PrepareKey(dpy, w, keyName);
    if (!code) return 2;
    // As the X server repeats a key held down: one press, then a release and a
    // press at the same moment for each repeat, and the release at the end.
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XFlush(dpy);
    for (int i = 1; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(intervalMs));
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XFlush(dpy);
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(intervalMs));
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    const Clock::time_point t0 = Clock::now();
    // A viewer with a queue of steps passes through pictures on its way, and
    // one that drops keys ends elsewhere: the time counts until the window
    // shows one picture to stay, and whether it is the one selected last.
    int shown = -1; // 0 tint, 1 the other, -1 neither
    double since = 0;
    while (MsSince(t0) < timeout * 1000) {
        const int now = ShowsTint(dpy, w, tint) ? 0 : ShowsTint(dpy, w, Other(tint)) ? 1 : -1;
        if (now != shown) shown = now, since = MsSince(t0);
        if (shown >= 0 && MsSince(t0) - since >= 1000) {
            std::printf("%.1f %s\n", since, shown == 0 ? "last" : "other");
            return 0;
        }
        Pause();
    }
    std::fprintf(stderr, "xwait: the held key's last picture did not stay within %.0f s\n", timeout);
    return 1;
}

// Photograph-like content (gradients, edges, fine noise) kept inside the tint.
int WritePpm(int w, int h, Tint tint, unsigned seed)
{
    if (w <= 0 || h <= 0 || w > 20000 || h > 20000) return std::fprintf(stderr, "xwait: bad size\n"), 2;
    std::printf("P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    uint32_t s = seed * 2654435761u + 1;
    const double phase = seed * 0.7;
    for (int y = 0; y < h; ++y) {
        const double fy = double(y) / h;
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int(s >> 27) - 16;
            const double fx = double(x) / w;
            const int edge = ((x / 97 + y / 61) & 1) ? 25 : 0;
            const int hi = 190 + int(40 * std::sin(fx * 13 + fy * 5 + phase)) + noise / 2 + edge / 2;
            const int mid = 70 + int(50 * std::sin(fy * 9 - fx * 4 + phase)) + noise;
            const int lo = 40 + int(35 * std::cos(fx * 21 + fy * 17)) + noise + edge;
            const auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
            uint8_t* p = &row[size_t(x) * 3];
            p[0] = clamp(tint == Tint::Blue ? lo : hi);
            p[1] = clamp(mid);
            p[2] = clamp(tint == Tint::Blue ? hi : lo);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: xwait launch [--tint blue|red] [--timeout S] [--keep] -- COMMAND...\n"
                 "       xwait step --window W --tint blue|red --key NAME --count N [--pause MS] [--timeout S]\n"
                 "       xwait hold --window W --tint blue|red --key NAME --count N [--interval MS] [--timeout S]\n"
                 "       xwait ppm WIDTH HEIGHT blue|red SEED\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    Tint tint = Tint::Blue;
    if (mode == "ppm") {
        if (argc != 6 || !ParseTint(argv[4], tint)) return Usage();
        return WritePpm(std::atoi(argv[2]), std::atoi(argv[3]), tint, unsigned(std::strtoul(argv[5], nullptr, 10)));
    }
    double timeout = 60;
    bool keep = false;
    Window window = 0;
    const char* key = "Down";
    int count = 1, i = 2;
    double pauseMs = 0, intervalMs = 33;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--keep") keep = true;
        else if (a == "--tint" && hasValue) {
            if (!ParseTint(argv[++i], tint)) return Usage();
        } else if (a == "--timeout" && hasValue) timeout = std::atof(argv[++i]);
        else if (a == "--window" && hasValue) window = std::strtoul(argv[++i], nullptr, 0);
        else if (a == "--key" && hasValue) key = argv[++i];
        else if (a == "--count" && hasValue) count = std::atoi(argv[++i]);
        else if (a == "--pause" && hasValue) pauseMs = std::atof(argv[++i]);
        else if (a == "--interval" && hasValue) intervalMs = std::atof(argv[++i]);
        else return Usage();
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::fprintf(stderr, "xwait: cannot open the display\n"), 1;
    XSetErrorHandler(IgnoreXError);
    int rc;
    if (mode == "launch" && i < argc) rc = Launch(dpy, tint, timeout, keep, argv + i);
    else if (mode == "step" && window) rc = Step(dpy, window, tint, key, count, pauseMs, timeout);
    else if (mode == "hold" && window) rc = Hold(dpy, window, tint, key, count, intervalMs, timeout);
    else rc = Usage();
    std::fflush(stdout);
    XCloseDisplay(dpy);
    return rc;
}
