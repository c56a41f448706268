#include "platform/session_bus.h"
#include <QFileInfo>
#include <QtGlobal>

namespace SessionBus {

bool StartIsFutile(const QByteArray& address, const QString& runtimeDir, const QStringList& launcherDirs)
{
    if (!address.isEmpty()) return false;
    // Whatever is there, socket or not, the library may use it: left alone.
    if (!runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + "/bus")) return false;
    for (const QString& dir : launcherDirs) {
        const QFileInfo launcher(dir + "/dbus-launch");
        if (launcher.isFile() && launcher.isExecutable()) return false;
    }
    return true;
}

QStringList LauncherDirs(const QString& path)
{
    QStringList dirs{"/usr/bin"};
    for (const QString& dir : path.split(':', Qt::SkipEmptyParts)) dirs << dir;
    return dirs;
}

void SkipFutileStart()
{
    if (!StartIsFutile(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("XDG_RUNTIME_DIR"),
                       LauncherDirs(qEnvironmentVariable("PATH"))))
        return;
    // No transport of this name exists: the connection fails without a fork.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

} // namespace SessionBus
