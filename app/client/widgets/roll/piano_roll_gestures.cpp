// The roll's one gesture surface: raw pointers, taps, swipes and long presses, and what each asks
// of the engine. Every await checks that the roll still exists before it touches notices or state.
#include "widgets/roll/piano_roll.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/library/clip_item.h"
#include "models/display_identity.h"
#include "roll/sticky_art.h"
#include "roll/vocal_runs.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_status_store.h"
#include "state/preference_flags.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/kit/overlay_layer.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTouchEvent>

#include <cmath>
#include <stdexcept>

namespace {

/// The first of the segment's up-next songs that `matches`; null without a segment or a match.
template<class Match>
const SecondaryMainView *secondaryMainWhere(const MixSegmentPtr &seg, Match matches)
{
    if (!seg)
        return nullptr;
    const auto it = std::find_if(seg->secondaryMains.begin(), seg->secondaryMains.end(), matches);
    // The result points into the segment itself, so the caller has to keep the segment alive for
    // as long as it uses the option.
    return it == seg->secondaryMains.end() ? nullptr : &*it;
}

constexpr int kMouseId = -1;
// Must differ from kMouseId: a primary id of -1 is a held mouse, while -2 means that no pointer is
// driving a gesture.
constexpr int kNoPrimary = -2;
constexpr std::int64_t kVelocityWindow = 100'000; // µs of moves that make the release velocity

const QString kUnknownVocal = QStringLiteral("Couldn't tell which vocal that was. Try another one.");
const QString kAlreadyPlayed = QStringLiteral("That section has already played.");
const QString kTooLate = QStringLiteral("Too late to start that vocal earlier.");
const QString kOnlyHost = QStringLiteral("Only the host can change the mix.");

// Copies the text out, so the result doesn't depend on the reply living on. A missing text stays
// nullopt, and comparing that with "completed" or "ignored" is simply false, which sends an odd
// reply into the last else of the response handlers.
std::optional<std::string> textOf(const json::object &reply, std::string_view key)
{
    const auto text = jsonString(reply, key);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Thrown inside the try blocks of the request coroutines, so a null link takes the same path as a
// request that failed on the way: the exception is caught, kept and reported after the roll check.
[[noreturn]] void notConnected()
{
    throw std::runtime_error("WebSocket not connected");
}

// An absent value becomes an explicit null, so the key still appears in the log entry.
json::value optionalInt(const std::optional<int> &value)
{
    return value ? json::value(*value) : json::value(nullptr);
}

} // namespace

// ---------------------------------------------------------------- raw pointers and the surface

std::int64_t PianoRoll::nowMicros() const
{
    // The long-press timer is created from the same choice of clock, so an injected clock drives
    // both the velocity samples and the press duration.
    return (m_inputs.clock ? *m_inputs.clock : Clock::system()).nowMicros();
}

void PianoRoll::haptic()
{
    m_notices.hapticTap();
}

// A null mix store counts as disconnected. Callers rely on that: once this has returned true they
// use m_inputs.mixStore without a null check of their own.
bool PianoRoll::connected() const
{
    return m_inputs.mixStore && m_inputs.mixStore->wsStatus() == LinkStatus::Connected;
}

const MixSegmentList &PianoRoll::shownSegments() const
{
    // Static, so that a reference can be returned even when nothing is shown. The other branch
    // refers into m_shown, so a caller should not hold the reference across a co_await, during
    // which m_shown may be replaced.
    static const MixSegmentList empty;
    return m_shown ? *m_shown : empty;
}

bool PianoRoll::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        const bool cancel = event->type() == QEvent::TouchCancel;
        // Points are routed by their own state and not by the event type, because one TouchUpdate
        // can carry a new press, a move and a lift of different fingers.
        for (const QEventPoint &point : touch->points()) {
            const int id = point.id();
            switch (point.state()) {
            case QEventPoint::Pressed:
                pointerDown(id, point.position(), Qt::LeftButton);
                break;
            case QEventPoint::Updated:
                pointerMove(id, point.position());
                break;
            case QEventPoint::Released:
                pointerUp(id, point.position(), false);
                break;
            default:
                // Fingers that rest while another one moves also arrive here and need nothing.
                // Only a cancelled sequence ends them, and as cancelled lifts, so that they set
                // off no tap or edit.
                if (cancel)
                    pointerUp(id, point.position(), true);
                break;
            }
        }
        event->accept();
        return true;
    }
    case QEvent::NativeGesture:
        // Trackpad pan and zoom: the view always follows the playhead.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void PianoRoll::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Other buttons are accepted but start nothing, so a middle click neither begins a gesture nor
    // travels on to the parent widget.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        pointerDown(kMouseId, event->position(), event->button());
}

void PianoRoll::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    pointerMove(kMouseId, event->position());
}

void PianoRoll::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        pointerUp(kMouseId, event->position(), false);
}

void PianoRoll::wheelEvent(QWheelEvent *event)
{
    // Scrolling moves nothing: the view always follows the playhead.
    event->accept();
}

