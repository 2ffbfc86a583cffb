/*
 * Decides which line invites the user to bring in a vocal, and which line confirms the first
 * mashup. Changes in the mix, viewport, processing and tutorial lead to `evaluate`, which takes a
 * new cue acceptance first and then brings both lines up to date. Playhead moves are followed only
 * while a line may depend on them. A lit acceptance outside the main lane ends the invitations;
 * its confirmation stays for a hold time or until its block ends. `pointFromNowhere` stands apart
 * and makes spaced nudges on request.
 */
#include "services/tutorial/first_mashup_invitation.h"

#include "generated/product_copy.h"
#include "kit/observable_value.h"
#include "roll/cue_invitation.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/deck/now_playing.h"
#include "state/library/catalog_processing_store.h"
#include "state/mix/mix_store.h"
#include "state/roll_page/roll_page_stores.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const VocalLineList &unitLines(const MixSegmentView &segment, std::string_view lane)
{
    return lane == kLaneSection ? segment.sectionVocalLines : segment.lineVocalLines;
}

// Turns the exception for an unknown lane name into none, so such a target is skipped instead of
// ending the evaluation.
std::optional<std::string_view> canonicalOrNone(const std::string &lane)
{
    try {
        return canonicalLaneId(lane);
    } catch (const ArgumentError &) {
        return std::nullopt;
    }
}

} // namespace

// Stricter than `sameAs` alone: a block whose end or halves changed counts as different, so the
// invitation line is announced again.
bool sameCueBlock(const CueMashupBlock &a, const CueMashupBlock &b)
{
    return a.sameAs(b) && a.end == b.end && a.halves == b.halves;
}

QString InvitationLine::text() const
{
    switch (kind) {
    case InvitationLineKind::TapBlock:
        return songTitle ? ProductCopy::liveMixInviteTapBlock(*songTitle)
                         : QStringLiteral("Tap the glowing block to bring in its vocal.");
    case InvitationLineKind::TapPicture:
        return songTitle ? ProductCopy::liveMixInviteTapPicture(*songTitle)
                         : QStringLiteral("Tap the glowing picture to bring in its vocal.");
    case InvitationLineKind::NextIn:
        return ProductCopy::liveMixInviteNextIn(seconds);
    case InvitationLineKind::NextSoon:
        return QStringLiteral("The next vocal you can bring in is on its way.");
    case InvitationLineKind::GettingReady:
        return QStringLiteral("Vocals show up here as your songs finish getting ready.");
    }
    return {};
}

// `evaluate` emits for the invitation only when this finds a difference, so a new field of the
// line must be compared here as well.
bool InvitationLine::operator==(const InvitationLine &other) const
{
    if (kind != other.kind || songTitle != other.songTitle || seconds != other.seconds
        || block.has_value() != other.block.has_value())
        return false;
    return !block || sameCueBlock(*block, *other.block);
}

QString MashupLine::text() const
{
    if (vocalTitle && songTitle)
        return ProductCopy::liveMixMashupNamed(*songTitle, *vocalTitle);
    return QStringLiteral("That's a mashup.");
}

FirstMashupInvitation::FirstMashupInvitation(Inputs inputs, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_inputs(inputs)
    , m_clock(clock)
    , m_tutorial(inputs.tutorial)
{
    if (m_inputs.mix) {
        if (const auto &accepted = m_inputs.mix->lastCueAcceptance())
            m_seenAcceptance = accepted->seq; // older acceptances are never taken
    }
    const auto onChange = [this] { evaluate(); };
    if (m_inputs.mix)
        m_connections.push_back(connect(m_inputs.mix, &MixStore::changed, this, onChange));
    if (m_inputs.viewport)
        m_connections.push_back(connect(m_inputs.viewport, &RollViewportStore::changed, this, onChange));
    if (m_inputs.processing)
        m_connections.push_back(connect(m_inputs.processing, &CatalogProcessingStore::changed, this, onChange));
    if (m_tutorial) {
        m_connections.push_back(connect(m_tutorial, &TutorialController::changed, this, onChange));
        m_connections.push_back(connect(m_tutorial, &TutorialController::activeSurfaceChanged, this, onChange));
        if (auto *inputsRelay = m_tutorial->precedenceInputs())
            m_connections.push_back(connect(inputsRelay, &TutorialPrecedenceInputs::changed, this, onChange));
    }
    // State that already exists at construction sends no signal, so it is evaluated once here.
    evaluate();
}

FirstMashupInvitation::~FirstMashupInvitation()
{
    dispose();
}

void FirstMashupInvitation::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_mashupTimer.reset();
    listen(false);
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
}

