/*
 * Answers method calls on the morvant channel: starting or stopping the engine, and opening the
 * invite dialog. The installed handler sends start and stop to control(), which awaits the monitor
 * and turns a failure into a snack bar; every other name goes to an inline coroutine that opens
 * the dialog or reports an unknown method. Known commands need a page on the navigator and answer
 * false without one.
 */
#include "widgets/engine/morvant_dock_handler.h"

#include "kit/log/app_log.h"
#include "kit/method_channel.h"
#include "services/morvant/morvant_channel.h"
#include "services/morvant/morvant_copy.h"
#include "services/morvant/morvant_monitor.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

bool hasMountedScreen(const NavigatorKey &key)
{
    return key.navigator() && key.navigator()->topPage();
}

QCoro::Task<MethodResult> control(NavigatorKey &key, MorvantMonitor &monitor, bool start)
{
    if (!hasMountedScreen(key))
        co_return MethodResult::success(false);
    // The monitor can be destroyed while the command is awaited, so later code reads it through
    // this guard and not through the reference.
    QPointer<MorvantMonitor> guard(&monitor);
    // A named task: a temporary chosen by ?: inside co_await is destroyed twice by this compiler.
    QCoro::Task<MorvantCommandOutcome> command = start ? monitor.startEngine() : monitor.stopEngine();
    const MorvantCommandOutcome outcome = co_await std::move(command);
    // An empty outcome means the command succeeded; a filled one carries the failure.
    if (!outcome)
        co_return MethodResult::success(true);
    AppLog::w(QStringLiteral("morvant"), QStringLiteral("dock command failed"), outcome->toString());
    // The navigator and its page are looked up again because either may have changed during the
    // await. True is also the answer for a failed command once its failure is on screen; false
    // means there was nowhere to show it.
    Navigator *navigator = key.navigator();
    OverlayLayer *layer = navigator && navigator->topPage() ? navigator->findChild<OverlayLayer *>() : nullptr;
    if (!layer || !guard)
        co_return MethodResult::success(false);
    showFailureSnackBar(*layer, helperDiagnostics(*guard, outcome), helperCommandFailureText(outcome->kind));
    co_return MethodResult::success(true);
}

} // namespace

QDialog *showDockInviteDialog(QWidget *over, const GuestSectionFactory &makeGuestSection)
{
    auto *dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("dock-invite-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Invite guests"));
    auto *column = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(480);
    // With no factory, or one that returns null, the scroll area stays empty and the dialog still
    // opens.
    if (makeGuestSection)
        if (QWidget *section = makeGuestSection(scroll))
            scroll->setWidget(section);
    column->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("dock-invite-close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (auto *navigator = qobject_cast<Navigator *>(over))
        navigator->openDialog(dialog);
    else
        dialog->open();
    return dialog;
}

void installMorvantDockHandler(NavigatorKey &rootNavigator, std::function<bool()> canInvite, MorvantMonitor &monitor,
                               GuestSectionFactory makeGuestSection)
{
    // The navigator key and the monitor are captured by reference, so both must outlive the
    // handler.
    MethodChannel(kMorvantChannelName)
        .setMethodCallHandler([&rootNavigator, canInvite = std::move(canInvite),
                               &monitor, makeGuestSection = std::move(makeGuestSection)](const QString &method, const QVariant &) -> QCoro::Task<MethodResult> {
            if (method == QLatin1String("startEngine") || method == QLatin1String("stopEngine"))
                return control(rootNavigator, monitor, method == QLatin1String("startEngine"));
            // This lambda captures nothing and takes its values as parameters, because those are
            // copied into the coroutine frame while captures would die with the temporary closure.
            // An empty canInvite counts as not allowed.
            return [](NavigatorKey &key, bool allowed, QString name,
                      GuestSectionFactory makeSection) -> QCoro::Task<MethodResult> {
                if (name != QLatin1String("inviteGuests")) {
                    MethodResult result = MethodResult::notImplemented();
                    result.message = QStringLiteral("morvant: unknown method ") + name;
                    co_return result;
                }
                if (!hasMountedScreen(key))
                    co_return MethodResult::success(false);
                // A refusal answers with a string, which the caller can tell from the false that
                // means no screen.
                if (!allowed)
                    co_return MethodResult::success(QStringLiteral("unavailable"));
                showDockInviteDialog(key.navigator(), makeSection);
                co_return MethodResult::success(true);
            }(rootNavigator, canInvite && canInvite(), method, makeGuestSection);
        });
}
