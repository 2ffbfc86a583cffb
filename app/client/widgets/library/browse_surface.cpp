/*
 * Builds a song browser: a scrolling strip of controls above a body that shows either the song
 * list or a page explaining why there is none. User input is written to the filter store, and its
 * changed signal, like those of the query and mix stores, runs rebuild(), which compiles a query,
 * refreshes the controls and then the body. A new query is handed to the query store after the
 * frame, and that store's own changes lead back to the same rebuild(). Ticks, the pending search
 * and the pending scroll offset live in the surface itself.
 */
#include "widgets/library/browse_surface.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/library/library_query_compiler.h"
#include "services/engine_link/failure_copy.h"
#include "state/library/library_filter_store.h"
#include "state/library/music_folders_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/mix_store.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/scroll_offsets.h"
#include "widgets/library/browse_chip_row.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/library_style.h"
#include "widgets/library/popup_menu.h"
#include "widgets/opener_picker/opener_picker.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The key becomes the object name, so the label can be looked up by it. Wrapping lets long text
// grow in height instead of widening the column, which is why fitControls() has to measure the
// controls again when a text changes.
QLabel *keyedLabel(const QString &text, const QString &key, QWidget *parent, bool italic = false,
                   const QColor &colour = Palette::muted)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setItalic(italic);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// Flat by default. A caller that wants a framed button calls setFlat(false) afterwards, as the
// state page does for its retry buttons.
QPushButton *keyedButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QProgressBar *thinProgress(const QString &key, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(key);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy mode: it shows activity
    // without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    return bar;
}

/// Six placeholder rows that do not move.
class SkeletonRows : public QWidget
{
public:
    explicit SkeletonRows(QWidget *parent)
        : QWidget(parent)
    {
        // Six rows of 44 pixels, each followed by a gap of 6, make 300. The step of 50 in
        // paintEvent() is the same 44 + 6, so the two must change together.
        setFixedHeight(6 * (44 + 6));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor dim = shadedSurface(Palette::muted, 0.18);
        for (int i = 0; i < 6; ++i) {
            // Row i starts at i * 50: the last one covers 250 to 294 and leaves its gap inside the
            // fixed height of 300.
            const QRectF row(0, i * 50, width(), 44);
            p.setPen(Qt::NoPen);
            p.setBrush(Palette::surface);
            p.drawRoundedRect(row, 4, 4);
            p.setBrush(dim);
            p.drawEllipse(QRectF(12, row.center().y() - 5, 10, 10));
            // The bar starts at 30 and ends 12 pixels before the row's end, hence the 42. The
            // maximum keeps the width from going negative when the widget is narrower than that.
            p.drawRoundedRect(QRectF(30, row.center().y() - 5, std::max(0.0, row.width() - 42), 10), 5, 5);
        }
    }
};

} // namespace

// ---- sort menu ---------------------------------------------------------------------------------

