#pragma once

#include <QPointer>
#include <QStackedWidget>

#include <vector>

class QDialog;

/// Told of every change of a navigator's routes: pages and popups (dialogs, sheets, menus) alike.
/// `previous` is the route below, or null.
class NavigatorObserver
{
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(QWidget *route, QWidget *previous) { (void)route, (void)previous; }
    virtual void didPop(QWidget *route, QWidget *previous) { (void)route, (void)previous; }
    virtual void didRemove(QWidget *route, QWidget *previous) { (void)route, (void)previous; }
    virtual void didReplace(QWidget *newRoute, QWidget *oldRoute) { (void)newRoute, (void)oldRoute; }
};

/// A page that may refuse system back: `handleBack` returns true when it dealt with the back
/// itself (the page stays), false to let the navigator pop it.
class BackHandler
{
public:
    virtual ~BackHandler() = default;
    virtual bool handleBack() = 0;
};

/// The routes of one window: page routes in a stack (the top one shown) and popup routes above
/// them (dialogs opened with `open()`, sheets and menus), which it can close all at once.
class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    /// Shows `page` on top and takes it over. The first page is the navigator's home.
    void push(QWidget *page);
    /// Opens `dialog` as a popup route (with `open()`, never `exec()`); the route ends when the
    /// dialog finishes. The dialog is parented to this navigator's window if it has no parent.
    void openDialog(QDialog *dialog);
    /// Shows a sheet or menu as a popup route; the route ends when the widget hides or goes.
    void openPopup(QWidget *popup);

    /// True when a page lies below the top page.
    [[nodiscard]] bool canPop() const { return count() > 1; }
    [[nodiscard]] bool hasPopups() const;
    [[nodiscard]] QWidget *topPage() const;
    [[nodiscard]] static bool isPageRoute(const QWidget *route);

    /// System back: closes the top popup, else asks the top page's `BackHandler`s, else pops the page
    /// when one lies below. True when back was used.
    bool maybePop();
    /// Removes the top page (never the home page).
    void pop();
    /// Closes every popup route, top first.
    void closePopups();
    void removeRoute(QWidget *page);
    void replace(QWidget *oldPage, QWidget *newPage);

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

    /// Makes the mouse's Back button anywhere in this navigator's window call `maybePop`.
    void setHandlesMouseBack(bool on);

signals:
    void routesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void popupEnded(QWidget *popup);
    /// Asks the top page's back handlers, innermost first; true when one used the back.
    bool offerBackToPage();
    [[nodiscard]] QWidget *topRoute() const;
    template<class Fn>
    void tell(Fn fn);

    std::vector<QPointer<QWidget>> m_popups;
    // The receiver of the popups' signals. It goes with this navigator's members, so a popup that
    // QWidget's destructor deletes afterwards (also one whose route already ended) reaches nothing.
    QObject m_popupSignals;
    std::vector<NavigatorObserver *> m_observers;
    bool m_mouseBack = false;
};

/// Names one navigator process-wide, for code that is not below it (the app-menu handler, the
/// supervisor's Dock handler).
class NavigatorKey
{
public:
    [[nodiscard]] Navigator *navigator() const { return m_navigator; }
    void attach(Navigator *navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

/// The key of the root navigator; the application root attaches it.
[[nodiscard]] NavigatorKey &rootNavigatorKey();

/// The navigator `widget` lies in, or null.
[[nodiscard]] Navigator *nearestNavigator(QWidget *widget);
/// Pushes `page` on the navigator `context` lies in; without one the page becomes a window of its
/// own that goes when closed.
void pushOnNearestNavigator(QWidget *context, QWidget *page);
/// Ends the page route of `page` (a window of its own is closed).
void closePageRoute(QWidget *page);
