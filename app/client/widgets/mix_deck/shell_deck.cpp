/*
 * Fills the app shell's hooks so that the shell gets a deck host, deck keys, transport actions and
 * the live mix page without building them itself. The hooks meet in two places: a parts object
 * under each shell holds the panel controller and key focus, and a shared pointer remembers the
 * shell of the latest deckHost call. The transport and close-panel hooks read that pointer when
 * called, so they follow the newest shell.
 */
#include "widgets/mix_deck/shell_deck.h"

#include "state/deck/mix_start_intent.h"
#include "state/mix/playhead_controller.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_page/mix_page.h"
#include "widgets/shell/app_shell.h"

#include <memory>

namespace {

/// The controller and key focus one shell owns; a child of the shell, found by name.
class ShellDeckParts : public QObject
{
public:
    explicit ShellDeckParts(QObject *shell)
        : QObject(shell)
        , controller(new ControlsPanelController(this))
        , keyFocus(new LiveMixKeyFocus(this))
    {
        setObjectName(QStringLiteral("shell-deck-parts"));
    }
    // Runs before Qt deletes the children, so the key focus still exists here.
    ~ShellDeckParts() override { keyFocus->dispose(); }

    ControlsPanelController *controller;
    LiveMixKeyFocus *keyFocus;
};

// Finds or makes the parts, so the deck host and the key handler share one controller and one key
// focus whichever hook runs first. The cast is static because the class has no Q_OBJECT for
// qobject_cast to use.
ShellDeckParts *partsOf(QWidget *shell)
{
    // Only this file makes an object of that name.
    if (QObject *parts = shell->findChild<QObject *>(QStringLiteral("shell-deck-parts"), Qt::FindDirectChildrenOnly))
        return static_cast<ShellDeckParts *>(parts);
    return new ShellDeckParts(shell);
}

} // namespace

void fillShellDeckHooks(AppShellHooks &hooks, const MixScreens &screens)
{
    MixStartIntent *intent = screens.stores.mixStartIntent;
    // The newest shell: the panel closes and start messages show there.
    auto current = std::make_shared<QPointer<QWidget>>();

    hooks.deckHost = [screens, intent, current](QWidget *parent, AppShell *shell) -> QWidget * {
        *current = shell;
        ShellDeckParts *parts = partsOf(shell);
        // The host calls these getters at each refresh; once the shell is gone they answer with
        // null, false or an empty optional instead of reaching into it.
        QPointer<AppShell> guarded(shell);
        MixDeckHostInputs in;
        in.actions = [guarded] { return guarded ? guarded->deckTransportActions() : nullptr; };
        in.startQueued = [guarded] { return guarded && guarded->startWaiting(); };
        in.sectionCount = [guarded] { return guarded ? guarded->sectionCount() : std::nullopt; };
        in.secondLine = [guarded] { return guarded ? guarded->deckSecondLine() : std::nullopt; };
        in.onOpenLiveMix = [guarded] { return guarded ? guarded->openLiveMixAction() : nullptr; };
        in.onStartNewMix = [guarded] { return guarded ? guarded->newMixAction() : nullptr; };
        in.startIntent = intent;
        auto *playhead = qobject_cast<PlayheadController *>(shell->playhead());
        // Made without keys: the deckKeyHandler hook guards the whole shell, and a second handler
        // inside it would compete for the same events.
        auto *host = new MixDeckHost(
            screens, false, playhead ? playhead->downbeat() : nullptr, std::move(in),
            [guarded](QWidget *hostWidget, const MixDeckScope &) -> QWidget * {
                if (!guarded)
                    return nullptr;
                QWidget *pages = guarded->pageArea();
                pages->setParent(hostWidget);
                return pages;
            },
            parts->controller, parts->keyFocus, parent);
        // The host listens to the stores and the intent, not to the shell its getters read, so a
        // rebuild has to trigger the refresh.
        QObject::connect(shell, &AppShell::rebuilt, host, &MixDeckHost::refresh);
        return host;
    };
    hooks.deckKeyHandler = [screens, intent](QWidget *shell, AppShellHooks::DeckKeyInputs inputs) -> QObject * {
        ShellDeckParts *parts = partsOf(shell);
        DeckKeyHandler::Inputs keys;
        keys.actions = inputs.transportActions;
        keys.startQueued = inputs.startWaiting;
        keys.sectionCount = inputs.sectionCount;
        keys.isActive = inputs.enabled;
        keys.startIntent = intent;
        return new DeckKeyHandler(screens, shell, parts->controller, parts->keyFocus, std::move(keys));
    };
    // Before the first deckHost call the current shell is null, and a start then has no layer for
    // its messages.
    hooks.deckTransportActions = [screens, intent, current] {
        return deckTransportActionsFor(screens, intent, *current);
    };
    hooks.mixPage = [screens](QWidget *parent, AppShellHooks::SelectTab selectTab,
                              std::function<void(const QString &lane)> laneTap, QObject *playhead) -> QWidget * {
        AppShell *shell = nullptr;
        // Stops at the nearest shell above the parent. Without one the page counts as the active
        // tab and gets no rebuild connection.
        for (QWidget *at = parent; at && !shell; at = at->parentWidget())
            shell = qobject_cast<AppShell *>(at);
        QPointer<AppShell> guarded(shell);
        MixPageInputs inputs;
        inputs.playhead = qobject_cast<PlayheadController *>(playhead);
        inputs.onLaneTap = std::move(laneTap);
        inputs.selectTab = std::move(selectTab);
        inputs.isActiveTab = [guarded] { return !guarded || guarded->selectedLabel() == QStringLiteral("Live Mix"); };
        auto *page = new MixPage(screens, deckScopeAbove(parent), std::move(inputs), parent);
        if (shell)
            QObject::connect(shell, &AppShell::rebuilt, page, [page] {
                if (MixPageBody *body = page->body())
                    body->syncKeys();
            });
        return page;
    };
    hooks.closeControlsPanel = [current] {
        if (*current)
            partsOf(*current)->controller->close();
    };
    // Without an intent both hooks stay unset. With one, a watcher's connection ends when its
    // receiver or the intent is deleted.
    if (intent) {
        QPointer<MixStartIntent> guardedIntent(intent);
        hooks.startWaiting = [guardedIntent] { return guardedIntent && guardedIntent->running(); };
        hooks.watchStartIntent = [guardedIntent](QObject *receiver, std::function<void()> onChange) {
            if (guardedIntent)
                QObject::connect(guardedIntent, &MixStartIntent::changed, receiver, std::move(onChange));
        };
    }
}
