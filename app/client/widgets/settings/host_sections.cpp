/*
 * Builds the settings controls for a host connection: saving and sending session material,
 * switching background programs, and viewing or reconnecting the audio output. The widgets redraw
 * by clearing a layout and filling it again from their fields, so the fields have to be changed
 * before refresh is called. Requests to the engine run as coroutines started through
 * fireAndForget, and after a suspension they test a QPointer to the widget before touching
 * members, because the widget can be destroyed meanwhile. OperatorSettingsSection contains an
 * AudioOutputRow, and the two load and fail independently of each other. Host status comes from
 * the mix store, and the two sections rebuild when it flips.
 */
#include "widgets/settings/host_sections.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/connection_class.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/refetch_on_reconnect.h"
#include "widgets/settings/settings_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Together these bound the wait in AudioOutputRow::reconnect: 24 sleeps of 500 ms make 12 seconds,
// plus the time the health reads themselves take.
constexpr int kReconnectPolls = 24;
constexpr std::chrono::milliseconds kReconnectPollEvery{500};

bool hostConnection(const MixStore *mix)
{
    // A missing store counts as not being the host, so callers can pass a QPointer that has gone
    // null.
    return mix && mix->connection().connectionClass == ConnectionClass::Host;
}

QProgressBar *busyBar(const QString &key, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(key);
    // Equal minimum and maximum put a QProgressBar in its indeterminate, animated mode; no
    // progress value is ever set.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(32, 6);
    return bar;
}

QString workerLabel(const QString &worker)
{
    // Worker names outside this one comparison share a generic label, so two such workers look
    // alike on screen and differ only in their object names.
    return worker == QLatin1String("audio_engine") ? QStringLiteral("Audio engine")
                                                   : QStringLiteral("Background program");
}

} // namespace

// ---------------------------------------------------------------- session

SessionSection::SessionSection(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_mix(context.stores.mixStore)
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("settings-session-section"));
    // refresh reads m_wasHost and not the store, so the field has to be set before the first
    // refresh below.
    m_wasHost = hostConnection(m_mix);
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, [this] {
            // The store's signal can arrive without the host status having changed. Rebuilding
            // then would replace the rows, and whatever they hold, for nothing, so only a flip
            // goes through.
            if (hostConnection(m_mix) == m_wasHost)
                return;
            m_wasHost = hostConnection(m_mix);
            refresh();
        });
    refresh();
}

DiagnosticsScreenContext SessionSection::diagnostics() const
{
    // Works on a copy: the gaps in the context are filled in for this call only, and the overlay
    // is looked up afresh each time because the section may have gained a window since the last
    // call.
    DiagnosticsScreenContext diagnostics = m_context.diagnostics;
    if (!diagnostics.mixStore)
        diagnostics.mixStore = m_mix;
    // The rows' messages go to the bar of the window the section is shown in.
    if (!diagnostics.overlay)
        diagnostics.overlay = nearestOverlayLayer(const_cast<SessionSection *>(this));
    return diagnostics;
}

void SessionSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Made before it had a window: the rows are made again once a message bar can be found.
    if (!m_builtWithOverlay && nearestOverlayLayer(this))
        refresh();
}

void SessionSection::refresh()
{
    clearLayout(m_column);
    setVisible(m_wasHost);
    if (!m_wasHost)
        return;
    m_column->addWidget(settingsTitle(QStringLiteral("Save and send"), this));
    m_column->addWidget(settingsText(QStringLiteral("Save the last minute of audio, export the setlist, or send "
                                                    "diagnostics and feedback."),
                                     this));
    const DiagnosticsScreenContext diagnostics = this->diagnostics();
    // Remembered for showEvent, which rebuilds the rows if this build had no overlay to give them.
    m_builtWithOverlay = diagnostics.overlay != nullptr;
    SetlistExportContext setlist = m_context.setlist;
    if (!setlist.mixStore)
        setlist.mixStore = m_mix;
    m_column->addWidget(new SaveRecordingSection(diagnostics, this));
    m_column->addWidget(new ExportSetlistRow(setlist, this));
    m_column->addWidget(new SaveDiagnosticsRow(diagnostics, this));
    // The callback can run after the section is gone, so it holds a QPointer and not a bare this.
    // It replaces only the feedback row; a full refresh would also clear the row that is making
    // the call.
    QPointer<SessionSection> self(this);
    m_column->addWidget(new SendDiagnosticsRow(diagnostics,
                                               [self](QString ref) {
                                                   if (!self)
                                                       return;
                                                   self->m_lastRef = ref;
                                                   self->rebuildFeedback();
                                               },
                                               this));
    // Clearing the pointer makes rebuildFeedback treat this as a first build: it appends the row
    // at the end and skips the replacement and focus steps.
    m_feedback = nullptr;
    rebuildFeedback();
}

