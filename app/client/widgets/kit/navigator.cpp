/*
 * Keeps a stack of routes in two layers: pages in the stacked widget, the last one on top, and
 * popups in `m_popups`, which count as above every page. Pushing, popping, removing and replacing
 * change one of the layers first and then report through `tell`, so observers see the new state.
 * Popups leave by `popupEnded`, whether they finished, hid or were destroyed. A back request goes
 * through `maybePop`: the top popup, then the page's own back handlers, then the page itself. The
 * free functions at the end find the navigator around a widget and fall back to separate windows.
 */
#include "widgets/kit/navigator.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace {
const char *const kPopupProperty = "tavolune_popup_route";
} // namespace

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent)
{}

Navigator::~Navigator()
{
    setHandlesMouseBack(false);
    // Popups parented to this window die in QWidget's destructor, after ours: their signals must
    // not reach a navigator whose route list is already gone.
    for (const auto &popup : m_popups) {
        if (popup) {
            // The `finished` and `destroyed` connections both have `m_popupSignals` as receiver,
            // so this one call cuts them together.
            popup->disconnect(&m_popupSignals);
            popup->removeEventFilter(this);
        }
    }
    m_popups.clear();
}

template<class Fn>
void Navigator::tell(Fn fn)
{
    // Copy: an observer may remove itself while being told.
    const auto observers = m_observers;
    // An observer removed during this loop is still called from the copy, so it has to stay alive
    // until the loop ends. `routesChanged` follows once all have been told.
    for (NavigatorObserver *observer : observers)
        fn(observer);
    emit routesChanged();
}

bool Navigator::isPageRoute(const QWidget *route)
{
    return route && !route->property(kPopupProperty).toBool();
}

QWidget *Navigator::topPage() const
{
    return count() > 0 ? widget(count() - 1) : nullptr;
}

QWidget *Navigator::topRoute() const
{
    for (auto it = m_popups.rbegin(); it != m_popups.rend(); ++it) {
        if (*it)
            return *it;
    }
    return topPage();
}

bool Navigator::hasPopups() const
{
    return std::any_of(m_popups.begin(), m_popups.end(), [](const auto &p) { return !p.isNull(); });
}

void Navigator::push(QWidget *page)
{
    if (!page)
        return;
    QWidget *previous = topRoute();
    addWidget(page);
    setCurrentWidget(page);
    tell([&](NavigatorObserver *o) { o->didPush(page, previous); });
}

void Navigator::openDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    // The flags are passed along because `setParent` without them would clear the window type and
    // embed the dialog in its parent.
    if (!dialog->parentWidget())
        dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setProperty(kPopupProperty, true);
    // Read before the dialog joins the list, or it would be reported as its own predecessor.
    QWidget *previous = topRoute();
    m_popups.emplace_back(dialog);
    connect(dialog, &QDialog::finished, &m_popupSignals, [this, guard = QPointer<QDialog>(dialog)] {
        if (guard)
            popupEnded(guard);
    });
    // Covers a dialog deleted without finishing. After a normal finish the entry is already gone
    // and this finds nothing.
    connect(dialog, &QObject::destroyed, &m_popupSignals, [this] { popupEnded(nullptr); });
    tell([&](NavigatorObserver *o) { o->didPush(dialog, previous); });
    dialog->open();
}

void Navigator::openPopup(QWidget *popup)
{
    if (!popup)
        return;
    popup->setProperty(kPopupProperty, true);
    QWidget *previous = topRoute();
    m_popups.emplace_back(popup);
    // A plain popup has no `finished` signal, so its Hide event ends the route; hiding it is
    // enough, it need not be closed.
    popup->installEventFilter(this);
    connect(popup, &QObject::destroyed, &m_popupSignals, [this] { popupEnded(nullptr); });
    tell([&](NavigatorObserver *o) { o->didPush(popup, previous); });
    if (auto *menu = qobject_cast<QMenu *>(popup); menu && !menu->isVisible())
        menu->popup(QCursor::pos());
    else
        popup->show();
    popup->raise();
}

// May be called more than once for one popup: the entry is erased before anyone is told, so a
// repeated or nested call finds nothing and returns. Observers get a null popup when it was
// already destroyed.
void Navigator::popupEnded(QWidget *popup)
{
    // A null popup is one that was destroyed: drop every dead entry.
    const auto it = std::find_if(m_popups.begin(), m_popups.end(),
                                 [&](const auto &p) { return popup ? p == popup : p.isNull(); });
    if (it == m_popups.end())
        return;
    m_popups.erase(it);
    QWidget *below = topRoute();
    if (popup)
        popup->removeEventFilter(this);
    tell([&](NavigatorObserver *o) { o->didPop(popup, below); });
}

bool Navigator::maybePop()
{
    // A live popup uses up the back request even if it declines to close, so the page under it is
    // not popped by the same press.
    for (auto it = m_popups.rbegin(); it != m_popups.rend(); ++it) {
        if (QWidget *popup = *it) {
            if (auto *dialog = qobject_cast<QDialog *>(popup))
                dialog->reject();
            else
                popup->close();
            return true;
        }
    }
    if (offerBackToPage())
        return true;
    if (!canPop())
        return false;
    pop();
    return true;
}

