#pragma once

#include "kit/clock.h"
#include "kit/json.h"
#include "roll/cue_blocks.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/fixtures.h"
#include "support/manual_ticker.h"
#include "widgets/roll/piano_roll.h"

#include "scaled_mix.h"

#include <QImage>

#include <chrono>
#include <memory>

// The live roll on a mix of a given length, playing one frame per tick: what the roll's benchmarks
// drive.

/// Art for every clip: a plain square, as pinned art and rect art are drawn the same way.
class SquarePictures final : public RollPictureSource
{
public:
    SquarePictures()
        : m_image(64, 64, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(QColor(90, 140, 200));
    }
    QString imageUrl(const std::string &clipId) const override { return QString::fromStdString(clipId); }
    QImage picture(const std::string &) const override { return m_image; }

private:
    QImage m_image;
};

/// Wall time that moves one frame per tick, so samples age as they would while playing.
class FrameClock final : public Clock
{
public:
    WallTime now() const override { return m_now; }
    std::unique_ptr<Timer> createTimer() override { return Clock::system().createTimer(); }
    void advance(std::chrono::microseconds d) { m_now += d; }

private:
    WallTime m_now = WallTime(std::chrono::seconds(1'700'000'000));
};

struct PlayingRoll
{
    /// `endColumn`: expert mode, with the end column at the right edge. `sections`: a mix of that
    /// length played from kBenchPlayhead; 0: the large fixture played from downbeat 612.
    explicit PlayingRoll(bool endColumn = false, int sections = 0)
        : store(clock)
        , playhead(store, clock, std::make_unique<ManualTicker>(active))
    {
        auto frame = parseJson(sections > 0 ? scaledMixText(sections) : largeMixText());
        if (!frame || !frame->is_object())
            return;
        const auto *content = jsonObject(frame->get_object(), "mix_content");
        if (!content || !store.updateMixContent(*content))
            return;
        loaded = true;
        store.setEnginePlaying(true);
        PianoRollInputs in;
        in.mixStore = &store;
        in.playhead = &playhead;
        in.pictures = &pictures;
        in.showEndColumn = endColumn;
        roll = std::make_unique<PianoRoll>(in);
        roll->resize(1920, 480);
        roll->setAttribute(Qt::WA_DontShowOnScreen);
        roll->show();
        sample(sections > 0 ? kBenchPlayhead : 612.0);
        tick();
    }
    /// A heartbeat's sample at the shown playhead (a MixStore notification: the roll rebuilds).
    void sample(double downbeat)
    {
        store.updatePlaybackState(
            *parseJson(R"({"current_downbeat":)" + std::to_string(downbeat) + R"(,"bpm":124.0})")->if_object(),
            clock.nowMs(), 40);
    }
    /// The engine's answer to a cue at the shown playhead (the first lane with a unit there): every
    /// answer turns the unit the other way, so each one changes what the roll shows.
    void cueAnswer()
    {
        const MixSegments shown = store.cueMode() ? store.cueShownSegments() : store.segments();
        std::optional<CueTapHit> hit;
        for (const std::string_view lane : {kLaneSection, kLaneLine, kLaneMain}) {
            for (const bool top : {true, false}) {
                if (!hit && shown)
                    hit = resolveCueTap(*shown, lane, top, playhead.shown());
            }
        }
        if (!hit || !hit->target) {
            ++missedCues;
            return;
        }
        const CueState next = hit->state == CueState::Lit ? CueState::Dim : CueState::Lit;
        store.applyCueReply(*hit->target, next, CueReply{}, std::nullopt, std::nullopt, std::nullopt);
    }
    void tick()
    {
        elapsed += std::chrono::microseconds(16'667);
        clock.advance(std::chrono::microseconds(16'667));
        playhead.onTick(elapsed);
    }
    /// Every 30 frames (half a second) a new sample arrives, outside the timed part.
    void heartbeat(std::int64_t frame)
    {
        if (frame % 30 == 0)
            sample(playhead.shown());
    }

    FrameClock clock;
    bool active = false;
    bool loaded = false;
    MixStore store;
    PlayheadController playhead;
    SquarePictures pictures;
    std::unique_ptr<PianoRoll> roll;
    std::chrono::microseconds elapsed{0};
    int missedCues = 0;
};

