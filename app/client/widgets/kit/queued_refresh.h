#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

/// Folds the change signals of one turn of the event loop into one call of `refresh` once they are
/// handled, and only while `owner` lives. A view rebuilt this way never deletes the control whose
/// signal is still running.
class QueuedRefresh
{
public:
    QueuedRefresh(QObject *owner, std::function<void()> refresh)
        : m_owner(owner)
        , m_refresh(std::move(refresh))
    {}

    void schedule()
    {
        if (m_queued)
            return;
        m_queued = true;
        QTimer::singleShot(0, m_owner, [this] {
            m_queued = false;
            m_refresh();
        });
    }

private:
    QObject *m_owner;
    std::function<void()> m_refresh;
    bool m_queued = false;
};