BrowseSortMenu::BrowseSortMenu(LibraryFilterStore *filter, std::vector<QuerySortAxis> axes, QuerySort current,
                               QWidget *parent)
    : QToolButton(parent)
    , m_filter(filter)
    , m_axes(std::move(axes))
    , m_current(current)
{
    setObjectName(QStringLiteral("library_curation_sort_menu"));
    setToolTip(QStringLiteral("Sort the list"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCursor(Qt::PointingHandCursor);
    setText(faceLabel());
    // The menu is built anew on each click, so its ticks and labels match m_current at that
    // moment. It opens at the button's lower left corner.
    connect(this, &QToolButton::clicked, this,
            [this] { popUpMenu(makeMenu(this), mapToGlobal(QPoint(0, height()))); });
}

// Changes what the button shows and writes nothing to the filter store, so refreshControls() can
// call it on each store change without starting another round.
void BrowseSortMenu::setCurrent(QuerySort current)
{
    m_current = current;
    setText(faceLabel());
}

// Takes the label from the first axis that has the current sort in either direction. A sort that
// none of the offered axes has still gets a face, through querySortLabel().
QString BrowseSortMenu::faceLabel() const
{
    for (const QuerySortAxis &axis : m_axes)
        if (axis.ascending == m_current || axis.descending == m_current)
            return QStringLiteral("⇅ ") + axis.labelFor(m_current) + QStringLiteral(" ▾");
    return QStringLiteral("⇅ ") + querySortLabel(m_current) + QStringLiteral(" ▾");
}

QMenu *BrowseSortMenu::makeMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library_curation_sort_menu_popup"));
    for (int i = 0; i < int(m_axes.size()); ++i) {
        const QuerySortAxis &axis = m_axes[size_t(i)];
        const bool onAxis = axis.ascending == m_current || axis.descending == m_current;
        // The active axis names its direction, unless both directions are the same sort. Such an
        // axis has nothing to flip and keeps its plain label.
        const QString text = onAxis && axis.ascending != axis.descending ? axis.labelFor(m_current) : axis.label;
        QAction *action = menu->addAction((onAxis ? QStringLiteral("✓ ") : QStringLiteral("    ")) + text);
        // Named after the ascending sort whichever direction is active, so the option keeps its
        // name when the direction flips.
        action->setObjectName(QStringLiteral("library_curation_sort_option_") + querySortName(axis.ascending));
        // The index is captured by value, since the axis reference belongs to this turn of the
        // loop. choose() checks it against the range again.
        connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    return menu;
}

// Picking an axis sorts it ascending, and picking it again while it is ascending turns it to
// descending. From descending, or from another axis, the result is ascending. Only the store is
// written here: the button's face follows when the store's change comes back through setCurrent().
void BrowseSortMenu::choose(int index)
{
    if (!m_filter || index < 0 || index >= int(m_axes.size()))
        return;
    const QuerySortAxis &axis = m_axes[size_t(index)];
    m_filter->setQuerySortName(querySortName(axis.ascending == m_current ? axis.descending : axis.ascending));
}

// ---- surface -----------------------------------------------------------------------------------

BrowseSurface::BrowseSurface(BrowseSurfaceStores stores, BrowseSurfaceOptions options, QWidget *parent)
    : QWidget(parent)
    , m_stores(stores)
    , m_options(std::move(options))
    , m_filter(stores.filter)
    , m_query(stores.query)
{
    setObjectName(QStringLiteral("browse_surface"));
    applyLibraryPalette(this);
    // The clock is optional. Without it there is no timer, and onSearchEdited() writes each edit
    // to the store at once.
    if (m_stores.clock) {
        m_searchTimer = m_stores.clock->createTimer();
        m_searchTimer->setSingleShot(true);
        // Reads m_pendingSearch when the timer fires, not when it was started, so the latest edit
        // is the one that reaches the store.
        connect(m_searchTimer.get(), &Timer::timeout, this, [this] {
            if (m_filter)
                m_filter->setSearchText(m_pendingSearch);
        });
    }
    // The layout must exist before the two build calls, as both add their part through layout().
    // Their order puts the controls above the body, and buildBody() creates the model and list
    // that the connections below use.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildControls();
    buildBody();

    connect(m_filter, &LibraryFilterStore::changed, this, &BrowseSurface::rebuild);
    connect(m_query, &QueryLibraryStore::changed, this, &BrowseSurface::rebuild);
    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, &BrowseSurface::rebuild);
    // The dots follow the host's posture and its missing files.
    if (m_stores.posture)
        connect(m_stores.posture, &ProcessingPostureStore::changed, m_model, &BrowseListModel::refreshRecords);
    if (m_stores.files)
        connect(m_stores.files, &LibraryFilesStore::changed, m_model, &BrowseListModel::refreshRecords);
    if (!m_filter->searchText().isEmpty())
        m_search->setText(m_filter->searchText());
    // Runs before the first rebuild(), so the scroll bar is already being watched when rows begin
    // to change its range.
    keepScrollOffset();
    rebuild();
}

// A search still waiting in its pause is dropped, not written. The scroll bar is disconnected by
// hand because child widgets are deleted in the QWidget destructor, before QObject drops the
// remaining connections. A reset to 0 at that point would otherwise reach the handler from
// keepScrollOffset() and be stored over the user's place.
BrowseSurface::~BrowseSurface()
{
    cancelSearchPause();
    // The list empties as it goes down: that is no scroll of the user's.
    if (m_list)
        m_list->verticalScrollBar()->disconnect(this);
}

// An explicit name wins. Otherwise each playlist has its own saved place, and surfaces without a
// playlist share one.
QString BrowseSurface::scrollStorageName() const
{
    if (m_options.scrollStorageName)
        return *m_options.scrollStorageName;
    return m_options.scope.playlist ? QStringLiteral("browse_scroll_playlist_") + *m_options.scope.playlist
                                    : QStringLiteral("browse_scroll_all_songs");
}

// Restores the saved scroll offset once the list is long enough, and records the user's scrolling
// from then on. Without an offset store it does nothing, and a saved offset of 0 needs no
// restoring because a list starts at the top.
void BrowseSurface::keepScrollOffset()
{
    ScrollOffsets *offsets = m_stores.scrollOffsets;
    if (!offsets)
        return;
    const QString name = scrollStorageName();
    if (const int saved = offsets->offset(name); saved > 0)
        m_pendingScroll = saved;
    QScrollBar *bar = m_list->verticalScrollBar();
    // Waits until the range reaches the saved offset. With 1200 saved and a first page that gives
    // a maximum of 800, nothing moves. When more rows raise the maximum to 1600, the list jumps to
    // 1200. Setting the value earlier would clamp it to 800.
    const auto restore = [this, bar] {
        if (m_pendingScroll && bar->maximum() >= *m_pendingScroll) {
            // Cleared before setValue(), because valueChanged is emitted inside that call. The
            // handler below then finds nothing pending and stores the same offset again.
            const int target = *std::exchange(m_pendingScroll, std::nullopt);
            bar->setValue(target);
        }
    };
    connect(bar, &QScrollBar::rangeChanged, this, restore);
    connect(bar, &QScrollBar::valueChanged, this, [this, offsets, name](int value) {
        // While the saved place waits for its rows, the list resetting to the top is not the user's.
        if (m_pendingScroll) {
            if (value == 0)
                return;
            // A value other than 0 ends the wait: the list has moved to a new place, so that one
            // is recorded and a later range change doesn't pull the view back to the old one.
            m_pendingScroll.reset();
        }
        offsets->setOffset(name, value);
    });
    // Covers a bar whose range is already large enough, for which rangeChanged might not come.
    restore();
}

// A scale given by the stores is raised to at least 1, so 0.8 counts as 1. Without one, the
// platform's text scale goes through layoutTextScale().
double BrowseSurface::textScale() const
{
    return m_stores.textScale ? std::max(1.0, *m_stores.textScale) : layoutTextScale(platformTextScale());
}

// A surface without a mix store has no link to watch and counts as connected, so it doesn't show
// the reconnecting texts.
bool BrowseSurface::connected() const
{
    return !m_stores.mixStore || m_stores.mixStore->wsStatus() == LinkStatus::Connected;
}

// A playlist scope in the filter store counts as a lens only on a surface that isn't bound to a
// playlist of its own.
bool BrowseSurface::hasLens() const
{
    return !m_options.scope.playlist && m_filter->scopePlaylist().has_value();
}

bool BrowseSurface::filtered() const
{
    return hasLens() || !m_filter->active().isEmpty() || !m_filter->searchText().isEmpty();
}

// Best match needs the rank key from the options. Without one the surface falls back to recently
// added. The query, the sort menu and the "Ranking…" label all take the sort from here, so they
// agree even when the store still names best match.
QuerySort BrowseSurface::effectiveSort() const
{
    const QuerySort sort = querySortByName(m_filter->querySortName());
    return sort == QuerySort::BestMatch && !m_options.rankSort ? QuerySort::RecentlyAdded : sort;
}

// Creates the control widgets and puts the rows in their fixed order. Search field, select toggle
// and sort menu are only created here: placeActions() puts them into a row, and does so again on
// each resize. Texts and visibility are left to refreshControls().
void BrowseSurface::buildControls()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("browse_surface_controls"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_controls = scroll;
    auto *inner = new QWidget(scroll);
    scroll->setWidget(inner);
    m_controlsInner = inner;
    // Watched for layout requests, so that the strip's fixed height follows its content. See
    // eventFilter().
    inner->installEventFilter(this);
    m_controlsColumn = new QVBoxLayout(inner);
    m_controlsColumn->setContentsMargins(16, 8, 16, 4);
    m_controlsColumn->setSpacing(4);

    // The new parent takes ownership, so the controls handed in through the options are deleted
    // together with this surface.
    if (m_options.startControls)
        m_options.startControls->setParent(inner);
    m_headRow = new QHBoxLayout;
    m_headRow->setSpacing(8);
    if (m_options.showSearch) {
        m_search = new QLineEdit(inner);
        m_search->setObjectName(QStringLiteral("library_curation_search_field"));
        m_search->setPlaceholderText(m_options.searchHint);
        m_search->setClearButtonEnabled(true);
        // textEdited is for typing. setText() and clear() called from code don't emit it, so the
        // surface can change the field without starting a search pause.
        connect(m_search, &QLineEdit::textEdited, this, &BrowseSurface::onSearchEdited);
    }
    // Ticking rows serves the bulk actions alone, so without any there is no toggle. Code that
    // uses m_selectToggle has to allow for null.
    if (!m_options.bulkActions.empty()) {
        m_selectToggle = keyedButton(QStringLiteral("Select"), QStringLiteral("library_curation_select_toggle"), inner);
        connect(m_selectToggle, &QPushButton::clicked, this, [this] { setSelecting(!m_selecting); });
    }
    if (m_options.showSort)
        m_sortMenu = new BrowseSortMenu(m_filter, m_options.sortAxes, effectiveSort(), inner);
    m_wrapRow = new QWidget(inner);
    m_wrapLayout = new QHBoxLayout(m_wrapRow);
    m_wrapLayout->setContentsMargins(0, 0, 0, 0);
    m_wrapLayout->setSpacing(8);
    // The stretch comes first, and placeActions() appends after it, which pushes the wrapped
    // actions to the row's end.
    m_wrapLayout->addStretch(1);

    if (!m_options.hideChips) {
        // The chip row asks for a facet through this callback. wantFacet() then adds the field to
        // the query.
        m_chipRow = new BrowseChipRow(m_filter, m_query, [this](const QString &field) { wantFacet(field); }, inner);
    }
    m_summary = keyedLabel(QString(), QStringLiteral("library_curation_library_summary"), inner, true);

    m_notice = new QWidget(inner);
    auto *noticeColumn = new QVBoxLayout(m_notice);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    auto *noticeRow = new QHBoxLayout;
    noticeRow->addWidget(keyedLabel(QStringLiteral("Filters here only change this list. They don't change what plays."),
                                    QStringLiteral("library_curation_view_filters_active_notice"), m_notice, true),
                         1);
    QPushButton *showAll =
        keyedButton(QStringLiteral("Show everything"), QStringLiteral("library_curation_view_filters_clear_all"), m_notice);
    connect(showAll, &QPushButton::clicked, this, &BrowseSurface::showEverything);
    noticeRow->addWidget(showAll);
    noticeColumn->addLayout(noticeRow);
    m_restoredNotice = keyedLabel(QStringLiteral("Filters from your last visit are still on."),
                                  QStringLiteral("library_curation_view_filters_restored_notice"), m_notice, true);
    noticeColumn->addWidget(m_restoredNotice);

    if (m_options.lyricsRetryBar)
        m_options.lyricsRetryBar->setParent(inner);

    m_bulkBar = new QWidget(inner);
    m_bulkBar->setObjectName(QStringLiteral("library_curation_bulk_bar"));
    auto *bulkRow = new QHBoxLayout(m_bulkBar);
    bulkRow->setContentsMargins(0, 0, 0, 0);
    m_bulkCount = keyedLabel(QString(), QStringLiteral("library_curation_bulk_count"), m_bulkBar);
    bulkRow->addWidget(m_bulkCount);
    for (int i = 0; i < int(m_options.bulkActions.size()); ++i) {
        const BrowseBulkAction &action = m_options.bulkActions[size_t(i)];
        QPushButton *button = keyedButton(action.icon.isEmpty() ? action.label : action.icon + u' ' + action.label,
                                          QStringLiteral("library_curation_bulk_action_") + action.id, m_bulkBar);
        QPointer<BrowseSurface> self(this);
        // Captures the index, not the loop's reference. The coroutine runs on its own after the
        // click, and runBulkAction() itself refuses a second start while one is running.
        connect(button, &QPushButton::clicked, this, [this, i] {
            fireAndForget(runBulkAction(i), QStringLiteral("library bulk action"));
        });
        m_bulkButtons.push_back(button);
        bulkRow->addWidget(button);
    }
    m_bulkBusy = keyedLabel(QStringLiteral("Working…"), QStringLiteral("library_curation_bulk_busy"), m_bulkBar);
    bulkRow->addWidget(m_bulkBusy);
    bulkRow->addStretch(1);

    // Column order: start controls (compact), head row, wrapped actions, chips, summary, notice,
    // lyrics bar, bulk bar.
    if (m_options.startControls)
        m_controlsColumn->addWidget(m_options.startControls);
    m_controlsColumn->addLayout(m_headRow);
    m_controlsColumn->addWidget(m_wrapRow);
    if (m_chipRow)
        m_controlsColumn->addWidget(m_chipRow);
    m_controlsColumn->addWidget(m_summary);
    m_controlsColumn->addWidget(m_notice);
    if (m_options.lyricsRetryBar)
        m_controlsColumn->addWidget(m_options.lyricsRetryBar);
    m_controlsColumn->addWidget(m_bulkBar);
    layout()->addWidget(scroll);
    // Comes last, since it needs the head row, the wrap row and the column to be in place.
    placeActions();
}

// Creates both pages of the body once. On the rows page the bars above the list stay in the layout
// and refreshBody() shows or hides them. The state page gets an empty layout here, which
// refreshStatePage() fills on demand.
void BrowseSurface::buildBody()
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("browse_surface_body"));

    m_rowsPage = new QWidget(m_body);
    auto *rows = new QVBoxLayout(m_rowsPage);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    m_requeryBar = new QWidget(m_rowsPage);
    m_requeryBar->setObjectName(QStringLiteral("library_curation_library_requery_bar"));
    auto *requery = new QVBoxLayout(m_requeryBar);
    requery->setContentsMargins(16, 2, 16, 2);
    m_requeryLabel = keyedLabel(QString(), QStringLiteral("library_curation_library_requery_label"), m_requeryBar);
    requery->addWidget(m_requeryLabel);
    requery->addWidget(thinProgress(QStringLiteral("library_curation_library_requery_progress"), m_requeryBar));
    rows->addWidget(m_requeryBar);

    m_banner = new QWidget(m_rowsPage);
    m_banner->setObjectName(QStringLiteral("library_curation_connection_banner"));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(16, 4, 16, 4);
    m_bannerIcon = keyedLabel(QString(), QStringLiteral("library_curation_connection_icon"), m_banner);
    m_bannerIcon->setWordWrap(false);
    m_bannerText = keyedLabel(QString(), QStringLiteral("library_curation_connection_text"), m_banner);
    m_bannerRetry = keyedButton(QStringLiteral("Retry"), QStringLiteral("library_curation_connection_retry"), m_banner);
    connect(m_bannerRetry, &QPushButton::clicked, this, [this] {
        if (m_query)
            fireAndForget(m_query->refresh(), QStringLiteral("library retry"));
    });
    banner->addWidget(m_bannerIcon);
    banner->addWidget(m_bannerText, 1);
    banner->addWidget(m_bannerRetry);
    rows->addWidget(m_banner);

    m_warmingBanner = keyedLabel(QString(), QStringLiteral("library_curation_library_warming_banner"), m_rowsPage);
    m_warmingBanner->setContentsMargins(16, 4, 16, 4);
    rows->addWidget(m_warmingBanner);

    m_stalledRow = new QWidget(m_rowsPage);
    m_stalledRow->setObjectName(QStringLiteral("library_curation_library_warming_stalled"));
    auto *stalled = new QHBoxLayout(m_stalledRow);
    stalled->setContentsMargins(16, 0, 16, 4);
    stalled->addWidget(keyedLabel(QStringLiteral("This is taking longer than expected."),
                                  QStringLiteral("library_curation_library_warming_stalled_text"), m_stalledRow),
                       1);
    QPushButton *checkAgain = keyedButton(QStringLiteral("Check again"),
                                          QStringLiteral("library_curation_library_warming_stalled_retry"), m_stalledRow);
    connect(checkAgain, &QPushButton::clicked, this, [this] {
        if (m_query)
            fireAndForget(m_query->refresh(), QStringLiteral("library check again"));
    });
    stalled->addWidget(checkAgain);
    rows->addWidget(m_stalledRow);

    // Holds the list and its loading footer, so one setEnabled() call blocks input to both during
    // a requery. The same enabled flag tells the row state below to draw the rows dimmed.
    m_staleRows = new QWidget(m_rowsPage);
    m_staleRows->setObjectName(QStringLiteral("library_curation_library_stale_rows"));
    auto *stale = new QVBoxLayout(m_staleRows);
    stale->setContentsMargins(0, 0, 0, 0);
    stale->setSpacing(0);
    m_model = new BrowseListModel(m_query, this);
    // The stores are held as QPointers, so a store that is gone, or was not given, leaves its
    // inputs at their defaults instead of being called.
    m_model->setReadinessOf([posture = QPointer(m_stores.posture), files = QPointer(m_stores.files)](
                                const QString &clipId) {
        RowReadinessInputs inputs;
        inputs.fileMissing = files && files->isMissing(clipId);
        if (posture && posture->posture()) {
            inputs.lightAdmissionActive = posture->posture()->lightAdmissionActive;
            inputs.mainOnly = posture->posture()->isMainOnly();
        }
        return inputs;
    });
    m_list = new BrowseListView(m_model, m_staleRows);
    m_list->setTextScale(textScale());
    // A row's state is put together each time the list asks for it, from the selection, the ticks
    // and the options. That is why the setters further down need no more than a viewport update to
    // make a change visible.
    m_list->setStateOf([this](int row) {
        BrowseRowState state;
        const QueryClipRow &source = m_model->rowAt(row);
        state.highlighted = m_options.selectedClipId && *m_options.selectedClipId == source.clipId;
        state.selecting = m_selecting;
        state.checked = m_selected.contains(source.clipId);
        state.dimmed = !m_staleRows->isEnabled();
        if (m_options.rowTrailing)
            state.trailing = m_options.rowTrailing(source, row);
        if (m_options.artOf)
            state.art = m_options.artOf(source);
        return state;
    });
    connect(m_list, &BrowseListView::rowTapped, this, [this](int row) {
        if (m_options.onRowTap)
            m_options.onRowTap(m_model->rowAt(row));
    });
    connect(m_list, &BrowseListView::checkToggled, this, &BrowseSurface::toggleChecked);
    // Gestures are attached only when the options carry a wrapper for them. They work on the list,
    // so it has to exist by now.
    if (m_options.rowWrapper.isSet())
        m_rowGestures = new BrowseRowGestures(m_list, m_stores.clock, m_options.rowWrapper);
    stale->addWidget(m_list, 1);
    m_loadingMore = new QWidget(m_staleRows);
    auto *more = new QHBoxLayout(m_loadingMore);
    more->setContentsMargins(16, 12, 16, 12);
    more->addWidget(thinProgress(QStringLiteral("library_curation_library_loading_more"), m_loadingMore));
    stale->addWidget(m_loadingMore);
    rows->addWidget(m_staleRows, 1);
    m_body->addWidget(m_rowsPage);

    m_statePage = new QWidget(m_body);
    new QVBoxLayout(m_statePage);
    m_body->addWidget(m_statePage);
    layout()->addWidget(m_body);
    // The body takes the height that is left over. The controls above have a fixed height, set by
    // fitControls().
    static_cast<QVBoxLayout *>(layout())->setStretchFactor(m_body, 1);
}

