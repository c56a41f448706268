#pragma once
// Which window system the toolkit starts on, chosen before it starts. The
// toolkit tries Wayland first and X after it; on Wayland it would draw each of
// its pixels as a block of the output's scale, so it is told to undo that and
// the layout scales by the density the scale implies instead, as on X. Without
// its Wayland plugin it starts on X, through the compositor's XWayland.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace WindowSystem {

// What the start saw of the window systems.
struct Findings {
    QString platform;             // QT_QPA_PLATFORM as set, empty when not
    QString waylandName;          // the Wayland display asked for, empty when not named
    bool waylandExpected = false; // a Wayland display is named, or the session says Wayland
    bool waylandReached = false;
    QString waylandFailure;    // why it was not reached
    bool waylandPlugin = true; // the toolkit's Wayland plugin is installed
    std::vector<int> scales;   // the scale of each output of the compositor
    QString xName;             // DISPLAY, empty when not set
    bool xReached = false;
};

// The start that follows from the findings.
struct Start {
    std::optional<QString> platform; // what QT_QPA_PLATFORM becomes, when it changes
    int outputScale = 1;             // the compositor's scale the toolkit is told to undo
    QString failure;                 // not empty: nothing to start on, and why
    QString notice;                  // not empty: one line to say, the start going on
};

// True when the toolkit would try Wayland with the platform asked for.
bool TriesWayland(const QString& platform);

Start Choose(const Findings& found);

// The folders the toolkit loads its platform plugins from: the one
// QT_QPA_PLATFORM_PLUGIN_PATH names and its platforms folder, then the
// platforms folder of each of QT_PLUGIN_PATH's, of the installed plugins and
// of the program's own folder.
QStringList PlatformPluginDirs(const QString& platformPluginPath, const QString& pluginPath,
                               const QString& installedPlugins, const QString& programDir);

// True when one of dirs holds a Wayland platform plugin.
bool HasWaylandPlugin(const QStringList& dirs);

// Looks at the machine (connecting to the compositor, and to the X server
// when that is needed) and applies the choice: on failure the program ends
// with one line on standard error and status 1.
void ChooseBeforeToolkit(const char* program);

} // namespace WindowSystem
