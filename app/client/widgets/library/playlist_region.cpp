/*
 * Shows the playlists section of the library: the mix source card, a banner for the active filter,
 * the buttons for new playlists and a rail with one row per playlist. A change in the playlist
 * store runs refreshRail, which asks for the first load when needed and then either renews the row
 * texts or rebuilds the rows. A change in the filter store redraws the banner and the lens
 * buttons. A lens click goes the other way: toggleLens reads the playlist's members and sets them
 * as the filter's scope. Rows and busy flags are both kept by playlist name, but only the rows are
 * discarded on a rebuild.
 */
#include "widgets/library/playlist_region.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/library/add_clip_by_drop.h"
#include "state/library/library_filter_store.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/library_style.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr std::chrono::milliseconds kLensFailureDuration{4000};

// Wraps by default; a caller that wants a single line has to turn that off again.
QLabel *italicNote(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *note = makePlainLabel(text, parent);
    note->setObjectName(key);
    note->setWordWrap(true);
    QFont font = note->font();
    font.setItalic(true);
    note->setFont(font);
    return note;
}

// A known count is added even when it is 0: "Road (12)", "Road (0)". Without a count the name
// stands alone. The count is looked up by the stored name, not by the displayed one.
QString rowText(const PlaylistStore &store, const QString &name)
{
    const QString shown = store.displayName(name);
    const auto count = store.clipCounts().find(name);
    return count == store.clipCounts().end() ? shown : QStringLiteral("%1 (%2)").arg(shown, QString::number(count->second));
}

} // namespace

// Sends a variant of the library's current query and collects the clip ids from the reply. None
// means the filter could not be read, while an empty list means it matched nothing; promptSnapshot
// treats the two differently. The parameters are by value because they must last across the wait.
QCoro::Task<std::optional<QStringList>> currentFilterClipIds(QPointer<QueryLibraryStore> query,
                                                             QueryLibraryStore::Send send)
{
    if (!query || !query->query() || !send)
        co_return std::nullopt;
    // Built as a copy of the current query rather than from nothing, so that it follows what the
    // library shows. Only the rows of the reply are used, hence the empty list of facets.
    const ClipQuery identities =
        query->query()->copyWith(std::nullopt, QStringList{QStringLiteral("identity")}, std::nullopt, true,
                                 std::vector<FacetRequest>{});
    json::object reply;
    // The wait is inside the try as well, so a request that throws while being sent or answered
    // becomes "none" and not an exception in the caller.
    try {
        auto ask = send(identities.toJson());
        reply = co_await std::move(ask);
    } catch (...) {
        co_return std::nullopt;
    }
    // The reply counts only if its status is the string "ok" and its rows are an array; anything
    // else is treated like a failed request.
    const json::value *rows = reply.if_contains("rows");
    const json::value *status = reply.if_contains("status");
    if (!status || !status->is_string() || status->get_string() != "ok" || !rows || !rows->is_array())
        co_return std::nullopt;
    QStringList ids;
    // A row without a textual clip_id is skipped and does not spoil the rest: three rows, one of
    // them without an id, give two ids.
    for (const json::value &row : rows->get_array()) {
        if (!row.is_object())
            continue;
        const json::value *id = row.get_object().if_contains("clip_id");
        // Passes the length explicitly, so the whole string is converted without looking for a
        // terminating zero.
        if (id && id->is_string())
            ids.push_back(QString::fromUtf8(id->get_string().data(), qsizetype(id->get_string().size())));
    }
    co_return ids;
}

