/*
 * Shows the details of one song, in a drawer beside the library or in a bottom sheet.
 * ClipDetailBody decides what is on screen: a song the library holds gets ClipDetailContent, one
 * known just from a query row gets QueryClipDetail, and sections for lyrics, kind and completion
 * follow below when there is a row. Store changes and showRow() both lead to its rebuild(), which
 * updates the widgets of the same song in place and replaces those of another. Missing fields are
 * fetched by coroutines that check, after each wait, that their widget still exists and still
 * shows the song they asked about.
 */
#include "widgets/library/clip_detail.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/display_identity.h"
#include "models/library/clip_detail_texts.h"
#include "models/library/clip_ids.h"
#include "models/library/clip_query.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/library_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/clip_completion_section.h"
#include "widgets/library/clip_curation_editors.h"
#include "widgets/library/clip_kind_section.h"
#include "widgets/library/library_style.h"
#include "widgets/library/lyrics_status_section.h"
#include "widgets/library/prepare_for_mashups_button.h"
#include "widgets/library/song_preview_button.h"
#include "widgets/style/palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// These texts and keys serve both edit paths, the one for library songs and the one for query
// rows, so a save reads the same in either.
const QString kClipDetailTag = QStringLiteral("clip-detail");
const QString kSaved = QStringLiteral("Song details saved.");
const QString kSavedKey = QStringLiteral("library_curation_metadata_edit_saved_snackbar");
const QString kEditFailedKey = QStringLiteral("library_curation_metadata_edit_failed_snackbar");
const QString kEditAction = QStringLiteral("save those song details");

QLabel *styled(const QString &text, const QString &style, QWidget *parent, const QString &key = {})
{
    QLabel *label = makePlainLabel(text, parent);
    label->setStyleSheet(style);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

QLabel *heading(QWidget *parent)
{
    return styled(QStringLiteral("Song details"), QStringLiteral("color: white; font-size: 16px; font-weight: 600;"),
                  parent);
}

QLabel *titleLabel(QWidget *parent)
{
    QLabel *title = styled({}, QStringLiteral("color: white; font-size: 15px; font-weight: 500;"), parent,
                           QStringLiteral("library_curation_clip_detail_title"));
    title->setWordWrap(true);
    // Caps the wrapped title at two lines plus a little room: a line spacing of 18 gives 18 * 2 +
    // 4 = 40 pixels.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 4);
    return title;
}

QLabel *italicNote(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *note = styled(text,
                          QStringLiteral("color: %1; font-style: italic; font-size: 12px;").arg(Palette::muted.name()),
                          parent, key);
    note->setWordWrap(true);
    return note;
}

QToolButton *editButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("library_curation_metadata_edit_button"));
    button->setText(QStringLiteral("✎"));
    button->setToolTip(QStringLiteral("Edit song details"));
    button->setAutoRaise(true);
    return button;
}

/// Where the content's parts go: a scrolling column under `key` or a plain one.
QVBoxLayout *contentColumn(QWidget *owner, const QString &key, bool scrolls)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget;
    inner->setObjectName(key);
    if (scrolls) {
        auto *scroll = new QScrollArea(owner);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(inner);
        outer->addWidget(scroll);
    } else {
        inner->setParent(owner);
        outer->addWidget(inner);
    }
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    return column;
}

// Empties a layout but keeps it for refilling. Widgets are hidden at once, so old and new lines
// never show together, and deleted later. It handles direct widgets alone: those of a nested
// layout would stay on screen, so the slots passed here must hold widgets and nothing deeper.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void addSongActions(QVBoxLayout *column, QWidget *parent, const ClipDetailStores &stores, const QString &clipId,
                    const QString &label, std::optional<bool> mixReady, std::optional<bool> hasStems)
{
    column->addWidget(new SongPreviewButton(stores, clipId, parent));
    if (stores.startMixButton) {
        // Both the factory and the button it returns are optional; without either, the start
        // button is simply left out.
        if (QWidget *start = stores.startMixButton(StartMixSong{clipId, label, mixReady}, parent))
            column->addWidget(start, 0, Qt::AlignLeft);
    }
    column->addWidget(new PrepareForMashupsButton(stores, clipId, hasStems, parent));
}

// Limits the query to a single clip id and asks for just the named fields, so the answer holds at
// most the row askOneRow() looks for.
json::object identityQuery(const QString &clipId, QStringList fields)
{
    return ClipQuery(std::move(fields), QueryScope::ofClipIds({clipId}), std::nullopt, {}, QueryPage::of(1, 0))
        .toJson();
}

