/*
 * Draws the deck row and keeps it in step with the mix store: a round play button, a middle strip,
 * and trailing tempo, downbeat, undo and controls widgets. MixDeck::setInputs() stores the inputs,
 * passes them to the play button, then refresh() works out what fits and builds fresh inputs for
 * the strip. Store, preference, undo and controls signals, as well as resizes, lead back to the
 * same refresh(), so widget state is derived anew instead of patched. The play button also listens
 * to the store itself, and on a press it either explains why it is off or hands current facts to
 * pressDeckPlay().
 */
#include "widgets/mix_deck/mix_deck.h"

#include "generated/product_copy.h"
#include "kit/observable_value.h"
#include "state/deck/deck_layout.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/mix_deck/live_mix_strip.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace {

using namespace std::chrono_literals;

const QString kAtLimitReason = QStringLiteral("This mix is at its length limit. Start a new mix to keep playing.");

/// The thin ring over the play circle while a start or the audio is awaited.
class PlayRing final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Qt measures arcs in sixteenths of a degree from three o'clock, with negative spans running
    // clockwise. This one starts at the top and sweeps 270 degrees to nine o'clock, leaving the
    // upper left quarter open. The inset of 2 keeps the 2-wide pen inside the widget, which would
    // otherwise clip it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 2);
        painter.setPen(pen);
        painter.drawArc(rect().adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
    }
};

// A missing store counts as not being the host, so callers can use the result without a null check
// of their own.
bool isHost(const MixScreens &screens)
{
    return screens.stores.mixStore && screens.stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

} // namespace

void showDeckPlayOffReason(QWidget *context, const QString &reason)
{
    showSnack(context, reason, 3s, QStringLiteral("deck-play-off-reason"));
}

// Shown when pressDeckPlay() reports Dropped, so that a tap without effect still gets an answer.
void showDeckDroppedTap(QWidget *context)
{
    showSnack(context, QStringLiteral("Not connected to the host. Try again once it's back."), 2s);
}

// Builds the ring as a child laid over the circle and ends with a first refresh(), so label, size
// and off state are set before any inputs arrive.
DeckPlayButton::DeckPlayButton(const MixScreens &screens, QWidget *parent)
    : QAbstractButton(parent)
    , m_screens(screens)
    , m_ring(new PlayRing(this))
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The ring lies on top of the circle, so without this it would take the clicks meant for the
    // button.
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->hide();
    connect(this, &QAbstractButton::clicked, this, &DeckPlayButton::press);
    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &DeckPlayButton::refresh);
    refresh();
}

void DeckPlayButton::setInputs(const DeckInputs &inputs)
{
    m_inputs = inputs;
    refresh();
}

// Gathers a fresh snapshot from the store and the last inputs at every call; nothing is cached.
// Without a store the result is a default value, and without health the audio facts are passed as
// absent.
DeckTransportFacts DeckPlayButton::facts() const
{
    static const MixStore *none = nullptr;
    const MixStore *mix = m_screens.stores.mixStore ? m_screens.stores.mixStore : none;
    if (!mix)
        return {};
    return deckTransportFactsOf(*mix,
                                m_inputs.health ? std::optional<MixAudioFacts>(m_inputs.health->audio) : std::nullopt,
                                m_inputs.sectionCount, m_inputs.startQueued);
}

// The ring's object name doubles as its state key. Visibility is asked relative to this button, so
// the key is still reported while the button or the deck itself is hidden.
QString DeckPlayButton::ringKey() const
{
    return m_ring->isVisibleTo(this) ? m_ring->objectName() : QString();
}

