#pragma once

#include "models/library/query_clip_row.h"

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class FrameTicker;
class QAbstractScrollArea;
class QDrag;
class QDropEvent;
class QMimeData;
class QScrollBar;

/// The MIME type of a song dragged out of a song list: a JSON object with `clip_id`, `title` and
/// `artist`. Drops of any other data are refused.
inline const QString kClipDragMimeType = QStringLiteral("application/x-tavolune-clip");
/// A row of the open playlist dragged by its handle to another place in the same list: the row's
/// index as text. Only the list it came from takes it.
inline const QString kClipReorderMimeType = QStringLiteral("application/x-tavolune-clip-reorder");

/// What a dragged song carries.
struct ClipDragData
{
    QString clipId;
    QString title;
    QString artist;
    bool operator==(const ClipDragData &) const = default;

    [[nodiscard]] static ClipDragData fromRow(const QueryClipRow &row);
};
[[nodiscard]] QMimeData *clipDragMimeData(const ClipDragData &data);
/// None unless the data holds our own type with a non-empty clip id.
[[nodiscard]] std::optional<ClipDragData> clipDragDataFrom(const QMimeData *mime);
/// Where a drag this process started came from: the platform's drag source, or the session's for
/// the drag it runs now; null for another program's drag, so no other program can drop made-up songs.
[[nodiscard]] QObject *ownDragSource(const QDropEvent *event);
/// The song of a drag this process started; none for any other.
[[nodiscard]] std::optional<ClipDragData> ownClipDrag(const QDropEvent *event);

/// The one song drag in progress and where the pointer is. Drop targets report pointer moves here
/// (the drag itself reports none to its source); auto-scrolling regions follow it.
class ClipDragSession : public QObject
{
    Q_OBJECT
public:
    /// Process-wide, made on first use.
    static ClipDragSession &instance();

    [[nodiscard]] const std::optional<ClipDragData> &data() const { return m_data; }
    [[nodiscard]] const std::optional<QPoint> &position() const { return m_position; }
    /// The widget the running drag started from and whether `mime` is that drag's payload.
    [[nodiscard]] QObject *source() const { return m_source; }
    [[nodiscard]] bool carries(const QMimeData *mime) const { return m_data && mime && mime == m_mime; }

    void begin(const ClipDragData &data, const QMimeData *mime = nullptr, QObject *source = nullptr);
    /// Ignored while no drag runs.
    void move(QPoint globalPosition);
    void end();

signals:
    void changed();

private:
    std::optional<ClipDragData> m_data;
    std::optional<QPoint> m_position;
    const QMimeData *m_mime = nullptr;
    QPointer<QObject> m_source;
};

/// Runs a prepared drag to its end. The app's runs the platform's drag loop; tests record starts.
class ClipDragStarter
{
public:
    virtual ~ClipDragStarter() = default;
    /// Returns when the drag has ended; the caller deletes `drag` afterwards.
    virtual void exec(QDrag *drag) = 0;

    [[nodiscard]] static ClipDragStarter &current();
    /// Null: the platform's again. Answers the one replaced.
    static ClipDragStarter *setCurrent(ClipDragStarter *starter);
};

/// The card under the pointer while a song is dragged: 220 wide, title and artist on one line each.
[[nodiscard]] QPixmap clipDragFeedbackPixmap(const ClipDragData &data, qreal devicePixelRatio = 1.0);
/// The feedback's top-left corner relative to the pointer.
inline constexpr QPoint kClipDragFeedbackOffset{12, 10};

/// The feedback card as a widget (the gallery shows it).
class ClipDragFeedback : public QWidget
{
public:
    explicit ClipDragFeedback(ClipDragData dragged, QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ClipDragData m_data;
};

/// Starts a song drag from `source`: begins the session, runs the drag through the current starter
/// and ends the session after it. `reorderIndex` makes it a reorder drag of the source's list.
void startClipDrag(QWidget *source, const ClipDragData &data, std::optional<int> reorderIndex = std::nullopt);

/// Runs a drop target's action: busy while it runs, "drag_add" recorded once it did not throw.
/// `setBusy` is called only while `owner` exists; a throw clears busy and goes on to the caller.
QCoro::Task<> runDropAction(QPointer<QObject> owner, std::function<QCoro::Task<>()> action,
                            std::function<void(bool busy)> setBusy, std::function<void(const QString &gesture)> recordGesture);

/// Makes a widget a drop target for songs: it accepts a drag while enabled and not busy, reports
/// hovering for its highlight and runs `onDrop` with the dropped song; "drag_add" is recorded
/// after a drop whose action did not throw.
class PlaylistDropTarget : public QObject
{
    Q_OBJECT
public:
    using OnDrop = std::function<QCoro::Task<>(ClipDragData data)>;

    PlaylistDropTarget(QWidget *target, OnDrop onDrop, std::function<bool()> enabled,
                       std::function<void(const QString &gesture)> recordGesture);

    [[nodiscard]] bool hovering() const { return m_hovering; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool accepts() const;

signals:
    void hoveringChanged(bool hovering);
    void busyChanged(bool busy);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovering(bool hovering);
    QCoro::Task<> drop(ClipDragData data);

    QPointer<QWidget> m_target;
    OnDrop m_onDrop;
    std::function<bool()> m_enabled;
    std::function<void(const QString &)> m_recordGesture;
    bool m_hovering = false;
    bool m_busy = false;
};

/// Lets a widget take song drags for their pointer moves only (a drop there does nothing), so the
/// session knows the pointer wherever it is over the page.
class ClipDragMoveReporter : public QObject
{
public:
    explicit ClipDragMoveReporter(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

/// Scrolls a scroll bar at a velocity once per frame of its ticker, clamped to the bar's range.
class EdgeAutoScroller
{
public:
    EdgeAutoScroller(QScrollBar *bar, std::unique_ptr<FrameTicker> ticker);
    ~EdgeAutoScroller();

    /// None or zero stops; another speed keeps the ticker and its last time.
    void drive(std::optional<double> velocity);
    void stop();
    [[nodiscard]] double velocity() const { return m_velocity; }
    [[nodiscard]] bool running() const;
    /// One frame at the ticker's elapsed time.
    void tick(std::chrono::microseconds elapsed);

private:
    QPointer<QScrollBar> m_bar;
    std::unique_ptr<FrameTicker> m_ticker;
    double m_velocity = 0;
    std::chrono::microseconds m_lastElapsed{0};
    /// The part of a pixel the bar's whole-pixel value could not take.
    double m_carry = 0;
};

/// Scrolls a scroll area while a song is dragged near its top or bottom edge (only the pointer's
/// height counts).
class DragScrollRegion : public QObject
{
public:
    using TickerFactory = std::function<std::unique_ptr<FrameTicker>()>;

    /// `ticker` unset: a frame ticker of the platform.
    DragScrollRegion(QAbstractScrollArea *area, TickerFactory ticker = {});

    [[nodiscard]] EdgeAutoScroller &scroller() { return *m_scroller; }

private:
    void onDragChanged();

    QPointer<QAbstractScrollArea> m_area;
    std::unique_ptr<EdgeAutoScroller> m_scroller;
};