// A missing link becomes an exception, so it takes the same path as a request that failed on the
// way.
WebSocketService &detailLinkOf(const QPointer<WebSocketService> &link)
{
    if (!link)
        throw std::runtime_error("WebSocket not connected");
    return *link;
}

// A reply without a status gives a pair of empty quotes, so the log line still shows that
// something was answered.
QString quotedStatus(const json::object &reply)
{
    const auto status = jsonString(reply, "status");
    return u'"' + (status ? toQString(*status) : QString()) + u'"';
}

/// What a one-song query answered: nothing when it threw (logged), else the reply and its first
/// row when that parses.
struct OneRowAnswer
{
    // Tells a failure that is already logged from an answer without a usable row, which the caller
    // may still want to look into.
    bool thrown = false;
    json::object reply;
    std::optional<QueryClipRow> row;
};

/// Asks the engine for one song's `fields`; `what` names the question in the log.
QCoro::Task<OneRowAnswer> askOneRow(QPointer<WebSocketService> link, QString clipId, QStringList fields, QString what)
{
    OneRowAnswer answer;
    try {
        auto request = detailLinkOf(link).sendQueryClips(identityQuery(clipId, std::move(fields)));
        answer.reply = co_await std::move(request);
    } catch (...) {
        AppLog::w(kClipDetailTag, what + QStringLiteral(" fetch for ") + clipId + QStringLiteral(" failed"),
                  QString::fromStdString(engine_link::errorText(std::current_exception())));
        answer.thrown = true;
        co_return answer;
    }
    // A row needs status "ok" and an object as the first element. A refusal, an empty list or
    // another kind of value leaves row empty while the reply is still handed back.
    const json::array *rows = jsonArray(answer.reply, "rows");
    if (jsonString(answer.reply, "status") == std::optional<std::string_view>("ok") && rows && !rows->empty()
        && rows->front().is_object())
        answer.row = QueryClipRow::fromWire(rows->front().get_object());
    co_return answer;
}

void logUnanswered(const QString &what, const QString &clipId, const json::object &reply, const QString &detail = {})
{
    AppLog::w(kClipDetailTag, what + QStringLiteral(" fetch for ") + clipId + QStringLiteral(" answered ") + quotedStatus(reply),
              detail);
}

/// Measures the sheet again whenever the detail inside it lays itself out anew (an answer
/// arrived, a section came or went), so the sheet grows with it.
class SheetRemeasure : public QObject
{
public:
    // The body owns this object, so it needs no other owner and the filter ends with the body.
    SheetRemeasure(BottomSheet *sheet, QWidget *body)
        : QObject(body)
        , m_sheet(sheet)
    {
        body->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // One rebuild can post several layout requests; the flag folds those that come before the
        // queued call into a single measurement. The call is queued so that it measures after the
        // current changes are through, and the flag is cleared first so that later requests queue
        // a new one.
        if (event->type() == QEvent::LayoutRequest && m_sheet && !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_queued = false;
                    if (m_sheet)
                        m_sheet->setHeightShare(std::nullopt);
                },
                Qt::QueuedConnection);
        }
        // The event goes on to the body, which still needs it for its own layout.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<BottomSheet> m_sheet;
    bool m_queued = false;
};

} // namespace

// One "name value" line. The fixed name width of 92 lines the values up under each other, and the
// value is cut short rather than wrapped when there is no room.
QWidget *detailScalarLine(const QString &label, const QString &value, QWidget *parent, const QString &key)
{
    auto *line = new QWidget(parent);
    if (!key.isEmpty())
        line->setObjectName(key);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QLabel *name = styled(label, QStringLiteral("color: %1; font-size: 12px;").arg(Palette::muted.name()), line);
    name->setFixedWidth(92);
    row->addWidget(name);
    auto *text = new ElidedLabel(value, line);
    text->setObjectName(QStringLiteral("clip_detail_value_") + label);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    row->addWidget(text, 1);
    return line;
}

// ---- a song the library holds ----