// The first pointer becomes the primary one and drives the whole gesture. From here three things
// can happen: pointerMove turns the press into a swipe, the timer turns it into a long press, or
// pointerUp treats it as a tap. Each of them checks that neither of the others has happened.
void PianoRoll::pointerDown(int id, QPointF position, Qt::MouseButton button)
{
    const bool first = m_pointers.down(id, position, m_picker.target.has_value());
    if (!first) {
        // A second pointer ends the one-pointer gesture; a pinch also drops the swipe.
        if (m_pointers.pinchActive()) {
            m_swipe.reset();
            m_swipeIsPan = false;
        }
        if (m_longPressTimer)
            m_longPressTimer->stop();
        m_dragAxis = DragAxis::None;
        // With no primary left, later moves and lifts of either finger reach the pointer tracker
        // and nothing else, so the finger that stays down can't finish as a tap or a swipe.
        m_primaryId = kNoPrimary;
        return;
    }
    // A screen position maps to a downbeat only together with the playhead of the same moment, so
    // the two are stored as a pair.
    m_downSample = DownSample{shownPlayhead(), position};
    m_primaryId = id;
    m_primaryButton = button;
    m_pressAt = position;
    m_dragLast = position;
    m_dragAxis = DragAxis::None;
    m_longPressed = false;
    m_moves.clear();
    // The press is the first velocity sample, so a flick that delivers a single move still has two
    // points to measure between.
    m_moves.emplace_back(nowMicros(), position);
    // A right press arms no timer, because pointerUp runs the long-press action for it on release.
    if (button == Qt::LeftButton) {
        // Created and connected once, then restarted for later presses. Connecting on each press
        // would make one timeout call the slot several times.
        if (!m_longPressTimer) {
            m_longPressTimer = (m_inputs.clock ? *m_inputs.clock : Clock::system()).createTimer();
            m_longPressTimer->setSingleShot(true);
            connect(m_longPressTimer.get(), &Timer::timeout, this, &PianoRoll::onLongPressTimer);
        }
        m_longPressTimer->start(std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
    }
}

void PianoRoll::pointerMove(int id, QPointF position)
{
    m_pointers.move(id, position);
    // Moves after a long press are dropped, so the finger can't start a swipe once the press has
    // acted. Right-button moves aren't followed either: a right press acts where it is released,
    // however far it has travelled.
    if (id != m_primaryId || m_longPressed || m_primaryButton != Qt::LeftButton)
        return;
    const std::int64_t now = nowMicros();
    m_moves.emplace_back(now, position);
    // Old samples go, but two are kept. With now at 250,000 and samples at 100,000, 140,000,
    // 160,000 and 250,000, the limit is 150,000: the first two are popped and the loop stops at
    // size two.
    while (m_moves.size() > 2 && m_moves.front().first < now - kVelocityWindow)
        m_moves.pop_front();
    if (m_dragAxis == DragAxis::None) {
        const QPointF d = position - m_pressAt;
        const double slop = QGuiApplication::styleHints()->startDragDistance();
        // Up to the drag distance, on both axes, the press still counts as a tap. With a distance
        // of 10, a move of (10, 10) changes nothing, while (12, -5) goes on and becomes
        // horizontal.
        if (std::abs(d.x()) <= slop && std::abs(d.y()) <= slop)
            return;
        if (m_longPressTimer)
            m_longPressTimer->stop();
        // The axis is chosen once and kept until the lift; a tie goes to horizontal. Setting it
        // before onSwipeStart also keeps a timeout that is still on its way from acting, since
        // onLongPressTimer looks at the axis.
        m_dragAxis = std::abs(d.x()) >= std::abs(d.y()) ? DragAxis::Horizontal : DragAxis::Vertical;
        onSwipeStart(m_dragAxis == DragAxis::Horizontal, m_pressAt);
        // Travel spent on crossing the threshold belongs to the swipe. From a press at x = 100 and
        // a first qualifying move at 112, the delta starts at 12 and not at 0.
        m_dragLast = m_pressAt;
    }
    // Only travel along the chosen axis adds up, and it is signed: 30 pixels right and 30 back
    // leave the delta at 0.
    const double delta = m_dragAxis == DragAxis::Horizontal ? position.x() - m_dragLast.x()
                                                            : position.y() - m_dragLast.y();
    m_dragLast = position;
    if (m_swipe)
        m_swipe->delta += delta;
}

// Signed pixels per second over the last 100 ms before now, not before the last move, so a finger
// that rests longer than that before lifting gives 0. For example, with now at 1,000,000 and
// samples at 850,000 (x = 0), 920,000 (x = 40) and 980,000 (x = 100), the first is too old; 60
// pixels in 0.06 s give 1000. A single sample, or two with the same time, also gives 0, which
// avoids dividing by zero.
double PianoRoll::releaseVelocity(DragAxis axis) const
{
    const std::int64_t now = nowMicros();
    const std::pair<std::int64_t, QPointF> *oldest = nullptr;
    for (const auto &sample : m_moves) {
        if (sample.first >= now - kVelocityWindow) {
            oldest = &sample;
            break;
        }
    }
    if (!oldest || oldest == &m_moves.back() || m_moves.back().first <= oldest->first)
        return 0;
    const QPointF d = m_moves.back().second - oldest->second;
    const double seconds = static_cast<double>(m_moves.back().first - oldest->first) / 1e6;
    return (axis == DragAxis::Horizontal ? d.x() : d.y()) / seconds;
}

void PianoRoll::pointerUp(int id, QPointF position, bool cancelled)
{
    const std::int64_t now = nowMicros();
    const bool primary = id == m_primaryId;
    // Runs before the primary check because the tracker has to hear of each lift: onLongPressTimer
    // reads its count and the tap below asks it whether to hold back.
    m_pointers.end(id, now);
    if (!primary)
        return;
    if (m_longPressTimer)
        m_longPressTimer->stop();
    // The primary id and the axis are cleared before an action runs, so an action that opens a
    // sheet finds no gesture still in progress.
    m_primaryId = kNoPrimary;
    const DragAxis axis = std::exchange(m_dragAxis, DragAxis::None);
    if (axis != DragAxis::None) {
        // A cancelled drag loses its session without being judged by speed or distance, so no edit
        // goes out.
        if (cancelled) {
            if (axis == DragAxis::Horizontal)
                m_swipeIsPan = false;
            m_swipe.reset();
            return;
        }
        onSwipeEnd(axis == DragAxis::Horizontal, releaseVelocity(axis));
        return;
    }
    // After a long press the action has already run from the timer, so the lift must not add a tap
    // to it.
    if (cancelled || m_longPressed || m_pointers.suppressTap(now))
        return;
    // A right click is the mouse's long press. For both kinds of press the end column is asked
    // first, and the roll acts only if the end column returns false.
    if (m_primaryButton == Qt::RightButton) {
        if (!endColumnLongPress(position))
            onLongPress(position);
        return;
    }
    if (!endColumnTap(position))
        onTapUp(position);
}

void PianoRoll::onLongPressTimer()
{
    // Checked again here, although the timer is stopped when a drag or a second pointer begins, so
    // that a late timeout can't act on a gesture that has changed in the meantime.
    if (m_primaryId == kNoPrimary || m_dragAxis != DragAxis::None || m_pointers.count() != 1)
        return;
    // Set before the action, so the lift that follows is ignored whatever the action opens. The
    // press position is used, not the finger's current one, which may have moved by less than the
    // drag distance.
    m_longPressed = true;
    if (!endColumnLongPress(m_pressAt))
        onLongPress(m_pressAt);
}

// ---------------------------------------------------------------- taps and selection

void PianoRoll::onTapUp(QPointF p)
{
    // The store check here also covers onAlternateRowTap and onCueTap, which use the store or the
    // lane without testing for null again.
    if (m_inputs.readOnly || !m_inputs.mixStore)
        return;
    const RollRow row = rollRowAtY(p.y(), m_laneHeight);
    if (row == RollRow::AlternateMains) {
        // The roll moves under a resting finger: the tile is the one under it when it went down.
        const double x = m_downSample ? m_downSample->position.x() : p.x();
        const double playhead = m_downSample ? m_downSample->playhead : shownPlayhead();
        onAlternateRowTap(x, playhead, p.y());
        return;
    }
    const bool cueMode = m_inputs.mixStore->cueMode();
    // Rows with a lane id take a cue tap in cue mode and a lane tap otherwise. The main row has no
    // action of its own and answers only in cue mode, through pointFromNowhere.
    if (const auto lane = laneIdOf(row)) {
        if (cueMode)
            onCueTap(p, row);
        else
            onLaneActivate(QString::fromUtf8(lane->data(), static_cast<qsizetype>(lane->size())));
        return;
    }
    if (row == RollRow::MainInstrumental && cueMode)
        pointFromNowhere();
}

// Tries up to three readings of the tap: the art at the left edge, a cue under the tapped downbeat
// and, right of the now line, the next cue to come. Only the second moves the cue on to its next()
// state. The other two ask for Lit, and send nothing when the cue is already lit and whole.
void PianoRoll::onCueTap(QPointF p, RollRow row)
{
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    // Requires a row that has a lane id; onTapUp calls this only after checking that.
    const std::string_view lane = *laneIdOf(row);
    // Splits the lane into two halves. With a row top of 80 and a lane height of 40, y = 95 is in
    // the top half, while y = 100 is exactly 20 down and belongs to the bottom one.
    const bool top = p.y() - rollRowTop(row, m_laneHeight) < m_laneHeight / 2;
    const RollViewport view = viewportStore().view();
    const double playhead = shownPlayhead();
    const MixSegmentList &shown = shownSegments();
    // A cue that is lit but partly off doesn't count as done, so tapping it still sends the ask
    // that lights the rest.
    const auto litAndWhole = [](const CueTapHit &hit) { return hit.state == CueState::Lit && !hit.partlyOff; };
    // Over the art, x says nothing about time, so the cue is looked up at the sticky anchor's
    // downbeat and not at the one under the finger.
    if (p.x() >= 0 && p.x() < rollArtWidth(m_laneHeight, m_width)) {
        const auto hit = resolveCueArtTap(shown, lane, top, stickyAnchorDownbeat(view, m_nowLineX, playhead));
        if (!hit) {
            pointFromNowhere();
            return;
        }
        if (!litAndWhole(*hit))
            sendCueAsk(m_inputs.link, m_notices, *hit, CueState::Lit);
        return;
    }
    const double downbeat = view.downbeatAtX(p.x(), playhead, m_nowLineX);
    if (const auto hit = resolveCueTap(shown, lane, top, downbeat)) {
        sendCueAsk(m_inputs.link, m_notices, *hit, hit->next());
        return;
    }
    // Left of the now line there is no coming cue to fall back on, so a miss there ends in the
    // pointer hook.
    if (p.x() < m_nowLineX) {
        pointFromNowhere();
        return;
    }
    // The search for a coming cue stops at the right edge of the view, so a tap can't change a cue
    // that isn't on screen. Finding none is silent.
    const double rightEdge = view.downbeatAtX(viewportStore().visibleWidth, playhead, m_nowLineX);
    const auto hit = resolveCueNextComing(shown, lane, top, downbeat, rightEdge);
    if (hit && !litAndWhole(*hit))
        sendCueAsk(m_inputs.link, m_notices, *hit, CueState::Lit);
}

void PianoRoll::onLaneActivate(const QString &lane)
{
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    const MixStore &store = *m_inputs.mixStore;
    // cueMode() being false isn't enough. The tap is passed on only once the mode is known, so a
    // lane tap isn't acted on while the mode is still open.
    if (store.cueModeFacts().cueModeKnown && !store.cueMode() && m_inputs.onLaneTap)
        m_inputs.onLaneTap(lane);
}

void PianoRoll::pointFromNowhere()
{
    if (m_inputs.hooks.pointFromNowhere)
        m_inputs.hooks.pointFromNowhere();
}

QString PianoRoll::clipLabel(const std::string &clipId) const
{
    const QString id = QString::fromStdString(clipId);
    const json::object *entry = m_inputs.mixStore ? m_inputs.mixStore->clipDirectoryEntry(clipId) : nullptr;
    return clipIdentityLabel(ClipItem::fromDirectoryEntry(id, entry));
}

// Selects what lies under the point: an up-next tile, a part of the main lane or a vocal. Empty
// space clears the selection; a vocal that can't be identified leaves it as it was and shows a
// notice.
void PianoRoll::selectAt(QPointF p)
{
    RollSelection *selection = m_inputs.selection;
    if (!selection)
        return;
    const RollViewport view = viewportStore().view();
    const double playhead = shownPlayhead();
    const double downbeat = view.downbeatAtX(p.x(), playhead, m_nowLineX);
    const MixSegmentList &segs = shownSegments();
    if (p.y() >= topLaneBandsHeight(m_height)) {
        const auto g = secondaryTileGeometryAt(p.y(), m_height, m_tileRoomWidth);
        const auto seg = findSecondaryMainAt(segs, false, g.tileRow, downbeat, playhead, view.pixelsPerDownbeat(),
                                             g.tileWidth);
        // A segment can have fewer songs than there are tile rows. With two songs, row 2 holds
        // nothing, and without this check the index below would run past the end.
        if (!seg || g.tileRow >= static_cast<int>(seg->secondaryMains.size())) {
            selection->clear();
            return;
        }
        const SecondaryMainView &option = seg->secondaryMains[static_cast<std::size_t>(g.tileRow)];
        SelectedRollObject object;
        object.kind = RollObjectKind::SecondaryMain;
        object.compseg = seg->compsegIndex;
        object.original = option.originalIndex;
        object.mainClip = seg->instrumentalClipId;
        object.label = clipLabel(option.toClipId);
        selection->select(object);
        return;
    }
    const RollRow row = rollRowAtY(p.y(), m_laneHeight);
    // A row without a lane id counts as the main lane.
    const std::string lane(laneIdOf(row).value_or(kLaneMain));
    const double yIn = p.y() - rollRowTop(row, m_laneHeight);
    if (lane == kLaneMain) {
        const auto part = mainPartAt(segs, yIn < m_laneHeight / 2, downbeat);
        if (!part) {
            selection->clear();
            return;
        }
        SelectedRollObject object;
        object.kind = part->isTransition ? RollObjectKind::Transition : RollObjectKind::Compseg;
        object.compseg = part->compsegIndex;
        object.mainClip = part->instrumentalClipId;
        object.label = clipLabel(part->instrumentalClipId);
        selection->select(object);
        return;
    }
    const auto hit = findVocalRectAt(segs, lane, downbeat, yIn, m_laneHeight);
    if (!hit) {
        selection->clear();
        return;
    }
    // The vocal is drawn but has no segment reference, so there is nothing the selection could
    // name it by.
    if (!hit->segrefId) {
        haptic();
        m_notices.shortNotice(kUnknownVocal);
        return;
    }
    SelectedRollObject object;
    object.kind = RollObjectKind::VocalRect;
    object.lane = lane;
    object.segref = hit->segrefId;
    object.owningCompseg = compsegIndexOwningVocal(segs, lane, *hit->segrefId);
    object.label = clipLabel(hit->run->clipId);
    selection->select(object);
}

// ---------------------------------------------------------------- swipes

bool PianoRoll::swipeEditsOn() const
{
    return expertModeOf(m_inputs.mixStore, m_inputs.expertMode);
}

// Prepares what onSwipeEnd will judge: m_swipe holds a possible edit or hint, m_swipeIsPan marks a
// horizontal drag that must not edit. A pinch gets neither. A read-only roll and the up-next row
// get at most the pan mark. With edits on, a drag gets an editing session unless it runs sideways
// over empty space; with edits off, only a vocal outside the main lane gets a session, and just
// for the hint.
void PianoRoll::onSwipeStart(bool horizontal, QPointF p)
{
    m_swipeIsPan = false;
    if (m_pointers.pinchActive()) {
        m_swipe.reset();
        return;
    }
    const RollRow row = rollRowAtY(p.y(), m_laneHeight);
    if (m_inputs.readOnly || row == RollRow::AlternateMains) {
        m_swipe.reset();
        m_swipeIsPan = horizontal;
        return;
    }
    // The main row is named by hand first, because laneIdOf is read without a check and must have
    // a value for the rows that remain.
    const std::string lane(row == RollRow::MainInstrumental ? kLaneMain : *laneIdOf(row));
    const double playhead = shownPlayhead();
    const double downbeat = viewportStore().view().downbeatAtX(p.x(), playhead, m_nowLineX);
    const auto hit = findVocalRectAt(shownSegments(), lane, downbeat, p.y() - rollRowTop(row, m_laneHeight),
                                     m_laneHeight);
    // The session keeps the playhead from the start of the swipe, and the "already played" checks
    // use it. If a run ends at 64 and the playhead goes from 63.5 to 64.2 during the swipe, the
    // local check still lets the edit through; the host can refuse it in its reply.
    auto session = [&](bool hintOnly) {
        return SwipeSession{lane,
                            hit ? hit->run : nullptr,
                            playhead,
                            hit ? hit->line : nullptr,
                            hit ? hit->segrefId : std::nullopt,
                            hintOnly,
                            0};
    };
    if (swipeEditsOn()) {
        if (horizontal && !hit) {
            m_swipe.reset();
            m_swipeIsPan = true;
            return;
        }
        // A vertical drag over empty space is stored too, with a null run; onAcceptedSwipe and
        // onAdvanceSwipe return on that without sending anything.
        m_swipe = session(false);
        return;
    }
    if (!hit || lane == kLaneMain)
        m_swipe.reset();
    else
        m_swipe = session(true);
    m_swipeIsPan = horizontal;
}

void PianoRoll::onSwipeEnd(bool horizontal, double velocity)
{
    // Moved out at once, so that none of the returns below can leave a session behind for the next
    // gesture.
    std::optional<SwipeSession> swipe = std::exchange(m_swipe, std::nullopt);
    // The pan mark is read and cleared only for horizontal drags. A sideways hint session ends
    // here, a vertical one further down, and neither reaches the edits.
    if (horizontal && std::exchange(m_swipeIsPan, false)) {
        if (swipe && swipe->hintOnly && hintSwipeCounts(velocity, swipe->delta)) {
            haptic();
            showSwipesOffSnack();
        }
        return;
    }
    if (!swipe)
        return;
    if (swipe->hintOnly) {
        if (hintSwipeCounts(velocity, swipe->delta)) {
            haptic();
            showSwipesOffSnack();
        }
        return;
    }
    // The sign picks the direction, and y grows downwards. Left starts the vocal earlier and right
    // extends it; up dismisses it and down switches to another one.
    switch (swipeSide(velocity, swipe->delta)) {
    case SwipeSide::None:
        return;
    case SwipeSide::Negative:
        if (horizontal)
            onAcceptedSwipe(std::move(*swipe), VocalEditKind::ExtendStart);
        else
            onAcceptedSwipe(std::move(*swipe), VocalEditKind::Dismiss);
        return;
    case SwipeSide::Positive:
        if (horizontal)
            onAcceptedSwipe(std::move(*swipe), VocalEditKind::Extend);
        else
            onAdvanceSwipe(std::move(*swipe));
        return;
    }
}

void PianoRoll::showSwipesOffSnack()
{
    MessageBarSpec spec;
    spec.text = QStringLiteral("Press and hold a song to change its vocals.");
    spec.key = QStringLiteral("vocal_swipes_off_snackbar");
    spec.duration = RollNotices::kDefault;
    m_notices.bar(std::move(spec));
}

// Settles locally what can be refused without asking the host, then starts the request. The
// connection check has to stay first, because the code after it uses the mix store unchecked.
void PianoRoll::onAcceptedSwipe(SwipeSession swipe, VocalEditKind kind)
{
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    if (!swipe.run)
        return;
    if (swipe.lane == kLaneMain) {
        haptic();
        m_notices.shortNotice(QStringLiteral("The main lane can't be edited. Swipe the vocal lanes above."));
        return;
    }
    // Only starting earlier depends on this flag. A host that hasn't advertised it is not sent the
    // request at all, so no pending mark is set either.
    if (kind == VocalEditKind::ExtendStart && !m_inputs.mixStore->connection().hostSupportsExtendBackward) {
        AppLog::i(QStringLiteral("edit"),
                  QStringLiteral("left swipe not sent: the host did not advertise supports_extend_backward"));
        haptic();
        m_notices.shortNotice(QStringLiteral("This host needs an update to start a vocal earlier."));
        return;
    }
    // A dismiss is measured by its line when there is one, the other edits by the whole run. With
    // a run from 32 to 64, a line from 32 to 48 and the playhead at 50, dismissing is refused
    // because 48 has passed, while extending still goes ahead. An end exactly at the playhead
    // counts as played.
    const double end = kind == VocalEditKind::Dismiss && swipe.line ? swipe.line->endDownbeat : swipe.run->endDownbeat;
    if (end <= swipe.playhead) {
        haptic();
        m_notices.shortNotice(kAlreadyPlayed);
        return;
    }
    // A start can only move earlier while the vocal hasn't begun. With the start at 40 and the
    // playhead also at 40, it is already too late.
    if (kind == VocalEditKind::ExtendStart && swipe.playhead >= swipe.run->startDownbeat) {
        haptic();
        m_notices.shortNotice(kTooLate);
        return;
    }
    if (kind == VocalEditKind::Dismiss)
        fireAndForget(dismissSwipe(swipe.lane, swipe.run, swipe.line), QStringLiteral("roll dismiss"));
    else
        fireAndForget(extendSwipe(swipe.lane, swipe.run, kind == VocalEditKind::ExtendStart),
                      QStringLiteral("roll extend"));
}

// Lane and run are taken by value, since the coroutine's frame has to own them: the caller's
// session is gone by the time the reply arrives.
QCoro::Task<> PianoRoll::extendSwipe(std::string lane, VocalLinePtr run, bool backward)
{
    QPointer<PianoRoll> self(this);
    MixStore *store = m_inputs.mixStore;
    WebSocketService *link = m_inputs.link;
    const VocalEditKind kind = backward ? VocalEditKind::ExtendStart : VocalEditKind::Extend;
    const std::string key = vocalRunKey(*run);
    // Marked before sending, so the edit shows as pending while the request is under way. The same
    // lane and key must be used to clear it, which is why both are kept across the await.
    store->setVocalEditPending(lane, key, kind);
    // Arguments are named before the await: temporaries inside a co_await expression are not safe
    // with this compiler.
    WebSocketService::VocalRect rect{QString::fromStdString(lane), run->startDownbeat, run->endDownbeat,
                                     QString::fromStdString(run->clipId)};
    json::object reply;
    // The exception is carried out of the catch block so that the check on the roll comes before
    // either outcome is handled.
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        reply = co_await link->requestExtendVocalRect(std::move(rect), backward);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        store->clearVocalEditPending(lane, key);
        m_notices.sendFailure(failure, connected(), QStringLiteral("extend that vocal"));
        co_return;
    }
    handleVocalEditResponse(lane, key, reply, kind);
}

