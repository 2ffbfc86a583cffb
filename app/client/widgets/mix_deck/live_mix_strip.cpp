/*
 * Shows the deck's one line: the song playing, a mashup, an invitation or a status, with an action
 * beside a status that has one. rebuild() is the centre. Store, link and invitation signals, new
 * inputs and the turn timer lead to it, and it computes m_line, then brings the turns, the open
 * dialog and the widgets in step with it. The downbeat arrives far more often, so onTick()
 * rebuilds only when what is playing has changed. The line's button and the dialog's get their
 * work from actionCallback().
 */
#include "widgets/mix_deck/live_mix_strip.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/observable_value.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/deck/deck_layout.h"
#include "state/deck/deck_transport.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/mix_deck/deck_icons.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QAccessible>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using namespace std::chrono_literals;

const QColor kBroken = QColor::fromRgb(0xF4, 0x43, 0x36);
const QColor kRecovering = QColor::fromRgb(0xFF, 0xC1, 0x07);
const QColor kMashup = QColor::fromRgb(0xB2, 0x00, 0xDF);

// Tone decides first. Only a neutral status looks at its kind, where the mix limit gets the accent
// colour and the others are muted.
QColor toneColour(const DeckStatus &status)
{
    switch (status.tone) {
    case DeckStatusTone::Broken:
        return kBroken;
    case DeckStatusTone::Recovering:
        return kRecovering;
    case DeckStatusTone::Neutral:
        break;
    }
    return status.kind == DeckStatusKind::MixLimit ? Palette::accent : Palette::muted;
}

DeckIcon statusIcon(const DeckStatus &status)
{
    // The kind picks the icon; tone matters just for the connection and the engine. A build has no
    // case of its own and leaves the switch for the hourglass.
    switch (status.kind) {
    case DeckStatusKind::Connection:
        return status.tone == DeckStatusTone::Broken       ? DeckIcon::CloudOff
               : status.tone == DeckStatusTone::Recovering ? DeckIcon::Sync
                                                           : DeckIcon::Info;
    case DeckStatusKind::Engine:
        return status.tone == DeckStatusTone::Recovering ? DeckIcon::Sync : DeckIcon::Warning;
    case DeckStatusKind::AudioOutput:
        return DeckIcon::SpeakerOff;
    case DeckStatusKind::Worker:
    case DeckStatusKind::Capability:
        return DeckIcon::Warning;
    case DeckStatusKind::MixLimit:
        return DeckIcon::StopCircle;
    case DeckStatusKind::Host:
        return DeckIcon::SyncProblem;
    case DeckStatusKind::NotReady:
        return DeckIcon::Info;
    case DeckStatusKind::Build:
        break;
    }
    return DeckIcon::Hourglass;
}

QString actionLabel(DeckStatusAction action)
{
    switch (action) {
    case DeckStatusAction::RestartMixing:
        return QStringLiteral("Restart mixing");
    case DeckStatusAction::StartNewMix:
        return QStringLiteral("Start a new mix");
    // Reconnecting is the fallback of the label, the glyph and actionCallback's neighbours alike,
    // so a new action needs a case in each of these functions.
    case DeckStatusAction::ReconnectAudio:
        break;
    }
    return QStringLiteral("Reconnect");
}

QString actionGlyph(DeckStatusAction action)
{
    switch (action) {
    case DeckStatusAction::RestartMixing:
        return QStringLiteral("↻");
    case DeckStatusAction::StartNewMix:
        return QStringLiteral("⊕");
    case DeckStatusAction::ReconnectAudio:
        break;
    }
    return QStringLiteral("⟳");
}

QString actionKey(DeckStatusAction action)
{
    return action == DeckStatusAction::StartNewMix ? QStringLiteral("mixLimitNewMixLink")
                                                   : QStringLiteral("deck-status-action");
}

/// The line's text column; a press reads the status or opens the live mix.
class TapColumn final : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must fall inside the column, so dragging off before letting go cancels the
        // press.
        if (onTap && rect().contains(event->position().toPoint())) {
            // Runs a copy, because the tap can lead to layoutLine(), which replaces onTap while
            // the function would still be running.
            const auto tap = onTap;
            runGuarded(tap, "deck line tap");
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
};

} // namespace