ClipDetailContent::ClipDetailContent(ClipDetailStores stores, ClipFeatures features, DetailRefresh refresh,
                                     bool scrolls, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_features(std::move(features))
    , m_refresh(std::move(refresh))
{
    QVBoxLayout *column = contentColumn(this, QStringLiteral("library_curation_clip_detail_populated"), scrolls);
    QWidget *inner = column->parentWidget();
    // Read once: the edit button, the rating row and the tag section are built for this answer.
    // When it changes, ClipDetailBody drops the whole widget and builds another.
    const bool editable = detailOnHost(m_stores);
    column->addWidget(heading(inner));
    auto *titleRow = new QHBoxLayout;
    m_title = titleLabel(inner);
    titleRow->addWidget(m_title, 1);
    if (editable) {
        QToolButton *edit = editButton(inner);
        connect(edit, &QToolButton::clicked, this,
                [this] { fireAndForget(showMetadataEditDialog(), QStringLiteral("metadata edit")); });
        titleRow->addWidget(edit, 0, Qt::AlignTop);
    }
    column->addLayout(titleRow);
    m_artist = new ElidedLabel({}, inner);
    m_artist->setObjectName(QStringLiteral("library_curation_clip_detail_artist"));
    m_artist->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Palette::muted.name()));
    column->addWidget(m_artist);
    auto *versionSlot = new QWidget(inner);
    auto *versionColumn = new QVBoxLayout(versionSlot);
    versionColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(versionSlot);
    m_version = versionSlot;
    // Stems are known in two cases: a song that is ready for mixing has them, and one with entries
    // in missingStems does not. With neither, the button is told nothing rather than a guess.
    addSongActions(column, inner, m_stores, m_features.clipId, residentIdentityLabel(m_features), m_features.isMixReady,
                   m_features.isMixReady
                       ? std::optional<bool>(true)
                       : (!m_features.missingStems.isEmpty() ? std::optional<bool>(false) : std::nullopt));
    m_scalars = new QWidget(inner);
    m_scalarColumn = new QVBoxLayout(m_scalars);
    m_scalarColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_scalars);
    column->addWidget(italicNote(QStringLiteral("Ratings nudge which songs play in mixes. Tags are for organizing."),
                                 QStringLiteral("library_curation_clip_detail_curation_inert_note"), inner));
    const QString labelStyle = QStringLiteral("color: %1; font-size: 12px;").arg(Palette::muted.name());
    column->addWidget(styled(QStringLiteral("Rating"), labelStyle, inner));
    m_rating = new RatingRow(m_stores, editable, inner);
    column->addWidget(m_rating);
    column->addWidget(styled(QStringLiteral("Tags"), labelStyle, inner));
    m_tags = new TagSection(m_stores, editable, inner);
    m_tags->setObjectName(QStringLiteral("library_curation_clip_detail_tag_section_") + m_features.clipId);
    column->addWidget(m_tags);
    column->addStretch(1);
    // Has to come last, since it fills the title, artist, version, scalars, rating and tags
    // created above.
    refreshTexts();
}

void ClipDetailContent::setFeatures(const ClipFeatures &features)
{
    m_features = features;
    refreshTexts();
}

// Fills every part that depends on the record. Version and scalar lines are made anew each time,
// while the rating row and the tag section stay and are handed the record, so text being typed in
// the tag field is not lost.
void ClipDetailContent::refreshTexts()
{
    m_title->setText(clipLabelOrPlaceholder(m_features.displayTitle(), m_features.clipId));
    static_cast<ElidedLabel *>(m_artist)->setFullText(m_features.displayArtists());
    clearLayout(m_version->layout());
    // A version of nothing but spaces counts as none and gets no line.
    const QString version = m_features.version.value_or(QString()).trimmed();
    if (!version.isEmpty())
        m_version->layout()->addWidget(detailScalarLine(QStringLiteral("Version"), version, m_version,
                                                        QStringLiteral("library_curation_clip_detail_version")));
    clearLayout(m_scalarColumn);
    m_scalarColumn->addWidget(
        detailScalarLine(QStringLiteral("Danceability"), detailPercent(m_features.danceability), m_scalars));
    m_scalarColumn->addWidget(detailScalarLine(QStringLiteral("Energy"), detailPercent(m_features.arousal), m_scalars));
    if (m_features.genreTop1 && !m_features.genreTop1->isEmpty())
        m_scalarColumn->addWidget(
            detailScalarLine(QStringLiteral("Genre"), taxonomyLabel(*m_features.genreTop1), m_scalars));
    m_rating->setFeatures(m_features);
    m_tags->setFeatures(m_features);
}