bool FirstMashupInvitation::retired() const
{
    return m_acceptedOnce || (m_tutorial && m_tutorial->gestureCount(QStringLiteral("cue_guest_lit")) >= 1);
}

bool FirstMashupInvitation::hostInCueMode() const
{
    return m_inputs.mix && m_inputs.mix->cueMode()
           && m_inputs.mix->connection().connectionClass == ConnectionClass::Host;
}

// All conditions must hold at once: tutorial loaded with tips on, host in cue mode, no broken
// banner, the piano roll active, and the view following at a zoom of exactly 1.0.
bool FirstMashupInvitation::gatesOpen() const
{
    if (!m_tutorial || !m_tutorial->loaded() || !m_tutorial->tipsEnabled() || !hostInCueMode())
        return false;
    if (m_tutorial->brokenBannerVisible() || m_tutorial->activeSurface() != kSurfacePianoRoll)
        return false;
    const RollViewport view = m_inputs.viewport ? m_inputs.viewport->view() : RollViewport{};
    return m_inputs.viewport && view.following && view.zoom == 1.0;
}

double FirstMashupInvitation::shownPlayhead() const
{
    if (m_inputs.playhead)
        return m_inputs.playhead->value();
    return m_inputs.mix ? m_inputs.mix->playback().currentDownbeat : 0.0;
}

const MixSegmentList &FirstMashupInvitation::segments() const
{
    static const MixSegmentList none;
    return m_inputs.mix && m_inputs.mix->segments() ? *m_inputs.mix->segments() : none;
}

const std::vector<CueMashupBlock> &FirstMashupInvitation::blocks()
{
    // The section list is shared and replaced on every change: its object tells whether to recompute.
    const MixSegments current = m_inputs.mix ? m_inputs.mix->segments() : MixSegments();
    if (current != m_blocksFor) {
        m_blocksFor = current;
        m_blocks = current ? cueMashupBlocks(*current) : std::vector<CueMashupBlock>();
    }
    return m_blocks;
}

std::optional<double> FirstMashupInvitation::visibleEnd(double playhead) const
{
    if (!m_inputs.viewport)
        return std::nullopt;
    const double width = m_inputs.viewport->visibleWidth;
    const double nowLineX = m_inputs.viewport->nowLineX;
    // The negated test refuses equal values and NaN too: width 300 with the now line at 300 gives
    // no end.
    if (!(width > nowLineX))
        return std::nullopt;
    return m_inputs.viewport->view().downbeatAtX(width, playhead, nowLineX);
}

void FirstMashupInvitation::evaluate()
{
    if (m_disposed)
        return;
    // Comes first because an acceptance may retire the invitation, which `inviting` below must
    // already see.
    takeNewAcceptance();
    const double playhead = shownPlayhead();
    const bool gates = gatesOpen();
    const bool playing = m_inputs.mix && m_inputs.mix->playback().isPlaying;
    const bool inviting = gates && !retired() && playing;
    const std::optional<InvitationLine> candidate = inviting ? lineAt(playhead) : std::nullopt;
    if (!gates || !mashupStillShowing(playhead))
        clearMashup();
    // Without this condition, playhead steps would run evaluations even while there is nothing to
    // show.
    listen(gates && (inviting || m_mashup.has_value()));
    if (candidate != m_line) {
        m_line = candidate;
        emit changed();
    }
}

