#pragma once

#include "roll/cue_blocks.h"

#include <optional>
#include <vector>

// Which cue block to invite a new user to tap: p is the playhead downbeat, v the downbeat at the
// right edge of the visible roll.

struct CueInvitationPick
{
    std::optional<CueMashupBlock> onScreen;
    std::optional<CueMashupBlock> upcoming; // only when nothing is on screen
};

/// Not lit, on a mashup bed, not its own song's vocal, ending more than one downbeat ahead.
[[nodiscard]] bool isInvitable(const CueMashupBlock &block, double p);
[[nodiscard]] CueInvitationPick pickCueInvitation(const std::vector<CueMashupBlock> &blocks, double p, double v);
[[nodiscard]] std::optional<CueMashupBlock> upcomingUnlitBlock(const std::vector<CueMashupBlock> &blocks, double p,
                                                               double v);
[[nodiscard]] std::optional<CueMashupBlock> litBlockOnScreen(const std::vector<CueMashupBlock> &blocks, double p,
                                                             double v);

struct SingerOffPart
{
    double start = 0;
    double end = 0;
    std::vector<LaneHalfSpan> halves;
};
/// The first main part on screen whose singer can be turned off.
[[nodiscard]] std::optional<SingerOffPart> singerOffPart(const MixSegmentList &segments, double p, double v);
/// Playing time from a to b over the segments' tempos; none across a gap or a section without a
/// positive tempo.
[[nodiscard]] std::optional<double> secondsBetween(const MixSegmentList &segments, double a, double b);