// The one slot behind all three stores' change signals. It can run again as a result of its own
// query, when the query store reports progress. That ends there, because compileQuery() then finds
// the same query text and sends nothing.
void BrowseSurface::rebuild()
{
    if (!m_filter || !m_query)
        return;
    compileQuery();
    refreshControls();
    refreshBody();
}

// Turns filter, scope, wanted facets and sort into a query, and passes it on only if it differs
// from the last one. Callers may therefore call it freely after a change that could matter.
void BrowseSurface::compileQuery()
{
    const QuerySort sort = effectiveSort();
    const QStringList axes = m_filter->activeAxes();
    const std::vector<FacetRequest> facets =
        browseFacetRequests(m_wantedFacets, axes, m_filter->valuesForAxis(QStringLiteral("mood")));
    // The rank key goes along only with best match. Other sorts are compiled without one.
    const std::optional<QuerySortKey> rank =
        sort == QuerySort::BestMatch ? m_options.rankSort : std::optional<QuerySortKey>();
    const ClipQuery query = LibraryQueryCompiler(m_options.excludeHidden)
                                .compile(m_filter->selection(), facets, m_options.scope.toQueryScope(), sort, rank)
                                .query;
    // Queries are compared by their identity text. The second condition lets an unchanged text
    // through while the store holds no query yet, so the first query isn't lost.
    const std::string text = query.identityJson();
    if (text == m_lastQueryText && m_query->query())
        return;
    m_lastQueryText = text;
    // The query is copied into the callback, as the local one is gone by then. Deferring also
    // keeps setQuery() out of the changed signal that may have led here.
    afterFrame(this, [this, query] {
        if (m_query)
            fireAndForget(m_query->setQuery(query), QStringLiteral("library query"));
    });
}

