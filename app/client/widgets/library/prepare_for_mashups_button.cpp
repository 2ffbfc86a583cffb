/*
 * Lets the user ask the engine to prepare one song, and shows a busy or ready state as the song's
 * stage changes. A click runs press(), which arms a watch before it sends the request and reads
 * the reply later. Meanwhile the processing store, the link status and a silence timer can each
 * end the watch, so a verdict may come before the reply. The m_busy flag covers the pending
 * request and m_watching the wait for a verdict; refresh() redraws from these and the store's
 * stage.
 */
#include "widgets/library/prepare_for_mashups_button.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/link_status.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/catalog_processing_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kPrepareForMashupsButtonTag = QStringLiteral("prepare-for-mashups");
// Shared by a failed verdict, a request that threw and a reply with an unexpected status.
const QString kFailedKey = QStringLiteral("prepare_for_mashups_failed_snackbar");
const QString kSupporting = QStringLiteral(
    "Prepares this song for mashups by splitting it into vocals and an instrumental.");
const QString kTryAgain = QStringLiteral("Couldn't prepare this song for mashups. Try again.");

/// The texts of the reply's list under `key`; empty when it is not a list.
QStringList lists(const json::object &reply, std::string_view key)
{
    // Items that are not strings are skipped silently, so the result can be shorter than the array
    // in the reply.
    QStringList out;
    if (const json::array *items = jsonArray(reply, key))
        for (const json::value &item : *items)
            if (item.is_string())
                out << toQString(item.get_string());
    return out;
}

} // namespace

PrepareForMashupsButton::PrepareForMashupsButton(ClipDetailStores stores, QString clipId, std::optional<bool> hasStems,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_clipId(std::move(clipId))
    , m_hasStems(hasStems)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The ready row and the button group share the column; while the widget is shown, refresh()
    // makes exactly one of them visible.
    m_ready = new QWidget(this);
    m_ready->setObjectName(QStringLiteral("prepare_for_mashups_ready"));
    m_ready->setMaximumWidth(280);
    auto *readyRow = new QHBoxLayout(m_ready);
    readyRow->setContentsMargins(0, 0, 0, 0);
    readyRow->setSpacing(6);
    QLabel *check = makePlainLabel(QStringLiteral("✓"), m_ready);
    check->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(Palette::accentText.name()));
    readyRow->addWidget(check);
    QLabel *readyText = makePlainLabel(QStringLiteral("Ready for mashups"), m_ready);
    readyText->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name()));
    readyRow->addWidget(readyText, 1);
    column->addWidget(m_ready);

    m_group = new QWidget(this);
    m_group->setToolTip(kSupporting);
    auto *group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(4);
    m_button = new QPushButton(m_group);
    m_button->setObjectName(QStringLiteral("prepare_for_mashups"));
    m_button->setMinimumHeight(32);
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 4px;"
                                           " font-size: 12px; padding: 0 10px; }"
                                           "QPushButton:disabled { color: %2; border-color: %2; }")
                                .arg(Palette::accentText.name(), Palette::muted.name()));
    group->addWidget(m_button, 0, Qt::AlignLeft);
    QLabel *supporting = makePlainLabel(kSupporting, m_group);
    supporting->setObjectName(QStringLiteral("prepare_for_mashups_supporting"));
    supporting->setWordWrap(true);
    supporting->setFixedWidth(280);
    supporting->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name()));
    // Never squeezed below its two lines by a column that measured it at another width.
    supporting->setMinimumHeight(supporting->heightForWidth(280));
    group->addWidget(supporting);
    column->addWidget(m_group);
    connect(m_button, &QPushButton::clicked, this,
            [this] { fireAndForget(press(), QStringLiteral("prepare for mashups")); });

    // Listened to for the life of the button; a watch decides what a notification means.
    if (m_stores.processing)
        connect(m_stores.processing, &CatalogProcessingStore::changed, this,
                &PrepareForMashupsButton::onProcessingChanged);
    if (m_stores.mixStore)
        connect(m_stores.mixStore, &MixStore::changed, this, &PrepareForMashupsButton::onConnectionChanged);
    // The signals above only report later changes, so the state at construction has to be applied
    // here.
    refresh();
}

// Empty without a processing store; an empty stage compares unequal to every stage name tested in
// this class.
std::optional<QString> PrepareForMashupsButton::stage() const
{
    return m_stores.processing ? m_stores.processing->statusFor(m_clipId) : std::nullopt;
}

// A stage of "processing" counts as busy even if this button did not start the work. The exception
// is a stage unchanged since the watch gave up: giving up at "processing" frees the button for
// another try, while giving up with no stage and then seeing "processing" makes it busy again.
bool PrepareForMashupsButton::looksBusy() const
{
    if (m_busy || m_watching)
        return true;
    const auto now = stage();
    if (now != u"processing")
        return false;
    return !(m_gaveUp && now == m_stageAtGiveUp);
}

