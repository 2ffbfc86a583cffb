#include "main_window.h"

#include "main/app_stores.h"
#include "kit/fatal_handler.h"
#include "kit/guarded_application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    GuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolune"));
    QApplication::setOrganizationDomain(QStringLiteral("tavolune.app"));
    installGlobalErrorHandlers();

    AppStores stores;
    MainWindow window(stores);
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
