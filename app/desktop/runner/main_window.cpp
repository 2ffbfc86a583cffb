#include "main_window.h"

#include "widgets/root_widget.h"

MainWindow::MainWindow(const AppStores &stores, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tavolune"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(new RootWidget(stores, this));
}