// Dismisses one line if the swipe hit an identifiable one, otherwise the run. It follows the same
// steps as extendSwipe: mark, send, check the roll, then clear the mark or hand over the reply.
QCoro::Task<> PianoRoll::dismissSwipe(std::string lane, VocalLinePtr run, VocalLinePtr line)
{
    QPointer<PianoRoll> self(this);
    MixStore *store = m_inputs.mixStore;
    WebSocketService *link = m_inputs.link;
    std::optional<std::string> lineKey = line ? vocalLineKey(*line) : std::nullopt;
    // The line's own key is preferred, so that only this line is marked as pending; without one
    // the mark falls on the whole run.
    const std::string key = lineKey ? *lineKey : vocalRunKey(*run);
    store->setVocalEditPending(lane, key, VocalEditKind::Dismiss);
    std::optional<QString> segref;
    std::optional<std::int64_t> lineIndex;
    // Reference and line index are sent as a pair or not at all, as an index means nothing without
    // the unit it counts in. The rectangle below covers the whole run in either case.
    if (line && line->segrefId && line->lineIndex) {
        segref = QString::fromStdString(*line->segrefId);
        lineIndex = *line->lineIndex;
    }
    WebSocketService::VocalRect rect{QString::fromStdString(lane), run->startDownbeat, run->endDownbeat,
                                     QString::fromStdString(run->clipId)};
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        reply = co_await link->requestDismissVocalRect(std::move(rect), segref, lineIndex);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        store->clearVocalEditPending(lane, key);
        m_notices.sendFailure(failure, connected(), QStringLiteral("dismiss that vocal"));
        co_return;
    }
    handleVocalEditResponse(lane, key, reply, VocalEditKind::Dismiss);
}