// Compares the text as it would be stored, trimmed and in lower case, so "  Jazz " equals a stored
// "jazz" and starts nothing. Returning to the stored text also cancels the pause: with "jazz"
// stored, typing "jazzy" and deleting the y in time must not search for "jazzy" later.
void BrowseSurface::onSearchEdited(const QString &text)
{
    const QString wanted = text.trimmed().toLower();
    if (wanted == m_filter->searchText()) {
        cancelSearchPause();
        return;
    }
    m_pendingSearch = wanted;
    if (m_searchTimer)
        m_searchTimer->start(kSearchPause);
    else
        m_filter->setSearchText(wanted);
}

void BrowseSurface::cancelSearchPause()
{
    if (m_searchTimer)
        m_searchTimer->stop();
}

// The pause is cancelled first, or a pending edit would bring the old text back after the clear.
// The store has to be written explicitly, because clearing the field from code doesn't emit
// textEdited.
void BrowseSurface::clearSearch()
{
    cancelSearchPause();
    if (m_search)
        m_search->clear();
    m_filter->setSearchText(QString());
}

// Drops the filter selection, the search and the playlist scope held in the filter store. The
// scope from the surface's options stays, so a playlist's own surface still lists that playlist.
void BrowseSurface::showEverything()
{
    cancelSearchPause();
    if (m_search)
        m_search->clear();
    m_filter->clear();
    m_filter->setSearchText(QString());
    m_filter->clearScope();
}

