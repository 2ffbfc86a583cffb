/*
 * Translates a cue change into the tutorial gestures it demonstrates, and records them one by one.
 * The lane and the new state decide the gestures; for a guest vocal being lit, the distance to the
 * playhead can add a second one.
 */
#include "state/tutorial/accepted_cue_gestures.h"

#include "kit/log/tutorial_gesture.h"
#include "roll/cue_blocks.h"

namespace {
constexpr double kAheadDownbeats = 2.0;
}

QStringList acceptedCueGestures(const CueTarget &target, CueState state, const MixSegmentList &segments,
                                double playhead)
{
    const std::string_view lane = canonicalLaneId(target.lane());
    // For the song's own vocal only dimming teaches something; lighting it again yields no
    // gesture.
    if (lane == kLaneMain)
        return state == CueState::Dim ? QStringList{QStringLiteral("cue_singer_off")} : QStringList{};
    if (state == CueState::Dim)
        return {QStringLiteral("cue_guest_off")};
    if (state != CueState::Lit)
        return {};
    QStringList out{QStringLiteral("cue_guest_lit")};
    if (target.target()) {
        const std::optional<double> start = cueUnitStart(segments, lane, *target.target());
        // The limit is inclusive: with the playhead at 10, a start at 12 counts as ahead and 11.9
        // does not. An unknown start adds nothing.
        if (start && *start >= playhead + kAheadDownbeats)
            out << QStringLiteral("cue_ahead");
    }
    return out;
}

void recordAcceptedCueGestures(const CueTarget &target, CueState state, const MixSegmentList &segments,
                               double playhead)
{
    for (const QString &gesture : acceptedCueGestures(target, state, segments, playhead))
        recordTutorialGesture(gesture);
}