void SessionSection::rebuildFeedback()
{
    // The feedback row takes the reference code when it is made: a new code makes a new row.
    QPointer<QWidget> old = m_feedback.data();
    auto *row = new FeedbackRow(diagnostics(), m_lastRef, this);
    row->setObjectName(QStringLiteral("settings-feedback-row"));
    m_feedback = row;
    // The new row takes the old one's place. With title, text and four rows ahead of it, the
    // feedback row sits at index 6: the new row goes in at 6, the old one moves to 7 and is then
    // removed.
    const int index = old ? m_column->indexOf(old.data()) : -1;
    if (index >= 0)
        m_column->insertWidget(index, row);
    else
        m_column->addWidget(row);
    if (!old)
        return;
    // Focus inside the row that goes would move on along the window's chain, and the scrolling
    // panel would jump to wherever that lands: it stays in the new row, or on this section. The
    // layout shows the new row only later, and a hidden control cannot take the focus: shown now.
    if (QWidget *focused = QApplication::focusWidget(); focused && old->isAncestorOf(focused)) {
        row->show();
        QWidget *target = this;
        // Takes the first descendant that can really receive focus. The isVisible test also fails
        // when an ancestor is hidden, and in that case the section itself remains the target.
        for (QWidget *child : row->findChildren<QWidget *>()) {
            if (child->focusPolicy() != Qt::NoFocus && child->isEnabled() && child->isVisible()) {
                target = child;
                break;
            }
        }
        target->setFocus(Qt::OtherFocusReason);
    }
    old->hide();
    // Losing its parent takes the old row out of the layout at once, while deleteLater leaves the
    // destruction to the event loop, so code still running inside the row can finish.
    old->setParent(nullptr);
    old->deleteLater();
}

// ---------------------------------------------------------------- output row

AudioOutputRow::AudioOutputRow(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_link(context.link)
    , m_mix(context.stores.mixStore)
    , m_clock(context.clock ? context.clock : &Clock::system())
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("audio-output-row"));
    // The second lambda tells when a read is wanted: nothing loaded yet, or the last read failed.
    // It is false during a reconnect, whose own polling sets the same fields.
    m_refetch = new RefetchOnReconnect(
        this, [this]() -> QCoro::Task<> { return readRow(); },
        [this] { return (!m_loaded || m_failed) && !m_reconnecting; }, this);
    m_refetch->bind(context.stores.mixStore, context.stores.guestPhase);
    refresh();
    afterFrame(this, [this] { fireAndForget(m_refetch->runRowRead(), QStringLiteral("audio output read")); });
}

void AudioOutputRow::apply(const json::object &health)
{
    const auto *degraded = health.if_contains("audio_output_degraded");
    // A missing key or a value that is not a boolean counts as not degraded.
    m_degraded = degraded && degraded->is_bool() && degraded->get_bool();
    m_recovering = false;
    if (const auto *recovery = health.if_contains("stream_recovery"); recovery && recovery->is_object()) {
        const auto *failures = recovery->get_object().if_contains("consecutive_failures");
        // Any positive failure count means the stream is still recovering: 0 gives false, 1 gives
        // true. Without the key or the object, the flag stays at the false set above.
        m_recovering = failures && failures->is_number() && failures->to_number<double>() > 0;
    }
    if (const auto *config = health.if_contains("stream_config"); config && config->is_object()) {
        // A reply without a usable device name leaves m_device alone, so the last known name stays
        // on screen.
        if (const auto *name = config->get_object().if_contains("device_name"); name && name->is_string())
            m_device = QString::fromUtf8(name->get_string().data(), static_cast<qsizetype>(name->get_string().size()));
    }
}

