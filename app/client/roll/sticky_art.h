#pragma once

#include "roll/cue_blocks.h"
#include "roll/lane_rect_layout.h"
#include "roll/roll_geometry.h"

#include <optional>
#include <string>
#include <vector>

// The album art pinned at the left edge of each row: which rects can pin their art, the row's
// strip of steps (stretches showing the same art), and the plan of one frame — what stands where
// in the art column and what the row badge says. W is the art column's width, H the row's rect
// height, X the anchor (now line) x, P pixels per downbeat.

/// A rect whose art can pin.
struct StickyRect
{
    double startDownbeat = 0;
    double endDownbeat = 0;
    std::string clipId; // empty when the song is unknown
    std::vector<LaneHalfSpan> halves;
    bool dimmed = false;
    std::vector<DownbeatSpan> dimSpans;
    bool offByDefault = false;
    bool offer = false;
    std::optional<CueBlockState> block;

    [[nodiscard]] std::optional<LaneHalf> halfAt(double x) const { return halfAtIn(halves, x); }
    [[nodiscard]] std::string text() const;
};

enum class StickyBadgeState { On, Offer, Off };
[[nodiscard]] std::string stickyBadgeStateText(StickyBadgeState state);

/// What a step shows from its downbeat on.
struct StickyStepItem
{
    std::optional<CueBlockState> block;
    std::string clipId;
    std::vector<DownbeatSpan> dimSpans;
    bool dimmed = false;
    std::optional<LaneHalf> half; // none: the whole row
    bool offByDefault = false;
    bool offer = false;
    double rectStart = 0;
};

struct StickyStep
{
    double downbeat = 0;
    std::vector<StickyStepItem> items;
    bool shown = false; // some rect covers the step, even one without a known song
};

struct StickyArtItem
{
    std::string clipId;
    std::optional<LaneHalf> half;
    std::optional<CueBlockState> block;
    double x = 0;     // left edge in column pixels
    double side = 0;  // width and height
    double rectX = 0; // where its rect starts
    bool dimmed = false;
    bool offered = false;

    [[nodiscard]] std::string text() const;
};

struct StickySlotPlan
{
    double left = 0;
    double right = 0;
    std::vector<StickyArtItem> items;
};

struct StickyArtPlan
{
    StickyBadgeState badge = StickyBadgeState::On;
    bool covered = false;
    std::vector<StickySlotPlan> artSlots; // left to right ("slots" is a Qt keyword)
};

/// The steps of one row, built once per change of its rects; `plan` runs every frame and walks
/// only the steps between the column's left edge and twice its width.
class StickyStrip
{
public:
    explicit StickyStrip(const std::vector<StickyRect> &rects);

    [[nodiscard]] const std::vector<StickyStep> &steps() const { return m_steps; }
    [[nodiscard]] StickyArtPlan plan(double anchor, double W, double P, double S, double S2, double X) const;

private:
    [[nodiscard]] int lastAtOrBefore(double x) const;
    std::vector<StickyStep> m_steps;
};

struct StickyBadgeBox
{
    double d = 0;
    double top = 0;
    double right = 0;
    [[nodiscard]] std::string text() const;
    bool operator==(const StickyBadgeBox &) const = default;
};

/// The downbeat under the anchor x: in the follow view, the playhead.
[[nodiscard]] double stickyAnchorDownbeat(const RollViewport &viewport, double anchorX, double playhead);
/// The rects of a row, with the cue look in cue mode (null otherwise); ArgumentError named "row"
/// for the alternate mains row.
[[nodiscard]] std::vector<StickyRect> stickyRectsForRow(const MixSegmentList &segments, RollRow row,
                                                        const CueLook *look);
[[nodiscard]] StickyBadgeBox stickyBadgeBox(double W, double H);
[[nodiscard]] double artSideOf(double W, double H);
[[nodiscard]] double stackedHalfSideOf(double W, double H);
