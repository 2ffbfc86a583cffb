/*
 * The page shows the request store's state as one of four stacked views: loading, first-load
 * error, load button, or the body with search and panels. A store change picks the view and, for
 * the body, redraws the panels whose lists changed or are empty. Typing reaches the query through
 * a debounce timer while clearing acts at once, and both then redraw all four panels. Taps and
 * drops on a panel go to the store as toggles. Showing and hiding the page attaches it to the
 * store and detaches it.
 */
#include "widgets/request_page/request_page.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_store.h"
#include "state/requests/request_store.h"
#include "widgets/kit/busy_spinner.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/clip_list_panel.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These are 0xAARRGGBB values, and fromRgba keeps the leading alpha byte, here FF for opaque. The
// amber 0xFFFFC107 is therefore red 255, green 193, blue 7.
const QColor kMainAccent = QColor::fromRgba(0xFF1DA0A0);
const QColor kVocalsAccent = QColor::fromRgba(0xFFC600A6);
const QColor kRequestAmber = QColor::fromRgba(0xFFFFC107);
const QColor kRequestRed = QColor::fromRgba(0xFFF44336);
const QString kSearchHint = QStringLiteral("Search artist or title");
// Indexed by the RequestPanelId value in the body and by the plain loop index in the skeleton, so
// the order must follow that enum.
const std::array<QString, kRequestPanelCount> kPanelTitles{
    QStringLiteral("Main requests"), QStringLiteral("Main songs"), QStringLiteral("Vocal requests"),
    QStringLiteral("Vocals")};

QLabel *greyLabel(const QString &text, QWidget *parent, int size = 13)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(Palette::muted.name()).arg(size));
    return label;
}

/// An indeterminate busy sign of the given size.
QWidget *spinner(int size, QWidget *parent)
{
    return new BusySpinner(size, parent);
}

QLineEdit *makeSearchField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(kSearchHint);
    // The built-in button stays off because the body has a clear button of its own, which follows
    // the applied query and not the raw text.
    field->setClearButtonEnabled(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #1E1E1E; color: white; border: 1px solid #333; "
                                        "border-radius: 8px; padding: 6px 10px 6px 30px; }"));
    // The search sign sits inside the field's left padding.
    QLabel *sign = makePlainLabel(QStringLiteral("⌕"), field);
    sign->setStyleSheet(QStringLiteral("color: #B0B0B0; font-size: 16px; background: transparent;"));
    // Lets a click on the sign reach the field below it, so it still focuses the search.
    sign->setAttribute(Qt::WA_TransparentForMouseEvents);
    sign->move(10, 5);
    return field;
}

/// A stand-in panel while the first load runs: the title and 12 placeholder rows.
QWidget *skeletonPanel(int index, QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("requests-loading-panel-%1").arg(index));
    // The object name in the selector keeps the border and background on the frame itself; a bare
    // rule would also reach the title and the rows inside.
    panel->setStyleSheet(QStringLiteral("#requests-loading-panel-%1 { background: #121212; border: 1px solid #1E1E1E; "
                                        "border-radius: 6px; }")
                             .arg(index));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(10);
    QLabel *title = makePlainLabel(kPanelTitles[index], panel);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: bold;"));
    column->addWidget(title);
    for (int r = 0; r < 12; ++r) {
        auto *row = new QWidget(panel);
        row->setObjectName(QStringLiteral("requests-loading-skeleton-%1-%2").arg(index).arg(r));
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto *top = new QWidget(row);
        top->setFixedHeight(10);
        top->setStyleSheet(QStringLiteral("background: #2A2A2A; border-radius: 3px;"));
        lines->addWidget(top);
        auto *bottom = new QWidget(row);
        bottom->setFixedHeight(8);
        bottom->setStyleSheet(QStringLiteral("background: #242424; border-radius: 3px;"));
        auto *half = new QHBoxLayout;
        half->setContentsMargins(0, 0, 0, 0);
        // Stretch factors of 55 and 45 make the lower line a little over half the row at any
        // width, about 110 of 200 pixels.
        half->addWidget(bottom, 55);
        half->addStretch(45);
        lines->addLayout(half);
        column->addWidget(row);
    }
    column->addStretch(1);
    return panel;
}

} // namespace