QCoro::Task<> AudioOutputRow::readRow()
{
    // A guest returns here with m_loaded still false, so a read is still wanted if the connection
    // later becomes a host's.
    if (!m_link || !hostConnection(m_mix))
        co_return;
    QPointer<AudioOutputRow> self(this);
    auto reading = m_link->getAudioHealth();
    const std::optional<json::object> health = co_await std::move(reading);
    if (!self)
        co_return;
    // Set even when the read failed. The pair then means: not loaded is still waiting, loaded with
    // m_failed is an error, loaded without it is a good reading.
    m_loaded = true;
    m_failed = !health;
    if (health)
        apply(*health);
    refresh();
}

QCoro::Task<> AudioOutputRow::reconnect()
{
    // One reconnect at a time. The button is disabled as well, but this test holds whatever way
    // the coroutine is started.
    if (m_reconnecting || !m_link)
        co_return;
    QPointer<AudioOutputRow> self(this);
    QPointer<WebSocketService> link = m_link;
    // Taken before the request, because the link may drop while it is pending and the failure
    // message needs the state at the time of asking.
    const bool wasConnected = settingsConnected(m_mix, m_link);
    m_reconnecting = true;
    // Set by hand so that the amber line says "Reconnecting audio…" straight away; a later apply
    // replaces it with what the engine reports.
    m_recovering = true;
    refresh();
    FailureSlot failure;
    auto asking = link->reconnectAudio(&failure);
    const std::optional<json::object> reply = co_await std::move(asking);
    if (!self)
        co_return;
    if (!reply) {
        m_reconnecting = false;
        m_recovering = false;
        refresh();
        settingsSnack(this, longFailure(failure.error, wasConnected, QStringLiteral("reconnect the audio")),
                      std::chrono::seconds(3));
        co_return;
    }
    Clock *clock = m_clock;
    std::optional<json::object> last;
    // An accepted request does not mean that the stream is open, so the health is polled until
    // stream_open is true. If the third poll reports it, the loop ends after about 1.5 seconds of
    // sleeping; if none does, the last reading is used as it is.
    for (int poll = 0; poll < kReconnectPolls; ++poll) {
        auto waiting = clock->sleep(kReconnectPollEvery);
        co_await std::move(waiting);
        if (!self || !link)
            co_return;
        auto reading = link->getAudioHealth();
        last = co_await std::move(reading);
        if (!self)
            co_return;
        // A failed read and a reply without the key both give null here and simply lead to the
        // next poll.
        const json::value *open = last ? last->if_contains("stream_open") : nullptr;
        if (open && open->is_bool() && open->get_bool())
            break;
    }
    m_reconnecting = false;
    // Each poll overwrites last, so it is empty when the final read failed, even if earlier ones
    // succeeded. The earlier field values are then kept.
    if (last) {
        m_failed = false;
        apply(*last);
    }
    refresh();
}

void AudioOutputRow::refresh()
{
    clearLayout(m_column);
    auto *row = new QHBoxLayout;
    row->addWidget(settingsText(QStringLiteral("Output"), this), 1);
    // After a failed first read this branch runs too: the busy bar gives way to "Unknown", and the
    // red line below explains why.
    if (m_loaded) {
        QLabel *name = makePlainLabel(m_device.value_or(QStringLiteral("Unknown")), this);
        name->setObjectName(QStringLiteral("audio-device-name"));
        name->setStyleSheet(QStringLiteral("color: white;"));
        name->setMaximumWidth(260);
        // The label is cut to the same 260 pixels as its maximum width, so a long name ends in an
        // ellipsis and is not clipped in mid-letter.
        name->setText(name->fontMetrics().elidedText(name->text(), Qt::ElideRight, 260));
        row->addWidget(name);
    } else {
        row->addWidget(busyBar(QStringLiteral("audio-device-loading"), this));
    }
    m_column->addLayout(row);
    if (m_failed)
        m_column->addWidget(settingsColoredText(
            QStringLiteral("Couldn't read the audio output. Restart Tavolune if this keeps happening."), kSettingsRed,
            this, QStringLiteral("audio-device-unavailable")));
    else
        m_column->addWidget(settingsText(QStringLiteral("Tavolune uses the output that was your default when it "
                                                        "started. After you switch outputs, tap Reconnect audio."),
                                         this, QStringLiteral("audio-device-boot-default")));
    // Recovering takes precedence: when both flags are set, the text is "Reconnecting audio…" and
    // not the request to plug in a device.
    if (m_degraded || m_recovering)
        m_column->addWidget(settingsColoredText(
            m_recovering ? QStringLiteral("Reconnecting audio…")
                         : QStringLiteral("No audio device. Plug one in, then tap Reconnect audio."),
            kSettingsAmber, this, QStringLiteral("audio-device-degraded")));
    if (!m_failed) {
        QPushButton *button =
            settingsButton(QStringLiteral("Reconnect audio"), QStringLiteral("audio-reconnect-button"), this);
        button->setEnabled(!m_reconnecting);
        connect(button, &QPushButton::clicked, this,
                [this] { fireAndForget(reconnect(), QStringLiteral("reconnect audio")); });
        m_column->addWidget(button, 0, Qt::AlignLeft);
    }
}