// Leaving the mode forgets the ticks, so the next selection starts empty.
void BrowseSurface::setSelecting(bool selecting)
{
    m_selecting = selecting;
    if (!selecting)
        m_selected.clear();
    refreshControls();
    m_list->viewport()->update();
}

// Ticks are kept by clip id and not by row number, so they stay with their songs when the list is
// sorted anew or grows. The row must be a valid one in the model.
void BrowseSurface::toggleChecked(int row)
{
    const QString id = m_model->rowAt(row).clipId;
    if (!m_selected.removeOne(id))
        m_selected.append(id);
    refreshControls();
    m_list->viewport()->update();
}

// The highlight is painted from the options, so a repaint is enough and no query is sent.
void BrowseSurface::setSelectedClipId(std::optional<QString> clipId)
{
    m_options.selectedClipId = std::move(clipId);
    m_list->viewport()->update();
}

// The lists are compared in order, so the same ids in another order pass this check.
// compileQuery() then decides by the query text whether to send anything.
void BrowseSurface::setExcludedClipIds(QStringList clipIds)
{
    if (m_options.scope.excludeClipIds == clipIds)
        return;
    m_options.scope.excludeClipIds = std::move(clipIds);
    if (m_filter && m_query)
        compileQuery();
}

// Fields are added and not taken out again here, so a facet asked for once stays part of later
// queries. Asking again for the same field returns early and causes no rebuild.
void BrowseSurface::wantFacet(const QString &field)
{
    if (m_wantedFacets.contains(field))
        return;
    m_wantedFacets.insert(field);
    rebuild();
}

// Runs one action on the ticked songs. Success clears the ticks, leaves selecting mode and
// refreshes the list. A false result keeps both, so the user can try again with the same songs.
// The running flag disables the buttons and blocks a second start until the action has answered.
QCoro::Task<> BrowseSurface::runBulkAction(int index)
{
    if (m_bulkRunning || index < 0 || index >= int(m_options.bulkActions.size()) || !m_query)
        co_return;
    std::vector<QueryClipRow> rows;
    // Goes through the loaded rows, so the action gets them in list order and not in the order
    // they were ticked. A ticked song whose row is no longer loaded is left out, and if none
    // remain the action isn't run.
    for (const QueryClipRow &row : m_query->rows())
        if (m_selected.contains(row.clipId))
            rows.push_back(row);
    if (rows.empty())
        co_return;
    m_bulkRunning = true;
    refreshControls();
    // The surface can be destroyed while the action is awaited, so members may be used again only
    // after the check that follows the wait.
    QPointer<BrowseSurface> self(this);
    // A copy held by the coroutine, so the callable outlives the wait even if the surface and its
    // options don't.
    const auto run = m_options.bulkActions[size_t(index)].run;
    bool done = false;
    if (run) {
        auto task = run(this, std::move(rows));
        done = co_await std::move(task);
    }
    if (!self)
        co_return;
    m_bulkRunning = false;
    if (done) {
        m_selected.clear();
        m_selecting = false;
    }
    refreshControls();
    m_list->viewport()->update();
    // Nothing of the surface is used after this second wait, so it needs no further check.
    if (done && m_query) {
        auto refresh = m_query->refreshInPlace();
        co_await std::move(refresh);
    }
}

void BrowseSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Placement depends on the width and can add or remove the wrapped row, so it runs before the
    // height is fitted.
    placeActions();
    fitControls();
}

// A layout request means that some control's size may have changed. The fit is put off until after
// the frame, since it sets a fixed height and would otherwise interfere with the layout pass under
// way. The event is only observed and still goes to its widget.
bool BrowseSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_controlsInner && event->type() == QEvent::LayoutRequest)
        afterFrame(this, [this] { fitControls(); });
    return QWidget::eventFilter(watched, event);
}

void BrowseSurface::fitControls()
{
    // The controls take what they need, up to the height less the list's floor; beyond that they
    // scroll.
    const double h = height();
    // The list's floor is 67 pixels times the text scale, but at most half the height. At scale 1
    // and a height of 600 the controls may take up to 533. At a height of 100 the floor is 50, so
    // the two share the space evenly.
    const double floor = std::min(67.0 * textScale(), h / 2);
    const int wanted = m_controlsInner->sizeHint().height();
    m_controls->setFixedHeight(std::max(0, std::min(wanted, int(h - floor))));
}

// Spreads the start controls, search field and actions over the rows according to the width. Both
// limits grow with the text scale: at 1.25 the start controls move to their own row below 1140
// pixels, and the actions wrap below 700. It can be called repeatedly, because it empties the head
// row first; deleting a layout item doesn't delete the widget it held.
void BrowseSurface::placeActions()
{
    const double t = textScale();
    const bool compact = m_options.startControls && width() < 912 * t;
    std::vector<QWidget *> actions;
    if (m_selectToggle)
        actions.push_back(m_selectToggle);
    if (m_sortMenu)
        actions.push_back(m_sortMenu);
    // Empty the head row, then fill it again in order.
    while (m_headRow->count() > 0)
        delete m_headRow->takeAt(0);
    if (m_options.startControls) {
        // Taken out of the column first, as it may be there from an earlier narrow layout and
        // should have one place only.
        m_controlsColumn->removeWidget(m_options.startControls);
        if (compact)
            m_controlsColumn->insertWidget(0, m_options.startControls);
        else
            m_headRow->addWidget(m_options.startControls);
    }
    // Actions wrap only when something else remains in the head row. Otherwise wrapping would
    // leave that row empty and gain no space.
    const bool headHasContent = m_search || (m_options.startControls && !compact);
    if (m_search)
        m_headRow->addWidget(m_search, 1);
    else
        m_headRow->addStretch(1);
    const bool wrap = width() < 560 * t && !actions.empty() && headHasContent;
    for (QWidget *action : actions) {
        if (wrap)
            m_wrapLayout->addWidget(action);
        else
            m_headRow->addWidget(action);
    }
    m_wrapRow->setVisible(wrap);
}

// Brings the controls in line with the stores and the selection state. It reads but doesn't write
// the stores, so it can also be called alone, as the selection methods do.
void BrowseSurface::refreshControls()
{
    const QuerySort sort = effectiveSort();
    if (m_sortMenu)
        m_sortMenu->setCurrent(sort);
    if (m_selectToggle) {
        m_selectToggle->setText(m_selecting ? QStringLiteral("Done") : QStringLiteral("Select"));
        QPalette p = m_selectToggle->palette();
        p.setColor(QPalette::ButtonText, m_selecting ? Palette::accentText : QColor(Qt::white));
        m_selectToggle->setPalette(p);
    }
    const bool hasRows = !m_query->rows().empty();
    // Without rows the summary waits until loading and warming are over, since a count of zero
    // would be premature. When the chips are hidden it appears only for a filtered list.
    const bool summaryShown = (hasRows || (!m_query->loading() && !m_query->warming())) &&
                              (!m_options.hideChips || filtered());
    m_summary->setVisible(summaryShown);
    if (summaryShown) {
        const QStringList axes = m_filter->activeAxes();
        const std::int64_t unknown = browseUnknownCount(
            m_query->facets(), axes, browseActiveScalarFields(axes, m_filter->valuesForAxis(QStringLiteral("mood"))));
        m_summary->setText(browseSummaryText(filtered(), std::int64_t(m_query->rows().size()), m_query->totalMatched(),
                                             unknown));
    }
    const bool noticeShown = !m_options.hideChips &&
                             (!m_filter->active().isEmpty() || !m_filter->searchText().isEmpty() ||
                              m_filter->scopePlaylist().has_value());
    m_notice->setVisible(noticeShown);
    // This label sits inside the notice, so it is seen only when the notice is shown as well.
    m_restoredNotice->setVisible(m_filter->restoredFromLastVisit());

    const bool bulkShown = m_selecting && !m_options.bulkActions.empty();
    m_bulkBar->setVisible(bulkShown);
    // Counts the ticks, including those of songs that aren't among the loaded rows at the moment.
    m_bulkCount->setText(ProductCopy::browseBulkSelected(QString::number(m_selected.size())));
    for (QPushButton *button : m_bulkButtons)
        button->setEnabled(!m_selected.isEmpty() && !m_bulkRunning);
    m_bulkBusy->setVisible(m_bulkRunning);
    // Applies the shows and hides above to the layout at once, so that fitControls() measures the
    // new size and not the old one.
    m_controlsColumn->activate();
    fitControls();
}

