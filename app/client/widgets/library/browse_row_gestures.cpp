/*
 * Turns mouse and drag events on a song list's viewport into row gestures. A press notes what the
 * pointer may become, moves turn that into a drag or a swipe, and the release settles a swipe and
 * decides whether the list still gets its tap. Drops take a separate path that ends in the
 * wrapper's insert or reorder action. Progress is shown through state alone: the fields change,
 * the viewport repaints, and the view reads them back through the decoration.
 */
#include "widgets/library/browse_row_gestures.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/library/edge_scroll.h"
#include "widgets/library/browse_list_model.h"

#include <QDragMoveEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

namespace {

QString insertLineKey(int row, int slot)
{
    return QStringLiteral("track_insert_line_%1_%2").arg(row).arg(slot);
}

} // namespace

BrowseRowGestures::BrowseRowGestures(BrowseListView *view, Clock *clock, BrowseRowWrapper wrapper)
    : QObject(view)
    , m_view(view)
    , m_clock(clock)
    , m_viewport(view->viewport())
    , m_wrapper(std::move(wrapper))
{
    // Qt runs the filter installed last first, so a gesture that returns true keeps the event from
    // the list's own handling, its tap on release included.
    view->viewport()->installEventFilter(this);
    // The view may outlive these gestures while it goes down.
    view->setDecoration([self = QPointer<BrowseRowGestures>(this)](int row, BrowseRowState &state) {
        if (self)
            self->decorate(row, state);
    });
    if (m_wrapper.optionsOf) {
        view->viewport()->setAcceptDrops(true);
        new DragScrollRegion(view, m_wrapper.ticker);
    }
    if (m_wrapper.tutorialAnchor) {
        const auto report = [this] { reportAnchor(); };
        QAbstractItemModel *model = view->model();
        // Queued, so that the rectangle is read after the view has had its own turn at the model's
        // change.
        connect(model, &QAbstractItemModel::modelReset, this, report, Qt::QueuedConnection);
        connect(model, &QAbstractItemModel::rowsInserted, this, report, Qt::QueuedConnection);
        connect(model, &QAbstractItemModel::rowsRemoved, this, report, Qt::QueuedConnection);
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, report);
        QMetaObject::invokeMethod(this, report, Qt::QueuedConnection);
    }
}

BrowseRowOptions BrowseRowGestures::optionsOf(int row) const
{
    if (!m_view || !m_wrapper.optionsOf || row < 0 || row >= m_view->browseModel()->rowCount())
        return {};
    return m_wrapper.optionsOf(m_view->browseModel()->rowAt(row), row);
}

// Called by the view each time it builds a row's state, for painting and hit-testing alike, so it
// only reads fields and must stay cheap.
void BrowseRowGestures::decorate(int row, BrowseRowState &state) const
{
    state.lifted = m_lifted == row;
    if (m_swiping && row == m_pressRow)
        state.swipeOffset = m_swipeOffset;
    // The row sliding out is found by clip id, as its index can change meanwhile. The offset is
    // held at -1 or below because the tile paints its red ground only for a negative one.
    if (m_dismissing && m_view->browseModel()->rowAt(row).clipId == m_dismissing->row.clipId)
        state.swipeOffset = std::min(-1.0, m_dismissing->offset);
    if (!m_wrapper.swipeKeyPrefix.isEmpty() && optionsOf(row).swipeToRemove)
        state.swipeKey = m_wrapper.swipeKeyPrefix + m_view->browseModel()->rowAt(row).clipId;
    if (m_insert && m_insert->first == row) {
        // A slot equal to the row means its upper edge, a different one the lower: row 3 with slot
        // 3 gives -1, with slot 4 gives 1.
        state.insertLine = m_insert->second == row ? -1 : 1;
        state.insertLineKey = insertLineKey(row, m_insert->second);
    }
}

