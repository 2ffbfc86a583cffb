/*
 * Passes the Home tab's column count down the widget tree: a HomeLayout kept as a direct child of
 * some ancestor signals changes, and a follower finds the nearest one and repeats its count to a
 * callback.
 */
#include "widgets/home/home_layout.h"

#include <QEvent>

void HomeLayout::setColumns(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    emit columnsChanged(columns);
}

HomeLayout *HomeLayout::maybeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *layout = w->findChild<HomeLayout *>(QString(), Qt::FindDirectChildrenOnly))
            return layout;
    }
    return nullptr;
}

HomeLayoutFollower::HomeLayoutFollower(QWidget *owner, std::function<void(int columns)> onColumns)
    : QObject(owner)
    , m_owner(owner)
    , m_onColumns(std::move(onColumns))
{
    owner->installEventFilter(this);
    // The first lookup runs inside the constructor, so onColumns can be called before the new
    // follower reaches its creator: a layout at 2 columns calls it at once, one at 1 does not.
    follow();
}

bool HomeLayoutFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_owner && event->type() == QEvent::ParentChange)
        follow();
    return false;
}

void HomeLayoutFollower::follow()
{
    HomeLayout *layout = HomeLayout::maybeOf(m_owner);
    if (layout != m_layout) {
        // The old connection goes first; otherwise a layout the owner has left could still change
        // the count.
        disconnect(m_connection);
        m_layout = layout;
        if (layout)
            m_connection = connect(layout, &HomeLayout::columnsChanged, this, [this](int columns) { take(columns); });
    }
    take(layout ? layout->columns() : 1);
}

void HomeLayoutFollower::take(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    if (m_onColumns)
        m_onColumns(columns);
}