// Edits a song through LibraryStore. The new texts are not set here: they arrive through
// setFeatures() when the store's record changes. After the first wait just the copies made above
// it are used, so the detail may close while the dialog or the write is under way.
QCoro::Task<> ClipDetailContent::showMetadataEditDialog()
{
    QPointer<LibraryStore> library = m_stores.library;
    if (!library)
        co_return;
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    const ClipFeatures clip = m_features;
    // The field starts with the user's own title if there is one, else with the title on display.
    // If that is empty too, the field opens blank with its placeholder showing.
    std::optional<QString> title = clip.overrideTitle();
    if (!title && !clip.displayTitle().isEmpty())
        title = clip.displayTitle();
    std::optional<QStringList> artists = clip.overrideArtists();
    if (!artists)
        artists = clip.artists;
    const DetailRefresh refresh = m_refresh;
    const QPointer<WebSocketService> link = m_stores.link;
    auto asked = MetadataEditDialog::ask(this, title, artists);
    const std::optional<json::object> edits = co_await std::move(asked);
    // No edits means the dialog was cancelled; the library may also have gone while it was open.
    if (!edits || !library)
        co_return;
    auto write = library->setClipMetadataEdit(clip.clipId, *edits, [link](QString id, json::object map) {
        return detailLinkOf(link).sendSetClipMetadataEdit(std::move(id), std::move(map));
    });
    const bool applied = co_await std::move(write);
    if (!applied) {
        surfaceFailure(layer, kEditFailedKey, curationFailureText(library, kEditAction));
        co_return;
    }
    // The refresh is waited for, so the saved message appears once the list has been asked again.
    // An empty function means there is nothing to refresh.
    if (refresh) {
        auto refreshed = refresh();
        co_await std::move(refreshed);
    }
    surfaceFailure(layer, kSavedKey, kSaved, std::chrono::seconds(2));
}

// ---- a song only the query knows ----

QueryClipDetail::QueryClipDetail(ClipDetailStores stores, QueryClipRow row, DetailRefresh refresh, bool scrolls,
                                 QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_row(std::move(row))
    , m_refresh(std::move(refresh))
{
    QVBoxLayout *column = contentColumn(this, QStringLiteral("library_curation_clip_detail_query_row"), scrolls);
    QWidget *inner = column->parentWidget();
    column->addWidget(heading(inner));
    auto *titleRow = new QHBoxLayout;
    m_titleLabel = titleLabel(inner);
    titleRow->addWidget(m_titleLabel, 1);
    if (detailOnHost(m_stores)) {
        QToolButton *editor = editButton(inner);
        connect(editor, &QToolButton::clicked, this,
                [this] { fireAndForget(edit(), QStringLiteral("metadata edit")); });
        titleRow->addWidget(editor, 0, Qt::AlignTop);
    }
    column->addLayout(titleRow);
    auto *artist = new ElidedLabel({}, inner);
    artist->setObjectName(QStringLiteral("library_curation_clip_detail_artist"));
    artist->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Palette::muted.name()));
    m_artistLabel = artist;
    column->addWidget(artist);
    m_versionSlot = new QVBoxLayout;
    column->addLayout(m_versionSlot);
    // Must run before the song actions are added, because identityLabel() reads the title, version
    // and artists it sets.
    seedFromRow();
    addSongActions(column, inner, m_stores, m_row.clipId, identityLabel(), m_row.isMixReady, m_row.hasStems);
    m_scalarSlot = new QVBoxLayout;
    column->addLayout(m_scalarSlot);
    column->addStretch(1);
    refreshTexts();
    rebuildScalars();
    // Comes after all widgets exist, as the answer ends in refreshTexts(). Until then the row's
    // own names are on screen.
    fireAndForget(fetchIdentity(), QStringLiteral("identity fetch"));
}

// Starts the names from what the row carries. fetchIdentity() and edit() later overwrite these
// three fields and leave m_row alone, so the row remains a fallback.
void QueryClipDetail::seedFromRow()
{
    m_title = m_row.title;
    m_artists = m_row.artists;
    m_version = m_row.version;
}

void QueryClipDetail::setRow(const QueryClipRow &row)
{
    // A new row for the same song updates the scalars but keeps the names already fetched or
    // edited. Another song starts over from its row and asks for its identity again.
    const bool another = row.clipId != m_row.clipId;
    m_row = row;
    if (another)
        seedFromRow();
    refreshTexts();
    rebuildScalars();
    if (another)
        fireAndForget(fetchIdentity(), QStringLiteral("identity fetch"));
}

// Prefers the fetched or edited title, then the row's title, then a placeholder. An empty title is
// treated like a missing one, so the line never goes blank because of it.
QString QueryClipDetail::displayTitle() const
{
    if (m_title && !m_title->isEmpty())
        return *m_title;
    return clipLabelOrPlaceholder(m_row.displayTitle(), m_row.clipId);
}

QString QueryClipDetail::displayArtists() const
{
    return artistLine(m_artists, artistLine(m_row.artists, m_row.displayArtist()));
}

QString QueryClipDetail::identityLabel() const
{
    return queryIdentityLabel(m_title, m_version, displayArtists(), m_row.clipId);
}

