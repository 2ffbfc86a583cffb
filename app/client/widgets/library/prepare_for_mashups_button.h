#pragma once

#include "kit/json.h"
#include "widgets/library/clip_detail_stores.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class Timer;

/// Asks the engine to prepare one song for mashups now and follows the song's processing stage
/// until a verdict, a lost link or 900 s without any news. Only on the host, when the engine can
/// process now, for a song without stems.
class PrepareForMashupsButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kSilenceBound{900};

    PrepareForMashupsButton(ClipDetailStores stores, QString clipId, std::optional<bool> hasStems,
                            QWidget *parent = nullptr);

    [[nodiscard]] bool watching() const { return m_watching; }
    [[nodiscard]] bool looksBusy() const;
    QCoro::Task<> press();

private:
    void refresh();
    [[nodiscard]] std::optional<QString> stage() const;
    void armVerdictListener();
    void disarmVerdictListener();
    void armConnectionWatch();
    void restartSilenceBound();
    void giveUpOnVerdict(const QString &key, const QString &text);
    void onProcessingChanged();
    void onConnectionChanged();
    void onSilenceBoundPassed();
    void showBar(const QString &key, const QString &text);

    ClipDetailStores m_stores;
    QString m_clipId;
    std::optional<bool> m_hasStems;
    bool m_busy = false;
    bool m_watching = false;
    std::optional<QString> m_stageAtArm;
    bool m_stageMoved = false;
    std::unique_ptr<Timer> m_silenceTimer;
    bool m_wasConnected = false;
    bool m_gaveUp = false;
    std::optional<QString> m_stageAtGiveUp;
    std::int64_t m_pressGeneration = 0;
    QWidget *m_ready;
    QWidget *m_group;
    QPushButton *m_button;
};
