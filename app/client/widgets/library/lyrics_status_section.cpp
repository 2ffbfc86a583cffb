/*
 * Shows the lyrics state of one song and sends a retry for it over the engine link. `refresh()`
 * works out the displayed line from `m_busy`, the transcribe store's request for the song, and the
 * row itself. A retry can finish in two ways, by its reply in `retry()` or by a store change in
 * `onTranscribeChanged()`. Both may reload the list, and they share `m_refreshedOnCompletion` to
 * keep that to one reload.
 */
#include "widgets/library/lyrics_status_section.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/library/clip_detail_texts.h"
#include "models/mix/job_records.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/job_stores.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/library_row_actions.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Shared by the two ways a retry fails, a thrown error and a refusing reply; the other outcomes
// have keys of their own.
const QString kFailedKey = QStringLiteral("library_curation_lyrics_retry_failed");

} // namespace

LyricsStatusSection::LyricsStatusSection(ClipDetailStores stores, QueryClipRow row, DetailRefresh refreshList,
                                         QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_row(std::move(row))
    , m_refresh(std::move(refreshList))
{
    setObjectName(QStringLiteral("library_curation_clip_detail_lyrics"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *label = makePlainLabel(QStringLiteral("Lyrics"), this);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Palette::muted.name()));
    column->addWidget(label);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    m_ring = makePlainLabel(QStringLiteral("◌"), this);
    m_ring->setObjectName(QStringLiteral("library_curation_clip_detail_lyrics_ring"));
    line->addWidget(m_ring);
    m_text = makePlainLabel(QString(), this);
    m_text->setObjectName(QStringLiteral("library_curation_clip_detail_lyrics_text"));
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    line->addWidget(m_text, 1);
    m_retry = new QPushButton(QStringLiteral("Retry lyrics"), this);
    m_retry->setObjectName(QStringLiteral("library_curation_lyrics_retry"));
    m_retry->setFlat(true);
    m_retry->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::accentText.name()));
    connect(m_retry, &QPushButton::clicked, this, [this] { fireAndForget(retry(), QStringLiteral("lyrics retry")); });
    line->addWidget(m_retry);
    column->addLayout(line);
    // Without a transcribe store the section still works, but changes only through `setRow()` and
    // `retry()`.
    if (m_stores.transcribe)
        connect(m_stores.transcribe, &TranscribeStore::changed, this, &LyricsStatusSection::onTranscribeChanged);
    refresh();
}

void LyricsStatusSection::setRow(const QueryClipRow &row)
{
    // A new copy of the same song's row, as after a list reload, keeps both flags, so a retry in
    // progress still shows as working.
    if (row.clipId != m_row.clipId) {
        m_busy = false;
        m_refreshedOnCompletion = false;
    }
    m_row = row;
    refresh();
}

void LyricsStatusSection::refresh()
{
    std::optional<TranscribeStatus> request;
    // With no store or no request for this song, `request` stays empty and the line rests on
    // `m_busy` and the row.
    if (m_stores.transcribe) {
        if (const auto found = m_stores.transcribe->requestFor(m_row.clipId))
            request = found->status;
    }
    const LyricsStatusLine line = lyricsStatusLine(m_busy, request, m_row);
    m_ring->setVisible(line.working);
    m_text->setText(line.text);
    m_retry->setVisible(line.retry);
}

void LyricsStatusSection::onTranscribeChanged()
{
    const auto request = m_stores.transcribe ? m_stores.transcribe->requestFor(m_row.clipId) : std::nullopt;
    // The request can still read Completed at later store changes, and without the flag each of
    // them would reload the list again. The flag is set before the reload starts, so a change
    // signalled during it does not start another.
    if (request && request->status == TranscribeStatus::Completed && !m_refreshedOnCompletion) {
        m_refreshedOnCompletion = true;
        if (m_refresh)
            fireAndForget(m_refresh(), QStringLiteral("lyrics refresh"));
    }
    refresh();
}

QCoro::Task<> LyricsStatusSection::retry()
{
    // `m_busy` is set before the first wait, so a second click during a request ends here.
    if (m_busy)
        co_return;
    // Everything needed after the wait is copied into locals, since the section may be destroyed
    // or given another row meanwhile. `connected` therefore tells the state when the retry began,
    // not when it failed.
    QPointer self(this);
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    const bool connected = detailConnected(m_stores);
    const QString clipId = m_row.clipId;
    const DetailRefresh refresh = m_refresh;
    m_busy = true;
    // Cleared so that the completion of this new attempt counts again, even if an earlier one had
    // already reloaded the list.
    m_refreshedOnCompletion = false;
    this->refresh();
    json::object reply;
    try {
        // Throwing here sends a missing link down the same path as a request that fails: logged,
        // busy state cleared, failure shown.
        if (!m_stores.link)
            throw std::runtime_error("WebSocket not connected");
        auto request = m_stores.link->requestTranscribeClip(clipId);
        reply = co_await std::move(request);
    } catch (...) {
        const auto error = std::current_exception();
        AppLog::w(QStringLiteral("library"), QStringLiteral("transcribe_clip failed"),
                  clipId + QStringLiteral(": ") + QString::fromStdString(engine_link::errorText(error)));
        if (self) {
            m_busy = false;
            this->refresh();
        }
        // Outside the `self` check: the message goes to the layer found at the start, so it does
        // not depend on the section still existing.
        surfaceFailure(layer, kFailedKey,
                       thrownFailureText(error, QStringLiteral("retry the lyrics for that song"), connected));
        co_return;
    }
    if (self) {
        m_busy = false;
        this->refresh();
    }
    // A reply without a status gives an empty string, which matches neither case below and is
    // handled as a refusal.
    const QString status = jsonQString(reply, "status").value_or(QString());
    if (status == u"success") {
        // The completion recorded with this reply may have refreshed the list already: once is enough.
        const bool listRefreshed = self && m_refreshedOnCompletion;
        // Claimed before the reload is awaited, so a completion the store reports in the meantime
        // does not start a second one. If the section is gone, the flag cannot be consulted and
        // the reload runs from the local copy of the callback.
        if (self)
            m_refreshedOnCompletion = true;
        if (refresh && !listRefreshed) {
            auto refreshed = refresh();
            co_await std::move(refreshed);
        }
        surfaceFailure(layer, QStringLiteral("library_curation_lyrics_retry_done"),
                       QStringLiteral("Lyrics rebuilt for this song."), std::chrono::seconds(3));
    } else if (status == u"computing") {
        // No reload here, as the lyrics are not ready yet. The flag is left alone, so
        // `onTranscribeChanged()` can still reload the list when the store reports completion.
        surfaceFailure(layer, QStringLiteral("library_curation_lyrics_retry_started"),
                       QStringLiteral("Rebuilding the lyrics. This can take a while."), std::chrono::seconds(3));
    } else {
        // The reason may come as "error_message" while the copy passed on should carry it as
        // "message". A reply with only "error_message": "busy" gains "message": "busy"; an
        // existing "message" is kept.
        json::object copy = reply;
        // Taken out first: adding "message" may move the object's entries, the pointer with them.
        if (!copy.contains("message"))
            if (const auto *error = copy.if_contains("error_message")) {
                json::value message = *error;
                copy["message"] = std::move(message);
            }
        surfaceRefusal(layer, kFailedKey, QStringLiteral("Couldn't retry the lyrics."), copy,
                       QStringLiteral("retry lyrics"));
    }
}
