/*
 * Builds the host's library screen: a playlist region, a library region with the song list, and a
 * detail drawer on wide pages; a guest sees one sentence instead. build() creates the frame,
 * buildLibraryRegion() fills both regions for the current state, and layoutRegions() sizes,
 * collapses or shows them, in that order. The open playlist's controller and its own query store
 * are the state that switches the content: while they are set, the playlist region holds that
 * playlist and the list becomes its add list. Opening and closing a playlist change these two and
 * run the last two steps again.
 */
#include "widgets/library/library_curation_page.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "models/library/library_page_layout.h"
#include "models/library/query_sort.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/music_folders_store.h"
#include "state/library/open_playlist_controller.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_store.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/browse_surface.h"
#include "services/library/album_art_service.h"
#include "widgets/album_art_image.h"
#include "widgets/library/art_thumbnail_cache.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/library_collapsed_strip.h"
#include "widgets/library/library_region_header.h"
#include "widgets/library/lyrics_batch_retry_bar.h"
#include "widgets/library/library_style.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/library/playlist_region.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QBoxLayout>
#include <QScrollBar>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace {

QWidget *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedSize(orientation == Qt::Vertical ? QSize(1, QWIDGETSIZE_MAX) : QSize(QWIDGETSIZE_MAX, 1));
    if (orientation == Qt::Vertical)
        line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    else
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A child widget does not paint its palette's window colour by default; without this the line
    // would be invisible.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Palette::surface);
    line->setPalette(p);
    return line;
}

/// The list's visible art cells, as the on-screen art report counts them.
void reportArtCells(BrowseListView *list, ArtThumbnailCache *art)
{
    ArtOnScreen *report = ArtOnScreen::instance();
    if (!report)
        return;
    QPointer<BrowseListView> view(list);
    QPointer<ArtThumbnailCache> cache(art);
    // The report may call this after the list or the cache has gone, hence the guarded pointers;
    // it then gets a result with zero counts.
    report->trackCells(list->viewport(), [view, cache] {
        ArtOnScreen::Cells cells;
        cells.surface = QStringLiteral("clip_row");
        if (!view || !cache)
            return cells;
        const QRect visible = view->viewport()->rect();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            // A row that is only partly in view counts as visible, since touching the viewport is
            // enough.
            if (!view->visualRect(view->model()->index(row, 0)).intersects(visible))
                continue;
            const QString clipId = view->browseModel()->rowAt(row).clipId;
            // Each visible row lands in exactly one count: loading first, then a cover if a
            // thumbnail is there, otherwise a placeholder.
            if (cache->loading(clipId))
                ++cells.loading;
            else if (!cache->thumbnail(clipId).isNull())
                ++cells.covers;
            else
                ++cells.placeholders;
        }
        return cells;
    });
    const auto poke = [report = QPointer<ArtOnScreen>(report)] {
        if (report)
            report->poke();
    };
    // A thumbnail arriving and a scroll both change the counts, so both prompt the report. The
    // list is the context object, which ends these connections when it is deleted.
    QObject::connect(art, &ArtThumbnailCache::thumbnailReady, list, poke);
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, list, poke);
}


} // namespace

// Stands in when no detail presenter is supplied: the wide layout still gets a drawer to show and
// hide, only an empty one.
QWidget *EmptyClipDetailPresenter::makeDrawer(QWidget *parent)
{
    auto *drawer = new QWidget(parent);
    drawer->setObjectName(QStringLiteral("library_curation_detail_drawer"));
    drawer->setFixedWidth(320);
    return drawer;
}

