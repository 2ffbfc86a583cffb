#pragma once

#include "main/app_stores.h"
#include "widgets/kit/navigator.h"

#include <QMarginsF>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppMenuSettings;
struct DeckTransportActions; // the deck's, built with the deck
class MixStore;
class AppShell;
class HostScope;
class LandscapeRequests;
class LandscapeWhileVisible;
class OverlayLayer;
class PageRouteCoverObserver;
class QStackedWidget;
class QToolButton;
class QBoxLayout;
class QLabel;
class Clock;
class NavItemButton;

/// How the shell reaches screens and services that other parts of the client build. Every member
/// may be empty: a missing factory shows a placeholder, a missing hook is skipped.
struct AppShellHooks
{
    using SelectTab = std::function<void(const QString &label)>;
    /// What the shell tells the deck's keyboard handler; each getter reads the shell's current state.
    struct DeckKeyInputs
    {
        std::function<bool()> startWaiting;
        std::function<std::optional<int>()> sectionCount;
        std::function<bool()> enabled; ///< holds while settings are closed
        /// The deck transport actions of the latest build; null without the hook.
        std::function<std::shared_ptr<DeckTransportActions>()> transportActions;
    };
    std::function<QWidget *(QWidget *parent, SelectTab selectTab)> homePage;
    /// The Live Mix page, given the shell's playhead controller (null without `makePlayhead`).
    std::function<QWidget *(QWidget *parent, SelectTab selectTab, std::function<void(const QString &lane)> laneTap,
                            QObject *playhead)>
        mixPage;
    std::function<QWidget *(QWidget *parent)> libraryPage;
    std::function<QWidget *(QWidget *parent)> requestPage;
    /// The settings overlay, given its close and save actions.
    std::function<QWidget *(QWidget *parent, std::function<void()> close,
                            std::function<void(const QString &address)> save)>
        settingsPanel;
    /// The guest's leave button, given the compact flag; shown only while `leaveButtonShown` holds.
    std::function<QWidget *(QWidget *parent, bool compact)> leaveButton;
    std::function<bool()> leaveButtonShown;
    /// Toasts, cards and the tip overlay, bottom to top; each shows itself.
    std::vector<std::function<QWidget *(QWidget *parent)>> overlays;

    std::function<void()> disconnectLink;                            ///< the link closes, no reconnect
    std::function<void(const QString &address)> connectWithSettings; ///< dial the new address
    std::function<bool(const QString &lane)> sendSetActiveLane;      ///< true when the gesture was sent
    std::function<void(const QString &gesture)> recordTutorialGesture;
    std::function<void(const QString &surface)> setActiveSurface; ///< the tutorial's, when one exists
    std::function<void()> ensureRequestsFresh;                    ///< the request store's load on open
    std::function<void()> closeControlsPanel;
    std::function<void()> requestNewMixAttention;

    /// The deck that stays above every tab. A host that takes `AppShell::pageArea` in as its content
    /// is placed on top, wrapping the pages; otherwise it goes below them. It reads what it shows
    /// from the shell's getters (start waiting, section count, second line, the open-Live-Mix and
    /// new-mix actions) and refreshes on `AppShell::rebuilt`.
    std::function<QWidget *(QWidget *parent, AppShell *shell)> deckHost;
    /// The deck's keyboard handler: an event filter the shell installs on itself and owns.
    std::function<QObject *(QWidget *shell, DeckKeyInputs inputs)> deckKeyHandler;
    /// The mix launcher: an object the shell owns that offers the mix starters below it the
    /// select-tab-by-label action.
    std::function<QObject *(QWidget *shell, SelectTab selectTab)> mixLauncher;
    /// Whether the start intent has a start-then-play run in progress; empty without one.
    std::function<bool()> startWaiting;
    /// Calls `onChange` (with `receiver` as context) whenever the start intent changes.
    std::function<void(QObject *receiver, std::function<void()> onChange)> watchStartIntent;
    /// Makes the playhead controller from `MixStore` (null when none is provided), once, when the shell
    /// is made; the shell owns it and hands it to the Live Mix page and the deck.
    std::function<QObject *(MixStore *mixStore)> makePlayhead;
    /// The deck transport actions for the current start intent, asked again at every build.
    std::function<std::shared_ptr<DeckTransportActions>()> deckTransportActions;
    /// The system insets of the window (none on a desktop window).
    std::function<QMarginsF()> systemInsets;
};

/// Everything the shell is handed besides its stores.
struct AppShellContext
{
    HostScope *hostScope = nullptr;
    NavigatorKey *rootNavigator = nullptr;
    AppMenuSettings *appMenu = nullptr;
    Clock *clock = nullptr;
    LandscapeRequests *landscapeRequests = nullptr;
    PageRouteCoverObserver *coverObserver = nullptr;
    AppShellHooks hooks;
};

