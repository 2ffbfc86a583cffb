#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

/// The Home tab's column count, kept by the page for the parts below it. It tells them only when
/// the count changes.
class HomeLayout : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] int columns() const { return m_columns; }
    void setColumns(int columns);
    /// The layout of the nearest ancestor of `widget` (itself included) that keeps one, or null.
    [[nodiscard]] static HomeLayout *maybeOf(const QWidget *widget);

signals:
    void columnsChanged(int columns);

private:
    int m_columns = 1;
};

/// Follows the `HomeLayout` above a widget, also after the widget moves to another parent, and
/// calls `onColumns` when the count it sees changes (1 without a layout).
class HomeLayoutFollower : public QObject
{
    Q_OBJECT
public:
    HomeLayoutFollower(QWidget *owner, std::function<void(int columns)> onColumns);
    [[nodiscard]] int columns() const { return m_columns; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void take(int columns);

    QWidget *m_owner;
    std::function<void(int)> m_onColumns;
    QPointer<HomeLayout> m_layout;
    QMetaObject::Connection m_connection;
    int m_columns = 1;
};
