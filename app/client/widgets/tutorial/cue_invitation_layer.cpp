/*
 * Draws the glow around the blocks that the invitation or a nudge points at, and gives the cue
 * tips their rectangles. refresh() runs on each change of the invitation or the mix and decides
 * which nudge is held and whether a pulse runs. The pulse timer only advances the phase and asks
 * the roll to update; the roll then calls back into paint(), which works out targets and strokes
 * afresh. Cue mode and active() gate both the glow and the anchors.
 */
#include "widgets/tutorial/cue_invitation_layer.h"

#include "kit/clock.h"
#include "kit/observable_value.h"
#include "roll/cue_invitation.h"
#include "state/mix/mix_store.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/tutorial/tutorial_anchor.h"

#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// About 87 ticks fall into one 1400 ms pulse.
constexpr std::chrono::milliseconds kFrame{16};

const QString kTapAgain = QStringLiteral("cue-tap-again");
const QString kLineUp = QStringLiteral("cue-line-up");
const QString kMainVocals = QStringLiteral("cue-main-vocals");

QRectF toRect(const GlowRect &r)
{
    return QRectF(r.left, r.top, r.width, r.height);
}

// Starting from a null rectangle is sound, since united() then returns the other one. An empty
// list gives a null rectangle, which stands for no anchor.
QRectF unite(const std::vector<GlowRect> &rects)
{
    QRectF out;
    for (const GlowRect &r : rects)
        out = out.united(toRect(r));
    return out;
}

// The desktop variable can hold several names, such as "ubuntu:GNOME", so it is searched rather
// than compared. Whatever cannot be read counts as motion allowed.
bool readDesktopReducesMotion()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
    if (desktop.contains(QStringLiteral("KDE"))) {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
        QSettings globals(config + QStringLiteral("/kdeglobals"), QSettings::IniFormat);
        bool ok = false;
        // A missing key does not convert to a number, so ok is false and it is not mistaken for a
        // factor of 0.
        const double factor = globals.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        return ok && factor == 0;
    }
    if (desktop.contains(QStringLiteral("GNOME")) || desktop.contains(QStringLiteral("UNITY"))) {
        QProcess gsettings;
        gsettings.start(QStringLiteral("gsettings"),
                        {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                         QStringLiteral("enable-animations")});
        // Blocks for at most two seconds; a tool that fails to start or to finish gives false.
        if (!gsettings.waitForFinished(2000))
            return false;
        return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed() == QStringLiteral("false");
    }
    return false;
}

} // namespace

// The first call does the reading, which may block on GNOME, and the result holds until the
// process ends.
bool desktopReducesMotion()
{
    static const bool reduced = readDesktopReducesMotion();
    return reduced;
}

// The base class reads inputs.roll before the inputs are moved away, while m_invitation is read
// from m_inputs, which is declared before it. Reordering those members would break this.
CueInvitationLayer::CueInvitationLayer(Inputs inputs, Clock &clock)
    : QObject(inputs.roll)
    , m_inputs(std::move(inputs))
    , m_clock(clock)
    , m_invitation(m_inputs.invitation)
{
    if (m_invitation)
        connect(m_invitation, &FirstMashupInvitation::changed, this, &CueInvitationLayer::refresh);
    if (m_inputs.mix)
        connect(m_inputs.mix, &MixStore::changed, this, &CueInvitationLayer::refresh);
    if (PianoRoll *roll = m_inputs.roll) {
        // The roll outlives its child layer; the painter it keeps does nothing once the layer is gone.
        roll->setCueInvitationPainter([self = QPointer(this)](QPainter &painter) {
            if (self)
                self->paint(painter);
        });
        for (const QString &id : {kTapAgain, kLineUp, kMainVocals}) {
            // The callback works the rectangle out when asked, and returns an empty one once the
            // layer is gone.
            new TutorialAnchor(m_inputs.tutorial, id, true, roll,
                               [self = QPointer(this), id](const QRectF &) {
                                   return self ? self->anchorRect(id) : QRectF();
                               });
        }
    }
    refresh();
}

CueInvitationLayer::~CueInvitationLayer() = default;

bool CueInvitationLayer::cueMode() const
{
    return m_inputs.mix && m_inputs.mix->cueMode();
}

