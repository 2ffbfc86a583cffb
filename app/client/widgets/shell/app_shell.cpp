/*
 * Lays out the main window: a content area with pages, deck and overlays, next to a navigation
 * rail or above a bottom strip. Store changes and tab choices meet in `rebuild`, which derives the
 * tabs from the connection, settles the selection, refreshes the deck's facts and then updates
 * page and navigation. The selection is an index into the last label list, so the list and the
 * index have to change together. Screens and actions come in as optional hooks that are tested
 * before use. Widgets that may be handling the current click are hidden at once and deleted later.
 * Settings open as an overlay over the content, with the page area disabled until they close.
 */
#include "widgets/shell/app_shell.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "main/host_scoped_stores.h"
#include "state/host_scope.h"
#include "state/mix/mix_length.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/shell/nav_item.h"
#include "widgets/shell/orientation_policy.h"
#include "widgets/settings/settings_gear.h"
#include "widgets/shell/shell_nav.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

const QString kHome = QStringLiteral("Home");
const QString kLiveMix = QStringLiteral("Live Mix");
const QString kLibrary = QStringLiteral("Library");
const QString kRequests = QStringLiteral("Requests");

// A label that matches none of the first three gets the requests key, so a new tab needs its own
// case here.
QString tabKey(const QString &label)
{
    if (label == kHome)
        return QStringLiteral("nav-tab-home");
    if (label == kLiveMix)
        return QStringLiteral("nav-tab-mix");
    if (label == kLibrary)
        return QStringLiteral("nav-tab-library");
    return QStringLiteral("nav-tab-requests");
}

QWidget *placeholder(const QString &key, const QString &text, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(key);
    auto *column = new QVBoxLayout(page);
    QLabel *label = makePlainLabel(text, page);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::muted);
    label->setPalette(palette);
    column->addWidget(label);
    return page;
}

QToolButton *gearButton(bool compact, QWidget *parent)
{
    return new ShellSettingsGear(compact, parent);
}

// A plain child widget paints no background from its palette unless auto fill is on. The white
// text colour is set on the same palette, from which child widgets inherit.
void fill(QWidget *w, const QColor &color)
{
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(palette);
}

/// The bottom navigation bar: paints its fill within the clip that cuts its sides and bottom.
class BottomBar : public QWidget
{
public:
    BottomBar(const QColor &fill, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill)
    {
        setMinimumHeight(56);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setClipRect(barSidesClip(QSizeF(size())));
        p.fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
};

} // namespace

// The order defines the tab indices, and they differ by role: index 1 is Live Mix for a host but
// Requests for a guest. That is why `rebuild` remaps the selection when the list changes.
QStringList shellTabLabels(bool host)
{
    return host ? QStringList{kHome, kLiveMix, kLibrary, kRequests} : QStringList{kLiveMix, kRequests};
}

bool openLiveMixOffered(const QStringList &labels, const QString &selected)
{
    return labels.contains(kLiveMix) && selected != kLiveMix;
}

// Labels without a case pass through unchanged, so Requests is reported under its own label.
QString surfaceIdFor(const QString &label)
{
    if (label == kLiveMix)
        return QStringLiteral("piano_roll");
    if (label == kLibrary)
        return QStringLiteral("browse");
    if (label == kHome)
        return QStringLiteral("home");
    return label;
}

void resetHostScopedStores(const AppStores &stores, HostScope &scope, const QString &why)
{
    scope.sessionEnded(why, hostScopedStoresIn(stores));
}

// The old host's state is reset before the link is dropped and the new connection is started, so
// the reset cannot hit state that came from the new host. Each step is skipped when its scope or
// hook is not set.
void switchHost(const AppStores &stores, const AppShellContext &context, const QString &address)
{
    AppLog::i(QStringLiteral("ws"), QStringLiteral("deliberate host switch — resetting host-scoped state"), address);
    if (context.hostScope)
        resetHostScopedStores(stores, *context.hostScope, QStringLiteral("host switch"));
    if (context.hooks.disconnectLink)
        context.hooks.disconnectLink();
    if (context.hooks.connectWithSettings)
        context.hooks.connectWithSettings(address);
}

