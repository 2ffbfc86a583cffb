/*
 * Draws the card of live mix controls over a dimmed area and sends its commands through the engine
 * link. DjControlsPanel is that area: it follows the controller and the host connection, makes a
 * ControlsPanelBody on opening and drops it on closing. The body picks a layout from the room it
 * has and from expert mode, and replaces its rows as a whole when either changes. What must
 * outlast such a rebuild, the chosen tab and the typed downbeat, therefore lives in the body and
 * not in the rows. Rows with live values refresh on the stores' changed signals.
 */
#include "widgets/dj_controls/dj_controls_panel.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/failure_cause.h"
#include "services/deck/deck_health.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "state/deck/mix_start_intent.h"
#include "state/mix/commit_horizon_text.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QNativeGestureEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// Shown for a missing link as well as for a send that returns false.
const QString kDropped = QStringLiteral("Not connected to the host. Try again once it's back.");
// The stepper, the auto switch and the loaded target are clamped to this range.
constexpr double kMinBpm = 40;
constexpr double kMaxBpm = 220;

// Labels wrap unless the caller turns it off, as the health rows do for their dot. An empty `key`
// leaves the object name unset.
QLabel *label(const QString &text, const QString &style, QWidget *parent, const QString &key = {})
{
    QLabel *l = makePlainLabel(text, parent);
    l->setStyleSheet(style);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

QWidget *divider(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 6);
    auto *line = new QFrame(box);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(176,176,176,51);"));
    column->addWidget(line);
    return box;
}

// Grey breaks out to the final return, which also serves a value outside the enum. With no default
// case, the compiler can still warn when a new colour is not handled.
QString colourName(HealthRowColour colour)
{
    switch (colour) {
    case HealthRowColour::Green:
        return QStringLiteral("#4CAF50");
    case HealthRowColour::Amber:
        return QStringLiteral("#FFC107");
    case HealthRowColour::Red:
        return QStringLiteral("#F44336");
    case HealthRowColour::Grey:
        break;
    }
    return QStringLiteral("#B0B0B0");
}

// Without a mix store there is no connection to judge, which counts as not being the host.
bool isHost(const MixScreens &screens)
{
    return screens.stores.mixStore && screens.stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

QPushButton *outlinedButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Tab reaches the button but a click does not focus it, so the mouse leaves keyboard focus
    // where it was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid "
                                         "rgba(103,29,231,153); border-radius: 6px; }"));
    return button;
}

} // namespace

SmoothSkipRow::SmoothSkipRow(const MixScreens &screens, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *back = outlinedButton(QStringLiteral("« Skip back"), this);
    back->setObjectName(QStringLiteral("controls-skip-back"));
    auto *ahead = outlinedButton(QStringLiteral("Skip ahead »"), this);
    ahead->setObjectName(QStringLiteral("controls-skip-ahead"));
    row->addWidget(back, 1);
    row->addWidget(ahead, 1);
    column->addLayout(row);
    column->addWidget(label(QStringLiteral("8 bars each way, and it stays on the beat."),
                            QStringLiteral("color: #B0B0B0; font-size: 12px;"), this,
                            QStringLiteral("controls-skip-note")));
    // The note above states the same distance as these two offsets, so the three must change
    // together. The sign gives the direction.
    connect(back, &QPushButton::clicked, this, [this] { skip(-8); });
    connect(ahead, &QPushButton::clicked, this, [this] { skip(8); });
}

// Fire and forget towards the engine: a successful send shows nothing here, and a failed one is
// not repeated later.
void SmoothSkipRow::skip(double offset)
{
    if (!m_screens.link || !m_screens.link->sendTransportSeekRelative(offset))
        showSnack(this, kDropped, 2s);
}

// `text` belongs to the caller and must outlive this row. The panel body passes its own string, so
// a half-typed number comes back when a rebuild makes a new row. With null the field starts at "0"
// and nothing is remembered.
JumpToDownbeat::JumpToDownbeat(const MixScreens &screens, QString *text, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_text(text)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    auto *caption = label(QStringLiteral("Jump to downbeat"), QStringLiteral("color: #B0B0B0; font-size: 14px;"), this);
    caption->setFixedWidth(110);
    row->addWidget(caption);
    m_field = new QLineEdit(text ? *text : QStringLiteral("0"), this);
    m_field->setObjectName(QStringLiteral("controls-jump-field"));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: #121212; border: 1px solid #555; "
                                          "border-radius: 4px; font-size: 16px; }"));
    // Only the leading run of digits with at most one decimal point.
    m_field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), m_field));
    row->addWidget(m_field, 1);
    row->addSpacing(12);
    auto *go = new QPushButton(QStringLiteral("Go"), this);
    go->setObjectName(QStringLiteral("controls-jump-go"));
    go->setAccessibleName(QStringLiteral("Jump to downbeat"));
    go->setFocusPolicy(Qt::TabFocus);
    go->setStyleSheet(QStringLiteral("QPushButton { background: #671DE7; color: black; padding: 6px 12px; }"));
    row->addWidget(go);
    column->addLayout(row);
    auto *note = label(QStringLiteral("Audio may pause briefly while it reloads."),
                       QStringLiteral("color: #B0B0B0; font-size: 12px; font-style: italic; margin-left: 110px;"),
                       this);
    column->addWidget(note);
    // Stored on each edit and not just on Go, since a resize can replace this row in the middle of
    // typing.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &now) {
        if (m_text)
            *m_text = now;
    });
    connect(go, &QPushButton::clicked, this, &JumpToDownbeat::go);
    connect(m_field, &QLineEdit::returnPressed, this, &JumpToDownbeat::go);
}