// Requires an editable roll that follows the playhead at exactly zoom 1. Cue mode is tested
// separately by the callers.
bool CueInvitationLayer::active() const
{
    if (!m_inputs.roll || m_inputs.roll->readOnly())
        return false;
    const RollViewport view = m_inputs.roll->viewportStore().view();
    return view.following && view.zoom == 1.0;
}

bool CueInvitationLayer::reduced() const
{
    return m_inputs.reducedMotion ? m_inputs.reducedMotion() : desktopReducesMotion();
}

// Gathers the geometry for one calculation. The playhead comes from the observable if given, else
// from the mix's current downbeat, else it is 0.
GlowFrame CueInvitationLayer::frame() const
{
    GlowFrame f;
    if (!m_inputs.roll)
        return f;
    f.laneHeight = pianoRollLaneHeight(m_inputs.roll->height());
    f.viewport = m_inputs.roll->viewportStore().view();
    f.playhead = m_inputs.playhead ? m_inputs.playhead->value()
                                   : (m_inputs.mix ? m_inputs.mix->playback().currentDownbeat : 0.0);
    f.nowLineX = m_inputs.roll->nowLineX();
    f.width = m_inputs.roll->width();
    return f;
}

// Only the two kinds of line that ask for a tap have a block to glow; other lines give none.
std::optional<CueMashupBlock> CueInvitationLayer::invitationBlock() const
{
    if (!cueMode() || !active() || !m_invitation)
        return std::nullopt;
    const auto &line = m_invitation->line();
    if (!line || (line->kind != InvitationLineKind::TapBlock && line->kind != InvitationLineKind::TapPicture))
        return std::nullopt;
    return line->block;
}

void CueInvitationLayer::refresh()
{
    const std::optional<CueMashupBlock> block = invitationBlock();
    const std::optional<CueNudge> nudge =
        cueMode() && active() && m_invitation ? m_invitation->nudge() : std::nullopt;
    const bool still = reduced();
    // The sequence number marks a nudge as new, so a refresh for another reason does not prolong
    // one already held.
    if (nudge && nudge->seq != m_lastNudgeSeq) {
        m_lastNudgeSeq = nudge->seq;
        m_held = nudge;
        // Replacing the timer destroys the previous one, so an older nudge's timeout cannot end
        // the new nudge early.
        m_nudgeTimer = m_clock.createTimer();
        m_nudgeTimer->setSingleShot(true);
        connect(m_nudgeTimer.get(), &Timer::timeout, this, [this] {
            m_held.reset();
            refresh();
            repaint();
        });
        m_nudgeTimer->start(kPulse);
        // A nudge alone gets a single pulse; beside an invitation block it shares the repeating
        // one. With reduced motion it is still held and glows for its time, without a pulse.
        if (!block && !still)
            startPulse(false);
    }
    if (block && !still) {
        // A repeating pulse is left running, as restarting it on each store change would make the
        // glow jump back to its start. A single pulse is replaced by a repeating one.
        if (!m_pulse || !m_repeat)
            startPulse(true);
    } else if (!m_held) {
        // While a nudge is held the pulse stays, even if the block has gone; the nudge's timeout
        // refreshes again and ends it here.
        stopPulse();
    }
    repaint();
}

void CueInvitationLayer::startPulse(bool repeat)
{
    m_repeat = repeat;
    m_pulse = 0.0;
    m_pulseStartMicros = m_clock.nowMicros();
    m_pulseTimer = m_clock.createTimer();
    connect(m_pulseTimer.get(), &Timer::timeout, this, &CueInvitationLayer::onPulseTick);
    m_pulseTimer->start(kFrame);
}

void CueInvitationLayer::stopPulse()
{
    if (m_pulseTimer) {
        m_pulseTimer->stop();
        // The member is emptied at once, but the timer object lives until the event loop deletes
        // it.
        m_pulseTimer.release()->deleteLater();
    }
    m_pulse.reset();
    m_repeat = false;
}