LibraryCurationPage::LibraryCurationPage(LibraryPageStores stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
{
    setObjectName(QStringLiteral("library_curation_page"));
    applyLibraryPalette(this);
    // The rest of the page calls the presenter without a null check, so a default must be in place
    // before build().
    if (!m_stores.detail)
        m_stores.detail = std::make_shared<EmptyClipDetailPresenter>();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, [this] {
            // The mix store signals many changes; the page is rebuilt only when the host role
            // differs from the one it was built for, or when there is no content yet. Rebuilding
            // each time would throw away the list.
            if (isHost() != m_builtForHost || !m_content)
                build();
        });
    if (m_stores.filter) {
        // Recorded before connecting, so that the first signal from an unrelated filter change is
        // not taken for a new sort.
        m_lastSortName = m_stores.filter->querySortName();
        connect(m_stores.filter, &LibraryFilterStore::changed, this, &LibraryCurationPage::onFilterChanged);
    }
    build();
    new ClipDragMoveReporter(this);
    if (m_stores.hostScope)
        m_reload = new HostArrivalReload(*m_stores.hostScope, this, [this] { loadForHost(); });
    afterFrame(this, [this] {
        // A guest leaves the pending playlist request untaken and starts no load.
        if (!isHost())
            return;
        if (m_stores.playlists)
            if (const auto pending = m_stores.playlists->takePendingOpenPlaylist())
                fireAndForget(openPlaylist(*pending), QStringLiteral("library open playlist"));
        if (m_stores.files && !m_stores.files->loaded() && !m_stores.files->loading())
            fireAndForget(m_stores.files->refresh(), QStringLiteral("library missing files"));
    });
}

// The query store is a child of the page and would be deleted anyway, but not disposed first.
// Doing both here keeps the order: dispose, then delete, with the controller before its store.
LibraryCurationPage::~LibraryCurationPage()
{
    if (m_openController)
        m_openController->dispose();
    delete m_openController.data();
    if (m_openStore)
        m_openStore->dispose();
    delete m_openStore.data();
}

// Without a mix store there is no connection to ask, and the page treats the user as host.
bool LibraryCurationPage::isHost() const
{
    return !m_stores.mixStore || m_stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

// A supplied scale below 1 is raised to 1, so 0.8 gives 1.0 while 1.5 stays 1.5. Without one, the
// platform's scale goes through layoutTextScale().
double LibraryCurationPage::textScale() const
{
    return m_stores.textScale ? std::max(1.0, *m_stores.textScale) : layoutTextScale(platformTextScale());
}

bool LibraryCurationPage::wide() const
{
    return LibraryPageLayout::isWide(width());
}

// Throws away the old content and creates the page for the current role. It runs at construction
// and again when the role changes.
void LibraryCurationPage::build()
{
    delete m_content;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    m_builtForHost = isHost();
    m_surface = nullptr;
    // These pointed into the content just deleted. The guest branch leaves them null, and
    // buildLibraryRegion() and layoutRegions() return early on that.
    m_center = m_regions = m_playlistRegion = m_libraryRegion = m_regionDivider = m_drawer = m_drawerDivider = nullptr;
    m_regionsLayout = nullptr;
    if (!m_builtForHost) {
        // A guest gets the sentence only; no store is touched.
        auto *column = new QVBoxLayout(m_content);
        QLabel *denied = makePlainLabel(QStringLiteral("Only the host can use the library."), m_content);
        denied->setObjectName(QStringLiteral("library_curation_access_denied"));
        column->addWidget(denied, 0, Qt::AlignCenter);
        m_content->show();
        return;
    }
    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_center = new QWidget(m_content);
    auto *center = new QVBoxLayout(m_center);
    center->setContentsMargins(0, 0, 0, 0);
    center->setSpacing(0);

    auto *topBar = new QWidget(m_center);
    topBar->setMinimumHeight(48);
    auto *bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(16, 4, 8, 4);
    QLabel *title = makePlainLabel(QStringLiteral("Library"), topBar);
    title->setObjectName(QStringLiteral("library_curation_title"));
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    bar->addWidget(title, 1);
    auto *pool = new QPushButton(QStringLiteral("? See what can play"), topBar);
    pool->setObjectName(QStringLiteral("library_curation_eligible_pool_entry"));
    pool->setFlat(true);
    connect(pool, &QPushButton::clicked, this, [this] {
        if (m_stores.showEligiblePool)
            m_stores.showEligiblePool(this);
    });
    bar->addWidget(pool);
    center->addWidget(topBar);

    m_regions = new QWidget(m_center);
    m_regionsLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_regions);
    m_regionsLayout->setContentsMargins(0, 0, 0, 0);
    m_regionsLayout->setSpacing(0);
    m_playlistRegion = new QWidget(m_regions);
    m_playlistRegion->setObjectName(QStringLiteral("library_curation_playlist_region"));
    new QVBoxLayout(m_playlistRegion);
    m_regionDivider = divider(Qt::Horizontal, m_regions);
    m_libraryRegion = new QWidget(m_regions);
    m_libraryRegion->setObjectName(QStringLiteral("library_curation_library_region"));
    m_libraryRegion->setAccessibleName(QStringLiteral("Filters for this list"));
    auto *libraryColumn = new QVBoxLayout(m_libraryRegion);
    libraryColumn->setContentsMargins(0, 0, 0, 0);
    m_regionsLayout->addWidget(m_playlistRegion);
    m_regionsLayout->addWidget(m_regionDivider);
    m_regionsLayout->addWidget(m_libraryRegion, 1);
    center->addWidget(m_regions, 1);
    row->addWidget(m_center, 1);

    // The drawer and its divider are created at any width; layoutRegions() decides whether they
    // are visible, so a resize needs no rebuild.
    m_drawerDivider = divider(Qt::Vertical, m_content);
    m_drawer = m_stores.detail->makeDrawer(m_content);
    row->addWidget(m_drawerDivider);
    row->addWidget(m_drawer);
    // The handler returns true only when it really closed a song. With the page gone, no song
    // selected or a narrow page it returns false.
    KeyboardKeeper::instance().onEscape(
        m_drawer, [page = QPointer<LibraryCurationPage>(this)] { return page && page->closeDrawerSong(); },
        KeyboardKeeper::EscapeRank::Drawer);
    buildLibraryRegion();
    layoutRegions();
    m_content->show();
}