void JumpToDownbeat::go()
{
    bool ok = false;
    const QString text = m_field->text().trimmed();
    const double value = text.toDouble(&ok);
    // Too many digits for a double are turned away here as well, so no infinite position is sent.
    if (!ok || !std::isfinite(value)) {
        showSnack(this, QStringLiteral("Enter a downbeat number first."), 2s);
        return;
    }
    if (!m_screens.link || !m_screens.link->sendTransportSeekDownbeat(value))
        showSnack(this, kDropped, 2s);
}

// `compact` and `plain` are fixed for the life of the notice; the body makes a new one when expert
// mode changes.
LiveCommitHorizonNotice::LiveCommitHorizonNotice(const MixScreens &screens, bool compact, bool plain, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_compact(compact)
    , m_plain(plain)
{
    setObjectName(QStringLiteral("commit_horizon_notice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_headline = label(QString(), QString(), this);
    m_detail = label(QString(), QStringLiteral("color: #B0B0B0; font-size: 11px;"), this,
                     QStringLiteral("commit_horizon_detail"));
    column->addWidget(m_headline);
    column->addWidget(m_detail);
    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &LiveCommitHorizonNotice::refresh);
    // The signal reports later changes only, so the first text has to be fetched here.
    refresh();
}

// Works the horizon out anew from three playback facts: whether there is a position, the segments,
// and the current downbeat. Without a store these are false, an empty list and 0, and
// commitHorizonText() still supplies the wording.
void LiveCommitHorizonNotice::refresh()
{
    const MixStore *mix = m_screens.stores.mixStore;
    // A shared empty list gives the conditional below something to refer to when there are no
    // segments, without building a list on each refresh.
    static const MixSegmentList kNone;
    const MixSegments segments = mix ? mix->segments() : nullptr;
    const CommitHorizon horizon = CommitHorizon::fromTimeline(
        mix && mix->playback().hasPosition, segments ? *segments : kNone, mix ? mix->playback().currentDownbeat : 0);
    const CommitHorizonText text = commitHorizonText(horizon, m_plain, m_compact);
    m_headline->setText(text.headline);
    // The object name and style follow the state, so a lookup by name has to expect either of the
    // two names.
    m_headline->setObjectName(text.unknown ? QStringLiteral("commit_horizon_unknown")
                                           : QStringLiteral("commit_horizon_headline"));
    m_headline->setStyleSheet(text.unknown ? QStringLiteral("color: #B0B0B0; font-size: 11px; font-style: italic;")
                                           : QStringLiteral("color: white; font-size: 12px; font-weight: 600;"));
    // Hidden when there is no detail, so that the column keeps no blank line under the headline.
    m_detail->setVisible(text.detail.has_value());
    m_detail->setText(text.detail.value_or(QString()));
}

// Builds three views once, the spinner, the failure text and the ready controls; refresh() then
// shows one of them. The saved target is asked for a frame later.
TargetBpmControl::TargetBpmControl(const MixScreens &screens, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
{
    setObjectName(QStringLiteral("target-bpm-control"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_spinner = label(QStringLiteral("◌"), QStringLiteral("color: #671DE7; font-size: 18px; padding: 16px;"), this,
                      QStringLiteral("target-bpm-loading"));
    m_unavailable = label(QString(), QStringLiteral("color: #B0B0B0; font-size: 12px;"), this,
                          QStringLiteral("target-bpm-unavailable"));
    column->addWidget(m_spinner);
    column->addWidget(m_unavailable);

    m_ready = new QWidget(this);
    auto *ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    auto *title = new QHBoxLayout;
    title->addWidget(label(QStringLiteral("Target BPM"),
                           QStringLiteral("color: white; font-size: 13px; font-weight: bold;"), m_ready));
    m_switch = new QCheckBox(m_ready);
    m_switch->setObjectName(QStringLiteral("target-bpm-auto-switch"));
    m_switch->setFocusPolicy(Qt::TabFocus);
    title->addStretch(1);
    title->addWidget(m_switch);
    ready->addLayout(title);
    m_readout = label(QString(), QStringLiteral("color: #B0B0B0; font-size: 12px;"), m_ready,
                      QStringLiteral("target-bpm-readout"));
    ready->addWidget(m_readout);
    ready->addSpacing(8);
    m_stepper = new QWidget(m_ready);
    auto *stepRow = new QHBoxLayout(m_stepper);
    stepRow->setContentsMargins(0, 0, 0, 0);
    const QString circle = QStringLiteral("QPushButton { color: white; background: rgba(103,29,231,38); border: "
                                          "1.5px solid #671DE7; border-radius: 18px; font-size: 20px; }");
    auto *dec = new QPushButton(QStringLiteral("−"), m_stepper);
    dec->setObjectName(QStringLiteral("target-bpm-dec"));
    auto *inc = new QPushButton(QStringLiteral("+"), m_stepper);
    inc->setObjectName(QStringLiteral("target-bpm-inc"));
    for (QPushButton *b : {dec, inc}) {
        b->setFixedSize(36, 36);
        b->setStyleSheet(circle);
        b->setFocusPolicy(Qt::TabFocus);
    }
    m_value = label(QString(), QStringLiteral("color: white; font-size: 18px; font-weight: 600;"), m_stepper,
                    QStringLiteral("target-bpm-value"));
    m_value->setAlignment(Qt::AlignCenter);
    stepRow->addWidget(dec);
    stepRow->addSpacing(8);
    stepRow->addWidget(m_value, 1);
    stepRow->addSpacing(8);
    stepRow->addWidget(inc);
    ready->addWidget(m_stepper);
    m_fixedNote = label(QStringLiteral("The mix eases toward this target while requested songs play."),
                        QStringLiteral("color: #B0B0B0; font-size: 11px; font-style: italic; margin-top: 6px;"),
                        m_ready);
    m_autoNote = label(QStringLiteral("Auto. The mix follows BPMs from requested songs."),
                       QStringLiteral("color: #B0B0B0; font-size: 11px;"), m_ready,
                       QStringLiteral("target-bpm-auto-note"));
    ready->addWidget(m_fixedNote);
    ready->addWidget(m_autoNote);
    column->addWidget(m_ready);

    // clicked() fires for the user alone, while toggled() would also fire when refresh() calls
    // setChecked() and would send the target again. Switching on sends the stepper's number as a
    // fixed target; switching off sends no number, which stands for auto.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        send(on ? std::optional<double>(std::clamp(m_stepBpm, kMinBpm, kMaxBpm)) : std::nullopt);
    });
    connect(dec, &QPushButton::clicked, this, [this] { step(-1); });
    connect(inc, &QPushButton::clicked, this, [this] { step(1); });
    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &TargetBpmControl::refresh);
    refresh();
    // A coroutine started from a constructor has no caller to await it, so fireAndForget() takes
    // it, as it does for the sends.
    afterFrame(this, [this] { fireAndForget(load(), QStringLiteral("target bpm load")); });
}

// Fetches the target once and leaves the loading state for either the ready or the failed view. No
// retry is made here; a rebuilt panel makes a new control, which loads again.
QCoro::Task<> TargetBpmControl::load()
{
    // A rebuild of the body can delete this control during the await. After it, no member may be
    // touched until `self` has been checked.
    QPointer<TargetBpmControl> self(this);
    FailureSlot failure;
    std::optional<TargetBpmReading> reading;
    if (m_screens.link)
        reading = co_await m_screens.link->getTargetBpm(&failure);
    if (!self)
        co_return;
    m_loading = false;
    // A missing link also lands here, with no error recorded, which is why the log detail below
    // may be empty.
    if (!reading) {
        m_loadFailed = true;
        AppLog::w(QStringLiteral("targetBpm"), QStringLiteral("get_target_bpm failed"),
                  failure.error ? AppLogDetail(engine_link::errorText(failure.error)) : AppLogDetail());
        m_failureText = failureReasonFor(failure.error, connectedFrom(m_screens));
    } else {
        m_reading = *reading;
        // An auto reading carries no number to step from, so the stepper then keeps the value it
        // had.
        if (reading->bpm)
            m_stepBpm = std::clamp(*reading->bpm, kMinBpm, kMaxBpm);
    }
    refresh();
}

// Shows the new number before the engine has confirmed it. At 128 a plus gives 129; at 220 it
// stays 220 and is still sent.
void TargetBpmControl::step(double by)
{
    // Checked before the number moves, since send() would drop the request and leave the stepper
    // showing a value nobody was sent.
    if (m_sending)
        return;
    m_stepBpm = std::clamp(m_stepBpm + by, kMinBpm, kMaxBpm);
    refresh();
    send(m_stepBpm);
}

// Allows one request at a time; a request made during another is dropped, not queued. The step
// buttons stay enabled meanwhile, so this guard and the one in step() are what hold them back.
void TargetBpmControl::send(std::optional<double> bpm)
{
    if (m_sending)
        return;
    m_sending = true;
    // m_reading is still the old one, so this puts a switch the user has just clicked back to its
    // former state and disables it until the answer comes.
    refresh();
    fireAndForget(runSend(bpm), QStringLiteral("target bpm send"));
}

// Sends the target and takes over the engine's answer, which may differ from the number asked for.
// Without an answer the former reading is restored and the user is told.
QCoro::Task<> TargetBpmControl::runSend(std::optional<double> bpm)
{
    QPointer<TargetBpmControl> self(this);
    const TargetBpmReading remembered = m_reading;
    // Looked up before the await, while this widget still sits in its tree. The QPointer covers a
    // layer that goes away during the wait.
    QPointer<OverlayLayer> messages = nearestOverlayLayer(this);
    FailureSlot failure;
    std::optional<TargetBpmReading> reading;
    if (m_screens.link)
        reading = co_await m_screens.link->setTargetBpm(bpm, &failure);
    if (!self)
        co_return;
    m_sending = false;
    if (reading) {
        // The answer is not clamped here, the next step does that: after an answer of 230, a minus
        // gives 229, which is cut to 220.
        m_reading = *reading;
        if (reading->bpm)
            m_stepBpm = *reading->bpm;
    } else {
        m_reading = remembered;
        AppLog::w(QStringLiteral("targetBpm"), QStringLiteral("set_target_bpm failed"),
                  failure.error ? AppLogDetail(engine_link::errorText(failure.error)) : AppLogDetail());
        if (messages) {
            // The failure takes the place of the message on show, so repeated failures do not pile
            // up.
            messages->hideCurrent();
            MessageBarSpec spec;
            spec.text = messageForCause(causeOfFailure(failure.error, connectedFrom(m_screens)),
                                        QStringLiteral("set the target BPM"));
            messages->showMessageBar(std::move(spec));
        }
    }
    refresh();
}

// Derives the whole display from the members, so whoever changes one of them calls this
// afterwards. It sends nothing and is also run for each change of the mix store, which moves the
// current BPM.
void TargetBpmControl::refresh()
{
    m_spinner->setVisible(m_loading);
    m_unavailable->setVisible(!m_loading && m_loadFailed);
    m_unavailable->setText(ProductCopy::targetBpmUnavailable(m_failureText.value_or(QStringLiteral("Try again."))));
    m_ready->setVisible(!m_loading && !m_loadFailed);
    const bool fixed = !m_reading.isAuto();
    m_switch->setChecked(fixed);
    m_switch->setEnabled(!m_sending);
    const MixStore *mix = m_screens.stores.mixStore;
    // Rounded to whole beats, so 127.6 reads 128. Without a store the current BPM reads 0.
    const QString current = QString::number(mix ? std::lround(mix->playback().bpm) : 0);
    const QString target = fixed && m_reading.bpm ? QString::number(std::lround(*m_reading.bpm))
                                                  : QStringLiteral("Auto");
    m_readout->setText(ProductCopy::targetBpmReadout(current, target));
    m_stepper->setVisible(fixed);
    m_fixedNote->setVisible(fixed);
    m_autoNote->setVisible(!fixed);
    // The stepper shows m_stepBpm and the readout shows m_reading. After a plus at 128 the stepper
    // says 129 at once, while the readout keeps 128 until the engine answers.
    m_value->setText(ProductCopy::targetBpmValue(QString::number(std::lround(m_stepBpm))));
}

// Two stores feed these rows, and a change in either one replaces them all. `intent` is just
// passed on to the health sources.
MixHealthRows::MixHealthRows(const MixScreens &screens, MixStartIntent *intent, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_intent(intent)
{
    setObjectName(QStringLiteral("controls-mix-health"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const auto again = [this] { refresh(); };
    if (MixStore *mix = screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, again);
    if (MixStatusStore *status = screens.stores.mixStatus)
        connect(status, &MixStatusStore::changed, this, again);
    refresh();
}

// Replaces the rows instead of updating them, because a row may gain or lose its trailing text and
// its Reconnect button from one state to the next.
void MixHealthRows::refresh()
{
    if (m_rows) {
        // Hiding and unparenting take the old rows out of the layout at once, while deleteLater()
        // waits for the event loop, in case a signal from one of them led here.
        m_rows->hide();
        m_rows->setParent(nullptr);
        m_rows->deleteLater();
        m_rows = nullptr;
    }
    const MixStatusStore *status = m_screens.stores.mixStatus;
    const MixStore *mix = m_screens.stores.mixStore;
    // Checked after the old rows are gone, so losing the status leaves the area empty instead of
    // showing outdated rows.
    if (!status || !status->hasStatus() || !mix)
        return;
    // One bundle of sources feeds the facts and the playable-song check below, so the four rows
    // describe the same moment.
    const DeckHealthSources sources{
        .mix = mix,
        .status = status,
        .startIntent = m_intent,
        .playlists = m_screens.stores.playlists,
        .readiness = m_screens.stores.readiness,
        .engineOnAnotherComputer = engineIsOnAnotherMachine(mix->connection().wsServerAddress),
    };
    const MixTransportFacts facts = mixTransportFactsOf(sources);
    const HealthRows rows = mixHealthRowsFor(facts);
    const GenerationIndicatorText indicator = generationIndicatorText(
        status->status(), mixHasNoPlayableSong(sources.playlists, sources.readiness, status));

    m_rows = new QWidget(this);
    m_rows->setObjectName(QStringLiteral("mix-transport-rows"));
    auto *column = new QVBoxLayout(m_rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Captures by reference, which holds because it is called before refresh() returns. A handler
    // connected inside it must copy what it needs.
    const auto addRow = [&](const HealthRow &row, const QString &key) {
        auto *line = new QWidget(m_rows);
        line->setObjectName(key);
        auto *r = new QHBoxLayout(line);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(8);
        auto *dot = label(QStringLiteral("●"), QStringLiteral("color: %1; font-size: 8px;").arg(colourName(row.colour)),
                          line, key + QStringLiteral("-dot"));
        // A single glyph has nothing to wrap, and a wrapping label would give the layout a
        // different size hint.
        dot->setWordWrap(false);
        r->addWidget(dot);
        auto *text = label(row.text, QStringLiteral("color: white; font-size: 13px;"), line,
                           key + QStringLiteral("-text"));
        // The text itself stays white, so the property is where the row's colour can be read back
        // from the label.
        text->setProperty("colour", colourName(row.colour));
        r->addWidget(text, 1);
        if (row.trailingIndicator) {
            // A surplus goes before a note when both are present; with neither, the row gets no
            // trailing label.
            const std::optional<QString> shown = indicator.surplus ? indicator.surplus : indicator.note;
            if (shown) {
                auto *trailing = label(*shown, QStringLiteral("color: #B0B0B0; font-size: 11px;"), line,
                                       indicator.surplus ? QStringLiteral("mix-generation-surplus")
                                                         : QStringLiteral("mix-generation-note"));
                trailing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                trailing->setMaximumWidth(180);
                if (indicator.surplusTip)
                    trailing->setToolTip(*indicator.surplusTip);
                r->addWidget(trailing);
            }
        }
        if (row.offersReconnect) {
            auto *reconnect = new QPushButton(QStringLiteral("Reconnect"), line);
            reconnect->setObjectName(QStringLiteral("cmc-reconnect-audio"));
            reconnect->setFocusPolicy(Qt::TabFocus);
            connect(reconnect, &QPushButton::clicked, this, [link = QPointer<WebSocketService>(m_screens.link)] {
                // The link goes in as a parameter because a coroutine keeps its parameters in its
                // own frame. A captured link would live in the temporary lambda, which is gone
                // once the coroutine first suspends. The QPointer is tested when the coroutine
                // runs, so a vanished link makes the click do nothing.
                fireAndForget(
                    [](QPointer<WebSocketService> l) -> QCoro::Task<> {
                        if (l)
                            co_await l->reconnectAudio();
                    }(link),
                    QStringLiteral("reconnect audio"));
            });
            r->addWidget(reconnect);
        }
        column->addWidget(line);
    };
    addRow(rows.ready, QStringLiteral("cmc-axis-ready"));
    addRow(rows.generation, QStringLiteral("cmc-axis-generation"));
    addRow(rows.audio, QStringLiteral("cmc-axis-audio"));
    addRow(rows.playback, QStringLiteral("cmc-axis-playback"));
    layout()->addWidget(m_rows);
}

// `size` is the room the card may use, not the size it will have; the layout choice and the width
// limits come from it. `onCollapse` asks the owner to close, as the body never removes itself.
ControlsPanelBody::ControlsPanelBody(const MixScreens &screens, const MixDeckScope &scope, QSizeF size,
                                     std::function<void()> onCollapse, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_scope(scope)
    , m_size(size)
    , m_onCollapse(std::move(onCollapse))
{
    setObjectName(QStringLiteral("dj-queue-expanded-panel"));
    // A QWidget subclass does not paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#dj-queue-expanded-panel { background: #1E1E1E; border: 1px solid rgba(103,29,231,128); "
                       "border-radius: 12px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (ExpertModePreference *expert = screens.stores.expertMode)
        connect(expert, &PreferenceFlag::changed, this, &ControlsPanelBody::rebuild);
    rebuild();
}

// The height the card would like: 52 for the header, the rows' hint, and 4 spare. Rows that want
// 300 give 356. DjControlsPanel cuts this to the room it has, and the scroll area takes up the
// difference.
int ControlsPanelBody::naturalHeight() const
{
    return 52 + (m_rows ? m_rows->sizeHint().height() : 0) + 4;
}

bool ControlsPanelBody::eventFilter(QObject *watched, QEvent *event)
{
    // A row that shows or hides a line (the help link's fallback) changes what the card needs; its
    // layout settles first, so the new height is read after it.
    if (watched == m_rows && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &ControlsPanelBody::naturalHeightChanged);
    return QWidget::eventFilter(watched, event);
}

// The early return matters: the panel calls this on each placing of the card, also after a change
// of natural height. Rebuilding for an unchanged size would cause a new layout request, and that
// another placing, without end.
void ControlsPanelBody::setSize(QSizeF size)
{
    if (size == m_size)
        return;
    m_size = size;
    rebuild();
}

// Chooses the layout, then builds header and rows anew. Runs at construction, on a new size, on a
// change of the expert preference and on a tab change. Rows lose their own state here, so the BPM
// control loads its target again.
void ControlsPanelBody::rebuild()
{
    const bool expert = expertModeOf(m_screens.stores.mixStore, m_screens.stores.expertMode);
    m_layout = controlsPanelLayoutFor(m_size, expert);
    const bool wide = m_layout.allBeside || m_layout.controlsBeside || m_layout.expertBeside;
    // Two columns get 640 and one gets 320, unless there is less room: with 500 available, a
    // two-column card is 500 wide.
    setFixedWidth(static_cast<int>(std::min(m_size.width(), wide ? 640.0 : 320.0)));
    setMaximumHeight(static_cast<int>(m_size.height()));

    // The old content leaves the layout now but is deleted later, since the call may come while
    // one of its widgets is still handling an event.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(m_layout.tabbed ? 8 : 12, 4, 4, 0);
    if (m_layout.tabbed) {
        // The position in this array is the value kept in m_view: 0 for Controls, 1 for Expert, 2
        // for Mix health. The branches that fill the rows test these numbers, so reordering the
        // tabs means changing them too.
        const std::pair<const char *, const char *> tabs[] = {{"Controls", "controls-view-basic"},
                                                              {"Expert", "controls-view-expert"},
                                                              {"Mix health", "controls-view-health"}};
        for (int i = 0; i < 3; ++i) {
            auto *tab = new QPushButton(QString::fromUtf8(tabs[i].first), m_content);
            tab->setObjectName(QString::fromUtf8(tabs[i].second));
            tab->setFocusPolicy(Qt::TabFocus);
            tab->setMinimumSize(48, 44);
            tab->setCheckable(true);
            tab->setChecked(i == m_view);
            const bool selected = i == m_view;
            tab->setStyleSheet(selected ? QStringLiteral("QPushButton { color: white; font-weight: bold; background: "
                                                         "rgba(103,29,231,77); border: 1px solid #671DE7; }")
                                        : QStringLiteral("QPushButton { color: #B0B0B0; font-weight: bold; background: "
                                                         "transparent; border: 1px solid rgba(176,176,176,102); }"));
            connect(tab, &QPushButton::clicked, this, [this, i] {
                if (i == m_view)
                    return;
                m_view = i;
                // Put off to the event loop, so the tab finishes delivering its click before the
                // content that holds it is replaced.
                QTimer::singleShot(0, this, &ControlsPanelBody::rebuild);
            });
            // The text length serves as the stretch factor, so the tabs share the width 8 to 6 to
            // 10 and longer titles get more room.
            header->addWidget(tab, static_cast<int>(std::strlen(tabs[i].first)));
        }
    } else {
        header->addWidget(label(QStringLiteral("⚙"), QStringLiteral("color: #671DE7;"), m_content));
        header->addSpacing(6);
        header->addWidget(label(QStringLiteral("Controls"),
                                QStringLiteral("color: white; font-size: 13px; font-weight: bold;"), m_content));
        header->addStretch(1);
    }
    auto *close = new QPushButton(QStringLiteral("✕"), m_content);
    close->setObjectName(QStringLiteral("dj-queue-collapse"));
    close->setToolTip(QStringLiteral("Close controls"));
    close->setFocusPolicy(Qt::TabFocus);
    close->setMinimumSize(44, 44);
    close->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; font-size: 18px; }"));
    // The click goes to the controller by way of the callback; its change signal then makes
    // DjControlsPanel drop this body.
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_onCollapse)
            m_onCollapse();
    });
    header->addWidget(close);
    column->addLayout(header);

    auto *scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("dj-panel-body-scroll"));
    // Lets the rows follow the width of the viewport, so their labels wrap instead of running off
    // to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #dj-panel-rows { background: transparent; }"));
    // Made without a parent, since setWidget() below gives it to the scroll area. The row widgets
    // take it as their parent.
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("dj-panel-rows"));
    // Layout requests on the rows reach eventFilter(), which is how a row that grows or shrinks
    // gets the card resized.
    rows->installEventFilter(this);
    // From here eventFilter() answers to the new rows and ignores the old ones, which may still be
    // waiting for deletion.
    m_rows = rows;
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(12, 4, 12, 6);
    rowsLayout->setSpacing(0);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);

    MixStartIntent *intent = m_screens.stores.mixStartIntent;
    // These helpers make new widgets on each call and capture by reference, so they are for use
    // within this function only.
    const auto controlsRows = [&](QVBoxLayout *to) {
        to->addWidget(new SmoothSkipRow(m_screens, rows));
        to->addWidget(divider(rows));
        to->addWidget(new UndoEditsRow(m_screens, rows));
        to->addSpacing(4);
        // Expert mode gets the compact form, the normal mode the plain wording; the two flags are
        // opposites here.
        to->addWidget(new LiveCommitHorizonNotice(m_screens, expert, !expert, rows));
    };
    const auto heading = [&](const QString &text, const QString &key) {
        return label(text, QStringLiteral("color: #B0B0B0; font-size: 11px; font-weight: bold; letter-spacing: 0.6px;"),
                     rows, key);
    };
    const auto whyThisOne = [&] {
        auto *why = new QWidget(rows);
        why->setObjectName(QStringLiteral("controls-why-this-one"));
        return why;
    };
    // Headings are left out in the tabbed views, where the selected tab already names the section.
    const auto expertRows = [&](QVBoxLayout *to, bool headings) {
        if (headings)
            to->addWidget(heading(QStringLiteral("Expert"), QStringLiteral("controls-expert-heading")));
        to->addWidget(new TargetBpmControl(m_screens, rows));
        to->addWidget(new JumpToDownbeat(m_screens, &m_jumpText, rows));
        to->addSpacing(6);
        to->addWidget(whyThisOne());
    };
    const auto healthRows = [&](QVBoxLayout *to, bool headings) {
        if (headings) {
            to->addWidget(heading(QStringLiteral("Mix health"), QStringLiteral("controls-mix-health-heading")));
            to->addSpacing(6);
        }
        to->addWidget(new MixHealthRows(m_screens, intent, rows));
    };
    const auto helpLink = [&] {
        auto *help = new HelpLink(QStringLiteral("Live Mix guide"), webBase() + QStringLiteral("/help/live-mix"),
                                  QStringLiteral("The help page couldn't open. Copy this link into your browser."),
                                  rows);
        help->setObjectName(QStringLiteral("dj-live-mix-help-link"));
        return help;
    };
    // Both columns get the same share of the width and are aligned to the top, so the shorter one
    // does not spread its rows to match the other.
    const auto twoColumns = [&]() -> std::pair<QVBoxLayout *, QVBoxLayout *> {
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        auto *left = new QVBoxLayout;
        auto *right = new QVBoxLayout;
        left->setAlignment(Qt::AlignTop);
        right->setAlignment(Qt::AlignTop);
        row->addLayout(left, 1);
        row->addLayout(right, 1);
        rowsLayout->addLayout(row);
        return {left, right};
    };

    // m_view counts only in a tabbed layout. Its first tab falls through to the branches below,
    // which it shares with the untabbed layouts. Outside a tabbed layout the choice is kept but
    // ignored, so the same tab is back when the tabs return.
    if (m_layout.tabbed && m_view == 2) {
        healthRows(rowsLayout, false);
    } else if (m_layout.tabbed && m_view == 1) {
        if (m_layout.expertBeside) {
            auto [left, right] = twoColumns();
            left->addWidget(new TargetBpmControl(m_screens, rows));
            left->addWidget(whyThisOne());
            right->addWidget(new JumpToDownbeat(m_screens, &m_jumpText, rows));
        } else {
            expertRows(rowsLayout, false);
        }
    } else if (m_layout.allBeside) {
        auto [left, right] = twoColumns();
        controlsRows(left);
        left->addWidget(divider(rows));
        left->addWidget(helpLink());
        expertRows(right, true);
        right->addWidget(divider(rows));
        healthRows(right, true);
    } else if (m_layout.controlsBeside) {
        // Written out instead of calling controlsRows(), because here the horizon notice moves to
        // the right column.
        auto [left, right] = twoColumns();
        left->addWidget(new SmoothSkipRow(m_screens, rows));
        left->addWidget(divider(rows));
        left->addWidget(new UndoEditsRow(m_screens, rows));
        right->addWidget(new LiveCommitHorizonNotice(m_screens, expert, !expert, rows));
        right->addWidget(divider(rows));
        right->addWidget(helpLink());
    } else {
        controlsRows(rowsLayout);
        rowsLayout->addWidget(divider(rows));
        // In a tabbed layout the expert and health rows have tabs of their own, so the Controls
        // tab must not repeat them.
        if (expert && !m_layout.tabbed) {
            expertRows(rowsLayout, true);
            rowsLayout->addWidget(divider(rows));
            healthRows(rowsLayout, true);
            rowsLayout->addWidget(divider(rows));
        }
        rowsLayout->addWidget(helpLink());
    }
    // Takes up spare height at the bottom, so the rows stay together at the top.
    rowsLayout->addStretch(1);
}

