#pragma once

#include "kit/json.h"
#include "main/app_stores.h"
#include "models/mix/saved_mix.h"
#include "state/mix/mix_store.h"
#include "widgets/home/home_cards.h"
#include "widgets/home/home_shelf.h"
#include "widgets/mix_deck/deck_scope.h"
#include "widgets/saved_mixes/mix_library_panel.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class CurrentMixCard;
class HomeDashboardPage;
class HomeRecentMixes;
class HostArrivalReload;
class HostScope;
class NavigatorKey;
class OverlayLayer;
class Preferences;

/// How the add-music flow is opened from Home: outside the first run, without its summary.
struct AddMusicOptions
{
    bool showSummary = false;
    std::function<void()> onDone;
    std::function<void()> onHandOff;
};

/// What the Home tab is made from. A null store or an empty factory leaves its part out.
struct HomeHostContext
{
    AppStores stores;
    WebSocketService *link = nullptr;
    Clock *clock = nullptr;
    HostScope *hostScope = nullptr;
    /// The theme editor's memory of the last theme.
    Preferences *preferences = nullptr;
    /// The mix buttons and the current mix card's views start mixes through these.
    MixScreens screens;
    /// Where the add-music page is pushed.
    NavigatorKey *navigator = nullptr;

    /// The onboarding container as a page.
    std::function<QWidget *(AddMusicOptions options)> addMusicPage;
    /// The host's guest section in its collapsible form (asked only with a `GuestAccessStore`).
    std::function<QWidget *(QWidget *parent)> guestAccessSection;
    std::function<QWidget *(QWidget *parent)> demoCollectionsSection;
    std::function<QWidget *(QWidget *parent)> hostCollectionsSection;
    /// Opens the sheet that explains what the mix can play.
    std::function<void(QWidget *context)> showEligiblePoolSheet;
    /// The root gate provides computer actions above the shell.
    bool computerActions = false;
};

/// The values of `MixStore` the Home tab depends on; a change elsewhere (the playhead) refreshes
/// nothing.
struct HomeMixSelection
{
    bool enginePlaying = false;
    bool connected = false;
    std::optional<bool> needsLibraryOnboarding;
    MixLibraryFacts library;
    std::optional<QString> mixName;
    std::optional<double> secondsPerDownbeat;
    bool expertMode = false;
    bool operator==(const HomeMixSelection &) const = default;
};
[[nodiscard]] HomeMixSelection homeMixSelectionOf(const MixStore *mix, const ExpertModePreference *expert);

/// The Home tab's state holder: reads the stores, decides the stage and the cards, hands them to
/// `HomeDashboardPage`, and runs the Home actions (preparing, resuming, adding music, the mix
/// library).
class HomeDashboardHost : public QWidget
{
    Q_OBJECT
public:
    using SelectTab = std::function<void(const QString &label)>;
    HomeDashboardHost(HomeHostContext context, SelectTab onSelectTab, QWidget *parent = nullptr);
    ~HomeDashboardHost() override;

    [[nodiscard]] HomeDashboardPage *page() const { return m_page; }
    /// How many times the page was handed new inputs.
    [[nodiscard]] int refreshCount() const { return m_refreshCount; }
    [[nodiscard]] int failedDials() const { return m_failedDials; }
    [[nodiscard]] MixSwitcherSheet *switcher() const { return m_switcher; }

    /// Reads every store now and hands the page what it shows.
    void refresh();
    void loadForHost();

    // The Home actions.
    void openMixSwitcher();
    void onNewMix(const QString &name);
    void onLoadMix(const QString &name);
    void onRenameMix(const QString &name, const QString &newName);
    void onDuplicateMix(const QString &name);
    void onDeleteMix(const QString &name);
    void refreshMixLibrary();
    void stopProcessing();
    void processNow();
    void resume();
    void openAddMusic();

private:
    void scheduleRefresh();
    void watchStores();
    void wirePostureRefresh();
    void onProcessingChanged();
    void onMixStoreChanged();
    void refreshSwitcher();
    [[nodiscard]] MixLibraryPanelInputs switcherInputs();
    [[nodiscard]] QString nextDefaultMixName(const std::vector<SavedMix> &mixes) const;
    [[nodiscard]] QWidget *buildShelf(bool mixLive);
    [[nodiscard]] QWidget *buildRecentMixes();
    [[nodiscard]] QWidget *buildCurrentMixCard(bool readinessWarming, int libraryTotal, bool expertMode,
                                               const std::optional<QString> &posture);
    [[nodiscard]] OverlayLayer *messenger();
    /// The card as `spec` says, made or updated in place; none (and the old one gone) when unwanted.
    HomeCtaCard *placeCard(QPointer<HomeCtaCard> &card, bool wanted, HomeCtaCard::Spec spec);
    /// Local time on the tab's clock, for the saved mixes' ages.
    [[nodiscard]] std::function<QDateTime()> localNow() const;

    enum class Library { Rename, Delete, Duplicate };
    static QCoro::Task<> runLoad(QPointer<HomeDashboardHost> self, QString name);
    static QCoro::Task<> runLibraryAction(QPointer<HomeDashboardHost> self, Library action, QString name,
                                          QString newName);
    static QCoro::Task<> runStop(QPointer<HomeDashboardHost> self);
    static QCoro::Task<> runProcessNow(QPointer<HomeDashboardHost> self);

    HomeHostContext m_context;
    SelectTab m_onSelectTab;
    HomeDashboardPage *m_page = nullptr;
    HostArrivalReload *m_arrival = nullptr;
    bool m_refreshQueued = false;
    int m_refreshCount = 0;

    bool m_playlistsRequested = false;
    QPointer<CatalogProcessingStore> m_processing;
    int m_lastDoneCount = 0;
    int m_failedDials = 0;
    HomeMixSelection m_selection;

    QPointer<HomeCtaCard> m_attention;
    QPointer<HomeCtaCard> m_setup;
    QPointer<HomePlaylistShelf> m_shelf;
    QPointer<HomeRecentMixes> m_recent;
    QPointer<CurrentMixCard> m_currentMix;
    QPointer<QWidget> m_nudge;
    QPointer<QWidget> m_guest;
    QPointer<QWidget> m_packs;
    QPointer<MixSwitcherSheet> m_switcher;
    QPointer<QWidget> m_addMusicPage;
};
