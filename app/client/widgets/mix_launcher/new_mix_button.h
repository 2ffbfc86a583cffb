#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class NewMixAttention;
class Timer;

/// The small "New mix" button of the current mix card. It pulses three times over 1400 ms when
/// another screen asks for the user's eye through `NewMixAttention` (asks made before it existed
/// do not count), and runs its start action once at a time.
class NewMixButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFlash{1400};

    NewMixButton(std::function<QCoro::Task<>()> onStart, NewMixAttention *attention, Clock &clock,
                 QWidget *parent = nullptr);
    ~NewMixButton() override;

    [[nodiscard]] bool busy() const { return m_busy; }
    /// The run's progress from 0 to 1; none at rest.
    [[nodiscard]] std::optional<double> flashProgress() const;
    /// The pulse drawn now (0 at rest).
    [[nodiscard]] double pulse() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onAttentionRequested(int count);
    void tick();
    void start();
    static QCoro::Task<> run(QPointer<NewMixButton> self, std::function<QCoro::Task<>()> onStart);

    std::function<QCoro::Task<>()> m_onStart;
    QPointer<NewMixAttention> m_attention;
    Clock &m_clock;
    bool m_busy = false;
    int m_seen = 0;
    std::optional<std::int64_t> m_flashStartMs;
    std::unique_ptr<Timer> m_ticker;
};