// Derives all cached display state (off flag, reason, label, pause icon, circle size) from one
// facts snapshot. press() and paintEvent() read these members, so every change of inputs or store
// has to pass through here.
void DeckPlayButton::refresh()
{
    const DeckTransportFacts f = facts();
    static const DeckTransportActions kNoActions;
    const DeckTransportActions &actions = m_inputs.actions ? *m_inputs.actions : kNoActions;
    const std::optional<DeckPlayOff> playOff = deckPlayOff(f, actions);
    m_off = playOff.has_value();
    // The reason is filled in even when play is available, but it is only read while m_off is set.
    // Any off cause other than Audio gets the length limit text.
    m_reason = playOff == DeckPlayOff::Audio ? f.audio.playOffReason() : kAtLimitReason;
    // Order matters: a queued start with nothing playing reads as cancellable before waiting can
    // turn the label into Pause, and the off reason is used only when none of these states
    // applies.
    if (f.startQueued && !f.playingAMix())
        m_label = QStringLiteral("Cancel play");
    else if (f.playingAMix() || f.waiting())
        m_label = QStringLiteral("Pause");
    else if (m_off)
        m_label = m_reason;
    else
        m_label = QStringLiteral("Play");
    m_showsPause = f.showsPause();
    // A height of 56 or more gets the 44 circle and anything lower gets 36. Both are below the
    // minimum tap width of 48, so the button stays 48 wide.
    m_circle = m_inputs.height < 56 ? 36 : 44;

    const std::optional<QString> audioState = f.audio.audioState;
    // Waiting outranks waking audio when both hold. An empty name means no ring, which the
    // visibility below relies on.
    if (f.waiting())
        m_ring->setObjectName(QStringLiteral("deck-play-waiting"));
    else if (audioState == QStringLiteral("waking"))
        m_ring->setObjectName(QStringLiteral("deck-audio-waking"));
    else
        m_ring->setObjectName(QString());
    m_ring->setVisible(!m_ring->objectName().isEmpty());

    setObjectName(m_off ? QStringLiteral("transportPlayDisabled") : QStringLiteral("transportButton"));
    setToolTip(m_off ? m_reason : QString());
    setAccessibleName(m_label);
    const int tapWidth = std::max(48, m_circle);
    // Must come before the circle is placed, since width() and height() are read back right after.
    // At height 56 the button is 48 by 56, and the 44 circle lands at x 2, y 6.
    setFixedSize(tapWidth, static_cast<int>(std::max(0.0, m_inputs.height)));
    const QRect circleRect((width() - m_circle) / 2, (height() - m_circle) / 2, m_circle, m_circle);
    m_ring->setGeometry(circleRect);
    update();
}

QSize DeckPlayButton::sizeHint() const
{
    return QSize(std::max(48, m_circle), static_cast<int>(std::max(0.0, m_inputs.height)));
}

// The Qt widget is not disabled when play is off, so the click still arrives here and can show the
// reason. Otherwise facts are taken again at the moment of the press, and without actions nothing
// happens.
void DeckPlayButton::press()
{
    if (m_off) {
        showDeckPlayOffReason(this, m_reason);
        return;
    }
    if (!m_inputs.actions)
        return;
    if (pressDeckPlay(facts(), *m_inputs.actions) == DeckPress::Dropped)
        showDeckDroppedTap(this);
}

// Uses the same centring as the ring geometry in refresh(), in floating point, so a change to one
// needs the same change in the other.
void DeckPlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - m_circle) / 2.0, (height() - m_circle) / 2.0, m_circle, m_circle);
    QColor fill = m_off ? Palette::muted : Palette::accent;
    if (m_off)
        fill.setAlphaF(0.25);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QColor icon = m_off ? Palette::muted : QColor(Qt::white);
    painter.setBrush(icon);
    // The icon box is 60 percent of the circle, 26.4 for a circle of 44. Each pause bar is a fifth
    // of that, about 5.3 wide, with a gap of the same width between them.
    const double s = m_circle * 0.6;
    const QRectF box(circle.center().x() - s / 2, circle.center().y() - s / 2, s, s);
    if (m_showsPause) {
        painter.drawRect(QRectF(box.left() + s * 0.2, box.top() + s * 0.15, s * 0.2, s * 0.7));
        painter.drawRect(QRectF(box.left() + s * 0.6, box.top() + s * 0.15, s * 0.2, s * 0.7));
    } else {
        const QPointF triangle[] = {{box.left() + s * 0.25, box.top() + s * 0.1},
                                    {box.left() + s * 0.25, box.bottom() - s * 0.1},
                                    {box.right() - s * 0.1, box.center().y()}};
        painter.drawPolygon(triangle, 3);
    }
}