// Refills both regions according to whether a playlist is open. The browse options are fixed when
// the surface is created, so a change of playlist or ranking seeds needs a new pass through here;
// layoutRegions() has to follow, because the new widgets do not yet know their collapsed state.
void LibraryCurationPage::buildLibraryRegion()
{
    if (!m_libraryRegion)
        return;
    // The playlist side: the open playlist's header until its panel exists.
    QLayout *playlistColumn = m_playlistRegion->layout();
    // takeAt() hands over the layout item but not its widget, so both are deleted, the widget
    // first because it is reached through the item.
    while (QLayoutItem *item = playlistColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_openController) {
        OpenPlaylistPanelStores panelStores{m_stores.playlists, m_stores.clock,  m_stores.mixStore,
                                            m_stores.posture,   m_stores.files,  m_stores.textScale,
                                            m_stores.makeQueryStore, m_stores.mixButton,
                                            m_stores.recordTutorialGesture};
        panelStores.scrollOffsets = m_stores.scrollOffsets.get();
        if (QPointer<WebSocketService> link = m_stores.link) {
            // The lambda's captures live in the closure, not in the coroutine frame, so link is
            // read only before the wait. A link that has gone surfaces as an exception to whoever
            // awaits the task.
            panelStores.addThemedClips = [link](QString name, QString theme, QString mode,
                                                int count) -> QCoro::Task<json::object> {
                if (!link)
                    throw std::runtime_error("the engine link is gone");
                auto t = link->requestAddThemedClips({std::move(name), std::move(theme), std::move(mode), count});
                co_return co_await std::move(t);
            };
            panelStores.connected = [link, mixStore = QPointer<MixStore>(m_stores.mixStore)] {
                return connectedFrom({mixStore ? std::function<bool()>([mixStore] {
                                          return mixStore && mixStore->wsStatus() == LinkStatus::Connected;
                                      })
                                               : std::function<bool()>(),
                                      [link] { return link && link->isConnected(); }});
            };
        }
        m_panel = new OpenPlaylistPanel(panelStores, *m_openController, [this] {
            // The panel goes with the close: not while its button's click runs.
            QMetaObject::invokeMethod(this, &LibraryCurationPage::closePlaylist, Qt::QueuedConnection);
        },
                                        [this](const QueryClipRow &row) { onRowTapped(row); }, m_playlistRegion);
        playlistColumn->addWidget(m_panel);
    } else if (m_stores.playlists) {
        // With no playlist open, the region offers the playlists themselves; choosing one starts
        // openPlaylist().
        PlaylistRegionStores regionStores{m_stores.playlists, m_stores.filter, m_stores.query, m_stores.sendQuery,
                                          m_stores.expertMode, m_stores.textScale,  m_stores.mixButton,
                                          m_stores.recordTutorialGesture};
        if (m_stores.mixSourceCard)
            regionStores.mixSourceCard = [this](QWidget *parent) {
                return m_stores.mixSourceCard(parent, [this] {
                    if (m_stores.showEligiblePool)
                        m_stores.showEligiblePool(this);
                });
            };
        playlistColumn->addWidget(new PlaylistRegion(regionStores, [this](const QString &name) {
            fireAndForget(openPlaylist(name), QStringLiteral("library open playlist"));
        }, m_playlistRegion));
    }

    delete m_surface.data();
    // The add list of an open playlist runs on its own query store; otherwise the page's store is
    // used. Without a store or a filter there is no list to build.
    QueryLibraryStore *store = m_openStore ? m_openStore.data() : m_stores.query;
    if (!store || !m_stores.filter)
        return;
    BrowseSurfaceOptions options;
    options.searchHint = QStringLiteral("Search title or artist…");
    options.emptyText = QStringLiteral("No songs yet. Add music from the Home tab and it will show up here.");
    options.excludeHidden = true;
    options.sortAxes = QuerySortAxis::standardAxes();
    if (m_openController) {
        // Songs already in the playlist are left out of its add list. This is the starting set;
        // later changes arrive through the controller's changed signal.
        options.scope.excludeClipIds = m_openController->members();
        // Each playlist's add list keeps its own place.
        options.scrollStorageName = QStringLiteral("browse_scroll_add_context_") + m_openController->name();
        // Ranking by similarity needs seeds. Without any, the standard sort choices set above stay
        // in force.
        if (!m_openController->rankSeeds().isEmpty()) {
            options.sortAxes = QuerySortAxis::addContextAxes(m_openController->name());
            options.rankSort = QuerySortKey::similarTo(m_openController->rankSeeds());
        }
    }
    // The selection is kept on the page, not in the surface, so the highlighted row survives a
    // rebuild.
    if (m_selectedRow)
        options.selectedClipId = m_selectedRow->clipId;
    if (!m_openController && m_stores.startControls)
        options.startControls = m_stores.startControls(m_libraryRegion);
    options.onRowTap = [this](const QueryClipRow &row) {
        if (m_stores.recordTutorialGesture)
            m_stores.recordTutorialGesture(QStringLiteral("clip_detail_open"));
        onRowTapped(row);
    };
    auto *actions = new LibraryRowActions(rowActionStores(store), m_libraryRegion);
    options.rowTrailing = [actions, region = QPointer<QWidget>(m_libraryRegion)](const QueryClipRow &row, int) {
        std::vector<BrowseRowAction> trailing = actions->trailing(row, region);
        // Added after the row's own actions, so the drag handle comes last in the row.
        trailing.push_back({QStringLiteral("clip_drag_handle"), QStringLiteral("⠿"), QString(), true, false, {},
                            BrowseRowDrag::Clip});
        return trailing;
    };
    options.rowWrapper.optionsOf = [](const QueryClipRow &, int) {
        BrowseRowOptions row;
        row.dragSource = true;
        return row;
    };
    options.rowWrapper.recordGesture = m_stores.recordTutorialGesture;
    options.rowWrapper.tutorialAnchor = m_stores.tutorialAnchor;
    options.rowWrapper.anchorMoments = {QStringLiteral("clip-detail-tap"), QStringLiteral("drag-to-add")};
    options.bulkActions = actions->bulkActions();
    // The bar needs both the transcribe store and the clock. The request callback stays empty when
    // there is no link at this point.
    if (m_stores.transcribe && m_stores.clock) {
        QPointer<WebSocketService> link = m_stores.link;
        LyricsBatchRetryBar::Stores lyrics{m_stores.filter, store, m_stores.transcribe, m_stores.clock, {}};
        if (link)
            lyrics.requestTranscribe = [link](QString clipId) -> QCoro::Task<json::object> {
                if (!link)
                    throw std::runtime_error("the engine link is gone");
                auto t = link->requestTranscribeClip(std::move(clipId));
                co_return co_await std::move(t);
            };
        options.lyricsRetryBar = new LyricsBatchRetryBar(std::move(lyrics));
    }
    BrowseSurfaceStores stores{m_stores.filter, store,          m_stores.clock,     m_stores.mixStore,
                               m_stores.posture, m_stores.files, m_stores.textScale, m_stores.scrollOffsets.get()};
    delete m_regionHeader.data();
    m_regionHeader = new LibraryRegionHeader({m_stores.filter, m_stores.playlists, m_openController, m_openStore,
                                              m_libraryRegion, {}},
                                             m_libraryRegion);
    m_libraryRegion->layout()->addWidget(m_regionHeader);
    // Created once, with the page as parent, so covers already fetched outlive each rebuild of the
    // surface. If the service does not exist yet, the next rebuild tries again.
    if (!m_art && AlbumArtService::instance())
        m_art = new ArtThumbnailCache(AlbumArtService::instance(), {}, ArtThumbnailCache::kCapacity, this);
    if (m_art)
        options.artOf = [art = QPointer<ArtThumbnailCache>(m_art)](const QueryClipRow &row) {
            return art ? art->thumbnail(row.clipId) : QImage();
        };
    m_surface = new BrowseSurface(stores, std::move(options), m_libraryRegion);
    if (m_art) {
        // The cover is read while painting, through artOf, so a finished thumbnail needs a repaint
        // to appear. The viewport as receiver ends the connection with the old surface.
        connect(m_art, &ArtThumbnailCache::thumbnailReady, m_surface->listView()->viewport(),
                qOverload<>(&QWidget::update));
        reportArtCells(m_surface->listView(), m_art);
    }
    // The surface did not exist when the actions were created. Its callbacks hold a plain pointer
    // to them, so they must live as long as the surface and go with it.
    actions->setParent(m_surface);
    connect(actions, &LibraryRowActions::busyChanged, m_surface->listView()->viewport(), qOverload<>(&QWidget::update));
    m_libraryRegion->layout()->addWidget(m_surface);
    delete m_collapsedStrip.data();
    if (m_openController) {
        m_collapsedStrip = new LibraryCollapsedStrip(*m_openController, [this] {
            m_libraryExpanded = true;
            layoutRegions();
        }, m_stores.recordTutorialGesture, m_libraryRegion);
        // Stays hidden until layoutRegions() decides between the strip and the full list.
        m_collapsedStrip->hide();
        m_libraryRegion->layout()->addWidget(m_collapsedStrip);
    }
}

