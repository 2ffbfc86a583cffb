#pragma once

#include "kit/snack_messenger.h"

#include <QColor>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class Timer;

/// One message bar: a sentence at the bottom of the window, gone after `duration` even when it
/// carries an action.
struct MessageBarSpec
{
    QString text;
    QColor background = QColor(0xFF323232);
    QColor textColor = Qt::white;
    std::chrono::milliseconds duration{4000};
    QString actionLabel; ///< empty: no action
    QString actionKey;
    std::function<void()> onAction;
    QString key;
    /// Runs once when the bar leaves the screen; never for a bar still waiting in the queue.
    std::function<void()> onClosed;
};

/// An action a caller attaches to a message bar.
struct MessageBarAction
{
    QString label;
    QString key;
    std::function<void()> run;
};

/// The widget of a shown message bar; its object name is the key the caller gave it.
class MessageBar : public QFrame
{
    Q_OBJECT
public:
    explicit MessageBar(const MessageBarSpec &spec, QWidget *parent = nullptr);
    [[nodiscard]] QString text() const { return m_text; }

signals:
    void actionPressed();
    /// The layer took the bar off screen (its time ran out, it was hidden or its action ran).
    void closed();

private:
    QString m_text;
};

/// A banner at the top of the window: a sentence and its actions; it stays until it is hidden.
struct BannerSpec
{
    QString text;
    QString key;
    std::vector<MessageBarAction> actions;
};

class OverlayBanner : public QFrame
{
    Q_OBJECT
public:
    explicit OverlayBanner(const BannerSpec &spec, QWidget *parent = nullptr);
    [[nodiscard]] QString text() const { return m_text; }

private:
    QString m_text;
};

/// The one layer above a window's pages: sheets, toasts, flyouts and the message bar. Overlays are
/// children of the host placed over its content; the host keeps its own layout below them.
class OverlayLayer : public QObject, public SnackMessenger
{
    Q_OBJECT
    Q_INTERFACES(SnackMessenger)
public:
    enum class Placement { Fill, Bottom, TopEnd, Top, Free };
    /// Whether adding an overlay shows it, or leaves it as it left itself (an overlay that shows and
    /// hides on its own, such as a tip host with no tip to show).
    enum class Showing { Now, ByItself };

    OverlayLayer(QWidget *host, Clock &clock);
    ~OverlayLayer() override;

    [[nodiscard]] QWidget *host() const { return m_host; }

    /// Places `overlay` above the host's content and keeps it placed as the host resizes.
    void addOverlay(QWidget *overlay, Placement placement, Showing showing = Showing::Now);

    /// Shows the bar at once when none shows, else after the current one went (in order), without
    /// hiding the one on screen.
    void showMessageBar(MessageBarSpec spec);
    /// Hides the bar on screen; the next queued one follows.
    void hideCurrent();
    [[nodiscard]] MessageBar *currentBar() const { return m_current; }
    void showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration) override;
    void hideSnack() override { hideCurrent(); }

    /// Shows the banner at the top in place of the one shown; it stays until `hideBanner`. An action
    /// runs its callback and leaves the banner to whoever hides it.
    OverlayBanner *showBanner(const BannerSpec &spec);
    void hideBanner();
    [[nodiscard]] OverlayBanner *currentBanner() const { return m_banner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Placed
    {
        QPointer<QWidget> widget;
        Placement placement;
    };
    void place(const Placed &placed) const;
    void relayout();
    void showNext();

    QPointer<QWidget> m_host;
    Clock &m_clock;
    std::vector<Placed> m_overlays;
    std::deque<MessageBarSpec> m_queue;
    QPointer<MessageBar> m_current;
    QPointer<OverlayBanner> m_banner;
    std::unique_ptr<Timer> m_barTimer;
};

/// The message bar host nearest above `widget` (an ancestor that owns an overlay layer); null when none.
[[nodiscard]] OverlayLayer *nearestOverlayLayer(QWidget *widget);
/// Hides the bar on screen and shows `text` for `duration`; nothing without a host. The bar's widget,
/// or null.
MessageBar *showSnack(QWidget *widget, const QString &text, std::chrono::milliseconds duration,
                      const QString &key = {});
/// The same on a layer taken earlier (a caller that outlives its widget keeps the layer); nothing
/// when the layer is null.
MessageBar *showSnackOn(OverlayLayer *layer, const QString &text, std::chrono::milliseconds duration,
                        const QString &key = {});
