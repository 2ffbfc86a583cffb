#pragma once

#include "roll/cue_glow_rects.h"
#include "services/tutorial/first_mashup_invitation.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class MixStore;
class ObservableDouble;
class PianoRoll;
class QPainter;
class Timer;
class TutorialController;

/// Whether the desktop turned its animations off: GNOME's `enable-animations` false or KDE's
/// `AnimationDurationFactor` 0; elsewhere motion is not reduced. Read once.
[[nodiscard]] bool desktopReducesMotion();

/// Layer 6 of the live view: makes the vocal the first-mashup invitation points at glow, pulsing,
/// glows a nudge's block for 1.4 s, and places the three cue tips' anchors. It paints inside the
/// roll's own pass, below the now line, and works its targets out at paint time from the playhead,
/// so a playing mix repaints it without rebuilding the lanes. Owned by the roll.
class CueInvitationLayer : public QObject
{
    Q_OBJECT
public:
    struct Inputs
    {
        PianoRoll *roll = nullptr;
        MixStore *mix = nullptr;
        ObservableDouble *playhead = nullptr;
        FirstMashupInvitation *invitation = nullptr; ///< may be null
        TutorialController *tutorial = nullptr;      ///< for the cue anchors; may be null
        std::function<bool()> reducedMotion; ///< empty: `desktopReducesMotion`
    };

    CueInvitationLayer(Inputs inputs, Clock &clock);
    ~CueInvitationLayer() override;

    /// Cue mode on, an editable roll following the playhead at zoom 1.
    [[nodiscard]] bool active() const;
    [[nodiscard]] bool cueMode() const;
    [[nodiscard]] std::optional<double> pulse() const { return m_pulse; }
    [[nodiscard]] bool pulseRepeats() const { return m_repeat; }
    [[nodiscard]] const std::optional<CueNudge> &heldNudge() const { return m_held; }
    /// What glows now, in roll coordinates.
    [[nodiscard]] std::vector<GlowRect> glowTargets() const;
    [[nodiscard]] double intensity() const;
    /// The display list painted now: two strokes per target.
    [[nodiscard]] std::vector<GlowStroke> glowStrokes() const;
    /// The union of the rectangles a cue tip points at, in roll coordinates; empty when it may not show.
    [[nodiscard]] QRectF anchorRect(const QString &momentId) const;

    void paint(QPainter &painter) const;
    /// Re-reads the invitation and drives the pulse.
    void refresh();

    static constexpr std::chrono::milliseconds kPulse{1400};

private:
    [[nodiscard]] GlowFrame frame() const;
    [[nodiscard]] std::optional<CueMashupBlock> invitationBlock() const;
    [[nodiscard]] std::vector<GlowRect> targetsFor(const CueMashupBlock &block, bool underPlayhead) const;
    [[nodiscard]] bool reduced() const;
    void startPulse(bool repeat);
    void stopPulse();
    void onPulseTick();
    void repaint();

    Inputs m_inputs;
    Clock &m_clock;
    QPointer<FirstMashupInvitation> m_invitation;
    std::optional<double> m_pulse;
    bool m_repeat = false;
    std::int64_t m_pulseStartMicros = 0;
    std::unique_ptr<Timer> m_pulseTimer;
    int m_lastNudgeSeq = 0;
    std::optional<CueNudge> m_held;
    std::unique_ptr<Timer> m_nudgeTimer;
};
