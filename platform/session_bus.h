#pragma once
// The toolkit asks the D-Bus library for the session bus while the first
// window shows (its accessibility bridge looks for a screen reader's bus).
// Where no session bus is named, the library tries to start one with
// dbus-launch, forking our whole process to do it, and the window waits for
// the answer. Where that cannot succeed the library is told at once.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace SessionBus {

// True when asking for the session bus can only fail after a start attempt:
// no address given, no bus listening in the runtime folder, and no
// dbus-launch in any of the folders the library would run it from.
bool StartIsFutile(const QByteArray& address, const QString& runtimeDir, const QStringList& launcherDirs);

// The folders the library runs dbus-launch from: its own, then PATH's.
QStringList LauncherDirs(const QString& path);

// Before the toolkit starts: names an address that fails without a start
// attempt when the start is futile; changes nothing otherwise.
void SkipFutileStart();

} // namespace SessionBus
