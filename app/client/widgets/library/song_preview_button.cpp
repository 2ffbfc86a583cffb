/*
 * Starts and stops a song preview on the host and keeps one button in step with it. press() sends
 * the request and, once the reply reports success, marks the preview as running and starts a timer
 * for its length. The preview ends by a second press, by the timer, by the mix starting or its
 * playhead moving, or with the widget. m_busy covers the wait for a reply and m_previewing the
 * preview itself; refresh() derives the button's look from both.
 */
#include "widgets/library/song_preview_button.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/failure_cause.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <cmath>
#include <stdexcept>

namespace {

const QString kSongPreviewButtonTag = QStringLiteral("preview");
const QString kPreviewFailedKey = QStringLiteral("song_preview_failed_snackbar");

/// A stop whose failure changes nothing (the preview ends on the host by itself).
QCoro::Task<> stopQuietly(QPointer<WebSocketService> link)
{
    // The link is a guarded copy in the coroutine's own frame, so the stop can finish after the
    // button that asked for it is gone.
    if (!link)
        co_return;
    try {
        auto request = link->requestStopClipPreview();
        co_await std::move(request);
    } catch (...) {
        AppLog::w(kSongPreviewButtonTag, QStringLiteral("stop_clip_preview failed"),
                  QString::fromStdString(engine_link::errorText(std::current_exception())));
    }
}

} // namespace

SongPreviewButton::SongPreviewButton(ClipDetailStores stores, QString clipId, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_clipId(std::move(clipId))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("song_preview_button"));
    m_button->setFlat(true);
    m_button->setMinimumHeight(30);
    m_button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-size: 12px; padding: 0 8px; text-align: left; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(Palette::accentText.name(), Palette::muted.name()));
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, [this] { fireAndForget(press(), QStringLiteral("song preview")); });
    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, &SongPreviewButton::refresh);
    if (m_stores.mixStatus)
        connect(m_stores.mixStatus, &MixStatusStore::changed, this, &SongPreviewButton::onMixStatusChanged);
    refresh();
}

SongPreviewButton::~SongPreviewButton()
{
    stopTimer();
    // The request gets the link and not this widget, because it may still be waiting when the
    // destructor has ended.
    if (m_previewing)
        fireAndForget(stopQuietly(m_stores.link), QStringLiteral("preview stop"));
}

bool SongPreviewButton::mixPlaying() const
{
    return m_stores.mixStatus && m_stores.mixStatus->status().isPlaying == true;
}

std::optional<double> SongPreviewButton::playhead() const
{
    // Without a mix status there is no playhead, and onMixStatusChanged() then makes no
    // comparison.
    if (!m_stores.mixStatus)
        return std::nullopt;
    return m_stores.mixStatus->status().playheadDownbeat;
}

void SongPreviewButton::refresh()
{
    // Without a mix store the button counts as the host's and stays visible.
    const bool guest = m_stores.mixStore && m_stores.mixStore->connection().connectionClass != ConnectionClass::Host;
    setVisible(!guest);
    const bool blocked = mixPlaying();
    m_button->setText(m_previewing ? QStringLiteral("■  Stop preview") : QStringLiteral("▶  Preview on the host"));
    m_button->setEnabled(!m_busy && !blocked);
    m_button->setToolTip(blocked ? QStringLiteral("The mix is playing. Pause it to preview a song")
                         : m_previewing
                             ? QStringLiteral("Stop the preview")
                             : QStringLiteral("Play a short preview on the host. The mix stays where it is."));
}

void SongPreviewButton::onMixStatusChanged()
{
    if (m_previewing) {
        const auto now = playhead();
        // A moved playhead ends the preview even when the mix is not reported as playing: 12 at
        // the start and 16 now is enough. A position missing on either side proves nothing and is
        // passed over.
        if (mixPlaying() || (now && m_playheadAtStart && *now != *m_playheadAtStart))
            endAudition();
    }
    refresh();
}

void SongPreviewButton::stopTimer()
{
    m_timer.reset();
}