std::optional<InvitationLine> FirstMashupInvitation::lineAt(double playhead)
{
    const std::optional<double> end = visibleEnd(playhead);
    if (!end) {
        // No usable width yet, so look again on a later turn. The flag keeps repeated calls from
        // piling up timers.
        if (!m_retryScheduled) {
            m_retryScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_retryScheduled = false;
                evaluate();
            });
        }
        return std::nullopt;
    }
    const auto &cached = blocks();
    const CueInvitationPick pick = pickCueInvitation(cached, playhead, *end);
    if (pick.onScreen) {
        InvitationLine line;
        // With a start of 32, a playhead at 30 asks for a tap on the block, and from 32 on for a
        // tap on the picture.
        line.kind = playhead >= pick.onScreen->start ? InvitationLineKind::TapPicture : InvitationLineKind::TapBlock;
        line.songTitle = knownSongTitle(*m_inputs.mix, pick.onScreen->clipId);
        line.block = pick.onScreen;
        return line;
    }
    if (pick.upcoming) {
        InvitationLine line;
        if (const auto seconds = secondsBetween(segments(), playhead, pick.upcoming->start)) {
            line.kind = InvitationLineKind::NextIn;
            // Rounded up: 4.2 seconds reads as 5. Whole seconds also keep the line equal across
            // small playhead steps, so `evaluate` does not emit for each of them.
            line.seconds = static_cast<int>(std::ceil(*seconds));
        } else {
            line.kind = InvitationLineKind::NextSoon;
        }
        return line;
    }
    // Any known block, even one that was not picked, rules this line out.
    if (cached.empty() && m_inputs.processing) {
        const auto &state = m_inputs.processing->state();
        if (state.pending + state.inProgress > 0 && !state.userStopped && !state.halted)
            return InvitationLine{InvitationLineKind::GettingReady, std::nullopt, 0, std::nullopt};
    }
    return std::nullopt;
}

void FirstMashupInvitation::takeNewAcceptance()
{
    if (!m_inputs.mix)
        return;
    const std::optional<CueAcceptance> &accepted = m_inputs.mix->lastCueAcceptance();
    if (!accepted || accepted->seq == m_seenAcceptance)
        return;
    // Marked as seen before the checks, so an acceptance that fails them is not looked at again.
    m_seenAcceptance = accepted->seq;
    const std::optional<std::string_view> lane = canonicalOrNone(accepted->target.lane());
    if (!lane || *lane == kLaneMain || accepted->state != CueState::Lit)
        return;
    if (retired())
        return;
    // Set before the gates are asked: an acceptance behind closed gates still retires the
    // invitation, but gets no mashup line.
    m_acceptedOnce = true;
    if (!gatesOpen())
        return;
    const double playhead = shownPlayhead();
    std::optional<CueMashupBlock> block;
    std::optional<double> coreStart;
    if (const auto &unit = accepted->target.target()) {
        if (const auto start = cueUnitStart(segments(), *lane, *unit)) {
            for (const CueMashupBlock &b : blocks()) {
                // The end is exclusive: with blocks 16 to 32 and 32 to 48, a unit starting at 32
                // belongs to the second.
                if (b.lane == *lane && b.start <= *start && *start < b.end) {
                    block = b;
                    break;
                }
            }
        }
        for (const MixSegmentPtr &segment : segments()) {
            for (const VocalLinePtr &l : unitLines(*segment, *lane)) {
                if (l->segrefId != *unit)
                    continue;
                // The earliest start among the unit's lines wins, using the core start where
                // known: 20 and 18 give 18.
                const double s = l->coreStartDownbeat.value_or(l->startDownbeat);
                coreStart = coreStart ? std::min(*coreStart, s) : s;
            }
        }
    }
    // A vocal accepted ahead of time is paired with the song at its start: playhead 30 and core
    // start 34 look at 34, while playhead 36 looks at 36.
    const std::optional<std::string> playing =
        playingSongClipAt(segments(), std::max(playhead, coreStart.value_or(playhead)));
    MashupLine line;
    line.vocalTitle = block ? knownSongTitle(*m_inputs.mix, block->clipId) : std::nullopt;
    line.songTitle = playing ? knownSongTitle(*m_inputs.mix, *playing) : std::nullopt;
    m_mashup = line;
    m_mashupTarget = accepted->target;
    m_mashupBlockEnd = block ? std::optional<double>(block->end) : std::nullopt;
    m_mashupAt = m_clock.now();
    m_mashupTimer = m_clock.createTimer();
    m_mashupTimer->setSingleShot(true);
    // Needed because no store may change when the hold runs out; the evaluation then decides
    // whether the line stays.
    connect(m_mashupTimer.get(), &Timer::timeout, this, [this] { evaluate(); });
    m_mashupTimer->start(kMashupHold);
    emit changed();
}