bool Navigator::offerBackToPage()
{
    QWidget *page = topPage();
    if (!page)
        return false;
    // The innermost shown handler first (a step inside a framed flow), then outwards to the page.
    std::vector<std::pair<int, QWidget *>> handlers;
    const auto consider = [&](QWidget *w) {
        if (!dynamic_cast<BackHandler *>(w) || (w != page && !w->isVisibleTo(page)))
            return;
        // Depth counts the parent steps up to the page: the page has 0, a handler in a frame
        // directly on it has 2 and is asked before it. Equal depths keep the order in which they
        // were found.
        int depth = 0;
        for (QWidget *p = w; p && p != page; p = p->parentWidget())
            ++depth;
        handlers.emplace_back(depth, w);
    };
    consider(page);
    for (QWidget *child : page->findChildren<QWidget *>())
        consider(child);
    std::stable_sort(handlers.begin(), handlers.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[depth, widget] : handlers) {
        if (dynamic_cast<BackHandler *>(widget)->handleBack())
            return true;
    }
    return false;
}

void Navigator::pop()
{
    if (!canPop())
        return;
    QWidget *page = topPage();
    removeWidget(page);
    QWidget *below = topRoute();
    // The stacked widget picks its own current page on removal, so the top one is set explicitly.
    // The removed page remains a child of the navigator until its deferred deletion, after the
    // observers were told.
    setCurrentWidget(topPage());
    tell([&](NavigatorObserver *o) { o->didPop(page, below); });
    page->deleteLater();
}

void Navigator::closePopups()
{
    while (hasPopups()) {
        // A guarded pointer, because closing may delete the popup. Each turn leaves one live entry
        // fewer, which ends the loop.
        QPointer<QWidget> popup = topRoute();
        if (auto *dialog = qobject_cast<QDialog *>(popup.data()))
            dialog->reject();
        else if (popup)
            popup->close();
        // A popup that refuses to close still ends its route here.
        if (popup)
            popupEnded(popup);
    }
}

void Navigator::removeRoute(QWidget *page)
{
    const int index = indexOf(page);
    // The bottom page cannot go while others stand on it, but as the only page it can, leaving the
    // navigator empty; `previous` is then null.
    if (index < 0 || (index == 0 && count() > 1))
        return;
    QWidget *previous = index > 0 ? widget(index - 1) : nullptr;
    removeWidget(page);
    if (topPage())
        setCurrentWidget(topPage());
    tell([&](NavigatorObserver *o) { o->didRemove(page, previous); });
    page->deleteLater();
}

void Navigator::replace(QWidget *oldPage, QWidget *newPage)
{
    const int index = indexOf(oldPage);
    if (index < 0 || !newPage)
        return;
    // Inserting first preserves the position: replacing B in A, B, C by N gives A, N, B, C and
    // then A, N, C. The page on top stays shown.
    insertWidget(index, newPage);
    removeWidget(oldPage);
    setCurrentWidget(topPage());
    tell([&](NavigatorObserver *o) { o->didReplace(newPage, oldPage); });
    oldPage->deleteLater();
}

void Navigator::addObserver(NavigatorObserver *observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void Navigator::setHandlesMouseBack(bool on)
{
    if (on == m_mouseBack || !qApp)
        return;
    m_mouseBack = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    // With the application-wide filter on, the same Hide can arrive twice, and popups of other
    // navigators pass here too; `popupEnded` ignores whatever is not in this list.
    if (event->type() == QEvent::Hide && watched->property(kPopupProperty).toBool()
        && !qobject_cast<QDialog *>(watched)) {
        popupEnded(static_cast<QWidget *>(watched));
        return false;
    }
    if (m_mouseBack && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *target = qobject_cast<QWidget *>(watched);
        // A popup can be a window of its own, so its window counts as well; presses in unrelated
        // windows pass through.
        const auto ours = [this](QWidget *top) {
            return top == window() || std::any_of(m_popups.begin(), m_popups.end(), [top](const auto &p) {
                       return p && p->window() == top;
                   });
        };
        if (mouse->button() == Qt::BackButton && target && ours(target->window())) {
            maybePop();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

NavigatorKey &rootNavigatorKey()
{
    static NavigatorKey key;
    return key;
}

Navigator *nearestNavigator(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    }
    return nullptr;
}

void pushOnNearestNavigator(QWidget *context, QWidget *page)
{
    if (Navigator *navigator = nearestNavigator(context)) {
        navigator->push(page);
        return;
    }
    // Without a navigator the page becomes its own window, and closing it is what deletes it.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setParent(context ? context->window() : nullptr, Qt::Window);
    page->show();
}

void closePageRoute(QWidget *page)
{
    if (!page)
        return;
    // The search starts at the parent so that a page which is itself a navigator finds the one
    // holding it. A widget that is not a direct page of the navigator found is closed instead.
    if (Navigator *navigator = nearestNavigator(page->parentWidget()); navigator && navigator->indexOf(page) >= 0)
        navigator->removeRoute(page);
    else
        page->close();
}