void PianoRoll::handleVocalEditResponse(const std::string &lane, const std::string &key, const json::object &reply,
                                        VocalEditKind kind)
{
    const auto status = textOf(reply, "status");
    // On success the pending mark is not removed here; only the refusals below and the failure
    // paths of the callers clear it.
    if (status == "completed" || status == "success") {
        if (m_inputs.hooks.recordTutorialGesture)
            m_inputs.hooks.recordTutorialGesture(QStringLiteral("vocal_edit"));
        if (m_inputs.hooks.showVocalEditUndoBar)
            m_inputs.hooks.showVocalEditUndoBar(kind);
        return;
    }
    m_inputs.mixStore->clearVocalEditPending(lane, key);
    const std::string code = textOf(reply, "code").value_or(std::string());
    const bool earlier = kind == VocalEditKind::ExtendStart;
    auto refuse = [this](const QString &text) {
        haptic();
        m_notices.shortNotice(text);
    };
    // The cases for an earlier start come first because they share a code with the general ones:
    // "already_played" has to say that it's too late to start earlier, not that the section is
    // over.
    if (earlier && code == "already_played") {
        refuse(kTooLate);
    } else if (earlier && (code == "no_previous_line" || code == "extension_unavailable")) {
        refuse(QStringLiteral("That vocal can't start any earlier."));
    } else if (code == "rect_not_found" || code == "segref_not_found") {
        // The host no longer knows the target, so what the roll shows is out of date. Fresh
        // content is requested instead of just reporting a refusal.
        if (m_inputs.link)
            m_inputs.link->sendGetMixContent();
        m_notices.shortNotice(QStringLiteral("That section just changed. Refreshing…"));
    } else if (code == "already_played") {
        refuse(kAlreadyPlayed);
    } else if (code == "no_next_line") {
        refuse(QStringLiteral("That vocal has nothing left to extend."));
    } else if (code == "line_target_ambiguous" || code == "line_not_in_unit" || code == "line_not_found"
               || code == "invalid_line_index") {
        refuse(QStringLiteral("Couldn't tell which line that was. Try again on the lyrics."));
    } else if (status == "ignored") {
        m_notices.shortNotice(kOnlyHost);
    } else {
        m_notices.refusal(editRefusal(reply, QStringLiteral("Couldn't apply that edit. Try again.")));
    }
}