// Loaded rows stay on screen through a requery, an error or a lost link, and the bars above them
// tell what is going on. The state page appears only when there are no rows at all.
void BrowseSurface::refreshBody()
{
    const bool hasRows = !m_query->rows().empty();
    if (!hasRows) {
        m_body->setCurrentWidget(m_statePage);
        refreshStatePage();
        return;
    }
    // Forgetting the key makes the state page build itself afresh the next time the rows are gone.
    m_stateKey.clear();
    m_body->setCurrentWidget(m_rowsPage);
    const bool requerying = m_query->loading();
    m_requeryBar->setVisible(requerying);
    m_requeryLabel->setText(effectiveSort() == QuerySort::BestMatch ? QStringLiteral("Ranking…")
                                                                    : QStringLiteral("Updating…"));
    const bool failed = m_query->errorCode() || m_query->errorMessage();
    const bool linkUp = connected();
    // One banner serves two cases, and a lost link takes precedence over an error in the choice of
    // text. Retry is offered only while the link is up.
    m_banner->setVisible(!linkUp || failed);
    if (linkUp) {
        m_bannerIcon->setText(QStringLiteral("⟳"));
        m_bannerText->setText(QStringLiteral("Couldn't refresh the library. Showing the last version that loaded."));
    } else {
        m_bannerIcon->setText(QStringLiteral("☁"));
        m_bannerText->setText(QStringLiteral("Reconnecting to the host. Showing your library as it was a moment ago."));
    }
    m_bannerRetry->setVisible(linkUp);
    m_warmingBanner->setVisible(m_query->warming());
    if (m_query->warming())
        m_warmingBanner->setText(browseWarmingText(m_query->coldTiers(), m_query->totalInScope()));
    m_stalledRow->setVisible(m_query->warming() && m_query->warmingExhausted());
    // True only when the enabled flag is the opposite of what it should be, so enabling and
    // repainting happen on a change and not on each store signal.
    if (m_staleRows->isEnabled() == requerying) {
        m_staleRows->setEnabled(!requerying);
        m_list->viewport()->update();
    }
    m_loadingMore->setVisible(m_query->loadingMore());
    // The footer's place: when the last row is already in view, the next page is asked at once.
    if (m_model->canFetchMore({}) && m_list->verticalScrollBar()->value() >= m_list->verticalScrollBar()->maximum())
        m_model->fetchMore({});
}

