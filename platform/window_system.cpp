/*
 * Collects facts about the Wayland and X displays, derives a start from them and applies it.
 * ChooseBeforeToolkit reads the environment, probes the compositor and, where the answer may
 * matter, the X server, then hands the findings to Choose. Choose itself touches nothing on the
 * machine, so its cases can be tried with made-up findings. The result ends the program or sets
 * the platform variable and the output scale, which has to happen before the toolkit reads them.
 */
#include "platform/window_system.h"
#include "platform/system.h"
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <wayland-client.h>
#include <xcb/xcb.h>

namespace WindowSystem {
namespace {

// The first output version that states its scale.
constexpr uint32_t OutputScaleVersion = 2;
// Beyond any real screen: a compositor that says more is not believed.
constexpr int MaxOutputScale = 16;

// When reached is false, failure holds the reason and scales stays empty.
struct Compositor {
    bool reached = false;
    QString failure;
    std::vector<int> scales;
};

// Parallel lists: an output and its scale share an index, so both must grow together, as Global
// does.
struct Outputs {
    std::vector<wl_output*> outputs;
    std::vector<int> scales;
};

// libwayland aborts on an event whose listener entry is null, so events of no interest still need
// an empty function.
void NoGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void NoMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void NoDone(void*, wl_output*) {}
void OutputScale(void* data, wl_output* output, int32_t factor)
{
    auto* all = static_cast<Outputs*>(data);
    const auto it = std::find(all->outputs.begin(), all->outputs.end(), output);
    if (it != all->outputs.end()) all->scales[size_t(it - all->outputs.begin())] = factor;
}

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    // Static because libwayland keeps the pointer rather than a copy. The last two entries may be
    // null: their events belong to version 4, and the outputs are bound at version 2.
    static const wl_output_listener listener = {NoGeometry, NoMode, NoDone, OutputScale, nullptr, nullptr};
    // Outputs too old to state a scale are left out, so they have no say in whether the scales
    // agree.
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < OutputScaleVersion) return;
    auto* all = static_cast<Outputs*>(data);
    auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, OutputScaleVersion));
    all->outputs.push_back(output);
    // The protocol takes a scale of 1 for an output that never sends one.
    all->scales.push_back(1);
    wl_output_add_listener(output, &listener, data);
}
void NoGlobalRemove(void*, wl_registry*, uint32_t) {}

// The library's own complaints (an unset runtime folder) would be a second
// line beside ours.
void Quiet(const char*, va_list) {}

Compositor ReachCompositor()
{
    Compositor c;
    wl_log_set_handler_client(Quiet);
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    // A relative display name is looked up in the runtime folder. Checking first lets the message
    // name the unset variable instead of giving a general system error.
    if (!QDir::isAbsolutePath(name) && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        c.failure = "XDG_RUNTIME_DIR is not set";
        return c;
    }
    // Null makes the library read WAYLAND_DISPLAY itself and fall back to wayland-0.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        c.failure = QString::fromLocal8Bit(std::strerror(errno));
        return c;
    }
    c.reached = true;
    // The listeners write into this through their data pointer, so it has to outlive both round
    // trips.
    Outputs outputs;
    static const wl_registry_listener listener = {Global, NoGlobalRemove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &outputs);
    // The globals, then what each bound output says of itself.
    wl_display_roundtrip(display);
    // The outputs are bound while the first trip is being handled, so their events come only with
    // this one; without it the scales would still read 1.
    wl_display_roundtrip(display);
    c.scales = outputs.scales;
    // Version 2 has no release request: the proxies go, the display ends the rest.
    for (wl_output* output : outputs.outputs) wl_output_destroy(output);
    // Proxies belong to the display and must be destroyed before it is disconnected.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return c;
}

bool ReachX()
{
    // xcb_connect never returns null: a failed connection is an object carrying an error, and it
    // too must be disconnected.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

} // namespace

bool TriesWayland(const QString& platform)
{
    // An empty name leaves the choice to the toolkit. "wayland;xcb" counts, but "xcb;wayland" does
    // not, since X comes first there.
    return platform.isEmpty() || platform.startsWith(QLatin1String("wayland"));
}

