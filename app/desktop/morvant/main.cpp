#include "core/signal_quit.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolune Engine"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);
    return QApplication::exec();
}