void PianoRoll::onAdvanceSwipe(SwipeSession swipe)
{
    if (!swipe.run)
        return;
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    if (swipe.lane == kLaneMain) {
        haptic();
        m_notices.shortNotice(QStringLiteral("Swiping down only switches vocals. Try it on a vocal lane above."));
        return;
    }
    if (swipe.run->endDownbeat <= swipe.playhead) {
        haptic();
        m_notices.shortNotice(kAlreadyPlayed);
        return;
    }
    // Unlike extending and dismissing, which send a rectangle, a switch from a swipe is addressed
    // by the segment reference alone, so it can't be sent without one.
    if (!swipe.segrefId) {
        haptic();
        m_notices.shortNotice(kUnknownVocal);
        return;
    }
    fireAndForget(advanceVocal(swipe.lane, vocalRunKey(*swipe.run), std::nullopt, swipe.segrefId),
                  QStringLiteral("roll advance"));
}

// The target is either a section index or a segment reference: the swipe passes a reference, and
// advanceSection passes the index only when it has no reference. The key isn't sent; it just names
// the pending mark.
QCoro::Task<> PianoRoll::advanceVocal(std::string lane, std::string key, std::optional<int> compsegIndex,
                                      std::optional<std::string> segrefId)
{
    QPointer<PianoRoll> self(this);
    MixStore *store = m_inputs.mixStore;
    WebSocketService *link = m_inputs.link;
    store->setVocalEditPending(lane, key, VocalEditKind::Advance);
    std::optional<std::int64_t> index;
    if (compsegIndex)
        index = *compsegIndex;
    std::optional<QString> segref;
    if (segrefId)
        segref = QString::fromStdString(*segrefId);
    QString laneText = QString::fromStdString(lane);
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        reply = co_await link->sendAdvanceMashupVocal(index, segref, laneText);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Holds copies of lane and key and is called only while this coroutine is still running, so
    // handleAdvanceResponse can clear the mark without knowing what it was set on.
    const auto undoPending = [store, lane, key] { store->clearVocalEditPending(lane, key); };
    if (failure) {
        undoPending();
        m_notices.sendFailure(failure, connected(), QStringLiteral("switch that vocal"));
        co_return;
    }
    handleAdvanceResponse(reply, undoPending);
}

void PianoRoll::handleAdvanceResponse(const json::object &reply, const std::function<void()> &undoPending)
{
    const auto status = textOf(reply, "status");
    // A completed reply may have changed nothing. This case has to come before the plain
    // "completed" one, which would offer an undo for a switch that never took place.
    if (status == "completed" && jsonBool(reply, "no_alternative").value_or(false)) {
        undoPending();
        m_notices.shortNotice(QStringLiteral("No more alternatives for that vocal."));
    } else if (status == "completed") {
        if (m_inputs.hooks.recordTutorialGesture)
            m_inputs.hooks.recordTutorialGesture(QStringLiteral("section_advance"));
        if (m_inputs.hooks.showVocalEditUndoBar)
            m_inputs.hooks.showVocalEditUndoBar(VocalEditKind::Advance);
    } else if (status == "ignored") {
        undoPending();
        m_notices.shortNotice(kOnlyHost);
    } else {
        undoPending();
        m_notices.refusal(editRefusal(reply, QStringLiteral("Couldn't make that switch. Try again.")));
    }
}

// ---------------------------------------------------------------- the alternatives picker

void PianoRoll::setPicker(std::function<void(RollPickerState &)> change)
{
    // The change runs at once, so callers may capture locals by reference. The open flag and the
    // panel are told afterwards and therefore see the finished state.
    change(m_picker);
    if (m_inputs.pickerOpen)
        m_inputs.pickerOpen->setValue(m_picker.target.has_value());
    if (m_inputs.hooks.showAlternativesPanel)
        m_inputs.hooks.showAlternativesPanel(m_picker);
}

// Dropping the target is enough to close: a load still under way finds no target when it resumes
// and discards its reply.
void PianoRoll::closePicker()
{
    setPicker([](RollPickerState &p) { p.target.reset(); });
}

// Does nothing when the picker is closed, because the load returns at once without a target.
void PianoRoll::refreshPicker()
{
    fireAndForget(loadPickerAlternatives(), QStringLiteral("roll alternatives"));
}