bool BrowseRowGestures::eventFilter(QObject *watched, QEvent *event)
{
    // Compared by address: while the view goes down its viewport still gets events, and the view may
    // no longer be a list view by then.
    if (m_view.isNull() || watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return onPress(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove:
        return onMove(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonRelease:
        return onRelease(static_cast<QMouseEvent *>(event));
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return m_wrapper.optionsOf && onDrag(static_cast<QDropEvent *>(event), false);
    case QEvent::Drop:
        return m_wrapper.optionsOf && onDrag(static_cast<QDropEvent *>(event), true);
    case QEvent::DragLeave:
        setInsert(std::nullopt);
        return m_wrapper.optionsOf != nullptr;
    case QEvent::Resize:
        // The filter runs before the list handles the resize, so the rectangle is read later, from
        // the new layout.
        if (m_wrapper.tutorialAnchor)
            QMetaObject::invokeMethod(this, [this] { reportAnchor(); }, Qt::QueuedConnection);
        return false;
    default:
        return false;
    }
}

bool BrowseRowGestures::onPress(QMouseEvent *event)
{
    // The release after a drag may never reach the viewport, which would leave its swallow flag
    // set for this press.
    resetPress();
    if (event->button() != Qt::LeftButton || !m_wrapper.optionsOf)
        return false;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = m_view->indexAt(at);
    if (!index.isValid())
        return false;
    const int row = index.row();
    m_pressRow = row;
    m_pressAt = at;
    const BrowseRowState state = m_view->stateOf(row);
    const std::vector<BrowseRowPart> parts = m_view->partsOfRow(row);
    // The state says what an action's drag means and the parts say where it lies; the shared key
    // joins them.
    for (const BrowseRowAction &action : state.trailing) {
        for (const BrowseRowPart &part : parts) {
            if (part.key != action.key || !part.rect.contains(at))
                continue;
            if (action.drag == BrowseRowDrag::None) {
                // A button of the row: its own press, no gesture.
                m_pressRow = -1;
                return false;
            }
            m_press = action.drag == BrowseRowDrag::Reorder ? Press::Reorder : Press::Handle;
            return true;
        }
    }
    const BrowseRowOptions options = optionsOf(row);
    m_swipeCandidate = options.swipeToRemove;
    if (options.dragSource) {
        m_press = Press::Source;
        // The precise drag is the mouse's and the trackpad's; a touch only drags after the hold.
        m_precise = event->source() == Qt::MouseEventNotSynthesized;
        // Without a clock there is no hold, so a synthesized mouse press, as touch gives, cannot
        // drag the row by its body.
        if (m_clock) {
            m_hold = m_clock->singleShot(kHold);
            connect(m_hold.get(), &Timer::timeout, this, [this] {
                if (m_press == Press::Source)
                    startDrag(m_pressRow, false);
            });
        }
    }
    return false;
}

// The drag is tried before the swipe. On a row with both options a precise pointer has passed 8 px
// by the time a swipe could start, so it drags.
bool BrowseRowGestures::onMove(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_pressRow < 0)
        return false;
    const QPoint delta = event->position().toPoint() - m_pressAt;
    switch (m_press) {
    case Press::Handle:
    case Press::Reorder:
        if (!delta.isNull())
            startDrag(m_pressRow, m_press == Press::Reorder);
        return true;
    case Press::Source:
        // The distance is measured in a straight line: (6, 6) is about 8.5 px and starts the drag,
        // (5, 6) is about 7.8 and does not.
        if (m_precise && std::hypot(delta.x(), delta.y()) > kPreciseSlop) {
            startDrag(m_pressRow, false);
            return true;
        }
        break;
    case Press::None:
        break;
    }
    // A move of (-12, 5) starts the swipe; (-12, 14) is more vertical than sideways and is left to
    // the list. Dropping the hold keeps a drag from starting in mid-swipe.
    if (m_swipeCandidate && !m_swiping && delta.x() < -kPreciseSlop && std::abs(delta.x()) > std::abs(delta.y())) {
        m_swiping = true;
        m_hold.reset();
        m_press = Press::None;
    }
    if (m_swiping) {
        m_swipeOffset = std::min(0, delta.x());
        m_view->viewport()->update();
        return true;
    }
    return false;
}

bool BrowseRowGestures::onRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    // Read before resetPress clears these fields. Swallowing keeps the list from taking the end of
    // a gesture as a tap on the row.
    const bool swallow = m_swallowRelease || m_press == Press::Handle || m_press == Press::Reorder || m_swiping;
    if (m_swiping) {
        const int row = m_pressRow;
        // In a list 400 px wide the row goes at 161 px to the left and stays at 160.
        const bool removed = -m_swipeOffset > kSwipeShare * m_view->viewport()->width();
        if (removed && row < m_view->browseModel()->rowCount())
            dismiss(m_view->browseModel()->rowAt(row), m_swipeOffset);
    }
    resetPress();
    return swallow;
}