LiveMixStrip::LiveMixStrip(const MixScreens &screens, const MixDeckScope &scope, ObservableDouble *downbeat,
                           QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_scope(scope)
    , m_downbeat(downbeat)
{
    setObjectName(QStringLiteral("live_mix_strip"));
    m_row = new QHBoxLayout(this);
    // The bottom pixel stays free for the rule that paintEvent() draws.
    m_row->setContentsMargins(0, 0, 0, 1);
    m_row->setSpacing(0);

    auto *column = new TapColumn(this);
    m_textColumn = column;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(8, 0, 8, 0);
    columnLayout->setSpacing(0);
    auto *lineRow = new QHBoxLayout;
    lineRow->setSpacing(6);
    m_icon = new DeckIconView(16, column);
    m_icon->setObjectName(QStringLiteral("live_mix_strip_icon"));
    m_text = makePlainLabel(QString(), column);
    m_text->setObjectName(QStringLiteral("live_mix_strip_text"));
    m_detail = makePlainLabel(QString(), column);
    m_detail->setObjectName(QStringLiteral("live_mix_strip_status_detail"));
    m_detail->setStyleSheet(QStringLiteral("color: #B0B0B0; font-family: monospace; font-size: 12px;"));
    m_action = new QPushButton(column);
    // Reached by Tab but not by a click, so pressing it with the mouse leaves the keyboard focus
    // where it was.
    m_action->setFocusPolicy(Qt::TabFocus);
    m_action->setCursor(Qt::PointingHandCursor);
    lineRow->addWidget(m_icon);
    lineRow->addWidget(m_text, 1);
    lineRow->addSpacing(2);
    lineRow->addWidget(m_detail);
    lineRow->addWidget(m_action);
    columnLayout->addStretch(1);
    columnLayout->addLayout(lineRow);
    m_subtitle = makePlainLabel(QString(), column);
    m_subtitle->setObjectName(QStringLiteral("live_mix_strip_second_line"));
    m_subtitle->setStyleSheet(QStringLiteral("color: #B0B0B0; font-size: 12px;"));
    columnLayout->addWidget(m_subtitle);
    columnLayout->addStretch(1);
    m_tapArea = column;
    m_row->addWidget(column, 1);

    connect(m_action, &QPushButton::clicked, this, [this] {
        // The status is read at the click and not when the connection is made, since the same
        // button serves whichever action the line has now.
        if (!m_line || !m_line->status || !m_line->status->action)
            return;
        if (auto run = actionCallback(m_line->status->action.value_or(DeckStatusAction::ReconnectAudio)))
            run();
    });

    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &LiveMixStrip::rebuild);
    if (m_scope.invitation)
        connect(m_scope.invitation, &DeckInvitation::changed, this, &LiveMixStrip::rebuild);
    if (WebSocketService *link = m_screens.link) {
        connect(link, &WebSocketService::engineStartupChanged, this, &LiveMixStrip::rebuild);
        connect(link, &WebSocketService::capabilityReportChanged, this, &LiveMixStrip::rebuild);
    }
    if (m_downbeat)
        connect(m_downbeat, &ObservableDouble::changed, this, &LiveMixStrip::onTick);
    // Comes last, as it lays out the widgets made above.
    rebuild();
}

LiveMixStrip::~LiveMixStrip()
{
    // The dialog is a child of the window, not of the strip, and its action may hold a callback
    // into the strip. It has to go when the strip does.
    if (m_dialog)
        m_dialog->deleteLater();
}

void LiveMixStrip::setEnds(QWidget *playButton, QWidget *trailing)
{
    // A null end leaves the earlier widget in place, and passing the same widget again does not
    // insert it twice.
    if (playButton && playButton != m_playButton) {
        m_row->insertWidget(0, playButton, 0, Qt::AlignVCenter);
        m_playButton = playButton;
    }
    if (trailing && trailing != m_trailing) {
        m_row->addWidget(trailing, 0, Qt::AlignVCenter);
        m_trailing = trailing;
    }
    // The side margins depend on whether both ends are present.
    layoutLine();
}

