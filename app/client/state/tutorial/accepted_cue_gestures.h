#pragma once

#include "models/mix/cue_state.h"
#include "models/mix/mix_segment.h"

#include <QStringList>

/// The gestures an accepted cue taught: a guest vocal dimmed or lit (and lit at least 2.0 downbeats
/// ahead of the playhead), or the song's own singer taken out. ArgumentError for a lane that is not
/// "line", "section" or "main".
[[nodiscard]] QStringList acceptedCueGestures(const CueTarget &target, CueState state, const MixSegmentList &segments,
                                              double playhead);

/// Reports each of `acceptedCueGestures` through `recordTutorialGesture`; the link calls it after it
/// applied an accepted "set_vocal_cue" reply.
void recordAcceptedCueGestures(const CueTarget &target, CueState state, const MixSegmentList &segments,
                               double playhead);