// Sending comes first: without the hook, or when it returns false, neither the store nor the
// tutorial hears of the tap. After a send the store takes the lane at once, without waiting for an
// answer.
void handleLaneTap(MixStore *mixStore, const AppShellHooks &hooks, const QString &lane)
{
    if (!hooks.sendSetActiveLane || !hooks.sendSetActiveLane(lane))
        return;
    if (mixStore)
        mixStore->setActiveLaneOptimistic(lane.toStdString());
    if (hooks.recordTutorialGesture)
        hooks.recordTutorialGesture(QStringLiteral("lane_switch"));
}

// The steps depend on each other. The playhead exists before the deck host and the pages that read
// it, and the first `rebuild` fills the label list before a launcher or the landing tab can look a
// label up in it.
AppShell::AppShell(const AppStores &stores, AppShellContext context, std::optional<QString> landingTab, QWidget *parent)
    : QWidget(parent)
    , m_stores(stores)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("app-shell"));
    fill(this, Palette::background);
    m_outer = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    m_content = new QWidget(this);
    auto *contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    m_pageArea = new QWidget(m_content);
    auto *pageColumn = new QVBoxLayout(m_pageArea);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the pages all spare height, while the deck below keeps to its own.
    contentColumn->addWidget(m_pageArea, 1);
    // The deck stays above every tab; its own screen comes later, the second line is the shell's.
    auto *deck = m_deck = new QWidget(m_content);
    deck->setObjectName(QStringLiteral("shell-deck"));
    fill(deck, Palette::surface);
    auto *deckRow = new QHBoxLayout(deck);
    m_deckLine = makePlainLabel(QString(), deck);
    m_deckLine->setObjectName(QStringLiteral("shell-deck-second-line"));
    QPalette deckPalette = m_deckLine->palette();
    deckPalette.setColor(QPalette::WindowText, Palette::muted);
    m_deckLine->setPalette(deckPalette);
    deckRow->addWidget(m_deckLine);
    contentColumn->addWidget(deck);
    // The deck and the page read the playhead, so it comes first.
    if (m_context.hooks.makePlayhead) {
        m_playhead = m_context.hooks.makePlayhead(m_stores.mixStore);
        if (m_playhead)
            m_playhead->setParent(this); // disposed with the shell
    }
    if (m_context.hooks.deckHost) {
        // A host that returns null leaves the placeholder deck in use.
        if (QWidget *host = m_context.hooks.deckHost(m_content, this)) {
            if (m_pageArea->parentWidget() != m_content) {
                // The host took the page area in: it sits on top, the deck above the pages.
                contentColumn->removeWidget(m_pageArea);
                contentColumn->insertWidget(0, host, 1);
            } else {
                // Here the page area stayed where it was, so the host goes to the end of the
                // column, below the pages.
                contentColumn->addWidget(host);
            }
            // `rebuild` still writes the placeholder's line, but with this flag cleared it keeps
            // the placeholder hidden, so there are never two decks on screen.
            m_placeholderDeck = false;
        }
    }

    // The layer belongs to the content and not to the shell. The rail and the strip lie outside
    // it, so the gear stays reachable and can close the settings again.
    m_overlay = new OverlayLayer(m_content, m_context.clock ? *m_context.clock : Clock::system());
    for (const auto &make : m_context.hooks.overlays) {
        if (make) {
            if (QWidget *overlay = make(m_content))
                m_overlay->addOverlay(overlay, OverlayLayer::Placement::Free, OverlayLayer::Showing::ByItself);
        }
    }

    // The menu gets a callback with an unguarded `this`, which is why the destructor has to
    // withdraw it.
    if (m_context.appMenu)
        m_context.appMenu->setOpenSettings(this, [this] { return openSettingsFromMenu(); });
    if (m_context.landscapeRequests && m_context.coverObserver)
        m_landscape = std::make_unique<LandscapeWhileVisible>(m_context.landscapeRequests, *m_context.coverObserver,
                                                              this);

    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, &AppShell::rebuild);
    if (m_stores.mixStatus)
        connect(m_stores.mixStatus, &MixStatusStore::changed, this, &AppShell::rebuild);
    if (m_context.hooks.watchStartIntent)
        m_context.hooks.watchStartIntent(this, [guard = QPointer<AppShell>(this)] {
            if (guard)
                guard->rebuild();
        });
    // This first run must come before the code below: it creates the page and the navigation and
    // sets the values the key handler's inputs read.
    rebuild();

    const QPointer<AppShell> self(this);
    if (m_context.hooks.deckKeyHandler) {
        AppShellHooks::DeckKeyInputs inputs;
        // The inputs are functions and not values, because each `rebuild` may change what they
        // read. Once the shell is gone they yield false, no count or a null pointer.
        inputs.startWaiting = [self] { return self && self->m_startWaiting; };
        inputs.sectionCount = [self] { return self ? self->m_sectionCount : std::nullopt; };
        // Turns false while the settings are open, so the handler can tell that the deck is
        // covered.
        inputs.enabled = [self] { return self && !self->m_settingsOpen; };
        inputs.transportActions = [self] {
            return self ? self->m_transportActions : std::shared_ptr<DeckTransportActions>();
        };
        if (QObject *handler = m_context.hooks.deckKeyHandler(this, std::move(inputs))) {
            handler->setParent(this);
            // As a filter on the shell, the handler sees key events before the shell does,
            // including those its child widgets ignored and passed up.
            installEventFilter(handler);
        }
    }
    if (m_context.hooks.mixLauncher) {
        if (QObject *launcher = m_context.hooks.mixLauncher(this, [self](const QString &label) {
                if (self)
                    self->selectTabByLabel(label);
            }))
            launcher->setParent(this);
    }
    // The label is copied into the callback, since the constructor's argument is gone by the time
    // it runs.
    if (landingTab)
        afterFrame(this, [this, label = *landingTab] { selectTabByLabel(label); });
}

