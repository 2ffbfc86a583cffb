/*
 * Steers the keyboard for the whole application through one event filter. While a modal is shown
 * in a window, keys and focus are kept inside it; areas marked as excluded are passed over by Tab
 * and left out of the accessibility tree; Escape goes to the modal or else to registered targets;
 * and the control focused by keyboard gets a ring. Callers register modals, areas and Escape
 * targets, and the filter consults those lists as events arrive. Corrections to a focus that has
 * just arrived are queued, and check the state again when they run.
 */
#include "widgets/kit/keyboard_keeper.h"

#include "kit/fatal_handler.h"
#include "widgets/style/palette.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace {

/// Set on a widget whose children the accessibility tree filters; the filter is its interface, made
/// when the widget is first asked for one.
constexpr const char *kFiltersChildren = "tavolune_a11y_filters_children";
/// Set on a child the tree leaves out.
constexpr const char *kLeftOut = "tavolune_a11y_left_out";

/// Space between the control's edge and the ring's outside: a dark line, the ring, a dark line.
constexpr int kRingReach = 4;

// Count, child and index lookups all go through this list, so they agree with each other. Widgets
// that are windows of their own, such as dialogs, are left out too.
QList<QWidget *> treeChildren(const QWidget *widget)
{
    QList<QWidget *> out;
    for (QObject *child : widget->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow() && !w->property(kLeftOut).toBool())
            out.append(w);
    }
    return out;
}

/// A plain widget's accessible interface that leaves out the children marked so.
class FilteringAccessible final : public QAccessibleWidget
{
public:
    explicit FilteringAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Client)
    {}

    int childCount() const override { return static_cast<int>(treeChildren(widget()).size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = treeChildren(widget());
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return static_cast<int>(treeChildren(widget()).indexOf(qobject_cast<QWidget *>(child->object())));
    }
};