RequestPanelGrid::RequestPanelGrid(std::vector<QWidget *> panels, QWidget *parent)
    : QWidget(parent)
    , m_panels(std::move(panels))
{
    setObjectName(QStringLiteral("request-panel-grid"));
    // Reparenting makes the grid the Qt owner of the panels. The vector keeps plain pointers and
    // sets the order in which cells are filled, left to right and then down.
    for (QWidget *panel : m_panels)
        panel->setParent(this);
    place();
}

void RequestPanelGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Works out the cells by hand instead of through a layout, so it must run again on each resize. At
// 400 by 400 with four panels there are 2 columns, (4 + 1) / 2 = 2 rows and cells of (400 - 8) / 2
// = 196 each way; the last panel lands at 204, 204. The divisions need a column count of at least
// 1.
void RequestPanelGrid::place()
{
    m_columns = columnsPerRowFor(width());
    const int count = static_cast<int>(m_panels.size());
    const int rows = (count + m_columns - 1) / m_columns;
    constexpr int gap = 8;
    const int cellWidth = (width() - gap * (m_columns - 1)) / m_columns;
    const int cellHeight = rows > 0 ? (height() - gap * (rows - 1)) / rows : 0;
    for (int i = 0; i < count; ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        // Gaps can exceed the space there is: four rows in a height of 20 give (20 - 24) / 4 = -1,
        // which is raised to 0.
        m_panels[i]->setGeometry(column * (cellWidth + gap), row * (cellHeight + gap), std::max(cellWidth, 0),
                                 std::max(cellHeight, 0));
    }
}