AppShell::~AppShell()
{
    if (m_context.appMenu)
        m_context.appMenu->clearOpenSettings(this);
}

// A shell without a mix store counts as host and gets the full tab list. With a store only the
// host class does; every other class gets the guest tabs.
bool AppShell::isHost() const
{
    return !m_stores.mixStore || m_stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

// The stored index can be out of range for a moment, until `rebuild` corrects it after the frame.
// Until then the first tab stands in: with two labels and an index of 3 this gives 0.
int AppShell::effectiveIndex() const
{
    return m_selected >= 0 && m_selected < m_lastLabels.size() ? m_selected : 0;
}

QString AppShell::selectedLabel() const
{
    return m_lastLabels.value(effectiveIndex());
}

// May run at any store change, so it has to be cheap when nothing moved: the surface report, the
// page area and the navigation each compare with what they last did and skip the work if it is the
// same.
void AppShell::rebuild()
{
    const QStringList labels = shellTabLabels(isHost());
    // The remap needs the old and the new list, so it runs before `m_lastLabels` is overwritten.
    // On the first run there is no old list and the index is left alone.
    if (!m_lastLabels.isEmpty() && m_lastLabels != labels)
        m_selected = remapSelectedTab(labels, m_lastLabels, m_selected);
    m_lastLabels = labels;
    if (m_selected < 0 || m_selected >= labels.size()) {
        // The correction waits for the next frame instead of recursing. Both tab lists hold at
        // least two labels, so index 0 is in range and the second run does not schedule a third.
        afterFrame(this, [this] {
            m_selected = 0;
            rebuild();
        });
    }
    reportActiveSurface(selectedLabel());

    m_startWaiting = m_context.hooks.startWaiting && m_context.hooks.startWaiting();
    if (m_context.hooks.deckTransportActions)
        m_transportActions = m_context.hooks.deckTransportActions();
    // Cleared first, so that a count from an earlier status does not survive once the status is
    // gone.
    m_sectionCount.reset();
    if (m_stores.mixStatus && m_stores.mixStatus->hasStatus())
        m_sectionCount = m_stores.mixStatus->status().compsegCount;

    // Deck second line.
    m_deckSecondLine.reset();
    // The line needs a status, a mix store, a length and a mix name. If one is missing it stays
    // unset, the label becomes empty and the placeholder deck hides.
    if (m_stores.mixStatus && m_stores.mixStatus->hasStatus() && m_stores.mixStore) {
        const MixSegments &segments = m_stores.mixStore->segments();
        const auto length = approximateMixLength(segments ? meanSecondsPerDownbeat(*segments) : std::nullopt,
                                                 m_stores.mixStatus->status().totalDownbeats);
        const auto &name = m_stores.mixStore->mixName();
        if (length && name)
            m_deckSecondLine = ProductCopy::deckSecondLine(*length, *name);
    }
    setPlainText(m_deckLine, m_deckSecondLine.value_or(QString()));
    // Until the deck's own screen exists, an empty deck would only be a blank band over the strip.
    m_deck->setVisible(m_placeholderDeck && m_deckSecondLine.has_value());

    const QString label = selectedLabel();
    if (m_landscape)
        m_landscape->setActive(label == kLiveMix || label == QLatin1String("View"));
    // The signal comes last, so listeners find the page and the navigation already matching the
    // new labels.
    showPageArea();
    buildNavigation();
    emit rebuilt();
}

// An empty function means there is nothing to offer, so callers can test the result. The offer is
// judged now, but the action looks the tab up again when it runs, because the labels may have
// changed by then.
std::function<void()> AppShell::openLiveMixAction()
{
    if (!openLiveMixOffered(m_lastLabels, selectedLabel()))
        return {};
    return [guard = QPointer<AppShell>(this)] {
        if (guard)
            guard->selectTabByLabel(kLiveMix);
    };
}

std::function<void()> AppShell::newMixAction()
{
    // The guest list has no Home tab to go to, so guests get an empty function.
    if (!isHost())
        return {};
    return [guard = QPointer<AppShell>(this)] {
        if (!guard)
            return;
        // The request is made before the tab changes, so it is already placed when the Home page
        // is built. If Home is already selected the tab call does nothing and the request is the
        // only effect.
        if (guard->m_context.hooks.requestNewMixAttention)
            guard->m_context.hooks.requestNewMixAttention();
        guard->selectTabByLabel(kHome);
    };
}

// Live Mix and Requests are made together and kept in one stack, so moving between them keeps both
// widgets and their state. Home and Library are made anew on each visit, and going there ends the
// stack.
void AppShell::showPageArea()
{
    const QString label = selectedLabel();
    const bool kept = label == kLiveMix || label == kRequests;
    // The key joins the kind of page, the label and the role, for example "kept:Requests:guest" or
    // "page:Home:host". A change in any of them gets past the early return below.
    const QString builtFor = (kept ? QStringLiteral("kept:") : QStringLiteral("page:")) + label
                             + (isHost() ? QStringLiteral(":host") : QStringLiteral(":guest"));
    // The key alone is not enough: if the page has been deleted, or its hook returned null, the
    // widget pointer is null and the page is tried again on the next `rebuild`.
    if (builtFor == m_builtFor && (kept ? m_kept != nullptr : !m_builderPage.isNull()))
        return;
    m_builtFor = builtFor;
    const AppShellHooks &hooks = m_context.hooks;
    const auto selectTab = [guard = QPointer<AppShell>(this)](const QString &tab) {
        if (guard)
            guard->selectTabByLabel(tab);
    };
    // A page may be the one whose action selected another tab: it leaves now and goes later.
    const auto retire = [this](QWidget *page) {
        if (!page)
            return;
        m_pageArea->layout()->removeWidget(page);
        page->hide();
        page->deleteLater();
    };
    if (kept) {
        retire(m_builderPage.data());
        m_builderPage = nullptr;
        // Both pages are made on the first visit to either, so the one not shown exists from then
        // on too.
        if (!m_kept) {
            m_kept = new QStackedWidget(m_pageArea);
            m_kept->setObjectName(QStringLiteral("shell-kept-pages"));
            m_pageArea->layout()->addWidget(m_kept);
            const auto laneTap = [guard = QPointer<AppShell>(this)](const QString &lane) {
                if (guard)
                    handleLaneTap(guard->m_stores.mixStore, guard->m_context.hooks, lane);
            };
            m_mixPage = hooks.mixPage ? hooks.mixPage(m_kept, selectTab, laneTap, m_playhead)
                                      : placeholder(QStringLiteral("shell-page-mix"), kLiveMix, m_kept);
            m_requestPage = hooks.requestPage ? hooks.requestPage(m_kept)
                                              : placeholder(QStringLiteral("shell-page-requests"), kRequests, m_kept);
            m_kept->addWidget(m_mixPage);
            m_kept->addWidget(m_requestPage);
        }
        m_kept->setCurrentWidget(label == kLiveMix ? m_mixPage.data() : m_requestPage.data());
        return;
    }
    // Home and Library replace the whole area; the kept pages end and are made anew later.
    retire(m_kept);
    m_kept = nullptr;
    retire(m_builderPage.data());
    QWidget *page = nullptr;
    if (label == kHome) {
        page = hooks.homePage ? hooks.homePage(m_pageArea, selectTab)
                              : placeholder(QStringLiteral("shell-page-home"), kHome, m_pageArea);
    } else if (label == kLibrary) {
        // The hook is copied into the factory, because the host-scoped subtree is handed the
        // factory itself and not a finished page. Without a host scope the factory is simply
        // called once.
        const auto make = [factory = hooks.libraryPage](QWidget *parent) {
            return factory ? factory(parent) : placeholder(QStringLiteral("shell-page-library"), kLibrary, parent);
        };
        page = m_context.hostScope ? new HostScopedSubtree(*m_context.hostScope, make, m_pageArea) : make(m_pageArea);
    }
    m_builderPage = page;
    if (page)
        m_pageArea->layout()->addWidget(page);
}

// Uses the orientation found by the last `buildNavigation`, with the same insets and tab count, so
// an overlay gets the margins that the content has.
QMarginsF AppShell::deckInsets() const
{
    const QMarginsF system = m_context.hooks.systemInsets ? m_context.hooks.systemInsets() : QMarginsF();
    return shellInsetsFor(system, m_vertical, static_cast<int>(m_lastLabels.size())).deck;
}

// Works in two stages: it first computes the mode, the compactness and the insets, and then either
// moves the selection on the existing items or replaces the whole rail or strip. The content
// margins are set in both cases.
void AppShell::buildNavigation()
{
    const int tabs = static_cast<int>(m_lastLabels.size());
    // With fewer than two tabs there is no rail, whatever the window's shape.
    m_vertical = tabs >= 2 && shellNavIsVertical(QSizeF(size()));
    const bool leaveShown = m_context.hooks.leaveButtonShown && m_context.hooks.leaveButtonShown();
    const QMarginsF system = m_context.hooks.systemInsets ? m_context.hooks.systemInsets() : QMarginsF();
    const ShellInsets insets = shellInsetsFor(system, m_vertical, tabs);
    // Compactness exists only for the bottom strip; the rail always leaves it false.
    m_compact = !m_vertical
                && bottomStripIsCompact(tabs >= 2 ? tabs : 0, width(), insets.strip.left() + insets.strip.right(),
                                        leaveShown, platformTextScale());
    m_content->layout()->setContentsMargins(insets.deck.toMargins());
    const int selected = effectiveIndex();

    // Same shape as before: only the selection moves, so the pills fade instead of jumping.
    const QString shape = m_lastLabels.join(u'|')
                          + QStringLiteral("|v%1c%2l%3h%4|%5,%6,%7,%8")
                                .arg(m_vertical)
                                .arg(m_compact)
                                .arg(leaveShown)
                                .arg(m_vertical ? height() : 0)
                                .arg(system.left())
                                .arg(system.top())
                                .arg(system.right())
                                .arg(system.bottom());
    // The items are owned by the rail or strip and may have gone with it. The loop below
    // dereferences each one, so a single dead item forces a full build.
    const bool itemsAlive = std::all_of(m_navItems.cbegin(), m_navItems.cend(),
                                        [](const QPointer<NavItemButton> &item) { return !item.isNull(); });
    // The height is part of the shape only for the rail, whose slots are sized from it. For the
    // strip it enters as 0, so making the window taller does not replace the strip, and a new
    // width counts only once it changes the mode or the compactness.
    if (shape == m_navBuiltFor && itemsAlive && m_navItems.size() == (tabs >= 2 || m_vertical ? tabs : 0)) {
        for (int i = 0; i < m_navItems.size(); ++i) {
            m_navItems[i]->setSelected(i == selected);
            // With four tabs the shares are 3, 2, 2 and 2 out of 9: a bar 360 wide gives the
            // selected tab 120 and the others 80 each.
            if (m_barRow && m_barShifting)
                m_barRow->setStretch(i, i == selected ? 3 : 2);
        }
        return;
    }
    m_navBuiltFor = shape;
    // The list must be empty before `makeItem` appends to it, since a position in the list has to
    // equal the tab index.
    m_navItems.clear();
    m_barRow = nullptr;
    m_barShifting = false;

    // The old navigation may hold the button whose tap got us here: it leaves the layout now and
    // goes once the event loop returns.
    for (QWidget *old : {m_rail, m_strip}) {
        if (old) {
            m_outer->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    m_rail = nullptr;
    m_strip = nullptr;
    // The content leaves the layout as well, because its place depends on the mode: the rail has
    // to come before it and the strip after it.
    m_outer->removeWidget(m_content);

    const auto makeLeave = [&](QWidget *parent, bool compact) -> QWidget * {
        // Null means no leave button, so each caller tests the result before adding it.
        if (!leaveShown || !m_context.hooks.leaveButton)
            return nullptr;
        return m_context.hooks.leaveButton(parent, compact);
    };
    Clock &clock = m_context.clock ? *m_context.clock : Clock::system();
    const auto makeItem = [&](int i, NavItemButton::Kind kind, QWidget *parent) {
        auto *item = new NavItemButton(m_lastLabels[i], kind, clock, parent);
        item->setObjectName(tabKey(m_lastLabels[i]));
        // Tabs are counted from one here: the first of four reads "Home", a line break, then "Tab
        // 1 of 4".
        item->setAccessibleName(m_lastLabels[i] + u'\n' + QStringLiteral("Tab %1 of %2").arg(i + 1).arg(tabs));
        item->setSelected(i == selected, false);
        // The captured index is valid only for the current label list. A different list changes
        // the shape, and with it come new items with new indices.
        connect(item, &NavItemButton::clicked, this, [this, i] { onNavTap(i); });
        m_navItems.append(item);
        return item;
    };
    if (m_vertical) {
        m_outer->setDirection(QBoxLayout::LeftToRight);
        m_rail = new QWidget(this);
        m_rail->setObjectName(QStringLiteral("shell-nav-rail"));
        fill(m_rail, Palette::surface);
        const double scale = railTextScale(platformTextScale());
        const auto [widest, tallest] = railLabelExtent(m_lastLabels, font(), platformTextScale());
        // The slots share the shell's height less 56 and the system's top and bottom insets: a
        // height of 800 with 24 at the top and 0 at the bottom leaves 720.
        const RailLayout layout = railLayout(widest, tallest, tabs, height() - 56 - system.top() - system.bottom());
        // Rounded up so that a fractional width does not cut the labels, and widened by the left
        // inset because the rail reaches the window's edge. A width of 72.4 with no inset gives
        // 73.
        m_rail->setFixedWidth(static_cast<int>(std::ceil(layout.width + system.left())));
        auto *column = new QVBoxLayout(m_rail);
        column->setContentsMargins(insets.rail.toMargins());
        column->setSpacing(0);
        // Made without a parent, because its owner is decided below: the scroll area takes it over
        // if the slots do not fit, otherwise the rail does.
        auto *slotBox = new QWidget;
        auto *slotColumn = new QVBoxLayout(slotBox);
        slotColumn->setContentsMargins(0, 0, 0, 0);
        slotColumn->setSpacing(0);
        for (int i = 0; i < tabs; ++i) {
            NavItemButton *item = makeItem(i, NavItemButton::Kind::RailSlot, slotBox);
            item->setTextScale(scale);
            // The cast drops the fraction, so the slots together never exceed the computed height:
            // four slots of 60.75 take 240 and not 243.
            item->setFixedHeight(static_cast<int>(layout.slotHeight));
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            slotColumn->addWidget(item);
        }
        slotColumn->addStretch();
        if (layout.scrolls) {
            auto *scroll = new QScrollArea(m_rail);
            scroll->setObjectName(QStringLiteral("shell-nav-rail-scroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(slotBox);
            column->addWidget(scroll, 1);
        } else {
            slotBox->setParent(m_rail);
            column->addWidget(slotBox, 1);
        }
        m_gear = gearButton(false, m_rail);
        column->addWidget(m_gear, 0, Qt::AlignHCenter);
        if (QWidget *leave = makeLeave(m_rail, false))
            column->addWidget(leave, 0, Qt::AlignHCenter);
        m_outer->addWidget(m_rail);
        m_outer->addWidget(m_content, 1);
    } else {
        m_outer->setDirection(QBoxLayout::TopToBottom);
        m_outer->addWidget(m_content, 1);
        m_strip = new QWidget(this);
        m_strip->setObjectName(QStringLiteral("shell-bottom-strip"));
        auto *row = new QHBoxLayout(m_strip);
        row->setContentsMargins(insets.strip.toMargins());
        row->setSpacing(0);
        if (QWidget *leave = makeLeave(m_strip, m_compact))
            row->addWidget(leave);
        if (tabs >= 2) {
            // The shell leaves the bar's style unset; squeezed, it turns equal-width on its own fill.
            const QColor ownFill = bottomBarFill(BarStyle::Unset, tabs, Palette::surface, Palette::background);
            const BarStyle style = effectiveBarStyle(m_compact ? BarStyle::EqualWidth : BarStyle::Unset, tabs);
            const QColor barFill = m_compact ? ownFill
                                             : bottomBarFill(style, tabs, Palette::surface, Palette::background);
            fill(m_strip, barFill);
            auto *bar = new BottomBar(barFill, m_strip);
            bar->setObjectName(QStringLiteral("shell-bottom-bar"));
            bar->setProperty("barStyle", style == BarStyle::EqualWidth ? QStringLiteral("equal-width")
                                                                       : QStringLiteral("shifting"));
            auto *barRow = new QHBoxLayout(bar);
            m_barRow = barRow;
            m_barShifting = style == BarStyle::Shifting;
            barRow->setContentsMargins(0, 0, 0, 0);
            barRow->setSpacing(0);
            for (int i = 0; i < tabs; ++i) {
                const bool even = style == BarStyle::EqualWidth;
                NavItemButton *item = makeItem(
                    i, even ? NavItemButton::Kind::EvenTab : NavItemButton::Kind::ShiftingTab, bar);
                // Equal shares of whatever width the strip has; shifting gives the selected item half again.
                item->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                barRow->addWidget(item, even || i != selected ? 2 : 3);
            }
            row->addWidget(bar, 1);
        } else {
            fill(m_strip, Palette::surface);
            // Without a bar the stretch takes its place and keeps the gear at the far end.
            row->addStretch(1);
        }
        m_gear = gearButton(m_compact, m_strip);
        row->addWidget(m_gear);
        m_outer->addWidget(m_strip);
    }
    // A full build always makes a new gear, so it is connected here each time. The early return
    // above keeps the old gear together with its connection, so one click does not toggle twice.
    connect(m_gear, &QToolButton::clicked, this, &AppShell::toggleSettings);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The navigation rebuilds only when its shape changes: mode, compactness, or the rail's height.
    buildNavigation();
}

// The label is noted at once but reported after the frame, so several rebuilds on the same tab
// queue a single report. The id is worked out now and does not depend on the tab selected later.
void AppShell::reportActiveSurface(const QString &label)
{
    if (m_lastSurface == label)
        return;
    m_lastSurface = label;
    afterFrame(this, [this, id = surfaceIdFor(label)] {
        if (m_context.hooks.setActiveSurface)
            m_context.hooks.setActiveSurface(id);
    });
}

// Does not check the index; `rebuild` brings one that is out of range back to 0.
void AppShell::select(int index)
{
    m_selected = index;
    rebuild();
}

// Does nothing for a label without an index in the current list or for the tab already selected,
// so the controls panel closes only on a real move. A guest sent to Home stays where they are.
void AppShell::selectTabByLabel(const QString &label)
{
    const auto index = shellTabIndexFor(m_lastLabels, label);
    if (!index || *index == m_selected)
        return;
    if (m_context.hooks.closeControlsPanel)
        m_context.hooks.closeControlsPanel();
    select(*index);
}

// Unlike `selectTabByLabel`, a tap on the current tab is not ignored: it still closes the settings
// and the controls panel, and on Requests it asks for fresh data.
void AppShell::onNavTap(int index)
{
    closeSettings();
    if (m_context.hooks.closeControlsPanel)
        m_context.hooks.closeControlsPanel();
    select(index);
    // Read after `select`, whose `rebuild` may have replaced the label list, so the test uses the
    // labels now in force.
    if (m_lastLabels.value(index) == kRequests && m_context.hooks.ensureRequestsFresh)
        m_context.hooks.ensureRequestsFresh();
}

void AppShell::openSettings()
{
    // A second call while the settings are open must not stack another overlay.
    if (m_settingsOpen)
        return;
    if (m_context.hooks.closeControlsPanel)
        m_context.hooks.closeControlsPanel();
    m_settingsOpen = true;
    const auto close = [guard = QPointer<AppShell>(this)] {
        if (guard)
            guard->closeSettings();
    };
    // Reads the stores and the context when the address is saved, not when the panel opens, and
    // does nothing once the shell is gone.
    const auto save = [guard = QPointer<AppShell>(this)](const QString &address) {
        if (guard)
            switchHost(guard->m_stores, guard->m_context, address);
    };
    QWidget *panel = nullptr;
    if (m_context.hooks.settingsPanel) {
        panel = m_context.hooks.settingsPanel(m_content, close, save);
    } else {
        panel = new QWidget(m_content);
        panel->setObjectName(QStringLiteral("shell-settings-panel"));
        // The selector by object name keeps the translucent background on the scrim; a bare rule
        // would also reach the child widgets.
        panel->setStyleSheet(QStringLiteral("#shell-settings-panel { background: rgba(0, 0, 0, 140); }"));
        auto *row = new QHBoxLayout(panel);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        auto *sheet = new QWidget(panel);
        fill(sheet, Palette::surface);
        // The sheet gets two of three shares until it reaches this limit. Leaving margins and
        // spacing aside, that happens at a width of 840; beyond it the scrim takes the rest.
        sheet->setMaximumWidth(560);
        auto *column = new QVBoxLayout(sheet);
        QLabel *title = makePlainLabel(QStringLiteral("Settings"), sheet);
        title->setStyleSheet(QStringLiteral("color: white; font-size: 16pt; font-weight: 600;"));
        column->addWidget(title);
        column->addStretch(1);
        auto *closeButton = new QPushButton(QStringLiteral("Close settings"), sheet);
        closeButton->setObjectName(QStringLiteral("shell-settings-close"));
        connect(closeButton, &QPushButton::clicked, this, close);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
        // Escape works only while the focus is inside the panel, so the shortcut does not take the
        // key from the rest of the window.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, close);
        column->addWidget(closeButton);
        row->addWidget(sheet, 2);
    }
    m_settingsPanel = panel;
    // The overlay keeps clear of the same system insets as the deck it covers.
    if (panel)
        panel->setContentsMargins(deckInsets().toMargins());
    m_pageArea->setEnabled(false); // below the overlay nothing takes focus
    if (panel)
        m_overlay->addOverlay(panel, OverlayLayer::Placement::Fill);
}

// Does nothing when the settings are closed, so `onNavTap` can call it on each tap.
void AppShell::closeSettings()
{
    if (!m_settingsOpen)
        return;
    m_settingsOpen = false;
    m_pageArea->setEnabled(true);
    if (QWidget *panel = m_settingsPanel) {
        // The call may come from a button inside the panel, so the panel is hidden now and deleted
        // only after its handler has returned.
        panel->hide();
        panel->deleteLater();
    }
    afterFrame(this, [this] {
        // Checked again after the frame, because the settings may have been reopened meanwhile.
        // The gear is also read only then, so one replaced by a navigation build in between is not
        // used.
        if (!m_settingsOpen && m_gear)
            m_gear->setFocus();
    });
}

void AppShell::toggleSettings()
{
    if (m_settingsOpen)
        closeSettings();
    else
        openSettings();
}

// Returns nothing when the settings are open, otherwise the reason they were not opened: "covered"
// means another page lies on top of the root navigator. Without a navigator the settings open
// directly.
std::optional<QString> AppShell::openSettingsFromMenu()
{
    if (Navigator *navigator = m_context.rootNavigator ? m_context.rootNavigator->navigator() : nullptr) {
        // Popups are closed before the test, and stay closed even if the call then gives up.
        navigator->closePopups();
        if (navigator->canPop())
            return QStringLiteral("covered");
    }
    openSettings();
    return std::nullopt;
}

// Returns true when the back action was used up by closing the settings; false leaves it to the
// caller.
bool AppShell::handleBack()
{
    if (!m_settingsOpen)
        return false;
    closeSettings();
    return true;
}