void PrepareForMashupsButton::refresh()
{
    // Both optionals must hold a definite value: an unknown m_hasStems or canProcessNow hides the
    // button just as the wrong answer does.
    const MixStore *mix = m_stores.mixStore;
    const bool shown = m_hasStems == false && mix && mix->library().canProcessNow == true
                       && mix->connection().connectionClass == ConnectionClass::Host;
    setVisible(shown);
    if (!shown)
        return;
    const bool ready = stage() == u"ready";
    m_ready->setVisible(ready);
    m_group->setVisible(!ready);
    const bool busy = looksBusy();
    m_button->setEnabled(!busy);
    m_button->setText(busy ? QStringLiteral("◌  Preparing…") : QStringLiteral("♫  Prepare for mashups"));
}

void PrepareForMashupsButton::showBar(const QString &key, const QString &text)
{
    surfaceFailure(detailLayerOf(this), key, text, std::chrono::seconds(6));
}

// Each call replaces the running timer, so the bound measures time since the last news and not
// since the press. Without a clock there is no timer, and the watch has no time limit.
void PrepareForMashupsButton::restartSilenceBound()
{
    m_silenceTimer.reset();
    if (!m_stores.clock)
        return;
    m_silenceTimer = m_stores.clock->singleShot(kSilenceBound);
    connect(m_silenceTimer.get(), &Timer::timeout, this, [this] {
        // The timer is the sender: it goes after this slot.
        if (Timer *done = m_silenceTimer.release())
            done->deleteLater();
        onSilenceBoundPassed();
    });
}

// Remembers the stage at the press so that an old result is not taken for the new verdict. With
// "failed" at the press, further "failed" notifications are ignored until the stage has moved, say
// to "processing"; a "failed" after that counts.
void PrepareForMashupsButton::armVerdictListener()
{
    m_watching = true;
    m_stageAtArm = stage();
    m_stageMoved = false;
    m_gaveUp = false;
    m_stageAtGiveUp.reset();
    restartSilenceBound();
}

void PrepareForMashupsButton::disarmVerdictListener()
{
    m_watching = false;
    m_silenceTimer.reset();
}

// Starts from the present link status, so a link that is down at the press is not reported as lost
// unless it first comes up.
void PrepareForMashupsButton::armConnectionWatch()
{
    if (m_stores.mixStore)
        m_wasConnected = m_stores.mixStore->wsStatus() == LinkStatus::Connected;
}

// Ends the watch without a verdict. The stage is recorded before refresh() because looksBusy()
// compares against it to decide whether the button can be pressed again.
void PrepareForMashupsButton::giveUpOnVerdict(const QString &key, const QString &text)
{
    disarmVerdictListener();
    m_gaveUp = true;
    m_stageAtGiveUp = stage();
    showBar(key, text);
    refresh();
}

void PrepareForMashupsButton::onProcessingChanged()
{
    if (!m_watching || !m_stores.processing) {
        refresh();
        return;
    }
    // Any notification from the store counts as news, even one that leaves this song's stage as it
    // was.
    restartSilenceBound();
    const auto now = stage();
    // Once the stage has moved the flag stays set, so a later return to the starting stage can
    // still be a verdict.
    if (!m_stageMoved) {
        if (now == m_stageAtArm) {
            refresh();
            return;
        }
        m_stageMoved = true;
    }
    // These three stages end the watch; any other, such as "processing", leaves it armed.
    // Disarming comes first so that refresh() below no longer sees m_watching.
    if (now == u"deferred") {
        disarmVerdictListener();
        const auto failure = m_stores.processing->failureFor(m_clipId);
        showBar(QStringLiteral("prepare_for_mashups_deferred_snackbar"),
                failure && failure->remedy
                    ? ProductCopy::prepareForMashupsDeferredWithRemedy(*failure->remedy)
                    : QStringLiteral(
                        "Another app is using the graphics card. Preparing this song will try again on its own."));
    } else if (now == u"ready") {
        disarmVerdictListener();
        showBar(QStringLiteral("prepare_for_mashups_done_snackbar"), QStringLiteral("This song is ready for mashups."));
    } else if (now == u"failed") {
        disarmVerdictListener();
        const auto failure = m_stores.processing->failureFor(m_clipId);
        showBar(kFailedKey, failure && failure->remedy
                                ? ProductCopy::prepareForMashupsFailedWithRemedy(*failure->remedy)
                                : kTryAgain);
    }
    refresh();
}