void PianoRoll::openVocalPicker(const std::string &clipId, int compsegIndex, const QString &lane,
                                std::optional<std::string> segrefId)
{
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    AlternativesTarget target;
    target.compsegIndex = compsegIndex;
    target.segrefId = segrefId ? std::optional<QString>(QString::fromStdString(*segrefId)) : std::nullopt;
    target.label = clipLabel(clipId);
    // The target has to be in place before refreshPicker, which reads it from the picker. The old
    // items are emptied so that another vocal's alternatives don't stay visible during the load.
    setPicker([&](RollPickerState &p) {
        p.target = target;
        p.clipId = QString::fromStdString(clipId);
        p.lane = lane;
        p.loading = true;
        p.error.reset();
        p.items.clear();
    });
    refreshPicker();
}

bool PianoRoll::maySwitchSection(const OffscreenSectionTarget &target)
{
    if (!connected()) {
        m_notices.disconnected();
        return false;
    }
    // Only a target without a segment reference is checked, and such a target always passes.
    if (!target.segrefId && !isFirstSectionUnit(shownSegments(), target.compsegIndex, target.segrefId)) {
        m_notices.shortNotice(QStringLiteral("Only the first vocal in a mix section can be switched here."));
        return false;
    }
    return true;
}

void PianoRoll::openSectionPicker(const OffscreenSectionTarget &target)
{
    if (!maySwitchSection(target))
        return;
    openVocalPicker(target.clipId, target.compsegIndex, QString::fromLatin1(kLaneSection), target.segrefId);
}

QCoro::Task<> PianoRoll::loadPickerAlternatives()
{
    if (!m_picker.target)
        co_return;
    QPointer<PianoRoll> self(this);
    // Tells overlapping loads apart. If one starts as generation 4 and a refresh starts 5, the
    // reply to 4 finds 5 in the picker and is dropped, so an older list can't replace a newer one.
    const int generation = ++m_picker.generation;
    // The items stay in place here, so a refresh after a reject or restore doesn't blank the list
    // while it loads.
    setPicker([](RollPickerState &p) {
        p.loading = true;
        p.error.reset();
    });
    // Copied because the picker can be closed or given another target during the await, while the
    // item actions below still need the section that was asked about.
    const AlternativesTarget target = *m_picker.target;
    WebSocketService *link = m_inputs.link;
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        QCoro::Task<json::object> load = link->sendGetSegmentrefAlternatives(target.compsegIndex, target.kind, 20,
                                                                             target.segrefId, target.segmentrefIndex);
        reply = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !m_picker.target || m_picker.generation != generation)
        co_return;
    if (failure) {
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        }
        // The log gets the raw error text; the panel shows only the message derived from its
        // cause.
        AppLog::w(QStringLiteral("pianoRoll"), QStringLiteral("get_segmentref_alternatives failed"), text);
        const QString message = messageForCause(causeOfFailure(failure, connected()),
                                                QStringLiteral("load the alternatives"));
        setPicker([&](RollPickerState &p) {
            p.loading = false;
            p.error = message;
        });
        co_return;
    }
    if (textOf(reply, "status") == "completed") {
        std::vector<AlternativeItem> items;
        if (const json::array *list = jsonArray(reply, "alternatives")) {
            for (const auto &entry : *list) {
                if (!entry.is_object())
                    continue;
                AlternativeItem item = alternativeItemFromEntry(entry.get_object());
                // An item without both a clip and a segment index is still listed, but gets no
                // action, as the request needs both.
                if (item.clipId && item.segmentIndex) {
                    // Each such item gets exactly one action: one that isn't rejected can be
                    // rejected, and one that is can be restored.
                    const bool reject = !item.rejected;
                    // The action is stored in the item and may be called much later, so it holds
                    // its values as copies and the roll through a guarded pointer.
                    auto act = [guard = QPointer<PianoRoll>(this), reject, compseg = target.compsegIndex,
                                clip = *item.clipId, segment = *item.segmentIndex] {
                        if (guard)
                            fireAndForget(guard->rejectOrRestore(reject, compseg, clip, segment),
                                          QStringLiteral("roll reject"));
                    };
                    (reject ? item.reject : item.restore) = std::move(act);
                }
                items.push_back(std::move(item));
            }
        }
        setPicker([&](RollPickerState &p) {
            p.items = std::move(items);
            p.loading = false;
            p.error.reset();
        });
        co_return;
    }
    const QString message = editRefusalMessage(reply);
    setPicker([&](RollPickerState &p) {
        p.loading = false;
        p.error = message;
        // A refusal empties the list, whereas a failed request above leaves the earlier items
        // beside its error.
        p.items.clear();
    });
}

void PianoRoll::pickAlternative(const AlternativeItem &item)
{
    if (!m_picker.target || !item.clipId || !item.segmentIndex || !m_inputs.mixStore)
        return;
    // The target must be copied before closePicker, which resets it.
    const AlternativesTarget target = *m_picker.target;
    m_inputs.mixStore->setSwitchPending(target.compsegIndex);
    closePicker();
    fireAndForget(swapToAlternative(target, item), QStringLiteral("roll swap"));
}

// Requires an item with a clip and a segment index; pickAlternative has checked both. A completed
// swap shows nothing here and leaves the pending mark alone, while the other outcomes clear it.
QCoro::Task<> PianoRoll::swapToAlternative(AlternativesTarget target, AlternativeItem item)
{
    QPointer<PianoRoll> self(this);
    MixStore *store = m_inputs.mixStore;
    WebSocketService *link = m_inputs.link;
    WebSocketService::SegmentrefSwap swap;
    swap.compsegIndex = target.compsegIndex;
    swap.segmentrefKind = target.kind;
    swap.newClipId = *item.clipId;
    swap.currentSegmentrefIndex = target.segmentrefIndex;
    swap.newSegmentIndex = *item.segmentIndex;
    swap.segrefId = target.segrefId;
    swap.newUseAlternate = item.useAlternate;
    // Grid and alignment are set only if the alternative has them; otherwise these fields keep
    // their defaults.
    if (item.gridId)
        swap.newGridId = json::value(*item.gridId);
    if (item.alignment)
        swap.newAlignment = json::value(item.alignment->toStdString());
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        reply = co_await link->sendSwapSegmentref(std::move(swap));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        store->clearSwitchPending();
        m_notices.sendFailure(failure, connected(), QStringLiteral("switch that section"));
        co_return;
    }
    if (textOf(reply, "status") != "completed") {
        store->clearSwitchPending();
        m_notices.refusal(editRefusal(reply, QStringLiteral("Couldn't make that switch. Try again.")));
    }
}

QCoro::Task<> PianoRoll::rejectOrRestore(bool reject, int compsegIndex, QString clipId, int segmentIndex)
{
    QPointer<PianoRoll> self(this);
    WebSocketService *link = m_inputs.link;
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!link)
            notConnected();
        QCoro::Task<json::object> task = reject ? link->sendRejectVocalSegment(compsegIndex, clipId, segmentIndex)
                                                : link->sendRestoreVocalSegment(compsegIndex, clipId, segmentIndex);
        reply = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_notices.sendFailure(failure, connected(),
                              reject ? QStringLiteral("reject that vocal") : QStringLiteral("restore that vocal"));
        co_return;
    }
    if (textOf(reply, "status") == "completed") {
        // The list is loaded again instead of flipping the item locally, so its rejected state and
        // its matching action both come from the engine's answer.
        refreshPicker();
        co_return;
    }
    m_notices.refusal(editRefusal(reply, reject ? QStringLiteral("Couldn't reject that vocal.")
                                                : QStringLiteral("Couldn't restore that vocal.")));
}

// ---------------------------------------------------------------- section advance and main switches