// Gives the strip only while it stands in for the library. The property is written by
// showCollapsedLibrary(), and reads as false before its first call.
QWidget *LibraryCurationPage::collapsedStrip() const
{
    return m_collapsedStrip && m_libraryRegion && m_libraryRegion->property("collapsed").toBool() ? m_collapsedStrip.data()
                                                                                                  : nullptr;
}

// Swaps the list and its header against the strip. The library region must exist, which
// layoutRegions() ensures by returning early without regions.
void LibraryCurationPage::showCollapsedLibrary(bool collapsed)
{
    m_libraryRegion->setProperty("collapsed", collapsed);
    if (m_collapsedStrip)
        m_collapsedStrip->setVisible(collapsed);
    if (m_surface)
        m_surface->setVisible(!collapsed);
    if (m_regionHeader)
        m_regionHeader->setVisible(!collapsed);
}


// Bundles what the row actions work with. The list store is passed in, so that the actions apply
// to the list on screen, be it the main one or an add list. Without a link, the hide and count
// callbacks stay empty.
LibraryRowActionStores LibraryCurationPage::rowActionStores(QueryLibraryStore *listStore) const
{
    LibraryRowActionStores actions;
    actions.hostScope = m_stores.hostScope;
    actions.playlists = m_stores.playlists;
    actions.openController = m_openController;
    actions.query = listStore;
    QPointer<WebSocketService> link = m_stores.link;
    QPointer<MixStore> mixStore = m_stores.mixStore;
    if (link) {
        actions.setClipHidden = [link](QString clipId, bool hidden) -> QCoro::Task<json::object> {
            if (!link)
                throw std::runtime_error("the engine link is gone");
            auto t = link->sendSetClipHidden(std::move(clipId), hidden);
            co_return co_await std::move(t);
        };
        actions.askClipCounts = [link] {
            if (link)
                link->sendGetPlaylistClipCounts();
        };
        actions.connected.linkConnected = [link] { return link && link->isConnected(); };
    }
    if (mixStore)
        actions.connected.mixStoreConnected = [mixStore] { return mixStore && mixStore->wsStatus() == LinkStatus::Connected; };
    return actions;
}

