#pragma once
// Shared ground of the folder-browsing tests: the application object with its
// failure reports recorded, and quick ways to lay out a folder.
#include "platform/application.h"
#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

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