void SongPreviewButton::endAudition()
{
    // The flags are cleared before the stop is sent, so the button offers a new preview without
    // waiting for the answer.
    stopTimer();
    m_previewing = false;
    m_playheadAtStart.reset();
    fireAndForget(stopQuietly(m_stores.link), QStringLiteral("preview stop"));
    refresh();
}

QCoro::Task<> SongPreviewButton::press()
{
    if (m_busy)
        co_return;
    // Everything needed after a wait is taken now, since the button and its members may be gone by
    // then.
    QPointer self(this);
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    const bool connected = detailConnected(m_stores);
    const QPointer<WebSocketService> link = m_stores.link;
    m_busy = true;
    refresh();
    // Ends the busy state on every path that waited; with the button destroyed it touches no
    // member.
    auto settle = [&] {
        if (self) {
            m_busy = false;
            refresh();
        }
    };
    if (m_previewing) {
        // A failed stop is not this button's to explain: it keeps its look and the error goes on.
        try {
            if (!link)
                throw std::runtime_error("WebSocket not connected");
            auto request = link->requestStopClipPreview();
            co_await std::move(request);
        } catch (...) {
            settle();
            throw;
        }
        if (self) {
            stopTimer();
            m_playheadAtStart.reset();
            m_previewing = false;
        }
        settle();
        co_return;
    }
    const QString clipId = m_clipId;
    json::object reply;
    try {
        if (!link)
            throw std::runtime_error("WebSocket not connected");
        auto request = link->requestPreviewClip(clipId);
        reply = co_await std::move(request);
    } catch (...) {
        const auto error = std::current_exception();
        AppLog::w(kSongPreviewButtonTag, QStringLiteral("preview_clip failed"),
                  clipId + QStringLiteral(": ") + QString::fromStdString(engine_link::errorText(error)));
        surfaceFailure(layer, kPreviewFailedKey,
                       messageForCause(causeOfFailure(error, connected), QStringLiteral("preview that song")));
        settle();
        co_return;
    }
    // A reply without a status differs from "success" too and is handled as a refusal.
    if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
        const ReplyFailure failure = ReplyFailure::fromReply(&reply);
        AppLog::w(kSongPreviewButtonTag, QStringLiteral("preview_clip refused"), clipId + QStringLiteral(": ") + failure.details());
        if (layer) {
            layer->hideCurrent();
            showFailureSnackBar(*layer, failure.details(), previewFailureMessage(failure), std::chrono::seconds(6),
                                kPreviewFailedKey);
        }
        settle();
        co_return;
    }
    if (!self) {
        // The destructor saw m_previewing still false and sent no stop, so the preview that has
        // just started is stopped here.
        fireAndForget(stopQuietly(link), QStringLiteral("preview stop"));
        co_return;
    }
    // The mix may have started during the wait. onMixStatusChanged() ignored it because
    // m_previewing was not set yet, so the check is made again.
    if (mixPlaying()) {
        endAudition();
        settle();
        co_return;
    }
    m_previewing = true;
    m_playheadAtStart = playhead();
    stopTimer();
    const auto seconds = jsonNumber(reply, "seconds");
    // Without a usable length or a clock no timer runs, and the preview lasts until a press or the
    // mix ends it. A length of 2.5 gives 2500 ms.
    if (seconds && std::isfinite(*seconds) && *seconds > 0 && m_stores.clock) {
        // Whole milliseconds; a day bounds what the engine could mean by a preview.
        const auto ms = std::chrono::milliseconds(std::llround(std::min(*seconds, 86400.0) * 1000));
        m_timer = m_stores.clock->singleShot(ms);
        connect(m_timer.get(), &Timer::timeout, this, [this] {
            // The host ends the preview by itself, so no stop is sent. m_timer is kept, as
            // destroying it here would delete the timer inside its own signal.
            m_playheadAtStart.reset();
            m_previewing = false;
            refresh();
        });
    }
    settle();
}