// A Start left at its defaults means that nothing is changed. Otherwise the cases run in order:
// compositor reached without the plugin, compositor reached with it, and compositor not reached.
Start Choose(const Findings& found)
{
    Start start;
    if (!TriesWayland(found.platform)) return start;
    const QString xDisplay = found.xName.isEmpty() ? QString(", and DISPLAY is not set")
                                                   : QString(", nor the X display %1").arg(found.xName);
    if (found.waylandReached && !found.waylandPlugin) {
        const QString missing = "no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland)";
        // "wayland" alone rules X out, while an empty name or "wayland;xcb" allows it.
        const bool onlyWayland = !found.platform.isEmpty() && !found.platform.contains(QLatin1String("xcb"));
        if (onlyWayland) {
            start.failure = missing;
        } else if (found.xReached) {
            // The compositor's scale is left to XWayland: undone here it would shrink the X window.
            start.platform = "xcb";
            start.notice = missing + QString(": running on the X display %1 through XWayland").arg(found.xName);
        } else {
            start.failure = missing + xDisplay;
        }
        return start;
    }
    if (found.waylandReached) {
        // Scales of 2 and 2 give 2; 1 and 2 leave it at 1, as do an empty list and a scale of 17.
        const auto& s = found.scales;
        // Outputs of different scales: the toolkit's one factor cannot undo them all.
        if (!s.empty() && s.front() > 1 && s.front() <= MaxOutputScale &&
            std::all_of(s.begin(), s.end(), [&](int v) { return v == s.front(); }))
            start.outputScale = s.front();
        // A scale undone for Wayland must never reach the toolkit's fallback to X.
        if (found.platform.isEmpty()) start.platform = "wayland";
        return start;
    }
    const bool fallsBackToX = found.platform.isEmpty() || found.platform.contains(QLatin1String("xcb"));
    const QString wayland =
        QString("cannot reach the Wayland display %1 (%2)")
            .arg(found.waylandName.isEmpty() ? "wayland-0" : found.waylandName, found.waylandFailure);
    // With X ruled out by the platform asked for, the failure speaks of Wayland only, since the X
    // display would not have been used.
    if (!fallsBackToX) {
        start.failure = wayland;
    } else if (found.xReached || !found.waylandExpected) {
        // Without a word of Wayland this is a plain X start, which reports its own failures.
        start.platform = "xcb";
    } else {
        start.failure = wayland + xDisplay;
    }
    return start;
}

QStringList PlatformPluginDirs(const QString& platformPluginPath, const QString& pluginPath,
                               const QString& installedPlugins, const QString& programDir)
{
    // For "/a" and "/b:/c" the list is /a, /a/platforms, /b/platforms and /c/platforms, then the
    // platforms folders of the installed plugins and the program.
    QStringList dirs;
    // The toolkit loads this folder's plugins directly, and takes it as a plugin folder too.
    if (!platformPluginPath.isEmpty()) dirs << platformPluginPath;
    QStringList roots = pluginPath.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (!platformPluginPath.isEmpty()) roots.prepend(platformPluginPath);
    roots << installedPlugins << programDir;
    for (const QString& root : roots)
        if (!root.isEmpty()) dirs << root + "/platforms";
    return dirs;
}

bool HasWaylandPlugin(const QStringList& dirs)
{
    // A folder that does not exist lists no files and so counts as having no plugin.
    return std::any_of(dirs.begin(), dirs.end(), [](const QString& dir) {
        return !QDir(dir).entryList({"libqwayland-*.so"}, QDir::Files).isEmpty();
    });
}

void ChooseBeforeToolkit(const char* program)
{
    Findings found;
    found.platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!TriesWayland(found.platform)) return;
    found.waylandName = qEnvironmentVariable("WAYLAND_DISPLAY");
    found.waylandExpected = !found.platform.isEmpty() || !found.waylandName.isEmpty() ||
                            qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    const Compositor compositor = ReachCompositor();
    found.waylandReached = compositor.reached;
    found.waylandFailure = compositor.failure;
    found.scales = compositor.scales;
    // The program's folder comes from the /proc link because no application object exists yet to
    // ask. When the compositor is not reached, Choose does not look at the plugin flag.
    if (found.waylandReached)
        found.waylandPlugin = HasWaylandPlugin(PlatformPluginDirs(
            qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"), qEnvironmentVariable("QT_PLUGIN_PATH"),
            QLibraryInfo::path(QLibraryInfo::PluginsPath), QFileInfo("/proc/self/exe").canonicalPath()));
    found.xName = qEnvironmentVariable("DISPLAY");
    // The X server is contacted only where Choose may use the answer; with a working Wayland
    // start, or no sign of Wayland at all, the probe is skipped.
    const bool xNeeded = found.waylandReached ? !found.waylandPlugin : found.waylandExpected;
    if (xNeeded && !found.xName.isEmpty()) found.xReached = ReachX();

    const Start start = Choose(found);
    if (!start.failure.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(start.failure));
        // _Exit runs no destructors or exit handlers and need not flush streams, so the line is
        // flushed by hand.
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (!start.notice.isEmpty()) std::fprintf(stderr, "%s: %s\n", program, qPrintable(start.notice));
    // The toolkit reads this variable as it starts, and programs started from here inherit it.
    if (start.platform) qputenv("QT_QPA_PLATFORM", start.platform->toLocal8Bit());
    if (start.outputScale > 1) System::TakeOverOutputScale(start.outputScale);
}

} // namespace WindowSystem