void QueryClipDetail::refreshTexts()
{
    m_titleLabel->setText(displayTitle());
    static_cast<ElidedLabel *>(m_artistLabel)->setFullText(displayArtists());
    clearLayout(m_versionSlot);
    const QString version = m_version.value_or(QString()).trimmed();
    if (!version.isEmpty())
        m_versionSlot->addWidget(detailScalarLine(QStringLiteral("Version"), version, m_titleLabel->parentWidget(),
                                                  QStringLiteral("library_curation_clip_detail_version")));
}

void QueryClipDetail::rebuildScalars()
{
    clearLayout(m_scalarSlot);
    QWidget *inner = m_titleLabel->parentWidget();
    // Drops lines whose text came out empty, so a value that can't be put into words leaves no
    // bare label.
    auto add = [&](const QString &label, const QString &value) {
        if (!value.isEmpty())
            m_scalarSlot->addWidget(detailScalarLine(label, value, inner));
    };
    // llround() has no defined result for NaN, infinity or numbers too large for its type. The
    // test and the clamp keep the value in range before rounding: 127.6 shows as 128.
    if (m_row.bpm && std::isfinite(*m_row.bpm))
        add(QStringLiteral("BPM"), QString::number(std::llround(std::clamp(*m_row.bpm, -1.0e15, 1.0e15))));
    if (m_row.durationSeconds)
        add(QStringLiteral("Duration"), detailMinutes(*m_row.durationSeconds));
    if (m_row.key)
        add(QStringLiteral("Key"), *m_row.key);
    if (m_row.genreTop1)
        add(QStringLiteral("Genre"), taxonomyLabel(*m_row.genreTop1));
    if (m_row.arousal)
        add(QStringLiteral("Energy"), detailPercent(*m_row.arousal));
    // Added directly and not through add(), since it is a note across the full width and has no
    // label.
    if (const auto gap = m_row.readinessGapDetail())
        m_scalarSlot->addWidget(italicNote(*gap, QStringLiteral("library_curation_clip_detail_getting_ready"), inner));
}

// Asks for the song's names and shows them when they come. It is started by the constructor, by a
// change of song and after an edit, so more than one may be under way.
QCoro::Task<> QueryClipDetail::fetchIdentity()
{
    QPointer self(this);
    const QString clipId = m_row.clipId;
    auto asking = askOneRow(m_stores.link, clipId, {QStringLiteral("identity")}, QStringLiteral("identity"));
    const OneRowAnswer answer = co_await std::move(asking);
    // A late answer for a song no longer shown is dropped. If A was asked for and the row is now
    // B, the ids differ and B's own request fills the texts.
    if (answer.thrown || !self || self->m_row.clipId != clipId)
        co_return;
    if (answer.row) {
        m_title = answer.row->title;
        m_artists = answer.row->artists;
        m_version = answer.row->version;
        // The answer replaces all three names, even with none. A title missing from it lets
        // displayTitle() fall back to the row.
        refreshTexts();
    } else if (jsonString(answer.reply, "status") != std::optional<std::string_view>("ok")) {
        logUnanswered(QStringLiteral("identity"), clipId, answer.reply);
    }
}

// Edits a song without going through LibraryStore: it sends the command itself, then sets the
// names here. The layer, the connection state, the id and the refresh are copied before the dialog
// opens, since they are still needed if this widget goes while the engine answers.
QCoro::Task<> QueryClipDetail::edit()
{
    QPointer self(this);
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    const bool connected = detailConnected(m_stores);
    const QString clipId = m_row.clipId;
    const DetailRefresh refresh = m_refresh;
    auto asked = MetadataEditDialog::ask(this, m_title, m_artists);
    const std::optional<json::object> edits = co_await std::move(asked);
    if (!edits || !self)
        co_return;
    json::object reply;
    // The send can throw at once, for a missing link, or during the wait; both end in the same
    // message. Messages go to the layer, which doesn't depend on this widget.
    try {
        auto request = detailLinkOf(m_stores.link).sendSetClipMetadataEdit(clipId, *edits);
        reply = co_await std::move(request);
    } catch (...) {
        const auto error = std::current_exception();
        AppLog::w(QStringLiteral("library"), QStringLiteral("set_clip_metadata_edit failed"),
                  clipId + QStringLiteral(": ") + QString::fromStdString(engine_link::errorText(error)));
        surfaceFailure(layer, kEditFailedKey, thrownFailureText(error, kEditAction, connected));
        co_return;
    }
    // This command reports "success", unlike the queries above, which report "ok". Anything else
    // counts as a refusal, and the names on screen stay as they were.
    if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
        surfaceRefusal(layer, kEditFailedKey, QStringLiteral("Couldn't save the song details."), reply,
                       QStringLiteral("set_clip_metadata_edit"));
        co_return;
    }
    // Shows the edit at once instead of waiting for the next answer. If the widget has gone, this
    // is skipped but the saved message and the refresh still follow.
    if (self) {
        const auto title = jsonQString(*edits, "title");
        // An emptied title is stored as none, which brings back the title of the row.
        m_title = title && !title->isEmpty() ? title : std::nullopt;
        m_artists.reset();
        if (const json::array *artists = jsonArray(*edits, "artists")) {
            QStringList names;
            // An entry that isn't a string is shown as its JSON text, so no name in the list is
            // skipped.
            for (const json::value &name : *artists)
                names << (name.is_string() ? toQString(name.get_string()) : jsonValueText(name));
            m_artists = names;
        }
        refreshTexts();
    }
    surfaceFailure(layer, kSavedKey, kSaved, std::chrono::seconds(2));
    if (refresh) {
        auto refreshed = refresh();
        co_await std::move(refreshed);
    }
    // Checked a second time because the refresh was another wait. The fetch then replaces the
    // names set above with those the engine now holds.
    if (!self)
        co_return;
    auto again = self->fetchIdentity();
    co_await std::move(again);
}

