/*
 * Puts a filter in front of the toolkit's message handler in release builds and does nothing in
 * debug builds.
 */
#include "platform/toolkit_messages.h"
#include <QString>
#include <QtGlobal>
#include <cstdio>

#ifdef QT_NO_DEBUG
namespace {

QtMessageHandler g_previous = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    // The direct print covers messages arriving before Install has stored the handler it replaced.
    if (g_previous) g_previous(type, context, text);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace
#endif

namespace ToolkitMessages {

void Install()
{
#ifdef QT_NO_DEBUG
    g_previous = qInstallMessageHandler(Filter);
#endif
}

} // namespace ToolkitMessages