QAccessibleInterface *filteringFactory(const QString &, QObject *object)
{
    // Null passes the object on to Qt's other factories, so unmarked widgets keep their usual
    // interface.
    if (object && object->isWidgetType() && object->property(kFiltersChildren).toBool())
        return new FilteringAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

/// The parent's interface from now on filters its children, including one made before.
void filterChildrenOf(QWidget *parent)
{
    if (parent->property(kFiltersChildren).toBool())
        return;
    // The mark has to be set before the query below, as the factory reads it. Qt caches one
    // interface per object: an ordinary one made earlier would go on being used, so it is deleted
    // and the next query makes a filtering one. If none existed, the query itself makes the
    // filtering one, which is kept.
    parent->setProperty(kFiltersChildren, true);
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(parent);
    if (made && !dynamic_cast<FilteringAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

bool inside(const QWidget *widget, const QWidget *area)
{
    return widget && area && (widget == area || area->isAncestorOf(widget));
}

/// A text editor that takes Tab as text keeps it.
bool takesTabAsText(const QWidget *widget)
{
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly() && !text->tabChangesFocus();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly() && !plain->tabChangesFocus();
    return false;
}

Qt::KeyboardModifiers held(const QKeyEvent *key)
{
    // Shift is not counted, because Shift+Tab must still pass as Tab; the Escape check tests Shift
    // by itself.
    return key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

/// The rings of the focus, drawn over everything of the window, out of the way of the pointer.
class FocusRing final : public QWidget
{
public:
    explicit FocusRing(QWidget *window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A light ring between two dark lines reads against a dark or a light ground alike.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const QRectF box(rect());
        painter.setPen(QPen(Palette::background, 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.setPen(QPen(Palette::focusRing, 2));
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 8, 8);
        painter.setPen(QPen(Palette::background, 1));
        painter.drawRoundedRect(box.adjusted(3.5, 3.5, -3.5, -3.5), 6, 6);
    }
};

} // namespace

KeyboardKeeper &KeyboardKeeper::instance()
{
    // Made on first use, so the application object must exist by then. It is that object's child,
    // and the guarded pointer becomes null when both go, so a later application gets a keeper of
    // its own.
    static QPointer<KeyboardKeeper> keeper;
    if (!keeper)
        keeper = new KeyboardKeeper(qApp);
    return *keeper;
}

KeyboardKeeper::KeyboardKeeper(QObject *parent)
    : QObject(parent)
{
    // A filter on the application object sees events before their receivers do, which is what lets
    // the keeper withhold keys.
    qApp->installEventFilter(this);
    QAccessible::installFactory(filteringFactory);
}

// Call this after showing the modal, since `focusInto` does nothing for a hidden one. The previous
// focus is remembered as the place to return to, unless it was already inside the modal. The
// newest entry goes last, which `activeModal` relies on.
void KeyboardKeeper::holdWhileShown(QWidget *modal, std::function<void()> dismiss)
{
    if (!modal)
        return;
    QWidget *before = QApplication::focusWidget();
    m_modals.push_back({modal, std::move(dismiss), inside(before, modal) ? nullptr : before});
    focusInto(modal);
}

bool KeyboardKeeper::modalShownOver(const QWidget *widget) const
{
    return widget && activeModal(widget) != nullptr;
}

// The latest registered modal visible in the same window wins, so with one sheet over another the
// newer holds the keyboard. Modals in other windows do not count. `in` must not be null.
QWidget *KeyboardKeeper::activeModal(const QWidget *in) const
{
    const QWidget *window = in->window();
    for (auto it = m_modals.rbegin(); it != m_modals.rend(); ++it) {
        QWidget *modal = it->widget;
        if (modal && modal->isVisible() && modal->window() == window)
            return modal;
    }
    return nullptr;
}

void KeyboardKeeper::setExcluded(QWidget *area, bool excluded)
{
    if (!area)
        return;
    if (QWidget *parent = area->parentWidget())
        filterChildrenOf(parent);
    // Drops the area's earlier entry along with those of deleted widgets, so excluding an area
    // twice leaves one entry.
    std::erase_if(m_excluded, [area](const QPointer<QWidget> &w) { return !w || w == area; });
    area->setProperty(kLeftOut, excluded);
    if (excluded) {
        // Listed before the focus is moved, because `nextInScope` must already refuse the controls
        // under this area.
        m_excluded.emplace_back(area);
        // What had the focus under the area gives it to the next control outside.
        if (QWidget *focus = QApplication::focusWidget(); inside(focus, area)) {
            if (QWidget *next = nextInScope(focus, area->window(), true))
                next->setFocus(Qt::OtherFocusReason);
            else
                focus->clearFocus();
        }
    }
    if (QWidget *parent = area->parentWidget()) {
        // Sent for leaving out and bringing back alike, so assistive tools read the parent's
        // children again.
        QAccessibleEvent reordered(parent, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
    }
}

bool KeyboardKeeper::isExcluded(const QWidget *widget) const
{
    return std::any_of(m_excluded.begin(), m_excluded.end(),
                       [widget](const QPointer<QWidget> &area) { return inside(widget, area); });
}

// `run` answers whether it acted; false lets the next target try. An owner already visible gets
// the next show number now, a hidden one has 0 until its Show event gives it one.
void KeyboardKeeper::onEscape(QWidget *owner, std::function<bool()> run, EscapeRank rank)
{
    if (!owner)
        return;
    std::erase_if(m_escapes, [](const EscapeTarget &t) { return !t.owner; });
    m_escapes.push_back({owner, std::move(run), rank, owner->isVisible() ? ++m_showCount : 0});
}

void KeyboardKeeper::pressOnEscape(QAbstractButton *button, EscapeRank rank)
{
    QPointer<QAbstractButton> guarded(button);
    onEscape(
        button,
        [guarded] {
            // A disabled button declines, so Escape goes on to the next target.
            if (!guarded || !guarded->isEnabled())
                return false;
            guarded->click();
            return true;
        },
        rank);
}

bool KeyboardKeeper::takesTab(QWidget *candidate, const QWidget *scope) const
{
    // The mask test accepts `Qt::StrongFocus`, which includes the Tab bit, and refuses
    // `Qt::ClickFocus`. A widget with a focus proxy is passed over, since focus given to it would
    // land on the proxy instead.
    return inside(candidate, scope) && (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
        && candidate->isVisible() && candidate->isEnabled() && !candidate->focusProxy() && !isExcluded(candidate);
}

QWidget *KeyboardKeeper::nextInScope(QWidget *from, QWidget *scope, bool forward) const
{
    // The window's focus chain holds every widget in Tab order and closes on itself.
    QWidget *start = from ? from : scope;
    // The walk may start outside the scope, as each candidate is tested against it. The start
    // itself is not a candidate: when the scope's sole control has the focus, the walk comes full
    // circle and answers null.
    QWidget *at = start;
    do {
        at = forward ? at->nextInFocusChain() : at->previousInFocusChain();
        if (at != start && takesTab(at, scope))
            return at;
    } while (at && at != start);
    return nullptr;
}

void KeyboardKeeper::focusInto(QWidget *modal) const
{
    // The modal itself takes the focus, not its first control; Tab then leads on from there. A
    // focus already inside is left where it is.
    if (modal && modal->isVisible() && !inside(QApplication::focusWidget(), modal))
        modal->setFocus(Qt::OtherFocusReason);
}

void KeyboardKeeper::modalHidden(QWidget *modal)
{
    const auto found = std::find_if(m_modals.begin(), m_modals.end(), [modal](const Modal &m) { return m.widget == modal; });
    if (found == m_modals.end())
        return;
    // Copied out first, because the erase below ends the entry.
    const QPointer<QWidget> back = found->returnTo;
    m_modals.erase(found);
    std::erase_if(m_modals, [](const Modal &m) { return !m.widget; });
    // Only while the focus is still in the sheet that goes: a focus moved on purpose stays.
    QWidget *focus = QApplication::focusWidget();
    if (focus && !inside(focus, modal))
        return;
    // An opener that has gone, is hidden or disabled, or lies in an excluded area cannot take the
    // focus back.
    if (!back || !back->isVisible() || !back->isEnabled() || isExcluded(back))
        return;
    // The hidden modal is off the list by now, so this finds another one still shown. Giving the
    // focus to an opener behind that one would only have it sent back.
    QWidget *other = activeModal(back);
    if (other && !inside(back, other))
        return;
    back->setFocus(Qt::OtherFocusReason);
    // Hiding the sheet may still hand its focus on to the next control; the sheet's opener keeps it.
    QTimer::singleShot(0, this, [this, back] {
        QWidget *now = QApplication::focusWidget();
        // The second attempt gives way to a modal opened in the meantime in the window that has
        // the focus.
        if (back && back->isVisible() && now != back && (!now || !activeModal(now)))
            back->setFocus(Qt::OtherFocusReason);
    });
}

// True means the key is used up: it brings the focus back into the modal and is not delivered
// again there.
bool KeyboardKeeper::keyBehindModal(QWidget *receiver)
{
    QWidget *modal = activeModal(receiver);
    if (!modal || inside(receiver, modal))
        return false;
    focusInto(modal);
    return true;
}

// The order of the checks matters. Escape comes first, so it dismisses the modal even when the
// focus has strayed behind it; next, other keys behind the modal are stopped; only then are Tab
// and Enter handled for a receiver that may use them. True keeps the event from going further.
bool KeyboardKeeper::keyPress(QWidget *receiver, QKeyEvent *key)
{
    const int code = key->key();
    QWidget *modal = activeModal(receiver);
    if (modal && code == Qt::Key_Escape && !held(key) && !(key->modifiers() & Qt::ShiftModifier)) {
        const auto found = std::find_if(m_modals.begin(), m_modals.end(), [modal](const Modal &m) { return m.widget == modal; });
        if (found != m_modals.end() && found->dismiss) {
            // Called through a copy: dismissing usually hides the modal, and `modalHidden` then
            // erases the entry that holds the function.
            const std::function<void()> dismiss = found->dismiss;
            runGuarded(dismiss, "escape on a sheet");
        }
        // Taken even without a `dismiss`, so Escape does not act on what lies behind the modal.
        return true;
    }
    if (keyBehindModal(receiver))
        return true;
    if ((code == Qt::Key_Tab || code == Qt::Key_Backtab) && !held(key)) {
        QWidget *scope = modal ? modal : receiver->window();
        // Tab is taken over only where Qt's own order could lead out: under a modal, or in a
        // window with a visible excluded area. Elsewhere Qt moves the focus itself.
        const bool guarded = modal || std::any_of(m_excluded.begin(), m_excluded.end(), [scope](const QPointer<QWidget> &area) {
                                 return area && area->window() == scope && area->isVisible();
                             });
        if (!guarded || takesTabAsText(receiver))
            return false;
        // Shift+Tab counts as backwards whether it arrives as `Key_Backtab` or as `Key_Tab` with
        // Shift.
        const bool forward = code == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        if (QWidget *next = nextInScope(receiver, scope, forward)) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // `QScrollArea` reveals the next control in its own Tab handling, which is bypassed
            // here. Nested areas are scrolled from the innermost outwards.
            for (QWidget *above = next->parentWidget(); above; above = above->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(above); area && area->widget() && area->widget()->isAncestorOf(next))
                    area->ensureWidgetVisible(next);
            }
        }
        // Taken even when no other control was found, or Qt would move the focus out of the scope.
        return true;
    }
    // Enter presses a focused button as Space does; a dialog keeps its own default button.
    if ((code == Qt::Key_Return || code == Qt::Key_Enter) && !held(key) && !key->isAutoRepeat()) {
        // Auto-repeat was ruled out above, so holding Enter down gives one click and not a stream
        // of them.
        auto *button = qobject_cast<QAbstractButton *>(receiver);
        if (button && button->isEnabled() && !qobject_cast<QDialog *>(button->window())) {
            button->click();
            return true;
        }
    }
    return false;
}

bool KeyboardKeeper::escapeFallback(QWidget *window)
{
    std::erase_if(m_escapes, [](const EscapeTarget &t) { return !t.owner; });
    // Handlers run from this copy, because one of them may register further targets and so change
    // `m_escapes` during the loop.
    std::vector<EscapeTarget> open;
    for (const EscapeTarget &target : m_escapes) {
        QWidget *owner = target.owner;
        if (owner->window() == window && owner->isVisible() && owner->isEnabled() && !isExcluded(owner))
            open.push_back(target);
    }
    // A higher rank goes first. Within a rank the owner shown last does: show number 7 is tried
    // before 4. Equal numbers keep the order of registration.
    std::stable_sort(open.begin(), open.end(), [](const EscapeTarget &a, const EscapeTarget &b) {
        return a.rank != b.rank ? a.rank > b.rank : a.shownAt > b.shownAt;
    });
    for (const EscapeTarget &target : open) {
        bool done = false;
        runGuarded([&] { done = target.run && target.run(); }, "escape");
        if (done)
            return true;
    }
    return false;
}

bool KeyboardKeeper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The ring belongs to keyboard use: a mouse press removes it, and it comes back with a
        // later focus change once a key has been pressed.
        m_keyboardMode = false;
        hideRing();
        break;
    case QEvent::KeyPress: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        m_keyboardMode = true;
        // The first receiver is the focused control (or the window without one); its parents see the
        // same event again only when nothing below took it.
        QWidget *focus = QApplication::focusWidget();
        const bool first = widget == focus || (!focus && widget->isWindow());
        if (first && keyPress(widget, key))
            return true;
        // Escape reaches the window when the focused control and its parents left it unused, or
        // when nothing has the focus. The registered targets thus come after any control with a
        // use for the key.
        if (widget->isWindow() && key->key() == Qt::Key_Escape && !held(key) && !activeModal(widget)
            && escapeFallback(widget))
            return true;
        break;
    }
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        // Taken here, a shortcut override keeps the window's shortcuts from the key as well.
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget == QApplication::focusWidget()
            && activeModal(widget) && keyBehindModal(widget)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::Shortcut:
        // A shortcut of a control behind the sheet stays quiet while the sheet holds the keyboard.
        if (auto *shortcut = qobject_cast<QShortcut *>(watched)) {
            auto *owner = qobject_cast<QWidget *>(shortcut->parent());
            if (owner) {
                QWidget *modal = activeModal(owner);
                if (modal && !inside(owner, modal))
                    return true;
            }
        }
        break;
    case QEvent::FocusIn:
        if (auto *widget = qobject_cast<QWidget *>(watched))
            focusArrived(widget, static_cast<QFocusEvent *>(event)->reason());
        break;
    case QEvent::Hide:
        // A modal's hold ends here however it was hidden, so `holdWhileShown` needs no matching
        // call to release it.
        if (auto *widget = qobject_cast<QWidget *>(watched);
            widget && std::any_of(m_modals.begin(), m_modals.end(), [widget](const Modal &m) { return m.widget == widget; }))
            modalHidden(widget);
        followRing(watched);
        break;
    case QEvent::Show:
        // A target shown again gets a new number and moves ahead of the others of its rank.
        for (EscapeTarget &target : m_escapes) {
            if (target.owner == watched)
                target.shownAt = ++m_showCount;
        }
        followRing(watched);
        break;
    case QEvent::Move:
    case QEvent::Resize:
        followRing(watched);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardKeeper::focusArrived(QWidget *widget, int reason)
{
    // A window that takes the focus itself is neither corrected nor given a ring.
    if (widget->isWindow())
        return;
    if (QWidget *modal = activeModal(widget); modal && !inside(widget, modal)) {
        // Focus given behind the sheet (by code, or by a control that went away) goes back into it.
        QPointer<QWidget> guarded(modal);
        QTimer::singleShot(0, this, [this, guarded] { focusInto(guarded); });
        hideRing();
        return;
    }
    if (isExcluded(widget)) {
        QPointer<QWidget> guarded(widget);
        QTimer::singleShot(0, this, [this, guarded] {
            // By the time this runs the focus may have moved on or the area may be back in use;
            // then nothing needs correcting.
            if (!guarded || !guarded->hasFocus() || !isExcluded(guarded))
                return;
            if (QWidget *next = nextInScope(guarded, guarded->window(), true))
                next->setFocus(Qt::OtherFocusReason);
            else
                guarded->clearFocus();
        });
        hideRing();
        return;
    }
    // Other reasons, such as focus set by code, leave the mode alone: a control focused that way
    // gets the ring after a key press but not after a click.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        m_keyboardMode = true;
    else if (reason == Qt::MouseFocusReason)
        m_keyboardMode = false;
    // What Tab cannot reach gets no ring, as with a sheet's plain panel that `focusInto` gave the
    // focus to.
    if (!m_keyboardMode || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
        hideRing();
        return;
    }
    m_ringTarget = widget;
    m_ringChain.clear();
    // The chain runs from the control up to and including its window. When a parent moves, say the
    // content of a scroll area, the control shifts on screen without a Move event of its own, so
    // `followRing` has to watch them all.
    for (QWidget *at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget())
        m_ringChain.emplace_back(at);
    placeRing();
}

void KeyboardKeeper::followRing(QObject *watched)
{
    // The pending flag folds the many moves and resizes of one layout pass into a single
    // `placeRing`. The ring is not in the chain itself, so placing it does not set off another
    // round.
    if (!m_ringTarget || m_placePending
        || std::none_of(m_ringChain.begin(), m_ringChain.end(), [watched](const QPointer<QWidget> &w) { return w == watched; }))
        return;
    // Once the layout that moved it has settled.
    m_placePending = true;
    QTimer::singleShot(0, this, [this] {
        m_placePending = false;
        placeRing();
    });
}

void KeyboardKeeper::placeRing()
{
    QWidget *target = m_ringTarget;
    // Checked afresh, since a queued call may come after the control was hidden or lost the focus.
    if (!target || !target->isVisible() || !target->hasFocus() || target->size().isEmpty()) {
        hideRing();
        return;
    }
    QWidget *window = target->window();
    // The ring is a child of the window it draws over, so it is made anew when the focus goes to
    // another window.
    if (!m_ring || m_ring->parentWidget() != window) {
        delete m_ring;
        m_ring = new FocusRing(window);
    }
    // In window coordinates: a control of 100 by 30 at (20, 40) gets a ring of 108 by 38 at (16,
    // 36).
    const QRect around = QRect(target->mapTo(window, QPoint(0, 0)), target->size())
                             .adjusted(-kRingReach, -kRingReach, kRingReach, kRingReach);
    // A control scrolled partly out of its list shows the ring only where the list shows it.
    QRegion seen(around);
    for (QWidget *above = target->parentWidget(); above && above != window; above = above->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(above))
            seen &= QRegion(QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size()));
    }
    // Scrolled fully out of view, the ring is hidden but the target is kept, so scrolling back
    // shows it again through `followRing`.
    if (seen.isEmpty()) {
        m_ring->hide();
        return;
    }
    m_ring->setGeometry(around);
    // A mask is in the widget's own coordinates, so the region is shifted from the window's to the
    // ring's.
    m_ring->setMask(seen.translated(-around.topLeft()));
    m_ring->show();
    // Siblings added or raised since the last placing would otherwise cover it.
    m_ring->raise();
    m_ring->update();
}

void KeyboardKeeper::hideRing()
{
    // Forgetting the target means that later moves cannot bring the ring back; that takes a new
    // focus event. The ring widget is kept for reuse.
    m_ringTarget = nullptr;
    m_ringChain.clear();
    if (m_ring)
        m_ring->hide();
}