// The swipe callback waits for the slide to end; with no clock it runs at once.
void BrowseRowGestures::dismiss(const QueryClipRow &row, double fromOffset)
{
    if (!m_clock) {
        finishDismiss(row);
        return;
    }
    // The row slides the rest of the way out before it goes.
    m_dismissing = Dismissing{row, fromOffset, m_clock->now(), fromOffset};
    m_dismissTimer = m_clock->createTimer();
    connect(m_dismissTimer.get(), &Timer::timeout, this, [this] {
        if (!m_dismissing || !m_view)
            return;
        // Progress follows the clock, not the number of ticks, so late ticks do not lengthen the
        // slide. From -170 in a 400 px list, 100 ms gives t = 0.5 and an offset of -285.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_dismissing->started);
        const double t = std::min(1.0, double(elapsed.count()) / double(kDismissMovement.count()));
        m_dismissing->offset = m_dismissing->from + (-m_view->viewport()->width() - m_dismissing->from) * t;
        m_view->viewport()->update();
        if (t >= 1.0) {
            // Copied out first, as the row lives in m_dismissing; that is cleared before the
            // callback so the decoration no longer shifts the row.
            const QueryClipRow gone = m_dismissing->row;
            m_dismissTimer.reset();
            m_dismissing.reset();
            finishDismiss(gone);
        }
    });
    m_dismissTimer->start(std::chrono::milliseconds(16));
}

void BrowseRowGestures::finishDismiss(const QueryClipRow &row)
{
    if (m_view)
        m_view->viewport()->update();
    if (m_wrapper.onSwipe)
        runGuarded([&] { m_wrapper.onSwipe(row); }, "row swipe");
}

void BrowseRowGestures::resetPress()
{
    const bool repaint = m_swiping;
    m_press = Press::None;
    m_pressRow = -1;
    m_precise = false;
    m_swipeCandidate = false;
    m_swiping = false;
    m_swipeOffset = 0;
    m_swallowRelease = false;
    m_hold.reset();
    if (repaint && m_view)
        m_view->viewport()->update();
}

void BrowseRowGestures::startDrag(int row, bool reorder)
{
    if (!m_view || row < 0 || row >= m_view->browseModel()->rowCount())
        return;
    m_hold.reset();
    m_press = Press::None;
    // Set before the drag starts, so that a release arriving after it is not taken as a tap.
    m_swallowRelease = true;
    m_lifted = row;
    m_view->viewport()->update();
    const ClipDragData data = ClipDragData::fromRow(m_view->browseModel()->rowAt(row));
    // These gestures can be destroyed while the drag runs, so no member may be touched afterwards
    // until self has been checked.
    QPointer<BrowseRowGestures> self(this);
    startClipDrag(m_view->viewport(), data, reorder ? std::optional<int>(row) : std::nullopt);
    if (!self)
        return;
    m_lifted.reset();
    setInsert(std::nullopt);
    if (m_view)
        m_view->viewport()->update();
}

