#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;

/// The recovery screen shown when the saved settings cannot be read. Retrying is its only action.
class SavedSettingsError : public QWidget
{
    Q_OBJECT
public:
    /// The retry task may throw: the screen clears its busy state and the error reaches the fatal
    /// handler (the caller of the retry).
    using Retry = std::function<QCoro::Task<>()>;
    explicit SavedSettingsError(Retry retry, QWidget *parent = nullptr);
    [[nodiscard]] bool busy() const { return m_busy; }

private:
    QCoro::Task<> runRetry();
    void refresh();

    Retry m_retry;
    bool m_busy = false;
    QPushButton *m_button;
};

/// Stands between the orientation policy and the signed-out notice; on this platform it shows what
/// it wraps, unchanged, from the first frame.
class AlphaMigrationNotice : public QWidget
{
    Q_OBJECT
public:
    explicit AlphaMigrationNotice(QWidget *child, QWidget *parent = nullptr);
};
