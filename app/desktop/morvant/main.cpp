/*
 * Starts the program with a widget interface by filling a shell with callbacks that build the
 * application, build the interface and tie the session's end to the controller, then handing it to
 * runMorvant.
 */
#include "core/controller/helper_controller.h"
#include "core/run_morvant.h"
#include "ui/widget_helper_ui.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char *argv[])
{
    MorvantShell shell;
    shell.makeApplication = [](int &count, char **values) {
        auto app = std::make_unique<QApplication>(count, values);
        // Otherwise closing the last window, such as a panel, would quit the whole application.
        QApplication::setQuitOnLastWindowClosed(false);
        return std::unique_ptr<QCoreApplication>(std::move(app));
    };
    shell.makeUi = [](const HelperConfig &config, HelperLog &log) {
        return std::make_shared<WidgetHelperUi>(config.helperBundle + "/Contents/Resources", log);
    };
    shell.connectSession = [](QCoreApplication &app, HelperController &controller) {
        auto *gui = qobject_cast<QGuiApplication *>(&app);
        if (!gui)
            return;
        QObject::connect(gui, &QGuiApplication::commitDataRequest, gui, [&controller](QSessionManager &manager) {
            const auto reply = controller.applicationShouldTerminate([](bool) { QCoreApplication::exit(0); });
            // Only Cancel holds up the session's end; the callback given above exits the event
            // loop with code 0.
            if (reply == HelperController::TerminateReply::Cancel)
                manager.cancel();
        });
    };
    runMorvant(argc, argv, shell);
}