void LiveMixStrip::setInputs(LiveMixStripInputs inputs)
{
    m_inputs = std::move(inputs);
    // A negative height becomes 0, at which layoutLine() hides the column and both ends.
    setFixedHeight(static_cast<int>(std::max(0.0, m_inputs.height)));
    rebuild();
}

QString LiveMixStrip::statusKeyFor(DeckStatusKind kind)
{
    switch (kind) {
    case DeckStatusKind::Connection:
        // A connection status has no key, so the column's accessible description stays empty for
        // it.
        return {};
    case DeckStatusKind::Engine:
    case DeckStatusKind::AudioOutput:
        return QStringLiteral("engineHealthBanner");
    case DeckStatusKind::Capability:
        return QStringLiteral("degradedCapabilityBanner");
    case DeckStatusKind::Worker:
        return QStringLiteral("workerHealthBanner");
    case DeckStatusKind::MixLimit:
        return QStringLiteral("mixLimitBanner");
    case DeckStatusKind::Host:
        return QStringLiteral("deck-status-host");
    case DeckStatusKind::NotReady:
        return QStringLiteral("deck-status-not-ready");
    case DeckStatusKind::Build:
        break;
    }
    return QStringLiteral("deck-status-build");
}

QString LiveMixStrip::shownText() const
{
    if (!m_line)
        return {};
    if (const DeckSongLine *alternate = shownAlternate())
        return alternate->text;
    return m_line->text;
}

const DeckSongLine *LiveMixStrip::shownAlternate() const
{
    // The pointer leads into m_line and holds only until m_line is next assigned.
    return m_line && m_showAlternate && m_line->alternate ? &*m_line->alternate : nullptr;
}

void LiveMixStrip::recomputeNowPlaying(double downbeat)
{
    const MixStore *mix = m_screens.stores.mixStore;
    if (!mix) {
        m_nowPlaying = {};
        return;
    }
    const MixSegments segments = mix->segments();
    // This runs on every downbeat change, so the mashup blocks are kept until the segments differ
    // from those they were made from.
    if (segments != m_blocksFor) {
        m_blocksFor = segments;
        m_blocks = segments ? cueMashupBlocks(*segments) : std::vector<CueMashupBlock>{};
    }
    static const MixSegmentList kNone;
    m_nowPlaying = nowPlayingAt(segments ? *segments : kNone, m_blocks, mix->playback().activeLaneId, mix->cueMode(),
                                downbeat);
}

void LiveMixStrip::onTick(double downbeat)
{
    // The new state is compared with a copy of the old one, so movement within the same song costs
    // no layout.
    const NowPlaying before = m_nowPlaying;
    recomputeNowPlaying(downbeat);
    if (m_nowPlaying != before)
        rebuild();
}