void LibraryCurationPage::layoutRegions()
{
    if (!m_regions)
        return;
    const bool isWide = wide();
    // The drawer depends on the width of the whole page, the arrangement below on the size of the
    // regions alone, which is what the drawer leaves over.
    m_drawer->setVisible(isWide);
    m_drawerDivider->setVisible(isWide);
    const double w = m_regions->width();
    const double h = m_regions->height();
    const bool open = m_openController;
    if (LibraryPageLayout::sideBySide(w, h)) {
        m_regions->setObjectName(QStringLiteral("library_curation_side_by_side"));
        m_regionsLayout->setDirection(QBoxLayout::LeftToRight);
        // The regions share the width 2 to 3, so of 1000 px about 400 go to the playlist and 600
        // to the library, as long as no size limit steps in.
        m_regionsLayout->setStretchFactor(m_playlistRegion, 2);
        m_regionsLayout->setStretchFactor(m_libraryRegion, 3);
        // Also lifts the height cap that the stacked arrangement sets on the playlist region; each
        // branch has to reset the limits of the other.
        m_playlistRegion->setMaximumSize(int(readableMaxWidth()), QWIDGETSIZE_MAX);
        m_libraryRegion->setMaximumSize(int(readableMaxWidth()), QWIDGETSIZE_MAX);
        m_regionDivider->setFixedSize(1, QWIDGETSIZE_MAX);
        m_playlistRegion->setProperty("collapsed", false);
        showCollapsedLibrary(false);
        if (m_panel)
            m_panel->setCollapsed(false, {});
        return;
    }
    const double s = textScale();
    m_regions->setObjectName(QStringLiteral("library_curation_stacked"));
    m_regionsLayout->setDirection(QBoxLayout::TopToBottom);
    // Stacked, the playlist region takes the height it asks for, up to the cap set below, and the
    // library gets the rest.
    m_regionsLayout->setStretchFactor(m_playlistRegion, 0);
    m_regionsLayout->setStretchFactor(m_libraryRegion, 1);
    m_libraryRegion->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_regionDivider->setFixedSize(QWIDGETSIZE_MAX, 1);
    // m_libraryExpanded has three states: true after a tap on the strip, false after the panel
    // asked for its room back, and unset after opening or closing a playlist, when the user has
    // expressed no choice.
    const bool libraryRoom = LibraryPageLayout::libraryGetsTheRoom(open, m_libraryExpanded, h, s);
    // No value means that no playlist is open, which is different from an open playlist with 0
    // songs.
    const std::optional<int> members =
        open ? std::optional<int>(int(m_openController->members().size())) : std::nullopt;
    const double cap = LibraryPageLayout::regionACap(libraryRoom, open, members, h, w, s);
    m_playlistRegion->setMaximumSize(QWIDGETSIZE_MAX, int(cap));
    const bool collapsed = LibraryPageLayout::playlistRegionCollapsed(open, libraryRoom, cap, s);
    m_playlistRegion->setProperty("collapsed", collapsed);
    // The callback lets the collapsed panel claim the room: it records the choice and runs this
    // method again, which then works out new caps.
    if (m_panel)
        m_panel->setCollapsed(collapsed, [this] {
            m_libraryExpanded = false;
            layoutRegions();
        });
    // Without an open playlist there is no strip to show, so the library must not be collapsed
    // then, whatever libraryRoom says.
    showCollapsedLibrary(open && !libraryRoom);
}

void LibraryCurationPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The regions' own size settles after this layout pass.
    afterFrame(this, [this] { layoutRegions(); });
    // The page already has its new width here, so the drawer can switch at once; the deferred pass
    // then corrects what depends on the regions' size.
    layoutRegions();
}

// Records the choice in the library store, on the page and in the list, then shows the song in the
// drawer on a wide page or in a sheet on a narrow one.
void LibraryCurationPage::onRowTapped(const QueryClipRow &row)
{
    if (m_stores.library)
        m_stores.library->setSelectedClipId(row.clipId);
    m_selectedRow = row;
    if (m_surface)
        m_surface->setSelectedClipId(row.clipId);
    if (wide())
        m_stores.detail->showInDrawer(m_drawer, m_selectedRow, m_openStore);
    else
        m_stores.detail->openSheet(this, row);
}

// Undoes what onRowTapped() set, in all three places, and empties the drawer. The result tells the
// escape handler whether there was a song to close.
bool LibraryCurationPage::closeDrawerSong()
{
    if (!m_selectedRow || !wide())
        return false;
    m_selectedRow.reset();
    if (m_stores.library)
        m_stores.library->setSelectedClipId(std::nullopt);
    if (m_surface)
        m_surface->setSelectedClipId(std::nullopt);
    m_stores.detail->showInDrawer(m_drawer, std::nullopt, m_openStore);
    return true;
}

