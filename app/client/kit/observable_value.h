/*
 * Holds a double or a flag behind a setter that compares first, so listeners hear `changed` only
 * for a value that differs from the stored one. The new value is stored before the signal goes
 * out, so a slot that calls `value` already reads it.
 */
#pragma once

#include <QObject>

/// One double that tells its listeners whenever it changes.
class ObservableDouble : public QObject
{
    Q_OBJECT
public:
    explicit ObservableDouble(double value = 0.0, QObject *parent = nullptr)
        : QObject(parent)
        , m_value(value)
    {}

    [[nodiscard]] double value() const { return m_value; }
    void setValue(double value)
    {
        // 0.0 and -0.0 compare equal, so swapping them is silent, while NaN differs even from
        // itself and emits on each call.
        if (value == m_value)
            return;
        m_value = value;
        emit changed(m_value);
    }

signals:
    void changed(double value);

private:
    double m_value;
};

/// One flag that tells its listeners whenever it changes.
class ObservableBool : public QObject
{
    Q_OBJECT
public:
    explicit ObservableBool(bool value = false, QObject *parent = nullptr)
        : QObject(parent)
        , m_value(value)
    {}
    [[nodiscard]] bool value() const { return m_value; }
    void setValue(bool value)
    {
        if (value == m_value)
            return;
        m_value = value;
        emit changed(m_value);
    }

signals:
    void changed(bool value);

private:
    bool m_value;
};