void BrowseRowGestures::setInsert(std::optional<std::pair<int, int>> insert)
{
    if (m_insert == insert)
        return;
    m_insert = insert;
    if (m_view)
        m_view->viewport()->update();
}

// Serves enter, move and drop alike. It returns true even when it refuses, so the answer lies in
// the event's accepted flag.
bool BrowseRowGestures::onDrag(QDropEvent *event, bool drop)
{
    QObject *source = ownDragSource(event);
    const bool reorder = source && event->mimeData()->hasFormat(kClipReorderMimeType);
    // A reorder drag is not also read as a song drag, so past the acceptance test exactly one of
    // reorder and data is set.
    const std::optional<ClipDragData> data = reorder ? std::nullopt : ownClipDrag(event);
    const QPoint at = event->position().toPoint();
    const QModelIndex index = m_view->indexAt(at);
    const int row = index.isValid() ? index.row() : -1;
    // A reorder drag only lands in the list it came from.
    const bool acceptable = row >= 0 && (data || (reorder && source == m_view->viewport())) &&
                            optionsOf(row).insertTarget && !busy(row);
    if (!acceptable) {
        setInsert(std::nullopt);
        // Not this row's to take: the target around the list may.
        event->ignore();
        return true;
    }
    const QRect rect = m_view->visualRect(index);
    const std::optional<int> slot = insertSlotFor(at.y() - rect.top(), rect.height(), row);
    if (!drop) {
        event->acceptProposedAction();
        ClipDragSession::instance().move(m_view->viewport()->mapToGlobal(at));
        setInsert(slot ? std::optional(std::pair{row, *slot}) : std::nullopt);
        return true;
    }
    setInsert(std::nullopt);
    event->acceptProposedAction();
    // With no slot for the pointer's height, the drop goes in above the row.
    const int at_slot = slot.value_or(row);
    if (reorder) {
        bool ok = false;
        const int from = event->mimeData()->data(kClipReorderMimeType).toInt(&ok);
        if (ok && m_wrapper.onReorder)
            runGuarded([&] { m_wrapper.onReorder(from, reorderFinalIndex(from, at_slot)); }, "row reorder");
        return true;
    }
    fireAndForget(insert(row, *data, at_slot), QStringLiteral("song insert"));
    return true;
}

// The data is taken by value because the coroutine may still be running when the drop event is
// gone.
QCoro::Task<> BrowseRowGestures::insert(int row, ClipDragData data, int slot)
{
    std::function<QCoro::Task<>()> action;
    if (m_wrapper.onInsert)
        action = [onInsert = m_wrapper.onInsert, data = std::move(data), slot] { return onInsert(data, slot); };
    // The row counts as busy between the two calls, and onDrag refuses drops on it meanwhile.
    auto run = runDropAction(QPointer<QObject>(this), std::move(action), [this, row](bool busy) {
        if (busy)
            m_busyRows.insert(row);
        else
            m_busyRows.erase(row);
    }, m_wrapper.recordGesture);
    co_await std::move(run);
}

void BrowseRowGestures::reportAnchor()
{
    if (!m_view || !m_wrapper.tutorialAnchor)
        return;
    // Row 0 counts only while some of it is in the viewport; scrolled out, it gives no rectangle,
    // just like an empty list.
    std::optional<QRect> rect;
    if (m_view->browseModel()->rowCount() > 0) {
        const QRect first = m_view->visualRect(m_view->browseModel()->index(0));
        if (first.isValid() && first.intersects(m_view->viewport()->rect()))
            rect = first;
    }
    if (m_lastAnchor == rect)
        return;
    m_lastAnchor = rect;
    for (const QString &moment : std::as_const(m_wrapper.anchorMoments))
        m_wrapper.tutorialAnchor(moment, m_view->viewport(), rect);
}