void PianoRoll::advanceSection(const OffscreenSectionTarget &target)
{
    if (!maySwitchSection(target))
        return;
    // Exactly one address is sent, the reference when there is one and otherwise the section
    // index. The key is built from clip, reference and start, since an offscreen target brings no
    // run to take it from.
    fireAndForget(
        advanceVocal(std::string(kLaneSection), vocalRunKeyFor(target.clipId, target.segrefId, target.startDownbeat),
                     target.segrefId ? std::nullopt : std::optional<int>(target.compsegIndex), target.segrefId),
        QStringLiteral("roll section advance"));
}

// Searches the store's current segments and not the shown list, so after an await it reflects the
// mix as it is now. Null covers a missing store, a missing list and an unknown index alike.
MixSegmentPtr PianoRoll::segmentForCompseg(int compsegIndex) const
{
    if (!m_inputs.mixStore || !m_inputs.mixStore->segments())
        return nullptr;
    for (const auto &s : *m_inputs.mixStore->segments()) {
        if (s->compsegIndex == compsegIndex)
            return s;
    }
    return nullptr;
}

// The playhead comes in as a parameter because the tap is judged by the view as it was when the
// finger went down. Requires a mix store, which onTapUp has checked.
void PianoRoll::onAlternateRowTap(double x, double playhead, double y)
{
    const RollViewport view = viewportStore().view();
    const double downbeat = view.downbeatAtX(x, playhead, m_nowLineX);
    const auto g = secondaryTileGeometryAt(y, m_height, m_tileRoomWidth);
    const auto seg = findSecondaryMainAt(shownSegments(), true, g.tileRow, downbeat, playhead, view.pixelsPerDownbeat(),
                                         g.tileWidth);
    // The row must hold a song: with two songs, rows 0 and 1 switch, and row 2 only leaves the log
    // entry below.
    if (seg && static_cast<int>(seg->secondaryMains.size()) > g.tileRow) {
        const SecondaryMainView &option = seg->secondaryMains[static_cast<std::size_t>(g.tileRow)];
        m_inputs.mixStore->setSwitchPending(seg->compsegIndex);
        fireAndForget(switchMain(seg->compsegIndex, option.originalIndex, option.toClipId),
                      QStringLiteral("roll switch"));
        return;
    }
    AppLog::i(QStringLiteral("pianoRoll"), QStringLiteral("up-next tap found no card"),
              json::object{{"x", x},
                           {"downbeat", downbeat},
                           {"playhead", playhead},
                           {"row", g.tileRow},
                           {"compseg", optionalInt(seg ? std::optional<int>(seg->compsegIndex) : std::nullopt)},
                           {"cards", optionalInt(seg ? std::optional<int>(static_cast<int>(seg->secondaryMains.size()))
                                                     : std::nullopt)}});
}

void PianoRoll::switchFromEndColumn(int compsegIndex, int secondaryIndex)
{
    const auto seg = segmentForCompseg(compsegIndex);
    const SecondaryMainView *option = secondaryMainWhere(
        seg, [&](const SecondaryMainView &o) { return o.originalIndex == secondaryIndex; });
    if (!option) {
        AppLog::i(QStringLiteral("pianoRoll"), QStringLiteral("up-next end-column tap found no option"),
                  json::object{{"compseg", compsegIndex}, {"secondary", secondaryIndex}});
        return;
    }
    m_inputs.mixStore->setSwitchPending(compsegIndex);
    fireAndForget(switchMain(compsegIndex, secondaryIndex, option->toClipId), QStringLiteral("roll switch"));
}

QCoro::Task<> PianoRoll::switchMain(int compsegIndex, int secondaryIndex, std::string newClipId)
{
    QPointer<PianoRoll> self(this);
    MixStore *store = m_inputs.mixStore;
    WebSocketService *link = m_inputs.link;
    // Read before the request, because afterwards the segment may already name the new song, and
    // the undo needs the old one.
    const auto previousSeg = segmentForCompseg(compsegIndex);
    const std::optional<std::string> previous = previousSeg
                                                    ? std::optional<std::string>(previousSeg->instrumentalClipId)
                                                    : std::nullopt;
    // Starting from a transport failure means a null link needs no branch of its own: the switch
    // below clears the mark and shows the disconnected notice.
    AffordanceResult result = AffordanceResult::transportFailed();
    if (link) {
        QCoro::Task<AffordanceResult> task = link->requestSwitchToSecondaryMain(compsegIndex, secondaryIndex);
        result = co_await std::move(task);
    }
    // Logged before the roll check and from local values only, so an unapplied switch is recorded
    // even if the roll has gone.
    if (result.status != AffordanceStatus::Binding) {
        const json::value *reason = jsonMember(result.raw, "reason");
        const json::value *heldBy = jsonMember(result.raw, "held_by");
        AppLog::w(QStringLiteral("pianoRoll"), QStringLiteral("up-next switch not applied"),
                  json::object{{"compseg", compsegIndex},
                               {"secondary", secondaryIndex},
                               {"status", affordanceStatusText(result.status).toStdString()},
                               {"reason", reason ? *reason : json::value(nullptr)},
                               {"held_by", heldBy ? *heldBy : json::value(nullptr)}});
    }
    if (!self)
        co_return;
    // Binding and Suggestion leave the pending mark in place; the other outcomes clear it. Only
    // Binding offers an undo.
    switch (result.status) {
    case AffordanceStatus::Binding:
        if (m_inputs.hooks.recordTutorialGesture)
            m_inputs.hooks.recordTutorialGesture(QStringLiteral("switch_main"));
        showSwitchUndoSnack(compsegIndex, previous, newClipId);
        break;
    case AffordanceStatus::Suggestion:
        break;
    case AffordanceStatus::Ignored:
        store->clearSwitchPending();
        m_notices.shortNotice(kOnlyHost);
        break;
    case AffordanceStatus::Error:
        store->clearSwitchPending();
        m_notices.refusal(editRefusal(result.raw, QStringLiteral("Couldn't make that switch. Try again.")));
        break;
    case AffordanceStatus::TransportFailed:
        store->clearSwitchPending();
        m_notices.disconnected();
        break;
    case AffordanceStatus::Busy:
        store->clearSwitchPending();
        m_notices.shortNotice(QStringLiteral("The host is busy. Try again in a moment."));
        break;
    }
}

void PianoRoll::showSwitchUndoSnack(int compsegIndex, std::optional<std::string> previousClip,
                                    const std::string &newClip)
{
    MessageBarSpec spec;
    spec.text = ProductCopy::pianoSongSwitched(clipLabel(newClip));
    spec.duration = RollNotices::kUndo;
    spec.key = QStringLiteral("secondary_main_switch_snackbar");
    // Without a known previous song the bar still reports the switch, but has no Undo button.
    if (previousClip) {
        spec.actionLabel = QStringLiteral("Undo");
        spec.onAction = [guard = QPointer<PianoRoll>(this), compsegIndex, previous = *previousClip] {
            if (!guard)
                return;
            // An undo is another switch, so the previous song has to be among the up-next songs at
            // the moment of the click. After going from A to B it works only if A is now offered.
            // The search goes by clip, as the song's index may have changed. A successful undo
            // passes through switchMain and so brings up its own bar with an Undo.
            const auto seg = guard->segmentForCompseg(compsegIndex);
            const SecondaryMainView *option = secondaryMainWhere(
                seg, [&](const SecondaryMainView &o) { return o.toClipId == previous; });
            if (!option) {
                MessageBarSpec none;
                none.text = QStringLiteral("Can't undo that change: that song is no longer up next.");
                none.key = QStringLiteral("secondary_main_switch_no_undo");
                none.duration = RollNotices::kDefault;
                guard->m_notices.bar(std::move(none));
                return;
            }
            guard->m_inputs.mixStore->setSwitchPending(compsegIndex);
            fireAndForget(guard->switchMain(compsegIndex, option->originalIndex, previous),
                          QStringLiteral("roll switch undo"));
        };
    }
    m_notices.bar(std::move(spec));
}