// Explains an empty list. The first matching case wins: loading, warming, no link, filters that
// match nothing, a list emptied by exclusions, a plain empty library and last the load error. The
// cases between warming and the error apply only when no error is set.
void BrowseSurface::refreshStatePage()
{
    const bool loading = m_query->loading();
    const bool warming = m_query->warming();
    const bool failed = m_query->errorCode() || m_query->errorMessage();
    const bool linkUp = connected();
    const QStringList axes = m_filter->activeAxes();
    const bool searching = !m_filter->searchText().isEmpty();
    const bool lens = hasLens();
    const std::optional<std::int64_t> excluded = m_query->excludedByExcludeList();
    // Rebuild the page only when what it shows changed.
    const QString key = QStringList{QString::number(loading), QString::number(warming),
                                    QString::number(m_query->warmingExhausted()), QString::number(failed),
                                    QString::number(linkUp), axes.join(u','), QString::number(searching),
                                    QString::number(lens), m_query->errorCode().value_or(QString()),
                                    m_query->errorMessage().value_or(QString()),
                                    QString::number(m_query->totalInScope()),
                                    excluded ? QString::number(*excluded) : QStringLiteral("?"),
                                    QString::number(m_query->refreshing()), m_query->coldTiers().join(u',')}
                            .join(u'|');
    // The stores signal often. Rebuilding each time would replace buttons the user may be about to
    // press.
    if (key == m_stateKey)
        return;
    m_stateKey = key;
    QLayout *old = m_statePage->layout();
    while (QLayoutItem *item = old->takeAt(0)) {
        // Deleted later, because this can run from a click on one of the page's own buttons:
        // clearing an axis changes the filter store, which leads back here while that button is
        // still emitting. The layout item isn't a QObject child and is deleted directly.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    auto *scroll = new QScrollArea(m_statePage);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    old->addWidget(scroll);
    // Shared by "Check again" and "Retry", which both run a plain refresh. The click handler
    // reaches the query through the surface and holds nothing of the page.
    const auto refreshButton = [this, content](const QString &text, const QString &buttonKey) {
        QPushButton *button = keyedButton(text, buttonKey, content);
        button->setFlat(false);
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_query)
                fireAndForget(m_query->refresh(), QStringLiteral("library retry"));
        });
        return button;
    };

    if (loading) {
        content->setObjectName(QStringLiteral("library_curation_library_loading"));
        column->addWidget(thinProgress(QStringLiteral("library_curation_library_loading_spinner"), content));
        column->addWidget(keyedLabel(QStringLiteral("Loading your library…"),
                                     QStringLiteral("library_curation_library_loading_text"), content));
        column->addWidget(new SkeletonRows(content));
    } else if (warming) {
        content->setObjectName(QStringLiteral("library_curation_library_warming"));
        column->addWidget(keyedLabel(browseWarmingText(m_query->coldTiers(), m_query->totalInScope()),
                                     QStringLiteral("library_curation_library_warming_text"), content));
        if (m_query->warmingExhausted())
            column->addWidget(keyedLabel(QStringLiteral("This is taking longer than expected."),
                                         QStringLiteral("library_curation_library_warming_stalled_line"), content));
        column->addWidget(refreshButton(QStringLiteral("Check again"), QStringLiteral("library_curation_library_warming_retry")),
                          0, Qt::AlignLeft);
        column->addWidget(new SkeletonRows(content));
    } else if (!failed && !linkUp) {
        // Comes before the filter texts, since an empty list without a link says nothing about
        // whether the filters match.
        column->addWidget(keyedLabel(QStringLiteral("Not connected to the host. Check the connection."),
                                     QStringLiteral("library_curation_library_disconnected"), content));
    } else if (!failed && (!axes.isEmpty() || searching || lens)) {
        content->setObjectName(QStringLiteral("library_curation_library_filtered_empty"));
        column->addWidget(keyedLabel(browseFilteredEmptyText(axes, searching,
                                                             lens ? m_filter->scopePlaylist() : std::nullopt,
                                                             m_query->totalInScope()),
                                     QStringLiteral("library_curation_library_filtered_empty_text"), content,
                                     false, Qt::white));
        if (!m_options.scope.excludeClipIds.isEmpty())
            column->addWidget(keyedLabel(QStringLiteral("Songs already on this playlist aren't listed."),
                                         QStringLiteral("library_curation_filtered_empty_excluded"), content));
        auto *buttons = new QHBoxLayout;
        // Sorted, so the clear buttons keep their order whatever order the store lists the axes
        // in.
        QStringList sorted = axes;
        sorted.sort();
        for (const QString &axis : sorted) {
            QPushButton *clear = keyedButton(QStringLiteral("Clear ") + browseAxisLabel(axis),
                                             QStringLiteral("library_curation_filtered_empty_clear_") + axis, content);
            // The axis is captured by value, as the loop's reference is gone when the button is
            // clicked.
            connect(clear, &QPushButton::clicked, this, [this, axis] { m_filter->clearAxis(axis); });
            buttons->addWidget(clear);
        }
        if (lens) {
            QPushButton *clear = keyedButton(QStringLiteral("Clear playlist filter"),
                                             QStringLiteral("library_curation_filtered_empty_clear_lens"), content);
            connect(clear, &QPushButton::clicked, this, [this] { m_filter->clearScope(); });
            buttons->addWidget(clear);
        }
        if (searching) {
            QPushButton *clear = keyedButton(QStringLiteral("Clear the search"),
                                             QStringLiteral("library_curation_filtered_empty_clear_search"), content);
            connect(clear, &QPushButton::clicked, this, &BrowseSurface::clearSearch);
            buttons->addWidget(clear);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    } else if (!failed && !m_options.scope.excludeClipIds.isEmpty()) {
        // While the excluded count is unknown or being refreshed, the text gives no cause for the
        // empty list. Once known, 0 means the exclusions took nothing away, so the normal empty
        // text applies. With 12 excluded and a scope total of 3, hidden songs are named too; with
        // 12 and 0, the playlist alone explains it.
        if (m_query->refreshing() || !excluded)
            column->addWidget(keyedLabel(QStringLiteral("No songs to add. Songs already on this playlist aren't listed."),
                                         QStringLiteral("library_curation_library_nothing_to_add"), content));
        else if (*excluded == 0)
            column->addWidget(keyedLabel(m_options.emptyText, QStringLiteral("library_curation_library_empty"), content));
        else if (m_query->totalInScope() != 0)
            column->addWidget(
                keyedLabel(QStringLiteral("Every song in your library is already on this playlist or hidden."),
                           QStringLiteral("library_curation_library_all_added_or_hidden"), content));
        else
            column->addWidget(keyedLabel(QStringLiteral("Every song in your library is already on this playlist."),
                                         QStringLiteral("library_curation_library_all_added"), content));
    } else if (!failed) {
        column->addWidget(keyedLabel(m_options.emptyText, QStringLiteral("library_curation_library_empty"), content));
    } else {
        content->setObjectName(QStringLiteral("library_curation_library_load_error"));
        column->addWidget(keyedLabel(browseLoadErrorText(m_query->errorCode(), linkUp),
                                     QStringLiteral("library_curation_library_load_error_text"), content, false,
                                     Qt::white));
        // Details are added only while the link is up. The code gets a line of its own if there is
        // one, and the message is passed on as the optional it is.
        if (linkUp) {
            QList<std::optional<QString>> parts;
            if (m_query->errorCode())
                parts.append(QStringLiteral("code: ") + *m_query->errorCode());
            parts.append(m_query->errorMessage());
            auto *details = new FailureDetails(joinDetails(parts), false, QStringLiteral("Details"), {}, content);
            details->setObjectName(QStringLiteral("library_curation_library_load_error_details"));
            column->addWidget(details);
        }
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(refreshButton(QStringLiteral("Retry"), QStringLiteral("library_curation_library_retry")));
        // For this code a retry would send the same sort again, so a second button switches to the
        // default order. That changes the filter store and so leads to a new query. An empty error
        // code compares unequal, and the button is left out.
        if (m_query->errorCode() == u"unknown_field") {
            buttons->addSpacing(8);
            QPushButton *fallback = keyedButton(QStringLiteral("Use default order"),
                                                QStringLiteral("library_curation_library_sort_fallback"), content);
            connect(fallback, &QPushButton::clicked, this,
                    [this] { m_filter->setQuerySortName(QStringLiteral("defaultOrder")); });
            buttons->addWidget(fallback);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    // Takes the spare height, so the content stays at the top of the page.
    column->addStretch(1);
}

// Returns a factory that makes a browse surface for each pick request. The posture and files
// stores are held as QPointers and may go away before the factory is used. The clock is a plain
// pointer and has to outlive both the factory and the surfaces it makes.
std::function<QWidget *(const BrowsePickRequest &request, QWidget *parent)>
browsePickerSurface(Clock *clock, ProcessingPostureStore *posture, LibraryFilesStore *files)
{
    return [clock, posture = QPointer(posture), files = QPointer(files)](const BrowsePickRequest &request,
                                                                         QWidget *parent) -> QWidget * {
        // The surface's constructor connects to both stores without checking them, so a request
        // lacking either gets no widget, and the caller has to handle null.
        if (!request.filter || !request.query)
            return nullptr;
        BrowseSurfaceOptions options;
        options.scope = request.scope;
        options.sortAxes = request.options.sortAxes;
        options.searchHint = request.options.searchHint;
        options.emptyText = request.options.emptyText;
        // The request says whether to show the chips, the surface's option whether to hide them,
        // hence the negation.
        options.hideChips = !request.options.filterChips;
        options.excludeHidden = request.options.hideHidden;
        options.onRowTap = request.onPick;
        BrowseSurfaceStores stores{request.filter, request.query, clock, request.mixStore, posture, files, {}};
        return new BrowseSurface(stores, std::move(options), parent);
    };
}
