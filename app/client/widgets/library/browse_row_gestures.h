#pragma once

#include "kit/clock.h"
#include "models/library/query_clip_row.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/drag_to_add.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>


/// What a row of a song list does beyond a tap.
struct BrowseRowOptions
{
    /// The whole row drags its song: with the mouse past 8 px, with any pointer after a 500 ms hold.
    bool dragSource = false;
    /// A swipe towards the start removes the row.
    bool swipeToRemove = false;
    /// A song dropped on the row is inserted above or below it.
    bool insertTarget = false;
};

/// An embedding screen's per-row options and the actions they lead to.
struct BrowseRowWrapper
{
    std::function<BrowseRowOptions(const QueryClipRow &row, int index)> optionsOf;
    /// The key of a swipeable row is this followed by its clip id.
    QString swipeKeyPrefix;
    std::function<void(const QueryClipRow &row)> onSwipe;
    std::function<QCoro::Task<>(ClipDragData data, int slot)> onInsert;
    /// A row dragged by its reorder handle from `from`, ending at `to`.
    std::function<void(int from, int to)> onReorder;
    std::function<void(const QString &gesture)> recordGesture;
    /// Row 0's rectangle in the list's viewport for each moment, none while there is no row 0.
    std::function<void(const QString &momentId, QWidget *viewport, std::optional<QRect> rect)> tutorialAnchor;
    QStringList anchorMoments;
    /// Unset: the platform's frame ticker drives the edge auto-scroll.
    DragScrollRegion::TickerFactory ticker;

    [[nodiscard]] bool isSet() const { return optionsOf || tutorialAnchor; }
};

/// Carries out a song list's row options: drag sources and handles, swipe to remove, insert
/// targets, reorder drops, the edge auto-scroll and the row-0 anchor.
class BrowseRowGestures : public QObject
{
    Q_OBJECT
public:
    static constexpr double kPreciseSlop = 8;
    static constexpr std::chrono::milliseconds kHold{500};
    /// A swipe past this share of the row's width removes it, after sliding out for this long.
    static constexpr double kSwipeShare = 0.4;
    static constexpr std::chrono::milliseconds kDismissMovement{200};

    BrowseRowGestures(BrowseListView *view, Clock *clock, BrowseRowWrapper wrapper);

    /// Where an insert line stands now: row and slot.
    [[nodiscard]] std::optional<std::pair<int, int>> insertLine() const { return m_insert; }
    [[nodiscard]] bool busy(int row) const { return m_busyRows.contains(row); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Press { None, Source, Handle, Reorder };

    bool onPress(QMouseEvent *event);
    bool onMove(QMouseEvent *event);
    bool onRelease(QMouseEvent *event);
    bool onDrag(QDropEvent *event, bool drop);
    void startDrag(int row, bool reorder);
    void resetPress();
    void setInsert(std::optional<std::pair<int, int>> insert);
    void decorate(int row, BrowseRowState &state) const;
    [[nodiscard]] BrowseRowOptions optionsOf(int row) const;
    void reportAnchor();
    QCoro::Task<> insert(int row, ClipDragData data, int slot);
    void dismiss(const QueryClipRow &row, double fromOffset);
    void finishDismiss(const QueryClipRow &row);

    struct Dismissing
    {
        QueryClipRow row;
        double from = 0;
        WallTime started;
        double offset = 0;
    };

    QPointer<BrowseListView> m_view;
    Clock *m_clock;
    const QObject *m_viewport; ///< only compared, never used: it may be going down
    BrowseRowWrapper m_wrapper;

    Press m_press = Press::None;
    int m_pressRow = -1;
    QPoint m_pressAt;
    bool m_precise = false;
    bool m_swipeCandidate = false;
    bool m_swiping = false;
    double m_swipeOffset = 0;
    bool m_swallowRelease = false;
    std::unique_ptr<Timer> m_hold;
    std::optional<int> m_lifted;
    std::optional<std::pair<int, int>> m_insert;
    std::set<int> m_busyRows;
    std::optional<std::optional<QRect>> m_lastAnchor;
    std::optional<Dismissing> m_dismissing;
    std::unique_ptr<Timer> m_dismissTimer;
};