void LibraryCurationPage::onFilterChanged()
{
    const QString name = m_stores.filter->querySortName();
    // The signal comes for other filter changes too. An empty name is skipped without being
    // recorded, so best match, then empty, then best match again does not count as a new choice.
    if (name.isEmpty() || name == m_lastSortName)
        return;
    m_lastSortName = name;
    if (querySortByName(name) == QuerySort::BestMatch && m_openController) {
        // Picking best match ranks against the playlist as it is now. The list took the seeds when
        // it was built, so it has to be rebuilt after they are captured afresh.
        m_openController->recaptureRankSeeds();
        buildLibraryRegion();
        layoutRegions();
    }
}

// Loads the members first and switches the page only once they are there, so a failed load leaves
// the current view alone. The name is taken by value because it is used after the wait.
QCoro::Task<> LibraryCurationPage::openPlaylist(QString name)
{
    if (m_opening || !m_stores.playlists || !isHost())
        co_return;
    // Blocks a second request while the members are loading, such as a double tap on a playlist.
    m_opening = true;
    QPointer<LibraryCurationPage> self(this);
    QPointer<PlaylistStore> playlists(m_stores.playlists);
    auto load = playlists->loadMembers(name);
    const std::optional<QStringList> members = co_await std::move(load);
    // The page can be deleted during the wait; from here on no member may be touched before this
    // check.
    if (!self)
        co_return;
    m_opening = false;
    if (!members) {
        const QString cause =
            playlists ? playlists->lastActionFailure().value_or(QStringLiteral("Try again.")) : QStringLiteral("Try again.");
        showSnack(this, ProductCopy::libraryCurationPlaylistOpenFailed(cause, name), kMessageDuration,
                  QStringLiteral("playlist_open_load_error"));
        // The message has been shown now, so it must not remain in the store as the last failure.
        if (playlists)
            playlists->clearActionFailure();
        co_return;
    }
    if (!playlists || !m_stores.makeQueryStore)
        co_return;
    // Remembered for closePlaylist(), which returns to it if best match is still chosen at that
    // point.
    m_sortBeforeOpen = m_stores.filter ? std::optional(m_stores.filter->querySortName()) : std::nullopt;
    m_libraryExpanded.reset();
    m_openController = new OpenPlaylistController(*members, name, *playlists, this);
    // release() gives up the smart pointer's ownership; setParent() on the next line makes the
    // page the owner.
    m_openStore = m_stores.makeQueryStore().release();
    m_openStore->setParent(this);
    // After a close the old controller lives on until the next frame, and m_openController is null
    // by then, hence the check.
    connect(m_openController, &OpenPlaylistController::changed, this, [this] {
        // The add list follows the members: a song just added leaves it, one removed comes back.
        if (m_surface && m_openController)
            m_surface->setExcludedClipIds(m_openController->members());
        // The number of members goes into the height cap of the playlist region, so each change of
        // members needs a new layout.
        layoutRegions();
    });
    buildLibraryRegion();
    layoutRegions();
}

