#pragma once

#include "widgets/library/clip_detail_stores.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QPushButton;
class Timer;

/// Plays a short preview of a song on the host computer's output while no mix plays, and stops
/// it. The engine plays it; the button follows its length with a timer.
class SongPreviewButton : public QWidget
{
    Q_OBJECT
public:
    SongPreviewButton(ClipDetailStores stores, QString clipId, QWidget *parent = nullptr);
    ~SongPreviewButton() override;

    [[nodiscard]] bool previewing() const { return m_previewing; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QPushButton *button() const { return m_button; }
    QCoro::Task<> press();

private:
    void refresh();
    void onMixStatusChanged();
    [[nodiscard]] bool mixPlaying() const;
    [[nodiscard]] std::optional<double> playhead() const;
    void endAudition();
    void stopTimer();

    ClipDetailStores m_stores;
    QString m_clipId;
    bool m_busy = false;
    bool m_previewing = false;
    std::optional<double> m_playheadAtStart;
    std::unique_ptr<Timer> m_timer;
    QPushButton *m_button;
};