void PrepareForMashupsButton::onConnectionChanged()
{
    // Only a drop from a connected state during the watch gives up; a status that was never
    // connected since the press changes nothing here.
    if (m_watching && m_stores.mixStore) {
        if (m_stores.mixStore->wsStatus() == LinkStatus::Connected)
            m_wasConnected = true;
        else if (m_wasConnected)
            giveUpOnVerdict(
                QStringLiteral("prepare_for_mashups_lost_snackbar"),
                QStringLiteral("Lost the connection while preparing this song. Reconnect to see if it finished."));
    }
    refresh();
}

void PrepareForMashupsButton::onSilenceBoundPassed()
{
    if (m_watching)
        giveUpOnVerdict(QStringLiteral("prepare_for_mashups_timeout_snackbar"),
                        QStringLiteral("No update on this song for a while. Try again if it doesn't finish."));
}

// Runs one request at a time: m_busy stays set until the reply or the error, even if the watch has
// already ended. The widget may be destroyed while the coroutine is suspended, so members are
// touched afterwards only once self has been checked.
QCoro::Task<> PrepareForMashupsButton::press()
{
    if (m_busy)
        co_return;
    QPointer self(this);
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    const std::int64_t generation = ++m_pressGeneration;
    const bool hasProcessingStore = m_stores.processing;
    // Armed before the request goes out, so that stage changes arriving ahead of the reply are not
    // missed.
    armVerdictListener();
    armConnectionWatch();
    m_busy = true;
    refresh();
    if (layer) {
        // Queued after the bar on screen, which stays.
        MessageBarSpec spec;
        spec.text = QStringLiteral("Preparing this song for mashups. This can take a few minutes.");
        spec.key = QStringLiteral("prepare_for_mashups_started_snackbar");
        spec.duration = std::chrono::seconds(8);
        layer->showMessageBar(std::move(spec));
    }
    // A local copy, because the error path logs the id before it checks that the widget still
    // exists.
    const QString clipId = m_clipId;
    json::object reply;
    try {
        // Thrown inside the try so that a missing link takes the same path as a failed request:
        // log, disarm, message, button freed.
        if (!m_stores.link)
            throw std::runtime_error("WebSocket not connected");
        auto request = m_stores.link->sendProcessNow(clipId);
        reply = co_await std::move(request);
    } catch (...) {
        AppLog::w(kPrepareForMashupsButtonTag, QStringLiteral("process_now failed"),
                  clipId + QStringLiteral(": ")
                      + QString::fromStdString(engine_link::errorText(std::current_exception())));
        if (self && generation == m_pressGeneration) {
            disarmVerdictListener();
            surfaceFailure(
                layer, kFailedKey,
                QStringLiteral(
                    "No reply from the host. Check whether this song is still preparing before you try again."),
                std::chrono::seconds(6));
            m_busy = false;
            refresh();
        }
        co_return;
    }
    if (!self || generation != m_pressGeneration)
        co_return;
    m_busy = false;
    // A reply without a status ends up in the unexpected-reply branch, since only "started" passes
    // it.
    const QString status = jsonQString(reply, "status").value_or(QString());
    if (status == u"refused") {
        disarmVerdictListener();
        AppLog::w(kPrepareForMashupsButtonTag, QStringLiteral("process_now refused"),
                  clipId + QStringLiteral(": ") + jsonQString(reply, "reason").value_or(QString()));
        showBar(QStringLiteral("prepare_for_mashups_refused_snackbar"),
                QStringLiteral("This computer can't prepare this song for mashups."));
    } else if (status != u"started") {
        disarmVerdictListener();
        AppLog::w(kPrepareForMashupsButtonTag, QStringLiteral("process_now unexpected reply"),
                  clipId + QStringLiteral(": ") + jsonQString(reply, "message").value_or(status));
        // Skipped when the watch ended while the reply was pending, because the user has already
        // been told the outcome.
        showBar(kFailedKey, kTryAgain);
    } else if (m_watching) {
        const auto worklist = jsonInt(reply, "worklist_size");
        // The watch stays armed here, as the run already under way will still bring a verdict.
        if (lists(reply, "already_running").contains(clipId)) {
            showBar(QStringLiteral("prepare_for_mashups_already_running_snackbar"),
                    QStringLiteral("This song is already being prepared for mashups."));
        } else if (worklist == 0 && lists(reply, "accepted").isEmpty()) {
            // Nothing queued and nothing accepted means no stage change is coming, so the watch
            // ends now. A missing worklist_size is not equal to 0 and does not count as ready.
            disarmVerdictListener();
            showBar(QStringLiteral("prepare_for_mashups_already_ready_snackbar"),
                    QStringLiteral("This song is already ready for mashups."));
        } else if (!hasProcessingStore) {
            // Without a processing store no verdict can arrive, so watching on would keep the
            // button disabled for nothing.
            disarmVerdictListener();
        }
    }
    refresh();
}
