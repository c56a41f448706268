// The window system the viewer starts on, from what it found before the
// toolkit started, and whether the toolkit may try to start a session bus.
#include "platform/session_bus.h"
#include "platform/window_system.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using WindowSystem::Choose;
using WindowSystem::Findings;

// Each row describes one start as Findings, built by one of the three lambdas below, and the loop
// compares what Choose makes of it. Rows differ in a single finding where possible, so a failing
// row's text points to the rule that broke.
TEST(WindowSystem, ChoiceFromWhatWasFound)
{
    // A compositor reached at one scale everywhere.
    auto reached = [](const QString& platform, std::vector<int> scales) {
        // The X fields and waylandPlugin keep their defaults here; withoutPlugin starts from this
        // result and overrides them.
        Findings f;
        f.platform = platform;
        f.waylandName = "wayland-1";
        f.waylandExpected = true;
        f.waylandReached = true;
        f.scales = std::move(scales);
        return f;
    };
    // A compositor that was not reached, with an X display $DISPLAY that answered or not.
    auto missed = [](const QString& platform, const QString& name, bool expected, const QString& x, bool xReached) {
        // The failure text is filled in even for rows where Wayland is not expected. Those rows
        // want "xcb" and an empty failure, so the text must not reach the result unless the start
        // really fails.
        Findings f;
        f.platform = platform;
        f.waylandName = name;
        f.waylandExpected = expected;
        f.waylandFailure = "No such file or directory";
        f.xName = x;
        f.xReached = xReached;
        return f;
    };
    // A compositor at scale 2 reached, its plugin missing, with an X display that answered or not.
    auto withoutPlugin = [&](const QString& platform, const QString& x, bool xReached) {
        // The scale is 2 on purpose: the rows that fall back to X expect 1, so the compositor's
        // scale must not carry over to an X start.
        Findings f = reached(platform, {2});
        f.waylandPlugin = false;
        f.xName = x;
        f.xReached = xReached;
        return f;
    };
    struct Case {
        const char* what;
        Findings found;
        // Empty has two meanings, told apart by failure. Without a failure the platform asked for
        // stands, as with "offscreen" or "wayland" on a reached compositor. With one, there is
        // nothing to start on. A list such as "wayland;xcb" still lets Choose pick "xcb" when
        // Wayland is out, while "wayland" alone does not, even if X answers.
        std::optional<QString> platform;
        // Above 1 only on a Wayland start whose outputs agree on a believable scale: {3, 3} gives
        // 3, but {1, 2}, {0}, {1000} and an empty list all give 1. Asking for "xcb" gives 1 even
        // when the compositor reports 2.
        int scale;
        // Compared whole, so the wording is fixed too. It names the display tried, with wayland-0
        // standing in when the session says Wayland but gives no name, then adds the X side only
        // if X was allowed. A plain X start without any sign of Wayland expects no failure here,
        // even when X did not answer.
        QString failure;
    } cases[] = {
        {"X asked for", reached("xcb", {2}), {}, 1, ""},
        {"offscreen asked for", reached("offscreen", {2}), {}, 1, ""},
        {"scale 1", reached("", {1}), "wayland", 1, ""},
        {"scale 2", reached("", {2}), "wayland", 2, ""},
        {"scale 3 on two outputs", reached("", {3, 3}), "wayland", 3, ""},
        {"outputs of different scales", reached("", {1, 2}), "wayland", 1, ""},
        {"no output yet", reached("", {}), "wayland", 1, ""},
        {"scale 0", reached("", {0}), "wayland", 1, ""},
        {"an unbelievable scale", reached("", {1000}), "wayland", 1, ""},
        {"Wayland asked for, scale 2", reached("wayland", {2}), {}, 2, ""},
        {"missed, X answers", missed("", "wayland-1", true, ":0", true), "xcb", 1, ""},
        {"nothing says Wayland: a plain X start", missed("", "", false, ":0", false), "xcb", 1, ""},
        {"nothing says Wayland, no DISPLAY", missed("", "", false, "", false), "xcb", 1, ""},
        {"missed, X does not answer",
         missed("", "wayland-1", true, ":5", false),
         {},
         1,
         "cannot reach the Wayland display wayland-1 (No such file or directory), nor the X display :5"},
        {"missed, no DISPLAY",
         missed("", "/run/w", true, "", false),
         {},
         1,
         "cannot reach the Wayland display /run/w (No such file or directory), and DISPLAY is not set"},
        {"session says Wayland, default name",
         missed("", "", true, "", false),
         {},
         1,
         "cannot reach the Wayland display wayland-0 (No such file or directory), and DISPLAY is not set"},
        {"only Wayland asked for",
         missed("wayland", "wayland-1", true, ":0", true),
         {},
         1,
         "cannot reach the Wayland display wayland-1 (No such file or directory)"},
        {"Wayland then X asked for", missed("wayland;xcb", "wayland-1", true, ":0", true), "xcb", 1, ""},
        {"no plugin, X answers", withoutPlugin("", ":0", true), "xcb", 1, ""},
        {"no plugin, Wayland then X asked for", withoutPlugin("wayland;xcb", ":0", true), "xcb", 1, ""},
        {"no plugin, X does not answer",
         withoutPlugin("", ":5", false),
         {},
         1,
         "no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland), nor the X display :5"},
        {"no plugin, no DISPLAY",
         withoutPlugin("", "", false),
         {},
         1,
         "no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland), and DISPLAY is not set"},
        {"no plugin, only Wayland asked for",
         withoutPlugin("wayland", ":0", true),
         {},
         1,
         "no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland)"},
    };
    for (const Case& c : cases) {
        const WindowSystem::Start start = Choose(c.found);
        EXPECT_EQ(start.platform, c.platform) << c.what;
        EXPECT_EQ(start.outputScale, c.scale) << c.what;
        EXPECT_EQ(start.failure, c.failure) << c.what;
        // Only a start on X for want of the plugin is said, once.
        EXPECT_EQ(start.notice.isEmpty(), c.found.waylandPlugin || !start.platform) << c.what;
    }
    // The loop only checks whether there is a notice; its exact text is fixed here.
    EXPECT_EQ(Choose(withoutPlugin("", ":0", true)).notice,
              "no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland): running on the X display :0 "
              "through XWayland");
}

