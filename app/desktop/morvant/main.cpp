#include "core/run_morvant.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    runMorvant(argc, argv, [](int &count, char **values) {
        auto app = std::make_unique<QApplication>(count, values);
        QApplication::setQuitOnLastWindowClosed(false);
        return std::unique_ptr<QCoreApplication>(std::move(app));
    });
}