AcsExhaustedNotice::AcsExhaustedNotice(WebSocketService *link, MixStore *mixStore, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_mixStore(mixStore)
{
    // A QWidget subclass does not paint its stylesheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    QLabel *icon = makePlainLabel(QStringLiteral("↻"), this);
    icon->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; background: transparent;").arg(kRequestAmber.name()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    m_headline = makePlainLabel(QString(), this);
    m_headline->setObjectName(QStringLiteral("acs-notice-headline"));
    m_headline->setWordWrap(true);
    m_headline->setStyleSheet(QStringLiteral("color: white; font-size: 13px; font-weight: 600; background: transparent;"));
    texts->addWidget(m_headline);
    m_detail = greyLabel(QString(), this, 12);
    m_detail->setObjectName(QStringLiteral("acs-notice-detail"));
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    // The type selector matches the meta-object's class name, so it must change along with the
    // class. It also keeps the frame off the labels inside, and it goes on matching when refresh()
    // changes the object name.
    setStyleSheet(QStringLiteral("AcsExhaustedNotice { background: rgba(255, 193, 7, 36); border: 1px solid "
                                 "rgba(255, 193, 7, 120); border-radius: 8px; }"));
    if (link)
        connect(link, &WebSocketService::acsWindowReportChanged, this, &AcsExhaustedNotice::refresh);
    if (mixStore)
        connect(mixStore, &MixStore::changed, this, &AcsExhaustedNotice::refresh);
    refresh();
}

// Runs once from the constructor and then on each change of the report or the mix store. A link
// that is null or already destroyed counts as no report, which hides the notice.
void AcsExhaustedNotice::refresh()
{
    const bool guest = m_mixStore && m_mixStore->connection().connectionClass == ConnectionClass::Guest;
    const std::optional<AcsNotice> notice = m_link ? acsNoticeFor(m_link->acsWindowReport(), guest) : std::nullopt;
    if (!notice) {
        // The object name carries the key of the notice on show, so it is emptied when there is
        // none and a lookup by key finds nothing.
        setObjectName(QString());
        hide();
        return;
    }
    setObjectName(notice->key());
    m_headline->setText(notice->headline);
    m_detail->setText(notice->detail);
    show();
}

RequestPage::RequestPage(RequestPageContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("request-page"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    setPalette(palette);
    // The refresh methods use the view and label pointers without checking them, and those have no
    // initial value, so every view has to be built before the signals are connected and refresh()
    // runs.
    m_stack = new QStackedLayout(this);

    m_loading = buildLoadingSurface();
    m_stack->addWidget(m_loading);

    // Made without a parent: centred() puts it into a holder and the stack takes that holder over,
    // so the page ends up owning both.
    auto *errorColumn = new QWidget;
    auto *errorLayout = new QVBoxLayout(errorColumn);
    m_errorText = greyLabel(QString(), errorColumn);
    m_errorText->setObjectName(QStringLiteral("request-initial-error"));
    m_errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(m_errorText);
    auto *retry = new QPushButton(QStringLiteral("Try again"), errorColumn);
    retry->setObjectName(QStringLiteral("request-initial-retry"));
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    m_error = centred(errorColumn, QStringLiteral("request-initial-error-view"));
    m_stack->addWidget(m_error);

    auto *load = new QPushButton(QStringLiteral("Load songs"));
    load->setObjectName(QStringLiteral("request-load-songs"));
    m_loadButton = centred(load, QStringLiteral("request-load-view"));
    m_stack->addWidget(m_loadButton);

    m_body = buildBody();
    m_stack->addWidget(m_body);

    RequestStore *store = m_context.requests;
    const auto reload = [store] {
        if (store)
            fireAndForget(store->loadAll(), QStringLiteral("load the request page"));
    };
    connect(retry, &QPushButton::clicked, this, reload);
    connect(load, &QPushButton::clicked, this, reload);
    if (store) {
        connect(store, &RequestStore::changed, this, &RequestPage::refresh);
        // The context holds a plain pointer, so it is cleared when the store goes. refresh() and
        // setAttached() test it, which lets the page's destructor run after the store's.
        connect(store, &QObject::destroyed, this, [this] { m_context.requests = nullptr; });
    }
    // The mix store changes many times a second while a mix plays: only the banner's tone and a
    // change of connection class matter here.
    if (m_context.mixStore)
        connect(m_context.mixStore, &MixStore::changed, this, [this] {
            refreshBannerTone();
            // The empty set says that no list has changed; refreshPanels() sees the new class
            // itself and marks all the panels.
            if (isGuest() != m_builtForGuest)
                refreshPanels({});
        });
    refresh();
}

// A page destroyed while visible gets no hideEvent of its own, because the override is gone by the
// time the QWidget destructor runs. Detaching here keeps the store's attach and detach calls
// paired, and does nothing if the page was hidden before.
RequestPage::~RequestPage()
{
    setAttached(false);
}

// Equal stretches above and below keep the content in the middle. The holder is returned without a
// parent, so the caller has to place it in a layout.
QWidget *RequestPage::centred(QWidget *content, const QString &key)
{
    auto *holder = new QWidget;
    holder->setObjectName(key);
    auto *column = new QVBoxLayout(holder);
    column->addStretch(1);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return holder;
}

QWidget *RequestPage::buildLoadingSurface()
{
    auto *surface = new QWidget;
    surface->setObjectName(QStringLiteral("requests-loading-surface"));
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(12, 12, 12, 12);
    QLineEdit *placeholder = makeSearchField(surface);
    placeholder->setObjectName(QStringLiteral("requests-loading-search-placeholder"));
    placeholder->setEnabled(false);
    column->addWidget(placeholder);
    auto *note = new QWidget(surface);
    note->setObjectName(QStringLiteral("requests-loading-note"));
    auto *noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 4, 0, 4);
    noteRow->addWidget(spinner(16, note), 0, Qt::AlignTop);
    auto *noteTexts = new QVBoxLayout;
    QLabel *first = makePlainLabel(QStringLiteral("Loading songs from the host…"), note);
    first->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    noteTexts->addWidget(first);
    noteTexts->addWidget(greyLabel(QStringLiteral("This can take a few seconds for a big library."), note, 12));
    noteRow->addLayout(noteTexts, 1);
    column->addWidget(note);
    std::vector<QWidget *> skeletons;
    for (int i = 0; i < kRequestPanelCount; ++i)
        skeletons.push_back(skeletonPanel(i, surface));
    // The skeletons use the same grid class and outer margins as the real panels, so the column
    // count is the same when the body takes over.
    column->addWidget(new RequestPanelGrid(std::move(skeletons), surface), 1);
    return surface;
}

QWidget *RequestPage::buildBody()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("requests-page-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    // The notice listens to the link and the mix store by itself and hides itself, so the page
    // keeps no pointer to it.
    column->addWidget(new AcsExhaustedNotice(m_context.link, m_context.mixStore, body));

    m_banner = new QWidget(body);
    m_banner->setObjectName(QStringLiteral("request-transient-error-banner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(10, 6, 6, 6);
    m_bannerIcon = makePlainLabel(QString(), m_banner);
    m_bannerIcon->setObjectName(QStringLiteral("request-transient-error-icon"));
    bannerRow->addWidget(m_bannerIcon);
    m_bannerText = makePlainLabel(QString(), m_banner);
    m_bannerText->setObjectName(QStringLiteral("request-transient-error-text"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setStyleSheet(QStringLiteral("color: white; font-size: 13px; background: transparent;"));
    bannerRow->addWidget(m_bannerText, 1);
    auto *bannerRetry = new QPushButton(QStringLiteral("Try again"), m_banner);
    bannerRetry->setObjectName(QStringLiteral("request-transient-error-retry"));
    bannerRetry->setFlat(true);
    bannerRow->addWidget(bannerRetry);
    auto *dismiss = new QToolButton(m_banner);
    dismiss->setObjectName(QStringLiteral("request-transient-error-dismiss"));
    dismiss->setText(QStringLiteral("✕"));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAutoRaise(true);
    bannerRow->addWidget(dismiss);
    column->addWidget(m_banner);
    RequestStore *store = m_context.requests;
    connect(bannerRetry, &QPushButton::clicked, this, [store] {
        if (store)
            fireAndForget(store->loadAll(), QStringLiteral("reload the request page"));
    });
    // Only the store's error is cleared here. The banner's visibility is set in refresh(), from
    // what the store then holds.
    connect(dismiss, &QToolButton::clicked, this, [store] {
        if (store)
            store->clearTransientError();
    });

    auto *searchRow = new QHBoxLayout;
    m_search = makeSearchField(body);
    m_search->setObjectName(QStringLiteral("request-search"));
    searchRow->addWidget(m_search, 1);
    m_clear = new QToolButton(body);
    m_clear->setObjectName(QStringLiteral("request-search-clear"));
    m_clear->setText(QStringLiteral("✕"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setAutoRaise(true);
    m_clear->hide();
    searchRow->addWidget(m_clear);
    column->addLayout(searchRow);
    connect(m_search, &QLineEdit::textChanged, this, &RequestPage::onSearchEdited);
    connect(m_clear, &QToolButton::clicked, this, &RequestPage::clearQuery);

    m_noMatches = greyLabel(QString(), body);
    m_noMatches->setObjectName(QStringLiteral("request-no-matches"));
    m_noMatches->hide();
    column->addWidget(m_noMatches);

    struct Row
    {
        RequestPanelId id;
        const char *key;
        QColor accent;
        const char *lane;
        RequestPanelId partner;
    };
    // Each lane has two panels that are partners of each other. The table's order is the order of
    // the cells in the grid, while m_panels is filled by enum value, so panel() does not depend on
    // the order here.
    const Row rows[] = {
        {RequestPanelId::MainRequests, "request-drop-main-requests", kMainAccent, "main", RequestPanelId::MainSongs},
        {RequestPanelId::MainSongs, "request-drop-main", kMainAccent, "main", RequestPanelId::MainRequests},
        {RequestPanelId::VocalRequests, "request-drop-vocals-requests", kVocalsAccent, "vocals", RequestPanelId::Vocals},
        {RequestPanelId::Vocals, "request-drop-vocals", kVocalsAccent, "vocals", RequestPanelId::VocalRequests},
    };
    std::vector<QWidget *> panels;
    // The callbacks below are stored in the panels, child widgets that outlive the page's own
    // members during destruction, so they test this guarded pointer before they use the page.
    QPointer<RequestPage> self(this);
    for (const Row &row : rows) {
        const QString lane = QString::fromLatin1(row.lane);
        const auto toggle = [store, lane](const QString &clipId) {
            if (store)
                fireAndForget(store->toggleRequest(clipId, lane), QStringLiteral("toggle a request"));
        };
        ClipListPanelConfig config;
        config.title = kPanelTitles[static_cast<int>(row.id)];
        config.accent = row.accent;
        config.onTap = toggle;
        config.dragEnabled = true;
        // A drop is taken only if the partner list holds the clip. A clip dragged from MainSongs
        // to MainRequests passes, and so does the way back; one from Vocals is refused there
        // unless MainSongs holds it too. Both directions can then share the tap's toggle.
        config.onWillAccept = [self, partner = row.partner](const QString &clipId) {
            return self && self->m_lists.holds(partner, clipId);
        };
        config.onAccept = toggle;
        config.dropKey = QString::fromLatin1(row.key);
        // Asked at the time of the call and not fixed when the panel is built, since the
        // connection class can change while the page lives.
        config.isGuest = [self] { return self && self->isGuest(); };
        if (row.id == RequestPanelId::Vocals) {
            config.emptyPlaceholder = [self, store](QWidget *parent) -> QWidget * {
                if (!store || !self)
                    return nullptr;
                // An unloaded pool has to be told apart from an empty one, or the text about a
                // missing playlist would show while the songs are still on their way.
                if (!store->vocalsPoolLoaded()) {
                    auto *loading = new QWidget(parent);
                    loading->setObjectName(QStringLiteral("vocals-pool-loading"));
                    auto *line = new QHBoxLayout(loading);
                    line->addStretch(1);
                    line->addWidget(spinner(16, loading));
                    line->addWidget(greyLabel(QStringLiteral("Loading vocals…"), loading));
                    line->addStretch(1);
                    return loading;
                }
                // The panel can be empty while the pool is not, for example when a search matches
                // none of its songs; the playlist text would be wrong then.
                if (!store->vocalSongs().empty())
                    return nullptr;
                auto *empty = new QWidget(parent);
                empty->setObjectName(QStringLiteral("vocals-empty-state"));
                auto *lines = new QVBoxLayout(empty);
                QLabel *mic = makePlainLabel(QStringLiteral("♪"), empty); // the fonts we ship have no microphone sign
                mic->setAlignment(Qt::AlignCenter);
                mic->setStyleSheet(QStringLiteral("color: #B0B0B0; font-size: 28px;"));
                lines->addWidget(mic);
                QLabel *text = greyLabel(
                    QStringLiteral("No vocals playlist is set. Vocals can come from any song in the library."), empty);
                text->setAlignment(Qt::AlignCenter);
                lines->addWidget(text);
                return empty;
            };
        }
        if (row.id == RequestPanelId::MainSongs) {
            // The row's first flag is passed on as the anchor's active flag. A row without a clip
            // id, or a page without an anchor function, keeps its tile as it is.
            config.wrapRow = [self](const std::optional<QString> &clipId, bool first, QWidget *tile) -> QWidget * {
                if (!self || !self->m_context.tutorialAnchor || !clipId)
                    return tile;
                return self->m_context.tutorialAnchor(QStringLiteral("request-tap"), first, tile);
            };
        }
        auto *panel = new ClipListPanel(std::move(config));
        m_panels[static_cast<int>(row.id)] = panel;
        panels.push_back(panel);
    }
    column->addWidget(new RequestPanelGrid(std::move(panels), body), 1);
    return body;
}

// Without a mix store the answer is false, so the page then acts as for a non-guest.
bool RequestPage::isGuest() const
{
    return m_context.mixStore && m_context.mixStore->connection().connectionClass == ConnectionClass::Guest;
}

// The order of the tests decides the view. Loading comes before the error, so a retry after a
// failed first load shows the loading view even if the old error is still set. Once the store is
// loaded neither applies: a reload keeps the body on screen, and trouble shows in the banner.
void RequestPage::refresh()
{
    RequestStore *store = m_context.requests;
    if (!store) {
        m_stack->setCurrentWidget(m_loadButton);
        return;
    }
    if (store->loading() && !store->loaded()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (store->loadError() && !store->loaded()) {
        m_errorText->setText(*store->loadError());
        m_stack->setCurrentWidget(m_error);
        return;
    }
    if (!store->loaded()) {
        m_stack->setCurrentWidget(m_loadButton);
        return;
    }
    m_stack->setCurrentWidget(m_body);
    const auto &transient = store->transientError();
    m_banner->setVisible(transient.has_value());
    if (transient)
        m_bannerText->setText(*transient);
    refreshBannerTone();
    // The lists are brought up to date only on this path; the early returns above leave them and
    // the panels as they were.
    refreshPanels(m_lists.updateFromStore(*store));
}

// Called on each mix store change, so it returns early unless the tone differs, which spares
// setting the stylesheets again. The remembered tone starts empty and equals neither value, so the
// first call does the styling whether connected or not.
void RequestPage::refreshBannerTone()
{
    const bool connected = m_context.mixStore && m_context.mixStore->wsStatus() == LinkStatus::Connected;
    if (m_bannerTone == std::optional<bool>(connected))
        return;
    m_bannerTone = connected;
    const QColor tone = connected ? kRequestAmber : kRequestRed;
    m_bannerIcon->setText(connected ? QStringLiteral("⟳") : QStringLiteral("⚠"));
    m_bannerIcon->setProperty("tone", connected ? QStringLiteral("amber") : QStringLiteral("red"));
    m_bannerIcon->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; background: transparent;").arg(tone.name()));
    // The colour is split into channels to give the fill its own alpha: amber becomes rgba(255,
    // 193, 7, 40) with a solid #ffc107 border.
    m_banner->setStyleSheet(QStringLiteral("#request-transient-error-banner { background: rgba(%1, %2, %3, 40); "
                                           "border: 1px solid %4; border-radius: 8px; }")
                                .arg(tone.red())
                                .arg(tone.green())
                                .arg(tone.blue())
                                .arg(tone.name()));
}

void RequestPage::refreshPanels(RequestPanelLists::Changed changed)
{
    // Store refreshes, searches and mix store changes all come through here, so whichever runs
    // first after a class change redraws everything, once. The set was passed by value, so filling
    // it does not touch the caller's.
    if (isGuest() != m_builtForGuest) {
        m_builtForGuest = isGuest();
        changed.fill(true);
    }
    // With no search the panels read the lists themselves; a search filters only the lists that
    // changed.
    const bool searching = !m_query.isEmpty();
    for (int i = 0; i < kRequestPanelCount; ++i) {
        // An empty panel's placeholder reads the store (the vocals pool loading or not set).
        changed[i] = changed[i] || m_lists.list(static_cast<RequestPanelId>(i)).empty();
        if (!changed[i])
            continue;
        // Lists that did not change keep the result of an earlier call, which holds only while the
        // query is the same. A caller that changes m_query must therefore pass kAllPanels, or
        // panels would go on showing matches for the old text.
        if (searching)
            m_filtered[i] = m_lists.filtered(static_cast<RequestPanelId>(i), m_query);
        else
            m_filtered[i].clear();
    }
    // Has to follow the loop, since it looks at the filtered lists of all four panels, both new
    // and kept.
    const std::optional<QString> noMatches = searching ? requestNoMatchesLine(m_query, m_filtered) : std::nullopt;
    m_noMatches->setVisible(noMatches.has_value());
    m_noMatches->setText(noMatches.value_or(QString()));
    // Suppose a query stands, no list is empty and MainRequests changes: its filter alone runs
    // above, and its panel alone gets new items here.
    for (int i = 0; i < kRequestPanelCount; ++i) {
        if (changed[i])
            m_panels[i]->setItems(searching ? m_filtered[i] : m_lists.list(static_cast<RequestPanelId>(i)));
    }
}

// Each edit drops the timer of the one before, so a burst of typing is applied once: edits at 0,
// 100 and 200 ms lead to one filter run at about 350 ms. Without a clock the typed text never
// becomes the query.
void RequestPage::onSearchEdited()
{
    m_debounce.reset();
    if (!m_context.clock)
        return;
    m_debounce = m_context.clock->singleShot(kDebounce);
    // The timer that fired stays in m_debounce until the next edit or clear; resetting it in this
    // handler would destroy the sender during its own signal.
    connect(m_debounce.get(), &Timer::timeout, this, [this] {
        // The text is read when the timer fires, not when the edit came. An added space at the end
        // trims to the same query and redraws nothing.
        const QString query = m_search->text().trimmed();
        if (query == m_query)
            return;
        m_query = query;
        m_clear->setVisible(!m_query.isEmpty());
        refreshPanels(kAllPanels);
    });
}

void RequestPage::clearQuery()
{
    // Without the blocker, clear() would emit textChanged and start a new debounce through
    // onSearchEdited().
    const QSignalBlocker block(m_search);
    m_search->clear();
    // An edit still waiting is dropped along with the text.
    m_debounce.reset();
    if (m_query.isEmpty())
        return;
    m_query.clear();
    m_clear->hide();
    refreshPanels(kAllPanels);
}

// The flag pairs the store's calls: show, hide and then destruction give one attach and one
// detach. With no store the flag stays as it is, so it tells what the store was last told and not
// whether the page is visible.
void RequestPage::setAttached(bool attached)
{
    if (attached == m_attached || !m_context.requests)
        return;
    m_attached = attached;
    if (attached)
        m_context.requests->attachSurface();
    else
        m_context.requests->detachSurface();
}

// Show and hide events also come when the window is minimised or restored, not just on a switch of
// view; setAttached() ignores repeats.
void RequestPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setAttached(true);
}

void RequestPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    setAttached(false);
}
