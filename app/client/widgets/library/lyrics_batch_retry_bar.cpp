/*
 * Offers a batch retry for the rows the list currently holds and shows the batch's progress while
 * it runs. `run()` creates a controller for one batch, waits for it to finish, tears it down, and
 * then reports the summary and reloads the list. `refresh()` derives what is visible from the
 * filter, the list and the controller, so each change to one of them ends in a call to it. A null
 * `m_controller` means that no batch exists.
 */
#include "widgets/library/lyrics_batch_retry_bar.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/library/clip_ids.h"
#include "models/library/library_region_texts.h"
#include "state/library/batch_lyrics_retry_controller.h"
#include "state/library/library_filter_store.h"
#include "state/library/query_library_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

LyricsBatchRetryBar::LyricsBatchRetryBar(Stores stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
{
    setObjectName(QStringLiteral("library_curation_lyrics_batch_bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 2, 16, 2);
    m_retry = new QPushButton(this);
    m_retry->setObjectName(QStringLiteral("library_curation_lyrics_batch_retry"));
    m_retry->setFlat(true);
    // The ids are collected again at the click, so the batch follows the rows as they are now, not
    // those counted when the button text was set.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_stores.list)
            fireAndForget(run(lyricsBatchClipIds(m_stores.list->rows())), QStringLiteral("lyrics batch"));
    });
    row->addWidget(m_retry);
    m_capNote = makePlainLabel(QString(), this);
    m_capNote->setObjectName(QStringLiteral("library_curation_lyrics_batch_cap_note"));
    QFont italic = m_capNote->font();
    italic.setItalic(true);
    m_capNote->setFont(italic);
    row->addWidget(m_capNote, 1);
    m_progress = makePlainLabel(QString(), this);
    m_progress->setObjectName(QStringLiteral("library_curation_lyrics_batch_progress"));
    row->addWidget(m_progress, 1);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setObjectName(QStringLiteral("library_curation_lyrics_batch_cancel"));
    m_stop->setFlat(true);
    connect(m_stop, &QPushButton::clicked, this, &LyricsBatchRetryBar::stop);
    row->addWidget(m_stop);

    if (m_stores.filter)
        connect(m_stores.filter, &LibraryFilterStore::changed, this, &LyricsBatchRetryBar::refresh);
    if (m_stores.list)
        connect(m_stores.list, &QueryLibraryStore::changed, this, &LyricsBatchRetryBar::refresh);
    refresh();
}

LyricsBatchRetryBar::~LyricsBatchRetryBar()
{
    // A batch may still be running when the bar goes away. Disconnecting comes first, so nothing
    // the controller emits while it is disposed of can call `refresh()` on a bar being destroyed.
    if (m_controller) {
        m_controller->disconnect(this);
        m_controller->dispose();
        delete m_controller.data();
    }
}

void LyricsBatchRetryBar::stop()
{
    // Cancelling does not drop the controller: it stays in `m_controller` until `start()` returns
    // in `run()`, and until then `refresh()` shows "Stopping…".
    if (m_controller && !m_controller->cancelled())
        m_controller->cancel();
    refresh();
}

void LyricsBatchRetryBar::refresh()
{
    // Switching the issues filter off during a batch hides the bar but does not cancel the batch;
    // the progress is back once the filter is.
    const bool issues = m_stores.filter && m_stores.filter->isActive(QStringLiteral("lyrics:issues"));
    const bool running = m_controller && m_controller->running();
    QStringList batch;
    // The batch stays empty while one is running, so the retry button and the progress with its
    // stop button never show together.
    if (issues && !running && m_stores.list && m_stores.transcribe)
        batch = lyricsBatchClipIds(m_stores.list->rows());
    const bool offer = !batch.isEmpty();
    setVisible(issues && m_stores.transcribe && (running || offer));
    m_retry->setVisible(offer);
    m_capNote->setVisible(false);
    m_progress->setVisible(running);
    m_stop->setVisible(running);
    if (offer) {
        m_retry->setText(QStringLiteral("⟳ Retry all (%1)").arg(batch.size()));
        // `offer` is only true if the list was there to fill `batch`, hence no null check. With 3
        // ids the button reads "Retry all (3)", and the note compares those 3 with the total
        // matched.
        const auto note = lyricsBatchCapNote(batch.size(), m_stores.list->totalMatched());
        m_capNote->setVisible(note.has_value());
        m_capNote->setText(note.value_or(QString()));
    }
    if (running) {
        QString current;
        if (const auto &id = m_controller->currentClipId()) {
            // The bare id is the fallback for a song that is no longer among the list's rows, for
            // instance after the list changed during the batch.
            current = *id;
            for (const QueryClipRow &row : m_stores.list ? m_stores.list->rows() : std::vector<QueryClipRow>{})
                if (row.clipId == *id)
                    current = clipLabelOrPlaceholder(row.displayTitle(), row.clipId);
        }
        m_progress->setText(lyricsBatchProgressText(m_controller->position(), m_controller->currentClipId().has_value(),
                                                    m_controller->clipIds().size(), current));
        const bool stopping = m_controller->cancelled();
        m_stop->setText(stopping ? QStringLiteral("Stopping…") : QStringLiteral("Stop"));
        m_stop->setEnabled(!stopping);
    }
}

QCoro::Task<> LyricsBatchRetryBar::run(QStringList clipIds)
{
    // One batch at a time: a second call during a run returns without effect, as does one with no
    // ids or with a missing dependency.
    if ((m_controller && m_controller->running()) || clipIds.isEmpty() || !m_stores.transcribe || !m_stores.clock
        || !m_stores.requestTranscribe)
        co_return;
    QPointer<LyricsBatchRetryBar> self(this);
    auto *controller = new BatchLyricsRetryController(*m_stores.transcribe, m_stores.requestTranscribe, *m_stores.clock);
    // Stored before `start()`, so that a `changed` signal during the batch finds the controller
    // when `refresh()` looks at it.
    m_controller = controller;
    connect(controller, &BatchLyricsRetryController::changed, this, &LyricsBatchRetryBar::refresh);
    auto t = controller->start(clipIds);
    co_await std::move(t);
    // If the bar is gone, its destructor has deleted the controller too, so neither may be touched
    // from here on.
    if (!self)
        co_return;
    // The summary and the failures are read before the controller is disposed of.
    const std::optional<QString> summary = controller->summary();
    if (!controller->failedClipIds().isEmpty())
        AppLog::w(QStringLiteral("library"),
                  QStringLiteral("lyrics batch retry: %1 failed").arg(controller->failedClipIds().size()),
                  QStringLiteral("last reason: ") + controller->lastFailureReason().value_or(QString()));
    // With the signal cut and `m_controller` null, `refresh()` below sees no running batch and can
    // offer the retry again. `deleteLater()` leaves the object alive until control is back in the
    // event loop, as this code may have been resumed from within a call of the controller.
    controller->disconnect(this);
    m_controller = nullptr;
    controller->dispose();
    controller->deleteLater();
    refresh();
    if (summary) {
        if (OverlayLayer *layer = nearestOverlayLayer(this)) {
            MessageBarSpec spec;
            spec.text = *summary;
            spec.key = QStringLiteral("library_curation_lyrics_batch_summary");
            layer->showMessageBar(std::move(spec));
        }
    }
    // Comes last because the bar may be destroyed during this wait; no member is used after it.
    QPointer<QueryLibraryStore> list = m_stores.list;
    if (list) {
        auto refreshRows = list->refreshInPlace();
        co_await std::move(refreshRows);
    }
}
