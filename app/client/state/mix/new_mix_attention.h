#pragma once

#include <QObject>

/// A counter that asks the New mix button to draw attention; it only counts up. One per process,
/// made by the start-up code.
class NewMixAttention : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] int count() const { return m_count; }
    /// Raises the count, notifies the button and returns the new count.
    int request()
    {
        ++m_count;
        emit countChanged(m_count);
        return m_count;
    }

signals:
    void countChanged(int count);

private:
    int m_count = 0;
};
