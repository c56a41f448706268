#include "platform/application.h"
#include <QApplication>
int RunZorvant(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