// Creates the children, hands the play button and trailing row to the strip, and connects the
// signals. The closing refresh() touches nearly all of these widgets without null checks, so it
// has to stay after their creation.
MixDeck::MixDeck(const MixScreens &screens, const MixDeckScope &scope, ObservableDouble *downbeat, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_scope(scope)
{
    setObjectName(QStringLiteral("mix-deck"));
    auto *column = new QHBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_strip = new LiveMixStrip(screens, scope, downbeat, this);
    column->addWidget(m_strip);

    m_play = new DeckPlayButton(screens, this);
    m_trailing = new QWidget(this);
    m_trailing->setObjectName(QStringLiteral("deck-trailing"));
    auto *row = new QHBoxLayout(m_trailing);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    m_tempo = makePlainLabel(QString(), m_trailing);
    m_tempo->setObjectName(QStringLiteral("deck-tempo"));
    m_tempo->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    m_downbeat = makePlainLabel(QString(), m_trailing);
    m_downbeat->setObjectName(QStringLiteral("deck-downbeat"));
    m_downbeat->setStyleSheet(QStringLiteral("color: white; font-size: 13px; font-family: monospace;"));
    row->addWidget(m_tempo);
    row->addSpacing(10);
    row->addWidget(m_downbeat);
    row->addSpacing(8);

    m_undo = new QToolButton(m_trailing);
    m_undo->setObjectName(QStringLiteral("deck-undo"));
    m_undo->setText(QStringLiteral("↶"));
    m_undo->setToolTip(QStringLiteral("Undo last change"));
    m_undo->setAccessibleName(QStringLiteral("Undo last change"));
    m_undo->setFocusPolicy(Qt::TabFocus);
    m_undo->setAutoRaise(true);
    row->addWidget(m_undo);
    // The runner reports its own changes, which lets refresh() grey out the undo button while an
    // undo is running and restore it afterwards.
    m_undoRunner = new UndoLastEditRunner(m_undo, screens);
    connect(m_undo, &QToolButton::clicked, m_undoRunner, &UndoLastEditRunner::runUndo);
    connect(m_undoRunner, &UndoLastEditRunner::changed, this, &MixDeck::refresh);

    // The controls button exists only when the scope brings a controller, so refresh() tests
    // m_controls before using it or the controller.
    if (m_scope.controller) {
        m_controls = new QToolButton(m_trailing);
        m_controls->setObjectName(QStringLiteral("deck-controls"));
        m_controls->setFocusPolicy(Qt::TabFocus);
        m_controls->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_controls->setAccessibleName(QStringLiteral("Controls"));
        row->addWidget(m_controls);
        connect(m_controls, &QToolButton::clicked, m_scope.controller, &ControlsPanelController::toggle);
        connect(m_scope.controller, &ControlsPanelController::changed, this, &MixDeck::refresh);
    }
    // The strip puts both widgets into its own row, which is why the deck's layout holds nothing
    // but the strip.
    m_strip->setEnds(m_play, m_trailing);

    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &MixDeck::refresh);
    if (ExpertModePreference *expert = m_screens.stores.expertMode)
        connect(expert, &PreferenceFlag::changed, this, &MixDeck::refresh);
    refresh();
}

// The inputs are stored before the height is fixed, because that can trigger resizeEvent() and
// with it a refresh() that must already see the new values.
void MixDeck::setInputs(const DeckInputs &inputs)
{
    m_inputs = inputs;
    setFixedHeight(static_cast<int>(std::max(0.0, inputs.height)));
    m_play->setInputs(inputs);
    refresh();
}

QSize MixDeck::sizeHint() const
{
    return QSize(600, static_cast<int>(std::max(0.0, m_inputs.height)));
}

// Width decides whether the deck is roomy, so a resize can add or remove the subtitle, the tempo
// and the controls caption.
void MixDeck::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

