#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;
class QKeyEvent;
class QWidget;

/// The client's one keeper of the keyboard, for every window of the application:
/// - a modal sheet holds the keyboard while it shows: Tab and Shift+Tab cycle inside it, nothing
///   behind it takes the focus or a key, Escape dismisses it, and the focus returns where it was;
/// - an excluded area (content under a panel) stays enabled and drawn, but Tab passes it by, the
///   focus never enters it, and it leaves the accessibility tree;
/// - Escape that nothing else took presses the ← of the page shown, or closes a drawer;
/// - Enter presses a focused button, as Space does;
/// - a ring in the palette's focus colour marks the control that took the focus from the keyboard,
///   never one a click focused.
/// Made on first use; lives as long as the application. UI thread only.
class KeyboardKeeper : public QObject
{
    Q_OBJECT
public:
    /// What Escape reaches first when no sheet is shown: a drawer before a page's ←.
    enum class EscapeRank { Back, Drawer };

    static KeyboardKeeper &instance();

    /// While `modal` shows, it holds the keyboard; Escape runs `dismiss`. The focus moves into it now
    /// and returns to where it was when it hides.
    void holdWhileShown(QWidget *modal, std::function<void()> dismiss);
    /// Whether a modal sheet holds the keyboard in the window of `widget`.
    [[nodiscard]] bool modalShownOver(const QWidget *widget) const;

    /// Takes `area` out of the focus and the accessibility tree, or puts it back; it stays enabled.
    void setExcluded(QWidget *area, bool excluded);

    /// While `owner` shows and nothing stands above it, an Escape nothing else took runs `run`, which
    /// answers whether it did anything (when not, the next one is asked).
    void onEscape(QWidget *owner, std::function<bool()> run, EscapeRank rank);
    /// The same for a page's ← or a drawer's ×: Escape presses `button`.
    void pressOnEscape(QAbstractButton *button, EscapeRank rank = EscapeRank::Back);

    /// The ring's widget (a child of the focused control's window), for tests; null before any.
    [[nodiscard]] QWidget *ring() const { return m_ring; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardKeeper(QObject *parent);

    struct Modal
    {
        QPointer<QWidget> widget;
        std::function<void()> dismiss;
        QPointer<QWidget> returnTo;
    };
    struct EscapeTarget
    {
        QPointer<QWidget> owner;
        std::function<bool()> run;
        EscapeRank rank;
        std::uint64_t shownAt = 0;
    };

    [[nodiscard]] QWidget *activeModal(const QWidget *in) const;
    [[nodiscard]] bool isExcluded(const QWidget *widget) const;
    [[nodiscard]] bool takesTab(QWidget *candidate, const QWidget *scope) const;
    [[nodiscard]] QWidget *nextInScope(QWidget *from, QWidget *scope, bool forward) const;
    bool keyPress(QWidget *receiver, QKeyEvent *key);
    bool keyBehindModal(QWidget *receiver);
    bool escapeFallback(QWidget *window);
    void focusInto(QWidget *modal) const;
    void modalHidden(QWidget *modal);
    void focusArrived(QWidget *widget, int reason);
    void followRing(QObject *watched);
    void placeRing();
    void hideRing();

    std::vector<Modal> m_modals;
    std::vector<QPointer<QWidget>> m_excluded;
    std::vector<EscapeTarget> m_escapes;
    std::uint64_t m_showCount = 0;

    bool m_keyboardMode = false;
    QPointer<QWidget> m_ringTarget;
    /// The target and its ancestors: when one moves, resizes, shows or hides, the ring follows.
    std::vector<QPointer<QWidget>> m_ringChain;
    QPointer<QWidget> m_ring;
    bool m_placePending = false;
};
