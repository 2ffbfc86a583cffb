#pragma once

#include "kit/frame_ticker.h"
#include "kit/observable_value.h"
#include "models/mix/mix_segment.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class Clock;
class MixStore;

/// Turns the engine's occasional playback samples into a playhead that moves every frame: it
/// extrapolates at the tempo under the shown playhead, corrects drift gently, eases to a stopped
/// position and freezes while a pause the user asked for is on its way. One per app shell, ticking
/// from construction to `dispose`. UI thread only.
class PlayheadController : public QObject
{
    Q_OBJECT
public:
    /// Starts `ticker` at once (a precise ~16 ms timer when none is given).
    PlayheadController(MixStore &mixStore, Clock &clock, std::unique_ptr<FrameTicker> ticker = nullptr,
                       QObject *parent = nullptr);
    ~PlayheadController() override;

    /// The shown playhead in downbeats; null after `dispose`.
    [[nodiscard]] ObservableDouble *downbeat() const { return m_downbeat; }
    [[nodiscard]] double shown() const;
    [[nodiscard]] double correction() const { return m_correction; }

    /// One frame; `elapsed` is the time since the ticker started.
    void onTick(std::chrono::microseconds elapsed);
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    /// The tempo at a downbeat: the linear ramp inside a transition with both tempos, else the
    /// section's tempo when above 0, else the fallback.
    [[nodiscard]] static double instantaneousBpm(const MixSegmentList &segments, double downbeat, double fallbackBpm);

    static constexpr double kDeadBand = 0.01;
    static constexpr double kSnapDownbeats = 0.002;
    static constexpr double kJumpDownbeats = 2.0;
    static constexpr double kEaseMs = 180.0;
    static constexpr double kMaxLeadMs = 10'000.0;

private:
    MixStore &m_mixStore;
    Clock &m_clock;
    std::unique_ptr<FrameTicker> m_ticker;
    QPointer<ObservableDouble> m_downbeat;
    std::chrono::microseconds m_lastElapsed{0};
    double m_correction = 0.0;
    bool m_disposed = false;
};