// ---- the completion of a row ----

ClipCompletionForRow::ClipCompletionForRow(ClipDetailStores stores, QueryClipRow row,
                                           std::optional<ClipFeatures> features, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_row(std::move(row))
    , m_features(std::move(features))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_gap = new QWidget(this);
    m_gap->setFixedHeight(16);
    column->addWidget(m_gap);
    m_section = new ClipCompletionSection(m_stores, this);
    column->addWidget(m_section);
    // Shows what is already at hand before fetch() asks for the rest. fetch() ends at once when
    // the row brought its own record.
    refresh();
    fireAndForget(fetch(), QStringLiteral("completion fetch"));
}

void ClipCompletionForRow::setRow(const QueryClipRow &row, const std::optional<ClipFeatures> &features)
{
    const bool another = row.clipId != m_row.clipId;
    m_row = row;
    m_features = features;
    // The fetched record and the resolved mark belong to the old song; left in place, they would
    // be shown for the new one.
    if (another) {
        m_completion.reset();
        m_resolved = false;
    }
    refresh();
    if (another)
        fireAndForget(fetch(), QStringLiteral("completion fetch"));
}

// Picks the first record there is: the row's, the fetched one, then the library's. Each caller
// changes one of these sources or m_resolved beforehand.
void ClipCompletionForRow::refresh()
{
    std::optional<ClipCompletion> record = m_row.completion;
    if (!record)
        record = m_completion;
    if (!record && m_features)
        record = m_features->completion;
    // Visibility is a separate question from having a record. A library song, or one whose fetch
    // was resolved, shows the section even without a record, and the section then says it can't
    // show what is needed. A query row still waiting for its answer shows nothing, and the gap
    // above goes with it.
    const bool visible = m_row.completion || m_resolved || m_features;
    m_gap->setVisible(visible);
    m_section->setRecord(m_row.isSpeech(), m_row.clipId, record, visible);
}

QCoro::Task<> ClipCompletionForRow::fetch()
{
    // The row's record wins in refresh() anyway, so asking would change nothing on screen.
    if (m_row.completion)
        co_return;
    QPointer self(this);
    const QString clipId = m_row.clipId;
    auto asking = askOneRow(m_stores.link, clipId, {QStringLiteral("identity"), QStringLiteral("completion")},
                            QStringLiteral("completion"));
    const OneRowAnswer answer = co_await std::move(asking);
    if (answer.thrown || !self || self->m_row.clipId != clipId)
        co_return;
    const auto code = jsonQString(answer.reply, "code");
    // Three outcomes: a row settles the question even if it has no completion, a refusal with the
    // code "unknown_band" settles it without a record, and anything else is logged and leaves the
    // section as it is.
    if (answer.row) {
        m_completion = answer.row->completion;
        m_resolved = true;
    } else if (jsonString(answer.reply, "status") != std::optional<std::string_view>("ok") && code == u"unknown_band") {
        m_resolved = true;
    } else {
        logUnanswered(QStringLiteral("completion"), clipId, answer.reply, code.value_or(QString()));
        co_return;
    }
    refresh();
}

// ---- drawer and sheet ----

