/*
 * Sets up the application object and its names, starts the program with the command line minus the
 * program's own path, and enters the event loop only if that start succeeds.
 */
#include "kit/fatal_handler.h"
#include "kit/guarded_application.h"
#include "single_instance.h"
#include "tavolune_program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    GuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolune"));
    QApplication::setOrganizationDomain(QStringLiteral("tavolune.app"));
    installGlobalErrorHandlers();

    TavoluneProgram program;
    if (!program.start(QApplication::arguments().mid(1), SingleInstance::socketPath()))
        return program.exitCode();
    return QApplication::exec();
}