void LiveMixStrip::rebuild()
{
    const MixStore *mix = m_screens.stores.mixStore;
    recomputeNowPlaying(m_downbeat ? m_downbeat->value() : 0);
    const std::optional<QString> invitation = m_scope.invitation ? m_scope.invitation->invitationLine() : std::nullopt;
    const std::optional<QString> mashup = m_scope.invitation ? m_scope.invitation->mashupLine() : std::nullopt;
    const bool workerDown = m_screens.link && m_screens.link->engineStartup().restartBudgetExhausted();
    // The note belongs to a worker that is down. Once the link no longer reports its restarts as
    // used up, a leftover "Restarting…" or failure text is dropped.
    if (!workerDown)
        m_workerNote.reset();

    std::optional<DeckStatus> status;
    std::optional<QString> nowText;
    // Without a mix store there is neither a status nor a song, but an invitation or a mashup can
    // still make the line.
    if (mix) {
        DeckStatusInputs in;
        in.audioCutOut = mix->audioReports().audioDropoutActive;
        in.isHost = mix->connection().connectionClass == ConnectionClass::Host;
        if (m_screens.link && m_screens.link->capabilityReport().reportsDegradation())
            in.capabilityText = m_screens.link->capabilityReport().degradedBannerText();
        in.engineHealth = mix->health().engineHealth;
        in.health = m_inputs.health;
        in.nearLimit = mix->mixLimit() && mix->mixLimit()->nearLimit;
        // The limit is read through nearLimit, which is false when there is no limit; the && then
        // keeps the missing value from being read.
        in.atLimit = in.nearLimit && mix->mixLimit()->atEnd;
        in.noOutputDevice = mix->health().audioOutputDegraded;
        in.serverAddress = mix->connection().wsServerAddress;
        in.transport = deckTransportFactsOf(
            *mix, m_inputs.health ? std::optional<MixAudioFacts>(m_inputs.health->audio) : std::nullopt,
            m_inputs.sectionCount, m_inputs.startQueued);
        in.workerNote = m_workerNote;
        in.workerDown = workerDown;
        in.connectionStatus = toWire(mix->wsStatus());
        status = deckStatusFor(in);
        nowText = nowPlayingText(*mix, m_nowPlaying);
    }
    // A copy of the old line is needed to tell, after the layout, whether screen readers have
    // something new to hear.
    const std::optional<DeckLine> before = m_line;
    m_line = deckLineFor(invitation, mashup, nowText, status);
    ++m_rebuilds;
    // The turns are settled before the layout, because layoutLine() asks which of the two texts is
    // showing.
    syncTurns();
    syncDialog();
    layoutLine();
    // Live regions: a mashup line always, a status before its first turn.
    if (m_line != before && m_line && QAccessible::isActive()) {
        // A status that takes turns with another line is announced until its first turn. After
        // that, changes stay silent until a new primary text clears m_turned.
        const bool announce = m_line->kind == DeckLineKind::Mashup
                              || (m_line->status && (!m_line->alternate || !m_turned));
        if (announce) {
            QAccessibleEvent event(m_text, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void LiveMixStrip::syncTurns()
{
    // With nothing to alternate with, all turn state is cleared, so a later pair begins with its
    // primary text.
    if (!m_line || !m_line->alternate) {
        m_turnTimer.reset();
        m_showAlternate = false;
        m_primaryText.reset();
        m_turned = false;
        return;
    }
    // A new primary text starts the cycle again. The same text keeps its timer, so frequent
    // rebuilds do not lengthen a turn.
    if (m_primaryText != m_line->text) {
        m_primaryText = m_line->text;
        m_showAlternate = false;
        m_turned = false;
        m_turnTimer.reset();
    }
    // A running timer is left alone. Without a clock no turn takes place and the primary text
    // stays.
    if (m_turnTimer || !m_screens.clock)
        return;
    // The primary text shows for 4 seconds and the alternate for 6: primary from 0 to 4, alternate
    // from 4 to 10, then primary again.
    m_turnTimer = m_screens.clock->singleShot(m_showAlternate ? 6s : 4s);
    connect(m_turnTimer.get(), &Timer::timeout, this, [this] {
        // The timer is still on the stack of its own signal.
        m_turnTimer.release()->deleteLater();
        // m_turnTimer is empty by now, so the rebuild below reaches syncTurns() and starts the
        // timer for the other text.
        m_showAlternate = !m_showAlternate;
        m_turned = true;
        rebuild();
    });
}

void LiveMixStrip::syncDialog()
{
    if (!m_dialog || !m_dialogStatus)
        return;
    const std::optional<DeckStatus> &now = m_line ? m_line->status : std::nullopt;
    // The dialog stays while kind and action are the same, even if the wording has changed.
    // Otherwise it would explain or offer something that no longer applies.
    if (now && now->kind == m_dialogStatus->kind && now->action == m_dialogStatus->action)
        return;
    QPointer<QDialog> dialog = m_dialog;
    // Forgotten at once although it closes after the frame: another rebuild before then schedules
    // no second close, and a new dialog can already take its place.
    m_dialog = nullptr;
    m_dialogStatus.reset();
    afterFrame(this, [dialog] {
        if (dialog)
            dialog->close();
    });
}

void LiveMixStrip::layoutLine()
{
    // One pixel belongs to the rule at the bottom.
    const double h = m_inputs.height - 1;
    const double t13 = 13;
    const double t12 = 12;
    const DeckSongLine *alternate = shownAlternate();
    const DeckLineKind kind = alternate ? alternate->kind : (m_line ? m_line->kind : DeckLineKind::NowPlaying);
    // During the alternate's turn the status is left out here, so icon, colour and detail follow
    // the song. The tap and the action below read m_line->status instead and stay available.
    const std::optional<DeckStatus> status = alternate || !m_line ? std::nullopt : m_line->status;
    const bool hasLine = m_line.has_value();

    // Two rows at a line height of 1.4 need 18.2 + 16.8 = 35, so the subtitle appears from a strip
    // height of 36.
    const bool subtitleRow = m_inputs.subtitle && h >= 1.4 * t13 + 1.4 * t12;
    m_subtitle->setVisible(subtitleRow);
    m_subtitle->setText(subtitleRow ? *m_inputs.subtitle : QString());

    // Wrapping is for the compact form without a subtitle. Two lines need 36.4 and three need
    // 48.75: a height of 44 leaves 43 and allows two, while 52 leaves 51 and allows a status
    // three.
    int maxLines = 1;
    if (m_inputs.compact && !subtitleRow && h >= 2 * 1.4 * t13)
        maxLines = status && h >= 3 * 1.25 * t13 ? 3 : 2;
    m_text->setWordWrap(maxLines > 1);
    m_text->setProperty("maxLines", maxLines);
    m_text->setVisible(hasLine);
    m_text->setText(shownText());

    QColor colour = Qt::white;
    std::optional<DeckIcon> icon;
    QColor iconColour = Palette::muted;
    switch (kind) {
    case DeckLineKind::NowPlaying:
        icon = DeckIcon::MusicNote;
        break;
    case DeckLineKind::Mashup:
        icon = DeckIcon::Sparkles;
        iconColour = kMashup;
        break;
    case DeckLineKind::Invitation:
        icon = DeckIcon::PointingHand;
        iconColour = Palette::accent;
        break;
    case DeckLineKind::Status:
        if (status) {
            icon = statusIcon(*status);
            iconColour = toneColour(*status);
            // A neutral status keeps white text and shows its colour in the icon alone.
            if (status->tone != DeckStatusTone::Neutral)
                colour = toneColour(*status);
        }
        break;
    }
    m_icon->setVisible(hasLine);
    m_icon->setIcon(icon, iconColour);
    m_text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                              .arg(colour.name())
                              .arg(kind == DeckLineKind::NowPlaying ? 500 : 600));
    const bool detail = status && !status->detail.isEmpty();
    m_detail->setVisible(detail);
    m_detail->setText(detail ? status->detail : QString());

    // The container of the primary status, for screen readers and tests.
    m_text->setAccessibleName(shownText());
    m_textColumn->setAccessibleDescription(m_line && m_line->status ? statusKeyFor(m_line->status->kind) : QString());

    auto *column = static_cast<TapColumn *>(m_textColumn);
    if (m_line && m_line->status) {
        // The object name follows what a press does, so it changes with the line: a status opens
        // its dialog, any other line opens the live mix if the host gave a way to.
        column->setObjectName(QStringLiteral("deck-status-read"));
        column->onTap = [this] { openStatusDialog(); };
    } else if (m_line && m_inputs.onOpenLiveMix) {
        column->setObjectName(QStringLiteral("deck-line-open-live-mix"));
        column->onTap = m_inputs.onOpenLiveMix;
    } else {
        column->setObjectName(QStringLiteral("live_mix_strip_line"));
        column->onTap = nullptr;
    }

    // A plain value and a flag: the optional trips the compiler's uninitialised-use analysis.
    bool hasAction = m_line && m_line->status && m_line->status->action.has_value();
    const DeckStatusAction action = hasAction ? m_line->status->action.value_or(DeckStatusAction::ReconnectAudio)
                                              : DeckStatusAction::ReconnectAudio;
    // A new mix that nobody can start is not offered at all. Other actions stay visible and are
    // merely disabled while their callback is empty, as during a restart.
    if (hasAction && action == DeckStatusAction::StartNewMix && !m_inputs.onStartNewMix)
        hasAction = false;
    m_action->setVisible(hasAction);
    if (hasAction) {
        const bool enabled = bool(actionCallback(action));
        m_action->setObjectName(actionKey(action));
        m_action->setEnabled(enabled);
        m_action->setToolTip(m_inputs.compact ? actionLabel(action) : QString());
        m_action->setAccessibleName(actionLabel(action));
        m_action->setText(m_inputs.compact ? actionGlyph(action) : actionLabel(action));
        // The compact disabled colour has an alpha of 102 out of 255, which is 40%. Its name is
        // written with the alpha, which the plain form would drop.
        m_action->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: none; font-size: %2px; "
                           "font-weight: 600; text-decoration: %3; padding: 0 12px; min-height: 36px; }")
                .arg(enabled            ? Palette::accentText.name()
                     : m_inputs.compact ? QColor(0x67, 0x1D, 0xE7, 102).name(QColor::HexArgb)
                                        : Palette::disabledText.name())
                .arg(m_inputs.compact ? 20 : 13)
                .arg(m_inputs.compact ? QStringLiteral("none") : QStringLiteral("underline")));
    }
    // Narrower margins when both ends are there, as they already set the text off from the edges.
    const int side = (m_playButton && m_trailing) ? 8 : 12;
    m_textColumn->layout()->setContentsMargins(side, 0, side, 0);
    const bool shown = m_inputs.height > 0;
    m_textColumn->setVisible(shown);
    // The button's owner decides through the "wanted" property whether it is needed; while that is
    // unset it reads as false and the button stays hidden.
    if (m_playButton)
        m_playButton->setVisible(shown && m_playButton->property("wanted").toBool());
    if (m_trailing)
        m_trailing->setVisible(shown);
}

// An empty function means the action cannot run now. The callers use this to disable their
// buttons, so a new condition belongs here and not in them.
std::function<void()> LiveMixStrip::actionCallback(DeckStatusAction action)
{
    switch (action) {
    case DeckStatusAction::ReconnectAudio:
        return m_screens.link ? std::function<void()>([this] { reconnectAudio(); }) : nullptr;
    case DeckStatusAction::StartNewMix:
        return m_inputs.onStartNewMix;
    case DeckStatusAction::RestartMixing:
        break;
    }
    if (m_restarting || !m_screens.link)
        return nullptr;
    return [this] { restartMixing(); };
}

void LiveMixStrip::reconnectAudio()
{
    showSnack(this, QStringLiteral("Restarting the audio engine…"), 4s, QStringLiteral("deck-reconnect-audio-fired"));
    // The link is passed as an argument, which the coroutine keeps in its frame. A capture would
    // be lost with the temporary lambda at the first wait.
    fireAndForget(
        [](QPointer<WebSocketService> link) -> QCoro::Task<> {
            if (link)
                co_await link->reconnectAudio();
        }(m_screens.link),
        QStringLiteral("reconnect audio"));
}

void LiveMixStrip::restartMixing()
{
    // Checked again although actionCallback() did so, because an open dialog may hold a callback
    // made before the restart began.
    if (m_restarting || !m_screens.link)
        return;
    m_restarting = true;
    m_workerNote = QStringLiteral("Restarting…");
    // Shows the note and disables the action before the request goes out.
    rebuild();
    fireAndForget(runRestart(), QStringLiteral("restart mixing"));
}

QCoro::Task<> LiveMixStrip::runRestart()
{
    // The strip may be destroyed during the wait, so afterwards its members are reached through
    // this pointer and only once it is known to be there. The link was checked by restartMixing().
    QPointer<LiveMixStrip> self(this);
    QPointer<WebSocketService> link = m_screens.link;
    std::optional<QString> note;
    try {
        const json::object reply = co_await link->requestStartMixWorker();
        // A reply without a status counts as refused as well.
        if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
            AppLog::w(QStringLiteral("worker"), QStringLiteral("start_worker refused"),
                      AppLogDetail(ReplyFailure::fromReply(&reply).details()));
            note = QStringLiteral("Couldn't restart mixing.");
        }
    } catch (...) {
        // An exception leaves the outcome open, so the note speaks of a missing reply and not of a
        // failure.
        note = QStringLiteral("No reply to the restart yet.");
    }
    if (!self)
        co_return;
    self->m_restarting = false;
    // After success the note is empty, which removes "Restarting…". A failure note stays until
    // rebuild() finds the worker up again.
    self->m_workerNote = note;
    self->rebuild();
}