// Follows two sources, the controller's open state and the host connection, and brings itself in
// line through sync(), once here and then on their signals.
DjControlsPanel::DjControlsPanel(const MixScreens &screens, const MixDeckScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_scope(scope)
    , m_focus(new QWidget(this))
{
    setObjectName(QStringLiteral("dj-controls-panel"));
    // An empty child of no size that holds the keyboard focus while the card is open. Keys it does
    // not use go up to this panel, which is how Escape arrives in keyPressEvent().
    m_focus->setObjectName(QStringLiteral("controls-panel"));
    m_focus->setFocusPolicy(Qt::ClickFocus);
    m_focus->resize(0, 0);
    if (m_scope.controller)
        connect(m_scope.controller, &ControlsPanelController::changed, this, &DjControlsPanel::sync);
    if (MixStore *mix = screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, [this] {
            // The mix store also changes for reasons that have nothing to do with the panel, so
            // sync() runs only when the visibility would differ.
            if (shownForHost() != isVisible())
                sync();
        });
    sync();
}

// Losing the host connection hides the panel without closing the controller, so it comes back by
// itself once the connection is a host's again.
bool DjControlsPanel::shownForHost() const
{
    return m_scope.controller && m_scope.controller->open() && isHost(m_screens);
}

// May be called repeatedly: a body is made only when open without one and dropped only when closed
// with one, so a call without a change leaves the card alone.
void DjControlsPanel::sync()
{
    const bool open = shownForHost();
    // Hiding a focused control would hand focus to its neighbour; let go first so it can come back.
    if (QWidget *focused = QApplication::focusWidget(); !open && focused && isAncestorOf(focused))
        focused->clearFocus();
    setVisible(open);
    if (open && !m_body) {
        // Leaves a margin of 8 on each side, so a panel 400 wide offers 384. The floor at 0 covers
        // a panel that has not been laid out yet.
        const QSizeF size(std::max(0, width() - 16), std::max(0, height() - 16));
        // The close callback holds the controller weakly, so a click after it has gone does
        // nothing.
        QPointer<ControlsPanelController> controller = m_scope.controller;
        m_body = new ControlsPanelBody(
            m_screens, m_scope, size,
            [controller] {
                if (controller)
                    controller->close();
            },
            this);
        // A null event means placing the card again without a real resize; resizeEvent() skips the
        // base class in that case.
        connect(m_body, &ControlsPanelBody::naturalHeightChanged, this, [this] { resizeEvent(nullptr); });
        m_body->show();
        resizeEvent(nullptr);
        raise();
        afterFrame(this, [this] {
            // The panel may have closed again within the frame, and focus must not go to a hidden
            // one.
            if (shownForHost())
                m_focus->setFocus(Qt::OtherFocusReason);
        });
    } else if (!open && m_body) {
        // Closing drops the body: it opens again on the Controls view with "0" in the jump field.
        m_body->deleteLater();
        // Cleared at once, though the object lives until the event loop runs, so resizeEvent() and
        // event() already treat the card as gone.
        m_body = nullptr;
        giveFocusBack();
    }
}

// Waits a frame, then returns the keyboard to the scope's focus node. If the controller is open by
// then, for instance because the panel was reopened, focus is left alone.
void DjControlsPanel::giveFocusBack()
{
    afterFrame(this, [this] {
        if (m_scope.controller && m_scope.controller->open())
            return;
        QWidget *node = m_scope.keyFocus ? m_scope.keyFocus->focusNode() : nullptr;
        // A node that has no parent or is not visible cannot make use of the focus; then it is
        // enough that this panel lets go of it.
        if (node && node->parent() && node->isVisible())
            node->setFocus(Qt::OtherFocusReason);
        else if (m_focus->hasFocus())
            m_focus->clearFocus();
    });
}

void DjControlsPanel::resizeEvent(QResizeEvent *event)
{
    if (event)
        QWidget::resizeEvent(event);
    if (!m_body)
        return;
    // Comes before the measuring, because a new size may rebuild the body and change both its
    // width and its natural height.
    m_body->setSize(QSizeF(std::max(0, width() - 16), std::max(0, height() - 16)));
    // As tall as its rows want (the header is about 52), never past the area below the deck.
    const int w = m_body->width();
    const int h = std::min(m_body->naturalHeight(), std::max(0, height() - 16));
    // Keeps the card 8 from the top and from the right edge: in a panel 1000 wide, a card of 320
    // starts at 672.
    m_body->setGeometry(width() - 8 - w, 8, w, h);
}

bool DjControlsPanel::event(QEvent *event)
{
    // The scrim takes every press, pan, zoom and wheel outside the card and closes the panel.
    std::optional<QPointF> at;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        at = static_cast<QSinglePointEvent *>(event)->position();
        break;
    case QEvent::NativeGesture:
        at = static_cast<QNativeGestureEvent *>(event)->position();
        break;
    default:
        break;
    }
    // Events that the card's own widgets ignore come up to this panel too, and the geometry test
    // keeps those from closing it. Accepting the others and returning true stops them from
    // travelling on to the parent widgets.
    if (at && !(m_body && m_body->geometry().contains(at->toPoint()))) {
        if (m_scope.controller)
            m_scope.controller->close();
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Escape closes by way of the controller, like the close button. Other keys are ignored
// explicitly, so they go on to the parent widgets and their shortcuts still work.
void DjControlsPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_scope.controller) {
        m_scope.controller->close();
        event->accept();
        return;
    }
    event->ignore();
}

void DjControlsPanel::paintEvent(QPaintEvent *)
{
    // The alpha 0x59 is 89 of 255, so the deck beneath is darkened by about 35 percent and stays
    // visible.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 0x59));
}
