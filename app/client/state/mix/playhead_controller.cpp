/*
 * Turns occasional playback samples into a position that can move on every tick. Each tick
 * measures the time since the last one, reads the mix store's playback facts, then holds still,
 * eases, jumps or advances at the local tempo. The observable value is both the output and the
 * starting point of the next tick, while the correction carries leftover drift from one playing
 * tick to the next.
 */
#include "state/mix/playhead_controller.h"

#include "kit/clock.h"
#include "kit/frame_ticker.h"
#include "kit/observable_value.h"
#include "state/mix/mix_store.h"

#include <algorithm>
#include <cmath>

PlayheadController::PlayheadController(MixStore &mixStore, Clock &clock, std::unique_ptr<FrameTicker> ticker,
                                       QObject *parent)
    : QObject(parent)
    , m_mixStore(mixStore)
    , m_clock(clock)
    , m_ticker(ticker ? std::move(ticker) : std::make_unique<PreciseFrameTicker>())
    , m_downbeat(new ObservableDouble(0.0, this))
{
    m_ticker->start([this](std::chrono::microseconds elapsed) { onTick(elapsed); });
}

PlayheadController::~PlayheadController()
{
    dispose();
}

double PlayheadController::shown() const
{
    return m_downbeat ? m_downbeat->value() : 0.0;
}

// The range is half open, so a downbeat on a boundary takes the tempo of the section that starts
// there.
double PlayheadController::instantaneousBpm(const MixSegmentList &segments, double d, double fallbackBpm)
{
    for (const auto &segment : segments) {
        if (!(segment->startDownbeat <= d && d < segment->startDownbeat + segment->downbeats))
            continue;
        if (segment->isTransition && segment->fromBpm && segment->toBpm && segment->downbeats > 0) {
            // For a transition from 120 to 128 starting at downbeat 64 and lasting 8, downbeat 66
            // gives t = 0.25 and a tempo of 122.
            const double t = std::clamp((d - segment->startDownbeat) / segment->downbeats, 0.0, 1.0);
            return *segment->fromBpm + (*segment->toBpm - *segment->fromBpm) * t;
        }
        return segment->bpm > 0 ? segment->bpm : fallbackBpm;
    }
    return fallbackBpm;
}

void PlayheadController::onTick(std::chrono::microseconds elapsed)
{
    if (m_disposed || !m_downbeat)
        return;
    const double dtMs = m_lastElapsed.count() == 0 ? 0.0
                                                   : static_cast<double>((elapsed - m_lastElapsed).count()) / 1000.0;
    // Stored before the pause check, so time spent frozen is not added to the first step
    // afterwards.
    m_lastElapsed = elapsed;

    const MixPlaybackFacts &playback = m_mixStore.playback();
    if (playback.pauseRequested) {
        m_correction = 0.0;
        return;
    }
    const double shownNow = m_downbeat->value();
    if (!playback.isPlaying) {
        m_correction = 0.0;
        const double d = playback.sampleDownbeat - shownNow;
        // The snap distance allows for the rounding of the engine's decimal positions.
        if (std::abs(d) > kJumpDownbeats || std::abs(d) <= kSnapDownbeats + 1e-9) {
            m_downbeat->setValue(playback.sampleDownbeat);
            return;
        }
        // Each tick covers a share of the distance still left: 16 ms gives 16 / 180, about 9
        // percent, so the approach slows until the snap distance ends it.
        const double k = dtMs > 0 ? std::clamp(dtMs / kEaseMs, 0.0, 1.0) : 1.0;
        // a full step lands exactly on the sample rather than a rounding error away from it
        m_downbeat->setValue(k >= 1.0 ? playback.sampleDownbeat : shownNow + d * k);
        return;
    }
    if (dtMs <= 0) {
        m_downbeat->setValue(playback.sampleDownbeat);
        return;
    }
    const MixSegments segments = m_mixStore.segments();
    static const MixSegmentList kNone;
    double bpm = instantaneousBpm(segments ? *segments : kNone, shownNow, playback.sampleBpm);
    // Written as a negation so that NaN also falls back to 120.
    if (!(bpm > 0))
        bpm = 120.0;
    // One downbeat spans four beats, so 120 bpm gives 2000 ms.
    const double msPerDownbeat = 60000.0 / bpm * 4.0;
    const double ageMs = playback.sampleReceivedAtMs > 0
                             ? static_cast<double>(m_clock.nowMs() - playback.sampleReceivedAtMs)
                             : 0.0;
    // Estimates how far playback has moved since the sample. An age of 100 ms and a round trip of
    // 40 ms give 100 + 22 + 1 = 123 ms, or 0.0615 downbeats at 120 bpm. The cap stops an old
    // sample from pushing the target on without end.
    const double leadMs = std::clamp(ageMs + 0.55 * static_cast<double>(playback.sampleRoundTripMs) + 1.0, 0.0,
                                     kMaxLeadMs);
    const double target = playback.sampleDownbeat + leadMs / msPerDownbeat;
    double err = target - shownNow;
    if (std::abs(err) > kJumpDownbeats) {
        m_downbeat->setValue(target);
        m_correction = 0.0;
        return;
    }
    if (std::abs(err) < kDeadBand)
        err = 0.0;
    const double step = dtMs / msPerDownbeat;
    // Accumulates lasting drift; the clamp limits its share to half the normal speed either way.
    m_correction = std::clamp(m_correction + 0.5 * err * step, -0.5, 0.5);
    // The error changes the speed instead of the position: 0.1 downbeats behind with no correction
    // runs 5 percent fast.
    m_downbeat->setValue(shownNow + step * (1.0 + 0.5 * err + m_correction));
}

void PlayheadController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_ticker && m_ticker->isActive())
        m_ticker->stop();
    m_ticker.reset();
    // Deleting the value clears the QPointer, which is why `shown` then returns 0.
    delete m_downbeat.data();
}