// Recomputes the whole deck from the store, the inputs and the current width. It is safe to repeat
// since it only sets values, and it copes with a null store: host is then false, which hides play,
// undo and controls.
void MixDeck::refresh()
{
    const MixStore *mix = m_screens.stores.mixStore;
    const bool host = isHost(m_screens);
    const bool expert = expertModeOf(mix, m_screens.stores.expertMode);
    const double textScale = layoutTextScale(platformTextScale());
    const bool roomy = mixDeckIsRoomy(textScale, width());
    const bool visible = m_inputs.height > 0;

    std::optional<QString> subtitle;
    // A second line needs both the width and a height of at least 56. The caller's own line wins
    // over the mix name.
    if (roomy && m_inputs.height >= 56)
        subtitle = m_inputs.secondLine ? m_inputs.secondLine : (mix ? mix->mixName() : std::nullopt);

    // The property records this decision by itself, whereas isVisible() would also turn false when
    // a parent is hidden.
    m_play->setProperty("wanted", host && visible);
    m_play->setVisible(host && visible);
    m_trailing->setVisible(visible);
    m_trailing->layout()->setContentsMargins(0, 0, host ? 4 : 12, 0);

    // Tempo: only while connected and the rounded tempo is above 0.
    const long bpm = mix ? std::lround(mix->playback().bpm) : 0;
    const bool tempoShown = roomy && mix && mix->wsStatus() == LinkStatus::Connected && bpm > 0;
    m_tempo->setVisible(tempoShown);
    m_tempo->setText(ProductCopy::targetBpmValue(QString::number(bpm)));
    // The downbeat never appears without the tempo: it needs all of the tempo's conditions plus
    // expert mode.
    const bool downbeatShown = tempoShown && expert;
    m_downbeat->setVisible(downbeatShown);
    if (mix) {
        // Rounds down, so 12.9 shows as 12 and the number moves on only once the next downbeat is
        // reached. A negative position such as -0.5 gives -1, where a plain cast would give 0.
        const QString whole = QString::number(static_cast<long long>(std::floor(mix->playback().currentDownbeat)));
        m_downbeat->setText(ProductCopy::playbackDownbeat(whole));
        m_downbeat->setAccessibleName(ProductCopy::playbackDownbeatSemantics(whole));
    }

    m_undo->setVisible(host);
    // Stays off while an undo is in flight, so a second click cannot start another one.
    const bool undoEnabled = mix && mix->undoLastAvailable() && !m_undoRunner->undoing();
    m_undo->setEnabled(undoEnabled);
    m_undo->setFixedSize(48, static_cast<int>(std::max(0.0, m_inputs.height)));
    m_undo->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 22px; border: none; }")
                              .arg(undoEnabled ? QStringLiteral("white") : QStringLiteral("rgba(255,255,255,77)")));

    if (m_controls) {
        const bool open = m_scope.controller->open();
        m_controls->setVisible(host);
        // Roomy and open gives "⚙ Controls ▴"; narrow and closed gives "⚙ ▾", in which case the
        // tooltip supplies the missing word.
        m_controls->setText(QStringLiteral("⚙%1 %2")
                                .arg(roomy ? QStringLiteral(" Controls") : QString())
                                .arg(open ? QStringLiteral("▴") : QStringLiteral("▾")));
        m_controls->setToolTip(roomy ? QString() : QStringLiteral("Controls"));
        m_controls->setCheckable(false);
        m_controls->setProperty("expanded", open);
        // The pill is 36 high but keeps at least 4 free in a low deck. At height 56 that gives
        // radius 18 and margins of 10 above and below; at height 36 the pill shrinks to 32, with
        // radius 16 and margins of 2.
        const double pill = std::min(std::max(36.0, roomy ? 13 * 1.4 + 2 : 0.0), m_inputs.height - 4);
        m_controls->setFixedHeight(static_cast<int>(std::max(0.0, m_inputs.height)));
        m_controls->setMinimumWidth(48);
        m_controls->setStyleSheet(
            QStringLiteral("QToolButton { color: white; font-size: 13px; font-weight: 600; border: 1px solid #671DE7; "
                           "border-radius: %1px; padding: 0 %2px; margin: %3px 0; background: %4; }")
                .arg(static_cast<int>(pill / 2))
                .arg(roomy ? 12 : 8)
                .arg(static_cast<int>(std::max(0.0, (m_inputs.height - pill) / 2)))
                .arg(open ? QStringLiteral("rgba(103,29,231,64)") : QStringLiteral("transparent")));
    }

    // The strip gets a complete new set of inputs on every refresh, so a field left unset here
    // falls back to its default instead of keeping its last value.
    LiveMixStripInputs strip;
    strip.health = m_inputs.health;
    strip.startQueued = m_inputs.startQueued;
    strip.sectionCount = m_inputs.sectionCount;
    strip.height = m_inputs.height;
    strip.subtitle = subtitle;
    strip.compact = !roomy;
    strip.onOpenLiveMix = m_inputs.onOpenLiveMix;
    strip.onStartNewMix = m_inputs.onStartNewMix;
    m_strip->setInputs(std::move(strip));
}
