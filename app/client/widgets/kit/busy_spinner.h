#pragma once

#include <QWidget>

class QTimer;

/// A turning arc: the sign that something is under way with no known end. It turns only while shown.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget *parent = nullptr);
    /// Where the arc starts, in degrees; moves on each step while shown.
    [[nodiscard]] int angle() const { return m_angle; }

signals:
    void turned();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_angle = 90;
};