// ---------------------------------------------------------------- host controls

OperatorSettingsSection::OperatorSettingsSection(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_link(context.link)
    , m_mix(context.stores.mixStore)
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("host-controls-section"));
    m_column->addWidget(settingsTitle(QStringLiteral("Host controls"), this));
    m_column->addWidget(
        settingsText(QStringLiteral("Start or stop the audio engine and check the audio output."), this));
    m_column->addWidget(settingsTitle(QStringLiteral("Background programs"), this));
    m_failureLine = settingsColoredText(
        QStringLiteral("Couldn't load the list. Restart Tavolune if this keeps happening."), kSettingsRed, this,
        QStringLiteral("worker-fleet-unavailable"));
    m_column->addWidget(m_failureLine);
    // The worker rows get a container and a column of their own, so refresh can clear them without
    // removing the titles, the failure line or the AudioOutputRow. The failure line and this
    // container must exist before the first refresh, which uses both.
    m_rows = new QWidget(this);
    m_rowsColumn = settingsColumn(m_rows);
    m_column->addWidget(m_rows);
    m_column->addWidget(new AudioOutputRow(context, this));

    m_refetch = new RefetchOnReconnect(
        this, [this]() -> QCoro::Task<> { return readRow(); }, [this] { return !m_loaded || m_failed; }, this);
    m_refetch->bind(context.stores.mixStore, context.stores.guestPhase);
    m_wasHost = isHost();
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, [this] {
            if (isHost() == m_wasHost)
                return;
            m_wasHost = isHost();
            refresh();
        });
    refresh();
    afterFrame(this, [this] { fireAndForget(m_refetch->runRowRead(), QStringLiteral("fleet read")); });
}

bool OperatorSettingsSection::isHost() const
{
    return hostConnection(m_mix);
}

std::optional<bool> OperatorSettingsSection::running(const QString &worker) const
{
    // A linear search that keeps the order in which the workers arrived, which is also the order
    // of the rows. No match gives nullopt, which is distinct from a known worker that is off.
    for (const auto &[name, on] : m_workers) {
        if (name == worker)
            return on;
    }
    return std::nullopt;
}

void OperatorSettingsSection::setRunning(const QString &worker, bool on)
{
    for (auto &[name, state] : m_workers) {
        if (name == worker) {
            state = on;
            return;
        }
    }
    m_workers.emplace_back(worker, on);
}

QCoro::Task<> OperatorSettingsSection::readRow()
{
    // Repeats the condition given to m_refetch, so a read that starts after an earlier one
    // succeeded does nothing and leaves the list alone.
    if (!isHost() || !m_link || !(!m_loaded || m_failed))
        co_return;
    QPointer<OperatorSettingsSection> self(this);
    auto reading = m_link->getFleetStatus();
    const std::optional<json::object> workers = co_await std::move(reading);
    if (!self)
        co_return;
    m_loaded = true;
    if (!workers) {
        m_failed = true;
        refresh();
        co_return;
    }
    m_failed = false;
    // The reply replaces the whole list, so workers that it no longer names lose their rows.
    m_workers.clear();
    for (const auto &entry : *workers) {
        const QString name = QString::fromUtf8(entry.key().data(), static_cast<qsizetype>(entry.key().size()));
        if (name == QLatin1String("visualizer"))
            continue;
        // An entry that is not an object, or has no boolean "running", is still listed, but as
        // switched off.
        bool on = false;
        if (entry.value().is_object()) {
            const auto *run = entry.value().get_object().if_contains("running");
            on = run && run->is_bool() && run->get_bool();
        }
        m_workers.emplace_back(name, on);
    }
    refresh();
}