// ---------------------------------------------------------------- long press

void PianoRoll::onLongPress(QPointF p)
{
    if (!m_inputs.mixStore)
        return;
    // Gathers everything the decision depends on and leaves the choice to longPressAction. The
    // right click comes through here too.
    LongPressFacts facts;
    facts.hasSelection = m_inputs.selection != nullptr;
    facts.readOnly = m_inputs.readOnly;
    facts.swipeEditsOn = swipeEditsOn();
    const double playhead = shownPlayhead();
    const double downbeat = viewportStore().view().downbeatAtX(p.x(), playhead, m_nowLineX);
    const MixSegmentList &segs = shownSegments();
    facts.row = p.y() >= topLaneBandsHeight(m_height) ? RollRow::AlternateMains : rollRowAtY(p.y(), m_laneHeight);
    const std::string lane(laneIdOf(facts.row).value_or(kLaneMain));
    std::optional<VocalHit> hit;
    std::optional<int> owner;
    // A read-only roll skips the lookup, so it never has a vocal hit or an owner to open the
    // picker with.
    if (!m_inputs.readOnly && lane != kLaneMain && facts.row != RollRow::AlternateMains)
        hit = findVocalRectAt(segs, lane, downbeat, p.y() - rollRowTop(facts.row, m_laneHeight), m_laneHeight);
    // Addressable means both a segment reference and a section that owns it. A hit lacking either
    // one leaves the owner empty.
    if (hit && hit->segrefId)
        owner = compsegIndexOwningVocal(segs, lane, *hit->segrefId);
    facts.vocalHit = hit.has_value();
    facts.vocalAddressable = owner.has_value();
    if (!m_inputs.readOnly) {
        OpenerFacts opener;
        opener.connected = connected();
        opener.statusProvided = m_inputs.mixStatus != nullptr;
        if (m_inputs.mixStatus) {
            opener.isPlaying = m_inputs.mixStatus->status().isPlaying;
            opener.playheadDownbeat = m_inputs.mixStatus->status().playheadDownbeat;
        }
        facts.openerApplies = openerLongPressApplies(segs, opener, downbeat);
    }
    switch (longPressAction(facts)) {
    case LongPressAction::Nothing:
        return;
    case LongPressAction::OpenPicker:
        // Reading hit and owner unchecked relies on longPressAction choosing this case only when
        // vocalAddressable is true.
        openVocalPicker(hit->run->clipId, *owner, QString::fromStdString(lane), hit->segrefId);
        return;
    case LongPressAction::UnknownVocal:
        haptic();
        m_notices.shortNotice(kUnknownVocal);
        return;
    case LongPressAction::OpenerRepick:
        fireAndForget(openOpenerReselect(), QStringLiteral("roll opener re-pick"));
        return;
    case LongPressAction::SelectAndSheet:
        // Cleared first, so that a selection afterwards can only come from this press. Otherwise a
        // press on an unidentified vocal, which selectAt leaves without a change, would open the
        // sheet for the previous object.
        m_inputs.selection->clear();
        selectAt(p);
        if (m_inputs.selection->selected() && m_inputs.hooks.showSongPanelSheet)
            m_inputs.hooks.showSongPanelSheet(*m_inputs.selection->selected(), !m_inputs.readOnly);
        return;
    }
}

// Lets the user pick another opening song in a sheet, then asks for a rebuild of the mix with that
// seed. It suspends twice, for the sheet and for the rebuild, and checks the roll after each.
QCoro::Task<> PianoRoll::openOpenerReselect()
{
    const MixSegmentList &segs = shownSegments();
    if (segs.empty())
        co_return;
    QPointer<PianoRoll> self(this);
    // A copy of the pointer, because the list behind segs may be replaced while the sheet is open.
    const MixSegmentPtr first = segs.front();
    // Both name lists are taken before the sheet opens, so the rebuild restates the pools as they
    // stood then. Without a value the pool is unknown, which is not the same as an empty list.
    const std::optional<QStringList> mainNames = m_inputs.mixStatus ? m_inputs.mixStatus->status().mainPlaylistNames
                                                                    : std::nullopt;
    const std::optional<QStringList> vocalNames = m_inputs.mixStatus ? m_inputs.mixStatus->status().vocalsPlaylistNames
                                                                     : std::nullopt;
    OpenerReselectRequest request;
    request.offers = first->secondaryMains;
    request.currentLabel = clipLabel(first->instrumentalClipId);
    // The sheet may ask for labels after the roll has gone; it then gets the bare clip id.
    request.labelFor = [self](const SecondaryMainView &offer) {
        return self ? self->clipLabel(offer.toClipId) : QString::fromStdString(offer.toClipId);
    };
    if (!mainNames) {
        AppLog::d(QStringLiteral("mix"),
                  QStringLiteral("the main pool is UNKNOWN — browsing the whole catalog for an opener rather than "
                                 "asserting \"Everything\"; the engine may still refuse a seed that is outside the "
                                 "live pool"));
    } else if (mainNames->size() == 1) {
        request.scopePlaylist = mainNames->front();
    }
    request.header = {first->instrumentalClipId, first->compsegIndex, QStringLiteral("Main song"), first->bpm};
    if (!m_inputs.hooks.showOpenerReselectSheet)
        co_return;
    // The hook is copied into the coroutine's frame, so the callable, with whatever it captures,
    // stays alive while the sheet is awaited even if the roll and its inputs are destroyed.
    const auto showSheet = m_inputs.hooks.showOpenerReselectSheet;
    QCoro::Task<std::optional<OpenerSeed>> sheet = showSheet(std::move(request));
    const std::optional<OpenerSeed> seed = co_await std::move(sheet);
    // An empty seed means nothing was chosen, and then no rebuild is sent.
    if (!self || !seed || !m_inputs.hooks.sendRebuildMixWithSeed)
        co_return;
    // Captures the bare roll pointer, which is valid because it is called only between the check
    // above and the next await. Without the hook an unknown pool turns into an empty list.
    const auto restate = [this](const std::optional<QStringList> &names, const QString &collection) {
        if (m_inputs.hooks.poolRestatementFor)
            return m_inputs.hooks.poolRestatementFor(names, collection);
        return names.value_or(QStringList());
    };
    const QStringList mainPool = restate(mainNames, QStringLiteral("main"));
    const QStringList vocalsPool = restate(vocalNames, QStringLiteral("vocals"));
    const auto rebuild = m_inputs.hooks.sendRebuildMixWithSeed;
    QCoro::Task<bool> sent = rebuild(mainPool, *seed, vocalsPool);
    const bool accepted = co_await std::move(sent);
    if (self && accepted && m_inputs.hooks.recordTutorialGesture)
        m_inputs.hooks.recordTutorialGesture(QStringLiteral("opener_repick"));
}
