#pragma once
// The application object for widget tests, and a recorder of failure reports.
#include "platform/application.h"
#include <QStringList>
#include <gtest/gtest.h>

namespace testing_support {

// Outside a Reports scope a report is a test failure (never a modal box).
inline void UnexpectedReport(const QString&, const QString& text)
{
    ADD_FAILURE() << "unexpected failure report: " << text.toStdString();
}

inline TApplication& App()
{
    static int argc = 1;
    static char name[] = "zorvant-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static TApplication* app = [] {
        auto* a = new TApplication(argc, argv);
        a->Title = "ZorvantDesign";
        a->SetReportSink(UnexpectedReport);
        return a;
    }();
    return *app;
}

// Collects what the default handler would show, for as long as it lives.
struct Reports {
    QStringList texts;
    Reports()
    {
        App().SetReportSink([this](const QString& title, const QString& text) {
            EXPECT_EQ(title, "ZorvantDesign");
            texts << text;
        });
    }
    ~Reports() { App().SetReportSink(UnexpectedReport); }
};

} // namespace testing_support
