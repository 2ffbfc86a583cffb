/*
 * Fills the shell's hooks with the tutorial's gesture record, surface report and overlays, and
 * builds the hook that puts an anchor on a control. The work happens later, when the shell calls
 * the stored lambdas, so they hold the controller and the host through QPointer and look up the
 * AppShell only when it is needed.
 */
#include "widgets/tutorial/tutorial_shell.h"

#include "kit/log/tutorial_gesture.h"
#include "main/app_stores.h"
#include "services/tutorial/tutorial_controller.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tutorial/first_mashup_ready_card.h"
#include "widgets/tutorial/tutorial_anchor.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

namespace {

AppShell *shellAbove(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *shell = qobject_cast<AppShell *>(w))
            return shell;
    }
    return nullptr;
}

} // namespace

void addTutorialToShell(AppShellHooks &hooks, const AppStores &stores)
{
    // Set before the controller check, so gestures are recorded even without a tutorial.
    hooks.recordTutorialGesture = [](const QString &gesture) { recordTutorialGesture(gesture); };
    QPointer<TutorialController> tutorial(stores.tutorial);
    if (!tutorial)
        return;
    hooks.setActiveSurface = [tutorial](const QString &surface) {
        if (tutorial)
            tutorial->setActiveSurface(surface);
    };
    if (FirstMashupReadyNotice *notice = stores.firstMashupReady) {
        // The notice is held as a plain pointer and must outlive this hook and the cards it makes.
        hooks.overlays.push_back([notice](QWidget *host) -> QWidget * {
            QPointer<QWidget> guardedHost(host);
            auto *card = new FirstMashupReadyCard(
                notice,
                [guardedHost]() -> std::function<void()> {
                    // Looked up on each call: the host may be gone by then, and an empty function
                    // stands for no action.
                    AppShell *shell = guardedHost ? shellAbove(guardedHost) : nullptr;
                    return shell ? shell->openLiveMixAction() : std::function<void()>();
                },
                host);
            // "Open Live Mix" depends on the tabs and the one selected, which the shell settles later.
            if (AppShell *shell = shellAbove(host))
                QObject::connect(shell, &AppShell::rebuilt, card, &FirstMashupReadyCard::refresh);
            return card;
        });
    }
    hooks.overlays.push_back([tutorial](QWidget *host) -> QWidget * { return new TutorialFlyoutHost(tutorial, host); });
}

std::function<QWidget *(const QString &, bool, QWidget *)> tutorialAnchorHook(TutorialController *tutorial)
{
    if (!tutorial)
        return {};
    return [guarded = QPointer(tutorial)](const QString &momentId, bool active, QWidget *child) {
        return TutorialAnchor::ensure(guarded, momentId, active, child);
    };
}