ClipDetailBody::ClipDetailBody(ClipDetailStores stores, bool withCompletion, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_withCompletion(withCompletion)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_mainSlot = new QVBoxLayout;
    m_sectionSlot = new QVBoxLayout;
    m_sectionSlot->setContentsMargins(12, 0, 12, 12);
    m_sectionSlot->setSpacing(12);
    column->addLayout(m_mainSlot, 1);
    column->addLayout(m_sectionSlot);
    // Remembered so that onConnectionChanged() can tell a real change from the many other reasons
    // for a store to report one.
    m_onHost = detailOnHost(m_stores);
    if (m_stores.library)
        connect(m_stores.library, &LibraryStore::changed, this, &ClipDetailBody::rebuild);
    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, &ClipDetailBody::onConnectionChanged);
}

// Catches up on the rebuild that was put off while hidden. isVisible() is already true during a
// show event, so rebuild() goes through this time.
void ClipDetailBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        rebuild();
}

// The two detail widgets fix their edit controls when they are built, so a change between host and
// guest means new ones. The empty view and the sections below are kept and updated by rebuild().
void ClipDetailBody::onConnectionChanged()
{
    if (detailOnHost(m_stores) == m_onHost)
        return;
    m_onHost = !m_onHost;
    for (QWidget *built : {static_cast<QWidget *>(m_content), static_cast<QWidget *>(m_query)}) {
        if (built) {
            built->hide();
            built->deleteLater();
        }
    }
    // Cleared before rebuild(), which would otherwise find a widget for the same song and update
    // one that is about to be deleted.
    m_content = nullptr;
    m_query = nullptr;
    rebuild();
}

// A body that isn't visible yet just stores the row and the store here; its widgets are made when
// it is shown.
void ClipDetailBody::showRow(const std::optional<QueryClipRow> &row, QueryLibraryStore *listStore)
{
    m_row = row;
    m_listStore = listStore;
    rebuild();
}

// Brings the view in line with the selected song and the row. The main slot shows one of three:
// library detail, query detail or the empty note. The selection wins over the row, while the
// sections below follow the row alone. Calling it again without changes is harmless in effect: the
// same widgets are updated in place.
void ClipDetailBody::rebuild()
{
    m_stale = !isVisible();
    if (m_stale)
        return;
    // A tap selects the song first and hands its row over next: nothing to show in between.
    if (m_row && m_stores.library && m_stores.library->selectedClipId()
        && *m_stores.library->selectedClipId() != m_row->clipId)
        return;
    const std::optional<ClipFeatures> selected = m_stores.library ? m_stores.library->selectedClip() : std::nullopt;
    // The list the row came from is refreshed after an edit; without one, the shared query store
    // is.
    const DetailRefresh refresh = refreshOf(m_listStore ? m_listStore.data() : m_stores.query.data());
    // Also sets the pointer to null, so the tests further down see an empty slot although the
    // widget is deleted later.
    auto retire = [](auto &pointer) {
        if (pointer) {
            pointer->hide();
            pointer->deleteLater();
        }
        pointer = nullptr;
    };
    // The body with a completion section is the one inside the sheet, where the main part lies
    // flat; in the drawer it scrolls by itself.
    const bool scrolls = !m_withCompletion;
    if (selected) {
        retire(m_query);
        retire(m_empty);
        // The same song keeps its widget, and with it the focus and any half-typed tag. Another
        // song gets a new one, because buttons and object names are tied to the id.
        if (m_content && m_content->clipId() == selected->clipId) {
            m_content->setFeatures(*selected);
        } else {
            retire(m_content);
            m_content = new ClipDetailContent(m_stores, *selected, refresh, scrolls, this);
            m_mainSlot->addWidget(m_content);
            // A child made under a visible parent starts hidden, so it is shown explicitly here
            // and below.
            m_content->show();
        }
    } else if (m_row) {
        retire(m_content);
        retire(m_empty);
        if (m_query && m_query->row().clipId == m_row->clipId) {
            m_query->setRow(*m_row);
        } else {
            retire(m_query);
            m_query = new QueryClipDetail(m_stores, *m_row, refresh, scrolls, this);
            m_mainSlot->addWidget(m_query);
            m_query->show();
        }
    } else {
        retire(m_content);
        retire(m_query);
        if (!m_empty) {
            m_empty = new QWidget(this);
            m_empty->setObjectName(QStringLiteral("library_curation_clip_detail_empty"));
            auto *column = new QVBoxLayout(m_empty);
            column->setContentsMargins(12, 12, 12, 12);
            column->addWidget(heading(m_empty));
            column->addWidget(styled(QStringLiteral("No song selected."),
                                     QStringLiteral("color: %1;").arg(Palette::muted.name()), m_empty));
            column->addStretch(1);
            m_mainSlot->addWidget(m_empty);
            m_empty->show();
        }
    }
    // The sections need a row even when a library song is selected; without one they all go.
    if (!m_row) {
        retire(m_lyrics);
        retire(m_kind);
        retire(m_completion);
        return;
    }
    const QueryClipRow &row = *m_row;
    if (m_lyrics && m_lyrics->row().clipId == row.clipId) {
        m_lyrics->setRow(row);
    } else {
        retire(m_lyrics);
        m_lyrics = new LyricsStatusSection(m_stores, row, refresh, this);
        // Fixed positions keep lyrics first and kind second, although retired widgets stay in the
        // layout until they are deleted. Going from A to B turns [A lyrics, A kind, completion]
        // into [B lyrics, B kind, A lyrics, A kind, completion], with A's already hidden.
        m_sectionSlot->insertWidget(0, m_lyrics);
        m_lyrics->show();
    }
    // A kind section belongs to one song: another song gets a new one.
    if (m_kind && m_kind->clipId() == row.clipId) {
        m_kind->setRow(row);
    } else {
        retire(m_kind);
        m_kind = new ClipKindSection(m_stores, row, refresh, this);
        m_kind->setObjectName(QStringLiteral("clip_kind_for_") + row.clipId);
        m_sectionSlot->insertWidget(1, m_kind);
        m_kind->show();
    }
    if (!m_withCompletion)
        return;
    // Looked up by the row's id and not taken from the selection, because a row can be shown with
    // nothing selected. A song the library doesn't hold gives none.
    const std::optional<ClipFeatures> features = m_stores.library ? m_stores.library->clipById(row.clipId)
                                                                  : std::nullopt;
    // Unlike the two sections above, this one is reused for another song: its setRow() clears the
    // old answer and asks again.
    if (m_completion) {
        m_completion->setRow(row, features);
    } else {
        m_completion = new ClipCompletionForRow(m_stores, row, features, this);
        m_sectionSlot->addWidget(m_completion);
        m_completion->show();
    }
}

