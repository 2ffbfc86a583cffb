#include "kit/fatal_handler.h"
#include "kit/guarded_application.h"

#include <QApplication>

#include <gtest/gtest.h>

// Every test runs under the same guarded application object as the product (offscreen), so that
// timers, sockets and widgets work. An uncaught error that reaches the fatal handler fails the
// running test unless the test installed its own sink.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    GuardedApplication<QApplication> app(argc, argv);
    FatalHandler::setSink([](const FatalReport &report) {
        ADD_FAILURE() << "uncaught " << report.kind.toStdString() << ": " << report.message.toStdString();
    });
    return RUN_ALL_TESTS();
}