void OperatorSettingsSection::refresh()
{
    setVisible(isHost());
    m_failureLine->setVisible(m_failed);
    clearLayout(m_rowsColumn);
    m_rows->setVisible(!m_failed);
    if (m_failed)
        return;
    for (const auto &[name, on] : m_workers) {
        auto *row = new QWidget(m_rows);
        row->setAccessibleName(workerLabel(name));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel *label = makePlainLabel(workerLabel(name), row);
        label->setStyleSheet(QStringLiteral("color: white;"));
        line->addWidget(label, 1);
        const bool busy = m_inProgress.contains(name);
        if (busy)
            line->addWidget(busyBar(QStringLiteral("worker-op-progress-") + name, row));
        // The callback outlives this loop and m_workers can be refilled before it runs, so it
        // captures its own copy of the name.
        const QString worker = name;
        // The switch has no text of its own because the label stands at the other end of the row,
        // so the accessible name has to be set separately below.
        QCheckBox *toggle = settingsSwitch(
            {}, QStringLiteral("worker-toggle-") + name, on, SwitchFlip::Holds,
            [this, worker](bool wanted) { fireAndForget(this->toggle(worker, wanted), QStringLiteral("worker switch")); },
            row);
        toggle->setAccessibleName(workerLabel(name));
        toggle->setEnabled(!busy);
        line->addWidget(toggle);
        m_rowsColumn->addWidget(row);
    }
}

// The name is taken by value: the coroutine goes on after its caller has returned, when a
// reference could dangle.
QCoro::Task<> OperatorSettingsSection::toggle(QString worker, bool on)
{
    if (!m_link || m_inProgress.contains(worker))
        co_return;
    QPointer<OperatorSettingsSection> self(this);
    const bool audioEngine = worker == QLatin1String("audio_engine");
    // Only stopping the audio engine asks first. Starting it, and switching other workers either
    // way, goes straight to the request.
    if (audioEngine && !on) {
        auto asking = askConfirm(
            this, {QStringLiteral("stop-audio-engine-confirm-dialog"), QStringLiteral("Stop the audio engine?"),
                   QStringLiteral("Playback stops right away.\n\nYour mix, playlists and library stay as they are, and "
                                  "requests still come in. Turn the engine back on here to hear sound again."),
                   QStringLiteral("Keep playing"), QStringLiteral("stop-audio-engine-cancel"),
                   QStringLiteral("Stop engine"), QStringLiteral("stop-audio-engine-confirm"), true});
        const bool yes = co_await std::move(asking);
        // The section or the link may have gone while the dialog was open. self is tested before
        // self->m_link, since the member cannot be read otherwise.
        if (!yes || !self || !self->m_link)
            co_return;
    }
    // Shows the wanted state at once and keeps the old one for a rollback. Stopping a running
    // engine stores true here and draws the switch off and disabled; if the request fails, true is
    // put back.
    const bool previous = running(worker).value_or(false);
    m_inProgress.insert(worker);
    setRunning(worker, on);
    refresh();
    const bool wasConnected = settingsConnected(m_mix, m_link);
    FailureSlot failure;
    auto asking = m_link->workerOp(worker, on ? QStringLiteral("start") : QStringLiteral("stop"), &failure);
    const std::optional<json::object> reply = co_await std::move(asking);
    if (!self)
        co_return;
    m_inProgress.remove(worker);
    if (reply) {
        const auto *run = reply->if_contains("running");
        // The reply decides, not the request: if a start was asked for and "running" comes back
        // false or missing, the switch goes to off.
        setRunning(worker, run && run->is_bool() && run->get_bool());
        refresh();
        co_return;
    }
    setRunning(worker, previous);
    refresh();
    const QString action = audioEngine ? (on ? QStringLiteral("start the audio engine") : QStringLiteral("stop the audio engine"))
                                       : (on ? QStringLiteral("start that program") : QStringLiteral("stop that program"));
    settingsSnack(this, longFailure(failure.error, wasConnected, action), std::chrono::seconds(3));
}