// Builds the fixed parts once, connects the stores, then fills in what changes. The text scale is
// read here for the header, so the header's layout stays as built.
PlaylistRegion::PlaylistRegion(PlaylistRegionStores stores, std::function<void(QString)> onOpenPlaylist,
                               QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_onOpenPlaylist(std::move(onOpenPlaylist))
{
    setAccessibleName(QStringLiteral("Playlists and mix source"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("library_curation_playlists_section"));
    scroll->setAccessibleName(QStringLiteral("Playlists and mix source"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    new DragScrollRegion(scroll);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(8);

    // The group header: title and subtitle share a line until large text needs the room.
    auto *header = new QWidget(content);
    // At a scale of 1.3 the subtitle goes below the title; at 1.2 both still share a line.
    const bool stacked = textScale() >= 1.3;
    QBoxLayout *headerLayout = stacked ? static_cast<QBoxLayout *>(new QVBoxLayout(header))
                                       : static_cast<QBoxLayout *>(new QHBoxLayout(header));
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(stacked ? 2 : 12);
    QLabel *title = makePlainLabel(QStringLiteral("Playlists"), header);
    QFont titleFont = title->font();
    // The conversion drops the fraction: 15 at scale 1.3 is 19.5 and becomes 19 pixels.
    titleFont.setPixelSize(int(15 * textScale()));
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    QLabel *subtitle = italicNote(QStringLiteral("Choose playlists in Mix source to set what the mix can play."),
                                  QStringLiteral("library_curation_pool_group_subtitle"), header);
    // Undoes the wrapping from italicNote when title and subtitle share a line.
    subtitle->setWordWrap(stacked);
    subtitle->setStyleSheet(QStringLiteral("color: #B0B0B0;"));
    // Ignoring the text's own width keeps a long subtitle from forcing the whole column wider.
    if (!stacked)
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerLayout->addWidget(title);
    headerLayout->addWidget(subtitle, 1);
    column->addWidget(header);
    // The card is optional twice over: there may be no builder, and the builder may answer null.
    if (m_stores.mixSourceCard)
        if (QWidget *card = m_stores.mixSourceCard(content))
            column->addWidget(card);

    m_banner = new QFrame(content);
    m_banner->setObjectName(QStringLiteral("library_curation_scope_banner"));
    m_banner->setStyleSheet(QStringLiteral("#library_curation_scope_banner { background: rgba(103, 29, 231, 40); "
                                           "border-radius: 8px; }"));
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->addWidget(makePlainLabel(QStringLiteral("▽"), m_banner));
    m_bannerText = makePlainLabel(QString(), m_banner);
    m_bannerText->setObjectName(QStringLiteral("library_curation_scope_text"));
    // The banner text contains a playlist name of any length; its width must not push the Clear
    // button out of view.
    m_bannerText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bannerRow->addWidget(m_bannerText, 1);
    auto *clear = new QPushButton(QStringLiteral("Clear"), m_banner);
    clear->setObjectName(QStringLiteral("library_curation_scope_clear"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_stores.filter)
            m_stores.filter->clearScope();
    });
    bannerRow->addWidget(clear);
    column->addWidget(m_banner);

    if (m_stores.playlists) {
        // The reader gets copies and does not capture the region, so a read still under way does
        // not depend on the region's lifetime.
        QPointer<QueryLibraryStore> query = m_stores.query;
        QueryLibraryStore::Send send = m_stores.sendQuery;
        column->addWidget(new PlaylistManageBar(*m_stores.playlists, [query, send] {
            return currentFilterClipIds(query, send);
        }, content));
    }
    QLabel *yours = makePlainLabel(QStringLiteral("Your playlists"), content);
    QFont yoursFont = yours->font();
    yoursFont.setBold(true);
    yours->setFont(yoursFont);
    column->addWidget(yours);
    // This widget and its column stay for the life of the region; rebuildRows only empties and
    // refills them.
    m_rail = new QWidget(content);
    m_railColumn = new QVBoxLayout(m_rail);
    m_railColumn->setContentsMargins(0, 0, 0, 0);
    m_railColumn->setSpacing(6);
    column->addWidget(m_rail);
    column->addSpacing(12);
    column->addStretch(1);
    // Comes after the layout has been filled, since QScrollArea expects the widget's layout to be
    // in place when the widget is set.
    scroll->setWidget(content);

    // Connected before the first refresh below, so no store change after that refresh is missed.
    if (m_stores.playlists)
        connect(m_stores.playlists, &PlaylistStore::changed, this, &PlaylistRegion::refreshRail);
    if (m_stores.filter)
        connect(m_stores.filter, &LibraryFilterStore::changed, this, [this] {
            refreshBanner();
            refreshLenses();
        });
    // The signals report changes only, so the initial state has to be drawn by hand. refreshRail
    // also starts the first load.
    refreshBanner();
    refreshRail();
}

double PlaylistRegion::textScale() const
{
    return libraryTextScale(m_stores.textScale);
}

// Starts the load after the next frame and not within the refresh that asked for it. Since
// refreshRail calls this each time, the tests have to make repeated calls harmless.
void PlaylistRegion::scheduleLoad()
{
    PlaylistStore *store = m_stores.playlists;
    // A recorded error also stops it: otherwise each refresh after a failed load would start
    // another one. From then on loading again is left to the Retry button.
    if (m_loadScheduled || !store || store->loaded() || store->loading() || store->lastError())
        return;
    m_loadScheduled = true;
    afterFrame(this, [this] {
        // The state is tested a second time because another caller may have started or finished a
        // load while this one was waiting for the frame.
        m_loadScheduled = false;
        PlaylistStore *now = m_stores.playlists;
        if (now && !now->loaded() && !now->loading() && !now->lastError())
            fireAndForget(now->loadAll(), QStringLiteral("playlists load"));
    });
}

// Chooses between new texts and new rows. Keeping the rows when names and counts are the same
// preserves their buttons, along with any dialog or hover in progress.
void PlaylistRegion::refreshRail()
{
    scheduleLoad();
    PlaylistStore *store = m_stores.playlists;
    const QStringList names = store ? store->playlists() : QStringList();
    // A mix button's count is fixed when it is made: new counts make new rows. A lens read in flight
    // keeps its busy flag here, not in its button.
    if (!m_rows.empty() && names == m_names && store && !names.isEmpty() && store->clipCounts() == m_builtCounts) {
        // Names and counts match what was built, but the displayed name is a separate value and
        // may have changed.
        refreshRowTexts();
        return;
    }
    // Both are stored before the rebuild: rebuildRows reads m_names, and the next refresh compares
    // against the two.
    m_names = names;
    m_builtCounts = store ? store->clipCounts() : std::map<QString, std::int64_t>{};
    rebuildRows();
}

// Empties the rail, then shows exactly one of four things: the load error, the loading sign, the
// hint for an empty library, or the list.
void PlaylistRegion::rebuildRows()
{
    // Deleting a layout item does not delete the widget it holds, so each needs its own delete.
    while (QLayoutItem *item = m_railColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Cleared ahead of the early returns. An error, loading or empty rail then has no rows to
    // refresh, and the next store change rebuilds it.
    m_rows.clear();
    PlaylistStore *store = m_stores.playlists;
    if (!store)
        return;
    // Applies only while nothing has ever been loaded; an error after a successful load leaves the
    // playlists on show.
    if (!store->loaded() && store->lastError()) {
        m_railColumn->addWidget(italicNote(QStringLiteral("Couldn't load your playlists. Try again."),
                                           QStringLiteral("library_curation_existing_playlists_error"), m_rail));
        auto *retry = new QPushButton(QStringLiteral("Retry"), m_rail);
        retry->setObjectName(QStringLiteral("library_curation_playlists_retry"));
        retry->setFlat(true);
        // Calls loadAll directly, as scheduleLoad does nothing while an error is recorded.
        connect(retry, &QPushButton::clicked, this, [this] {
            if (m_stores.playlists)
                fireAndForget(m_stores.playlists->loadAll(), QStringLiteral("playlists retry"));
        });
        m_railColumn->addWidget(retry, 0, Qt::AlignLeft);
        return;
    }
    // A reload with names already known passes this test and keeps the list; only a rail with
    // nothing to show gets the loading sign.
    if (!store->loaded() || (store->loading() && m_names.isEmpty())) {
        QLabel *ring = makePlainLabel(QStringLiteral("⟳"), m_rail);
        ring->setObjectName(QStringLiteral("library_curation_playlists_loading"));
        m_railColumn->addWidget(ring, 0, Qt::AlignLeft);
        return;
    }
    if (m_names.isEmpty()) {
        m_railColumn->addWidget(
            italicNote(QStringLiteral("No playlists yet. Create one with \"New playlist\", then add songs from the "
                                      "library below."),
                       QStringLiteral("library_curation_existing_playlists_empty"), m_rail));
        return;
    }
    auto *list = new QWidget(m_rail);
    list->setObjectName(QStringLiteral("library_curation_existing_playlists"));
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(6);
    // Above a scale of 2.0 the controls go below the name; at exactly 2.0 they are still beside
    // it.
    const bool wrap = textScale() > 2.0;
    // Without an expertMode function the rows are built as for a non-expert.
    const bool expert = m_stores.expertMode && m_stores.expertMode();
    for (const QString &name : std::as_const(m_names)) {
        auto *row = new QFrame(list);
        row->setObjectName(QStringLiteral("library_curation_playlist_row_") + name);
        // Picked by a property, not by its name: a playlist name with a space is no selector.
        row->setProperty("playlistRow", true);
        // Serves both the resting state and the hover signal of the drop target, so the two
        // borders differ in colour only and the row does not change size.
        const auto outline = [row](bool hovering) {
            row->setStyleSheet(
                QStringLiteral("QFrame[playlistRow=\"true\"] { border: 1px solid %1; border-radius: 8px; }")
                    .arg(hovering ? QStringLiteral("#671DE7") : QStringLiteral("rgba(176, 176, 176, 46)")));
        };
        outline(false);
        // The drop target asks later whether the playlist can take songs; if the store has gone by
        // then, the answer is no.
        QPointer<PlaylistStore> guarded(store);
        auto *target = new PlaylistDropTarget(
            row, [this, name](ClipDragData dragged) { return dropOnRailRow(name, std::move(dragged)); },
            [guarded, name] { return guarded && guarded->isMutable(name); }, m_stores.recordTutorialGesture);
        connect(target, &PlaylistDropTarget::hoveringChanged, row, outline);
        auto *open = new QPushButton(row);
        open->setObjectName(QStringLiteral("library_curation_playlist_open_") + name);
        open->setFlat(true);
        open->setStyleSheet(QStringLiteral("text-align: left; color: #FFFFFF;"));
        // A long playlist name gets only the room that is left and cannot push the controls off
        // the row.
        open->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // `name` is a reference into m_names, but the capture copies it, so the handler stays
        // valid when m_names is replaced.
        connect(open, &QPushButton::clicked, this, [this, name] {
            if (m_onOpenPlaylist)
                m_onOpenPlaylist(name);
        });
        auto *controls = new QWidget(row);
        controls->setObjectName(QStringLiteral("library_curation_playlist_controls_") + name);
        auto *controlRow = new QHBoxLayout(controls);
        controlRow->setContentsMargins(0, 0, 0, 0);
        controlRow->setSpacing(2);
        auto *lens = new QToolButton(controls);
        lens->setObjectName(QStringLiteral("library_curation_playlist_") + name + QStringLiteral("_lens"));
        connect(lens, &QToolButton::clicked, this,
                [this, name] { fireAndForget(toggleLens(name), QStringLiteral("playlist lens")); });
        controlRow->addWidget(lens);
        controlRow->addWidget(new PlaylistRowActions(*store, name, expert, m_stores.mixButton, controls));
        QBoxLayout *rowLayout = wrap ? static_cast<QBoxLayout *>(new QVBoxLayout(row))
                                     : static_cast<QBoxLayout *>(new QHBoxLayout(row));
        rowLayout->setContentsMargins(8, 2, 4, 2);
        rowLayout->addWidget(open, 1);
        rowLayout->addWidget(controls, 0, wrap ? Qt::AlignRight : Qt::Alignment());
        listColumn->addWidget(row);
        // Registered without text or colour: the two refresh calls after the loop supply them, so
        // they must come after all rows are entered.
        m_rows[name] = Row{open, lens};
    }
    m_railColumn->addWidget(list);
    refreshRowTexts();
    refreshLenses();
}

void PlaylistRegion::refreshRowTexts()
{
    if (!m_stores.playlists)
        return;
    for (auto &[name, row] : m_rows)
        if (row.open)
            row.open->setText(rowText(*m_stores.playlists, name));
}

// Runs on filter changes, after a rebuild and around a member read, so a rebuilt button picks up
// its busy sign again from m_lensBusy.
void PlaylistRegion::refreshLenses()
{
    const std::optional<QString> lens = m_stores.filter ? m_stores.filter->scopePlaylist() : std::nullopt;
    for (auto &[name, row] : m_rows) {
        if (!row.lens)
            continue;
        // Compares an optional with a name: with no scope set, no row counts as the lens.
        const bool isLens = lens == name;
        // A name not seen before is entered here as not busy.
        const bool busy = m_lensBusy[name];
        row.lens->setText(busy ? QStringLiteral("⟳") : QStringLiteral("▽"));
        row.lens->setToolTip(isLens ? QStringLiteral("Clear filter") : QStringLiteral("Show only these songs"));
        row.lens->setProperty("active", isLens);
        row.lens->setStyleSheet(QStringLiteral("color: %1;").arg((isLens ? Palette::accentText : Palette::muted).name()));
    }
}

void PlaylistRegion::refreshBanner()
{
    const std::optional<QString> lens = m_stores.filter ? m_stores.filter->scopePlaylist() : std::nullopt;
    m_banner->setVisible(lens.has_value());
    if (!lens)
        return;
    // A scope whose ids are not set is shown with a count of 0; with 12 ids the banner text is
    // given 12.
    const auto &ids = m_stores.filter->scopeClipIds();
    m_bannerText->setText(ProductCopy::libraryCurationScope(ids ? int(ids->size()) : 0, *lens));
}

// The song is added whether or not the region survives the wait; only the message needs it. `name`
// and `dragged` are by value because the drop event is over by then.
QCoro::Task<> PlaylistRegion::dropOnRailRow(QString name, ClipDragData dragged)
{
    QPointer<PlaylistRegion> self(this);
    auto add = addClipByDrop(m_stores.playlists, name, dragged.clipId);
    const PlaylistEdit edit = co_await std::move(add);
    if (self)
        showPlaylistEdit(this, edit);
}

// Clears the scope if this playlist already is the lens, otherwise reads its members and makes it
// the lens.
QCoro::Task<> PlaylistRegion::toggleLens(QString name)
{
    // A second click during the read is ignored. The flag is per playlist, so two different ones
    // can be read at once, and the scope is then set by whichever read ends last.
    if (m_lensBusy[name] || !m_stores.filter || !m_stores.playlists)
        co_return;
    if (m_stores.filter->scopePlaylist() == name) {
        m_stores.filter->clearScope();
        co_return;
    }
    // Set before the wait and redrawn at once, so the button shows the loading sign while the
    // members are read.
    m_lensBusy[name] = true;
    refreshLenses();
    QPointer<PlaylistRegion> self(this);
    QPointer<PlaylistStore> store = m_stores.playlists;
    auto read = store->loadMembers(name);
    const std::optional<QStringList> members = co_await std::move(read);
    if (!self)
        co_return;
    // Reset before the checks below, since each of them can leave early and would otherwise keep
    // the button busy.
    m_lensBusy[name] = false;
    refreshLenses();
    if (!store || !m_stores.filter)
        co_return;
    // Unset members mean the read failed, and the current scope stays as it was. An empty playlist
    // is no failure: it goes on to become a scope without songs.
    if (!members) {
        showSnack(this, ProductCopy::libraryCurationLensFailed(playlistFailureCause(store->lastActionFailure())), kLensFailureDuration,
                  QStringLiteral("library_curation_playlist_lens_failed_snackbar"));
        // Only after the message above has taken its cause from the failure.
        store->clearActionFailure();
        co_return;
    }
    m_stores.filter->setScopePlaylist(name, QSet<QString>(members->begin(), members->end()));
}