/// The host switch after settings accepted a new address: log, empty every host-scoped store, close
/// the link, then dial.
void switchHost(const AppStores &stores, const AppShellContext &context, const QString &address);
/// Ends the host session with the reason, emptying every host-scoped store the stores hold.
void resetHostScopedStores(const AppStores &stores, HostScope &scope,
                           const QString &why = QStringLiteral("host switch"));
/// The lane tap of the live view: optimistic lane and tutorial gesture only when the gesture went out.
void handleLaneTap(MixStore *mixStore, const AppShellHooks &hooks, const QString &lane);

/// The tab labels of a connection: four for a host, Live Mix and Requests for a guest.
[[nodiscard]] QStringList shellTabLabels(bool host);
/// Whether the deck offers to open Live Mix: the tab list has it and another tab is selected.
[[nodiscard]] bool openLiveMixOffered(const QStringList &labels, const QString &selected);
/// The tutorial's surface id of a tab label.
[[nodiscard]] QString surfaceIdFor(const QString &label);

/// The client's main screen while it drives an engine: tabs, navigation, settings overlay, deck and
/// the overlays above the tabs.
class AppShell : public QWidget, public BackHandler
{
    Q_OBJECT
public:
    AppShell(const AppStores &stores, AppShellContext context, std::optional<QString> landingTab = {},
             QWidget *parent = nullptr);
    ~AppShell() override;

    [[nodiscard]] const QStringList &labels() const { return m_lastLabels; }
    [[nodiscard]] int selectedIndex() const { return m_selected; }
    [[nodiscard]] int effectiveIndex() const;
    [[nodiscard]] QString selectedLabel() const;
    [[nodiscard]] bool settingsOpen() const { return m_settingsOpen; }
    [[nodiscard]] bool navIsVertical() const { return m_vertical; }
    [[nodiscard]] bool stripIsCompact() const { return m_compact; }
    [[nodiscard]] std::optional<QString> deckSecondLine() const { return m_deckSecondLine; }
    [[nodiscard]] bool startWaiting() const { return m_startWaiting; }
    [[nodiscard]] std::optional<int> sectionCount() const { return m_sectionCount; }
    /// The playhead controller the shell made at initialisation; null without `makePlayhead`.
    [[nodiscard]] QObject *playhead() const { return m_playhead; }
    /// The deck transport actions of the latest build; null without the hook.
    [[nodiscard]] const std::shared_ptr<DeckTransportActions> &deckTransportActions() const
    {
        return m_transportActions;
    }
    /// Selects Live Mix; empty when the deck does not offer it (see `openLiveMixOffered`).
    [[nodiscard]] std::function<void()> openLiveMixAction();
    /// Makes the New mix button pulse, then selects Home; empty for a guest.
    [[nodiscard]] std::function<void()> newMixAction();
    /// The insets the deck host and the settings overlay keep clear of now.
    [[nodiscard]] QMarginsF deckInsets() const;
    [[nodiscard]] OverlayLayer *overlayLayer() const { return m_overlay; }
    /// The area the pages show in; a deck host may take it in as its content.
    [[nodiscard]] QWidget *pageArea() const { return m_pageArea; }

    void selectTabByLabel(const QString &label);
    void onNavTap(int index);
    void openSettings();
    void closeSettings();
    void toggleSettings();
    /// The application menu's request: nothing when settings opened, else "covered".
    std::optional<QString> openSettingsFromMenu();

    bool handleBack() override;

signals:
    /// After every rebuild: what the deck reads may have changed.
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void buildNavigation();
    void showPageArea();
    void reportActiveSurface(const QString &label);
    void select(int index);
    [[nodiscard]] bool isHost() const;

    AppStores m_stores;
    AppShellContext m_context;
    int m_selected = 0;
    QStringList m_lastLabels;
    std::optional<QString> m_lastSurface;
    bool m_settingsOpen = false;
    bool m_vertical = false;
    bool m_compact = false;
    std::optional<QString> m_deckSecondLine;
    bool m_startWaiting = false;
    std::optional<int> m_sectionCount;
    QPointer<QObject> m_playhead;
    std::shared_ptr<DeckTransportActions> m_transportActions;
    QString m_navBuiltFor;
    QList<QPointer<NavItemButton>> m_navItems;
    QPointer<QBoxLayout> m_barRow;
    bool m_barShifting = false;
    QWidget *m_deck = nullptr;
    bool m_placeholderDeck = true; ///< until a deck host is given, the shell shows the second line itself

    QBoxLayout *m_outer = nullptr;
    QWidget *m_rail = nullptr;
    QWidget *m_strip = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_pageArea = nullptr;
    QLabel *m_deckLine = nullptr;
    QStackedWidget *m_kept = nullptr;
    QPointer<QWidget> m_builderPage;
    QPointer<QWidget> m_mixPage;
    QPointer<QWidget> m_requestPage;
    QPointer<QWidget> m_settingsPanel;
    QPointer<QToolButton> m_gear;
    OverlayLayer *m_overlay = nullptr;
    std::unique_ptr<LandscapeWhileVisible> m_landscape;
    QString m_builtFor;
};