bool FirstMashupInvitation::mashupStillShowing(double playhead) const
{
    if (!m_mashup || !m_mashupTarget || !m_inputs.mix)
        return false;
    // An override wins over the cue state in the segments, which are searched only when there is
    // none.
    std::optional<CueState> shown = m_inputs.mix->cueOverrideFor(m_mashupTarget->key());
    if (!shown && m_mashupTarget->target()) {
        const std::optional<std::string_view> lane = canonicalOrNone(m_mashupTarget->lane());
        for (const MixSegmentPtr &segment : segments()) {
            if (!lane || shown)
                break;
            for (const VocalLinePtr &l : unitLines(*segment, *lane)) {
                if (l->segrefId == *m_mashupTarget->target()) {
                    shown = l->cueState;
                    break;
                }
            }
        }
    }
    if (shown != CueState::Lit)
        return false;
    const bool fresh = m_mashupAt && m_clock.now() - *m_mashupAt < kMashupHold;
    // Past the hold, the line lasts until the playhead reaches the block's end; without a known
    // block, it goes with the hold.
    return fresh || (m_mashupBlockEnd && playhead < *m_mashupBlockEnd);
}

void FirstMashupInvitation::clearMashup()
{
    // Evaluations without a mashup come here too, so the signal is sent only if there was one.
    const bool had = m_mashup.has_value();
    m_mashup.reset();
    m_mashupTarget.reset();
    m_mashupBlockEnd.reset();
    m_mashupAt.reset();
    m_mashupTimer.reset();
    if (had)
        emit changed();
}

void FirstMashupInvitation::listen(bool on)
{
    if (on == m_listening)
        return;
    m_listening = on;
    if (on && m_inputs.playhead)
        m_playheadConnection = connect(m_inputs.playhead, &ObservableDouble::changed, this, [this] { evaluate(); });
    else
        disconnect(m_playheadConnection);
}

// Asks for less than `gatesOpen`: tips, surface, following and zoom do not matter here. True means
// that a nudge was made.
bool FirstMashupInvitation::pointFromNowhere()
{
    if (m_disposed || !hostInCueMode())
        return false;
    const WallTime now = m_clock.now();
    if (m_lastNudgeAt && now - *m_lastNudgeAt < kNudgeSpacing)
        return false;
    const double playhead = shownPlayhead();
    const std::optional<double> end = visibleEnd(playhead);
    if (!end)
        return false;
    const CueInvitationPick pick = pickCueInvitation(blocks(), playhead, *end);
    if (!pick.onScreen)
        return false;
    // Stored only on success, so a call that found no block does not use up the spacing.
    m_lastNudgeAt = now;
    // The counter gives each nudge its own number, so two in a row on the same block can be told
    // apart.
    m_nudge = CueNudge{++m_nudgeCounter, *pick.onScreen, playhead >= pick.onScreen->start};
    emit changed();
    return true;
}
