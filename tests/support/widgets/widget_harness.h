#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

/// Shows a widget offscreen at a given size and drives it the way a user does: clicks, keys and the
/// mouse's Back button through Qt's test events, controls found by their object name.
class WidgetHarness
{
public:
    WidgetHarness() = default;
    ~WidgetHarness();
    WidgetHarness(const WidgetHarness &) = delete;
    WidgetHarness &operator=(const WidgetHarness &) = delete;

    /// Takes `widget` over as the window and shows it at `size`; flushes.
    QWidget *show(QWidget *widget, QSize size = QSize(1280, 720));
    [[nodiscard]] QWidget *window() const { return m_window; }
    void resize(QSize size);

    /// Handles every queued call and posted event (deferred deletes too) until none is left.
    static void flush();

    /// The control with the object name, below `root` (default: the window). A missing key fails
    /// the test with the keys that are present and answers null.
    [[nodiscard]] QWidget *find(const QString &key, QWidget *root = nullptr) const;
    template<class T>
    [[nodiscard]] T *findAs(const QString &key, QWidget *root = nullptr) const
    {
        return qobject_cast<T *>(find(key, root));
    }
    /// Whether a control with the key exists and is visible, without failing.
    [[nodiscard]] bool shows(const QString &key, QWidget *root = nullptr) const;
    /// Every object name below `root`, sorted.
    [[nodiscard]] static QStringList keysBelow(const QWidget *root);

    /// A left click at the control's centre (or at `at` in its coordinates), through the window's
    /// hit testing; then flushes.
    void click(QWidget *control, QPoint at = QPoint(-1, -1));
    /// A left click at a point of the window; then flushes.
    void clickAt(QPoint windowPoint);
    /// Turns the mouse wheel by `notches` (negative: towards the user, scrolling down) with the
    /// pointer over the middle of `over`, through its window as the platform delivers it.
    void wheel(QWidget *over, int notches = -1);
    void key(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    /// The mouse's Back button over the window; then flushes.
    void back();

    /// A part a song list paints (a row's action such as "library_clip_hide_<id>"), scrolled into
    /// view: the list's viewport and the part's rectangle there. `clipId` names the row for keys every
    /// row shares ("clip_drag_handle"). A missing part fails the test and answers none.
    struct PaintedPart
    {
        QWidget *viewport = nullptr;
        QRect rect;
    };
    [[nodiscard]] std::optional<PaintedPart> findPart(const QString &key, const QString &clipId = {}) const;
    /// A left click at the painted part's centre, as `click` does for a control.
    void clickPart(const QString &key, const QString &clipId = {});

private:
    QPointer<QWidget> m_window;
};
