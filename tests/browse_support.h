#pragma once
// Shared ground of the folder-browsing tests: the application object with its
// failure reports recorded, and quick ways to lay out a folder.
#include "platform/application.h"
#include "platform/filesystem.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

inline TApplication& BrowseApp()
{
    static int argc = 1;
    static char name[] = "browse-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static TApplication* app = [] {
        auto* a = new TApplication(argc, argv);
        a->Title = "ZorvantDesign";
        return a;
    }();
    return *app;
}

// Records what the default handler would show.
struct Reports {
    QStringList texts;
    Reports()
    {
        BrowseApp().SetReportSink([this](const QString&, const QString& text) { texts << text; });
    }
    ~Reports() { BrowseApp().SetReportSink(nullptr); }
};

// Temporary folders may sit behind a symbolic link (/tmp); the lists show real paths.
inline QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

inline void Touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Puts the current directory back when the test ends.
struct KeepCurrentDirectory {
    QString cwd = QDir::currentPath();
    ~KeepCurrentDirectory() { QDir::setCurrent(cwd); }
};

// Names as another system may have stored them: bytes that need not be UTF-8.
// Each returns the path as the viewer carries it.
inline QString TouchBytes(const QString& folder, const QByteArray& name, const QByteArray& bytes = "x")
{
    const QByteArray path = FileSystem::EncodeName(folder) + '/' + name;
    if (FILE* f = std::fopen(path.constData(), "wb")) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
        std::fclose(f);
    } else {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
    return FileSystem::DecodeName(path);
}
inline QString MakeFolderBytes(const QString& folder, const QByteArray& name)
{
    const QByteArray path = FileSystem::EncodeName(folder) + '/' + name;
    EXPECT_EQ(::mkdir(path.constData(), 0755), 0) << path.toStdString();
    return FileSystem::DecodeName(path);
}
// The process's current directory, as the kernel has it.
inline QByteArray CurrentDirectoryBytes()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? QByteArray(buf) : QByteArray();
}

// The permission checks of an ordinary user for as long as it lives: root (the
// usual user of a test container) passes them all, and they are what some of
// these names are about. Only this thread's file-system user changes.
struct AsOrdinaryUser {
    bool root = ::geteuid() == 0;
    bool ok = true;
    AsOrdinaryUser()
    {
        if (!root) return;
        ::setfsgid(65534);
        ::setfsuid(65534);
        // A call with an impossible id reports the one in force.
        ok = ::setfsuid(uid_t(-1)) == 65534;
    }
    ~AsOrdinaryUser()
    {
        if (!root) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
};

// The viewer's own lines of what was written to standard error; the toolkit's
// offscreen platform has its own things to say.
inline std::string OwnLines(const std::string& err)
{
    std::string own;
    for (const QString& line : QString::fromStdString(err).split('\n', Qt::SkipEmptyParts))
        if (line.startsWith("zorvant: ")) own += line.toStdString() + "\n";
    return own;
}
