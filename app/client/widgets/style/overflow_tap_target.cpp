/*
 * Enlarges the clickable area of small controls by filtering the mouse events that reach their
 * host. A press or double click goes through `redirectFor`, which picks a registered target or
 * declines; the choice is kept in `m_pressed` so the matching release goes to the same control
 * wherever the pointer is by then. Targets are held through guarded pointers in the order they
 * were added, and the first grown area that contains the point wins.
 */
#include "widgets/style/overflow_tap_target.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

// A side already at `minSide` or more is unchanged. A 20 × 20 control gives (-14, -14) with size
// 48 × 48, so the origin can be negative.
QRect grownTapArea(QSize size, int minSide)
{
    const int width = std::max(size.width(), minSide);
    const int height = std::max(size.height(), minSide);
    const QPoint centre(size.width() / 2, size.height() / 2);
    return QRect(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

OverflowTapTargetHost::OverflowTapTargetHost(QWidget *host)
    : QObject(host)
    , m_host(host)
{
    host->installEventFilter(this);
}

void OverflowTapTargetHost::addTarget(QWidget *target)
{
    if (!target || !m_host || !m_host->isAncestorOf(target))
        return;
    if (std::find(m_targets.begin(), m_targets.end(), target) != m_targets.end())
        return;
    m_targets.emplace_back(target);
    // The guarded pointer is already null when `destroyed` is emitted, so the null entries are the
    // ones to erase.
    connect(target, &QObject::destroyed, this,
            [this] { std::erase_if(m_targets, [](const auto &t) { return t.isNull(); }); });
}

void OverflowTapTargetHost::removeTarget(QWidget *target)
{
    std::erase_if(m_targets, [&](const QPointer<QWidget> &t) { return t.isNull() || t == target; });
}

QWidget *OverflowTapTargetHost::redirectFor(QPoint point) const
{
    if (!m_host)
        return nullptr;
    QWidget *candidate = nullptr;
    for (const QPointer<QWidget> &target : m_targets) {
        if (!target || !target->isVisible() || target->size().isEmpty())
            continue;
        // Both tests use the target's own coordinates, the system `grownTapArea` answers in.
        const QPoint local = target->mapFrom(m_host, point);
        if (target->rect().contains(local))
            return nullptr; // ordinary hit testing finds it
        if (grownTapArea(target->size()).contains(local)) {
            candidate = target;
            break;
        }
    }
    if (!candidate)
        return nullptr;
    // Another control under the pointer keeps the press.
    for (QWidget *hit = m_host->childAt(point); hit && hit != m_host; hit = hit->parentWidget()) {
        // Click focus, hover or mouse tracking marks a widget as interactive; plain labels and
        // containers on the way up to the host do not block the redirect.
        if (hit->focusPolicy() & Qt::ClickFocus || hit->testAttribute(Qt::WA_Hover) || hit->hasMouseTracking())
            return nullptr;
    }
    // The candidate must be what lies at its own centre (not covered by something else).
    const QPoint centre = candidate->mapTo(m_host, candidate->rect().center());
    // A child of the candidate at that spot, such as an icon, counts as the candidate itself.
    QWidget *atCentre = m_host->childAt(centre);
    if (atCentre != candidate && !candidate->isAncestorOf(atCentre))
        return nullptr;
    return candidate;
}

bool OverflowTapTargetHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_host)
        return QObject::eventFilter(watched, event);
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QObject::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    QWidget *target = nullptr;
    // The release is not hit-tested again: a control that got the press must also get the release,
    // or it would stay pressed. Clearing `m_pressed` keeps a later release from reaching it.
    if (type == QEvent::MouseButtonRelease) {
        target = m_pressed;
        m_pressed = nullptr;
    } else {
        target = redirectFor(mouse->position().toPoint());
        m_pressed = target;
    }
    if (!target)
        return QObject::eventFilter(watched, event);
    // The centre lies inside the control, so its own check of the position accepts the click.
    const QPointF centre = QRectF(target->rect()).center();
    QMouseEvent forwarded(type, centre, target->mapToGlobal(centre), mouse->button(), mouse->buttons(),
                          mouse->modifiers());
    QApplication::sendEvent(target, &forwarded);
    // The event is consumed here, so the host does not handle the same click as well.
    return true;
}

bool attachOverflowTapTarget(QWidget *target)
{
    for (QWidget *w = target ? target->parentWidget() : nullptr; w; w = w->parentWidget()) {
        // Only direct children are searched, because the host object is parented to the widget it
        // serves; a deeper search could find the host of a sibling branch.
        if (auto *host = w->findChild<OverflowTapTargetHost *>(QString(), Qt::FindDirectChildrenOnly)) {
            host->addTarget(target);
            return true;
        }
    }
    return false;
}