// The phase comes from the clock, not from counting ticks, so late ticks do not slow the pulse. At
// 2100 ms a repeating pulse stands at 700 / 1400 = 0.5, while a single one has stopped at 1.0.
void CueInvitationLayer::onPulseTick()
{
    const double elapsed = static_cast<double>(m_clock.nowMicros() - m_pulseStartMicros) / 1000.0;
    const double span = static_cast<double>(kPulse.count());
    if (m_repeat) {
        m_pulse = std::fmod(elapsed, span) / span;
    } else if (elapsed >= span) {
        m_pulse = 1.0;
        m_pulseTimer->stop();
    } else {
        m_pulse = elapsed / span;
    }
    repaint();
}

void CueInvitationLayer::repaint()
{
    if (m_inputs.roll)
        m_inputs.roll->update();
}

// Under the playhead the glow goes round the row's pinned art, one rectangle; otherwise round the
// block's own rectangles on the roll.
std::vector<GlowRect> CueInvitationLayer::targetsFor(const CueMashupBlock &block, bool underPlayhead) const
{
    const GlowFrame f = frame();
    const RollRow row = rollRowForLane(block.lane);
    if (underPlayhead)
        return {cuePinnedArtRect(row, f)};
    return cueBlockRollRects(row, block.start, block.end, block.halves, f);
}

std::vector<GlowRect> CueInvitationLayer::glowTargets() const
{
    std::vector<GlowRect> out;
    if (!cueMode() || !active())
        return out;
    const double playhead = frame().playhead;
    if (const auto block = invitationBlock()) {
        // Decided anew at each paint: a block starting at 64 glows in place at playhead 63.5 and
        // at the pinned art from 64 on. A nudge instead carries its own flag.
        const auto rects = targetsFor(*block, playhead >= block->start);
        out.insert(out.end(), rects.begin(), rects.end());
    }
    if (m_held) {
        const auto rects = targetsFor(m_held->block, m_held->underPlayhead);
        out.insert(out.end(), rects.begin(), rects.end());
    }
    return out;
}

// Without a pulse the phase counts as 0.
double CueInvitationLayer::intensity() const
{
    return cueGlowIntensity(m_pulse.value_or(0.0), reduced());
}

std::vector<GlowStroke> CueInvitationLayer::glowStrokes() const
{
    return cueGlowStrokes(glowTargets(), intensity());
}

void CueInvitationLayer::paint(QPainter &painter) const
{
    const std::vector<GlowStroke> strokes = glowStrokes();
    if (strokes.empty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const GlowStroke &stroke : strokes) {
        QColor white(Qt::white);
        // setAlphaF() takes values from 0 to 1 only, hence the clamp.
        white.setAlphaF(static_cast<float>(std::clamp(stroke.opacity, 0.0, 1.0)));
        painter.setPen(QPen(white, stroke.penWidth));
        painter.drawRoundedRect(toRect(stroke.rect), kGlowCornerRadius, kGlowCornerRadius);
    }
}

QRectF CueInvitationLayer::anchorRect(const QString &momentId) const
{
    if (!cueMode() || !active() || !m_inputs.mix)
        return {};
    const GlowFrame f = frame();
    // With no room to the right of the now line there is nothing to point at.
    if (!(f.width > f.nowLineX))
        return {};
    // The downbeat at the right edge, which bounds the searches below to what is on screen.
    const double v = f.viewport.downbeatAtX(f.width, f.playhead, f.nowLineX);
    const MixSegments shown = m_inputs.mix->cueShownSegments();
    // A null segment list is read as an empty one, so the searches need no check of their own.
    static const MixSegmentList none;
    const MixSegmentList &segments = shown ? *shown : none;
    if (momentId == kMainVocals) {
        const auto part = singerOffPart(segments, f.playhead, v);
        return part ? unite(cueBlockRollRects(RollRow::MainVocals, part->start, part->end, part->halves, f)) : QRectF();
    }
    const std::vector<CueMashupBlock> blocks = cueMashupBlocks(segments);
    std::optional<CueMashupBlock> block;
    if (momentId == kTapAgain) {
        // Once a mashup is there, the tip for tapping again is withheld.
        if (m_invitation && m_invitation->mashup())
            return {};
        block = litBlockOnScreen(blocks, f.playhead, v);
    } else if (momentId == kLineUp) {
        block = upcomingUnlitBlock(blocks, f.playhead, v);
    }
    // An unknown id leaves the block unset and so gives an empty rectangle.
    return block ? unite(cueBlockRollRects(block->row(), block->start, block->end, block->halves, f)) : QRectF();
}