// Returns to the playlist overview and the main list. The call arrives through the event queue, so
// a second one may follow; it finds no controller and ends here.
void LibraryCurationPage::closePlaylist()
{
    if (!m_openController)
        return;
    if (m_stores.filter && querySortByName(m_stores.filter->querySortName()) == QuerySort::BestMatch) {
        // Best match ranks against the open playlist: it means nothing once the playlist closes.
        const QuerySort before = querySortByName(m_sortBeforeOpen);
        // If best match was already chosen before opening, there is nothing useful to return to
        // and the sort becomes recentlyAdded. A sort other than best match picked in the meantime
        // is kept.
        m_stores.filter->setQuerySortName(before == QuerySort::BestMatch ? QStringLiteral("recentlyAdded")
                                                                        : querySortName(before));
    }
    QPointer<OpenPlaylistController> controller = m_openController;
    QPointer<QueryLibraryStore> store = m_openStore;
    // Cleared before the rebuild, since buildLibraryRegion() reads these two to choose between the
    // playlist's add list and the main list.
    m_openController = nullptr;
    m_openStore = nullptr;
    m_sortBeforeOpen.reset();
    m_libraryExpanded.reset();
    buildLibraryRegion();
    layoutRegions();
    if (m_stores.query)
        fireAndForget(m_stores.query->refreshInPlace(), QStringLiteral("library refresh after close"));
    // The views being torn down in this frame may still hold them.
    afterFrame(this, [controller, store] {
        // The pointers are guarded because the page's destruction can delete its children first;
        // dispose() comes before delete, as in the destructor.
        if (controller) {
            controller->dispose();
            delete controller.data();
        }
        if (store) {
            store->dispose();
            delete store.data();
        }
    });
}

// Starts only the loads that are still missing once the user is host. The song query is repeated
// only after an error, so a list that loaded well is not fetched again; playlists and missing
// files load if they never did. None is started while it is already running.
void LibraryCurationPage::loadForHost()
{
    if (!isHost())
        return;
    if (QueryLibraryStore *query = m_stores.query; query && !query->loading() && query->errorMessage())
        fireAndForget(query->refresh(), QStringLiteral("library reload"));
    if (PlaylistStore *playlists = m_stores.playlists; playlists && !playlists->loaded() && !playlists->loading())
        fireAndForget(playlists->loadAll(), QStringLiteral("playlists reload"));
    if (LibraryFilesStore *files = m_stores.files; files && !files->loaded() && !files->loading())
        fireAndForget(m_stores.files->refresh(), QStringLiteral("missing files reload"));
}