void LiveMixStrip::openStatusDialog()
{
    if (!m_line || !m_line->status)
        return;
    // A copy, since m_line can be replaced while the dialog is open.
    const DeckStatus status = *m_line->status;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("deck-status-dialog"));
    // Closing deletes the dialog, and the destroyed handler below then clears what the strip
    // remembers of it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #1E1E1E; } QLabel { color: white; }"));
    auto *column = new QVBoxLayout(dialog);
    auto *icon = new DeckIconView(22, dialog);
    icon->setObjectName(QStringLiteral("deck-status-dialog-icon"));
    icon->setIcon(statusIcon(status), toneColour(status));
    column->addWidget(icon);
    auto *text = makePlainLabel(status.text, dialog);
    text->setObjectName(QStringLiteral("deck-status-dialog-text"));
    text->setWordWrap(true);
    column->addWidget(text);
    if (!status.detail.isEmpty()) {
        column->addSpacing(8);
        auto *detail = makeSelectableLabel(status.detail, dialog);
        detail->setObjectName(QStringLiteral("deck-status-dialog-detail"));
        detail->setStyleSheet(QStringLiteral("color: #B0B0B0; font-family: monospace; font-size: 12px;"));
        column->addWidget(detail);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const DeckStatusAction offered = status.action.value_or(DeckStatusAction::ReconnectAudio);
    // The same rule as for the line's button: no new mix is offered without a way to start it.
    if (status.action.has_value() && !(offered == DeckStatusAction::StartNewMix && !m_inputs.onStartNewMix)) {
        auto *action = new QPushButton(actionLabel(offered), dialog);
        action->setObjectName(QStringLiteral("deck-status-dialog-action"));
        const auto run = actionCallback(offered);
        action->setEnabled(bool(run));
        connect(action, &QPushButton::clicked, dialog, [dialog, run] {
            // The dialog closes first, so whatever the action shows does not appear beneath it.
            // Deletion on close is deferred, which keeps this handler's copy of the callback alive
            // while it runs.
            dialog->close();
            if (run)
                runGuarded(run, "deck status action");
        });
        buttons->addWidget(action);
    }
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("deck-status-dialog-close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    buttons->addWidget(close);
    column->addLayout(buttons);
    m_dialog = dialog;
    m_dialogIdentity = dialog;
    // Kept for syncDialog(), which compares it with the current status to decide whether the
    // dialog still fits.
    m_dialogStatus = status;
    // By the time it reports its end the dialog is only a QObject: compare addresses, never cast.
    connect(dialog, &QObject::destroyed, this, [this, gone = static_cast<const void *>(dialog)] {
        // A dialog dropped by syncDialog() may be destroyed after a newer one has opened. Its
        // address then differs from the remembered one, and the newer dialog's state is left
        // alone.
        if (m_dialog.isNull() || m_dialogIdentity == gone) {
            m_dialog = nullptr;
            m_dialogStatus.reset();
        }
    });
    dialog->open();
}

void LiveMixStrip::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void LiveMixStrip::paintEvent(QPaintEvent *)
{
    if (m_inputs.height <= 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background);
    QColor rule = Palette::muted;
    // A rule at 20% opacity along the bottom row, which the layout keeps clear of widgets.
    rule.setAlphaF(0.2);
    painter.fillRect(QRect(0, height() - 1, width(), 1), rule);
}