ClipDetailDrawer::ClipDetailDrawer(ClipDetailStores stores, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("library_curation_clip_detail_drawer"));
    setFixedWidth(320);
    setAutoFillBackground(true);
    applyLibraryPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_body = new ClipDetailBody(std::move(stores), false, this);
    column->addWidget(m_body);
    // The drawer starts without a song. As it isn't visible yet, the empty note is built when it
    // is first shown.
    m_body->showRow(std::nullopt, nullptr);
}

void ClipDetailDrawer::showRow(const std::optional<QueryClipRow> &row, QueryLibraryStore *openStore)
{
    m_body->showRow(row, openStore);
}

// Returns null when no sheet could be opened. The sheet has no list of its own to name, so the
// body falls back to the shared query store for refreshes.
QWidget *openClipDetailSheet(QWidget *context, const QueryClipRow &row, const ClipDetailStores &stores)
{
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("library_curation_clip_detail_sheet"));
    if (!sheet)
        return nullptr;
    auto *holder = new QWidget(sheet->content());
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *body = new ClipDetailBody(stores, true, holder);
    body->setObjectName(QStringLiteral("library_curation_clip_detail_body"));
    body->setMaximumWidth(560);
    centre->addStretch(1);
    // The large stretch gives the body nearly the whole width until it reaches its maximum; after
    // that the two side stretches share the rest. In a width of 1000 the body takes 560 and 220
    // stays free on each side.
    centre->addWidget(body, 100);
    centre->addStretch(1);
    sheet->body()->addWidget(holder);
    body->showRow(row, nullptr);
    // Set up before present(), because the body builds its content when it becomes visible and the
    // sheet's height has to follow that.
    new SheetRemeasure(sheet, body);
    sheet->present();
    return sheet;
}

LibraryClipDetailPresenter::LibraryClipDetailPresenter(ClipDetailStores stores)
    : m_stores(std::move(stores))
{}

QWidget *LibraryClipDetailPresenter::makeDrawer(QWidget *parent)
{
    return new ClipDetailDrawer(m_stores, parent);
}

void LibraryClipDetailPresenter::showInDrawer(QWidget *drawer, const std::optional<QueryClipRow> &row,
                                              QueryLibraryStore *openStore)
{
    // The drawer comes back as a plain QWidget, so its type is checked here. Null or a widget that
    // makeDrawer() didn't create is ignored.
    if (auto *detail = qobject_cast<ClipDetailDrawer *>(drawer))
        detail->showRow(row, openStore);
}

void LibraryClipDetailPresenter::openSheet(QWidget *context, const QueryClipRow &row)
{
    openClipDetailSheet(context, row, m_stores);
}