TEST(WindowSystem, WaylandPluginSoughtWhereTheToolkitLoadsPlatforms)
{
    // The order is the search order. The first argument counts both as it is and with "/platforms"
    // added, the others only with it. The second is a list split at colons, so the empty entry in
    // "/a::/b" yields no folder.
    EXPECT_EQ(WindowSystem::PlatformPluginDirs("/qpa", "/a::/b", "/usr/lib/qt6/plugins", "/opt/z/bin"),
              (QStringList{"/qpa", "/qpa/platforms", "/a/platforms", "/b/platforms", "/usr/lib/qt6/plugins/platforms",
                           "/opt/z/bin/platforms"}));
    // Empty arguments add nothing; otherwise a bare "/platforms" at the file system's root would
    // be searched.
    EXPECT_EQ(WindowSystem::PlatformPluginDirs("", "", "/usr/lib/qt6/plugins", ""),
              (QStringList{"/usr/lib/qt6/plugins/platforms"}));

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Makes an empty file along with its folders. Rows that expect true therefore show that a
    // plugin is recognised by its name, without being loaded. A failed ASSERT leaves only this
    // lambda, not the test.
    const auto plugin = [&](const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(root.filePath(path)).path()));
        QFile f(root.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    plugin("x/libqxcb.so");
    plugin("generic/libqwayland-generic.so");
    plugin("egl/libqwayland-egl.so");
    // The name begins like a plugin's but does not end in ".so", so a search by prefix alone would
    // wrongly accept it.
    plugin("unloadable/libqwayland-egl.so.debug");
    // A folder under a fitting name, so the search has to ask for files and not just for names.
    ASSERT_TRUE(QDir().mkpath(root.filePath("folder/libqwayland-generic.so")));
    struct Case {
        const char* what;
        QStringList dirs;
        bool found;
    } cases[] = {
        {"only X", {root.filePath("x")}, false},
        {"none at all", {}, false},
        {"a folder that does not exist", {root.filePath("gone")}, false},
        {"not a library's name", {root.filePath("unloadable")}, false},
        {"a folder by the name", {root.filePath("folder")}, false},
        {"generic, after X", {root.filePath("x"), root.filePath("generic")}, true},
        {"EGL", {root.filePath("egl")}, true},
    };
    // The row with x before generic needs the search to go on past a folder that exists but holds
    // no match.
    for (const Case& c : cases) EXPECT_EQ(WindowSystem::HasWaylandPlugin(c.dirs), c.found) << c.what;
}

// A start is futile when there is no address, no bus in the runtime folder and no launcher that
// can be run. The first three rows lack all of these in different ways, and each of the last three
// supplies just one, which must be enough to change the answer.
TEST(SessionBus, StartIsFutileOnlyWithoutAddressBusAndLauncher)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtime = root.filePath("runtime"), withBus = root.filePath("withbus");
    const QString bin = root.filePath("bin"), launcherDir = root.filePath("launcher");
    const QString plainFile = root.filePath("plain");
    // plainFile is a folder too, despite its name: it holds the launcher that cannot be executed.
    // runtime and bin stay empty.
    for (const QString& dir : {runtime, withBus, bin, launcherDir, plainFile}) ASSERT_TRUE(QDir().mkpath(dir));
    // Permissions are set explicitly after the file is made, so the executable bit does not depend
    // on the umask of the test run.
    const auto touch = [](const QString& path, QFile::Permissions permissions) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_TRUE(f.setPermissions(permissions));
    };
    // An ordinary empty file rather than a socket, yet the row using withBus expects it to count
    // as a bus.
    touch(withBus + "/bus", QFile::ReadOwner | QFile::WriteOwner);
    touch(launcherDir + "/dbus-launch", QFile::ReadOwner | QFile::ExeOwner);
    // Not something the library could run.
    touch(plainFile + "/dbus-launch", QFile::ReadOwner | QFile::WriteOwner);

    struct Case {
        const char* what;
        // When set, it settles the answer by itself: its row has neither a bus in the runtime
        // folder nor a launcher.
        QByteArray address;
        // Empty stands for a session without a runtime folder and is expected to count as having
        // no bus.
        QString runtimeDir;
        // Searched as a list: a launcher in the second folder counts although the first one is
        // empty.
        QStringList launcherDirs;
        bool futile;
    } cases[] = {
        {"nothing at all", "", runtime, {bin}, true},
        {"no runtime folder", "", "", {bin}, true},
        {"a launcher that is not executable", "", runtime, {bin, plainFile}, true},
        {"an address", "unix:path=/run/user/1000/bus", runtime, {bin}, false},
        {"a bus in the runtime folder", "", withBus, {bin}, false},
        {"a launcher in a later folder", "", runtime, {bin, launcherDir}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBus::StartIsFutile(c.address, c.runtimeDir, c.launcherDirs), c.futile) << c.what;

    // The library's own folder first, then PATH's in order, empty entries skipped.
    EXPECT_EQ(SessionBus::LauncherDirs("/a::/b:"), (QStringList{"/usr/bin", "/a", "/b"}));
}

} // namespace
