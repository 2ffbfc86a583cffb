#pragma once

#include "models/mix/mix_segment.h"
#include "roll/roll_geometry.h"

#include <QPointF>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What lies under a point of the roll and what a gesture there means, decided without widgets:
// the pinch guard, the hit tests of the lanes and of the other-main-songs row, the swipe
// thresholds and the long-press table.

/// The raw pointers over the roll. A second pointer starts a pinch (unless a picker is open); a
/// tap shortly after a pinch belongs to it.
class RollPointers
{
public:
    using Micros = std::int64_t;
    static constexpr Micros kPinchTapGuard = 100'000;

    /// True when this pointer is now the only one down (the caller then takes its down sample).
    bool down(int id, QPointF position, bool pickerOpen);
    void move(int id, QPointF position);
    /// Up or cancel, at wall time `now`.
    void end(int id, Micros now);
    /// Whether a tap at `now` is part of a pinch.
    [[nodiscard]] bool suppressTap(Micros now) const;

    [[nodiscard]] bool pinchActive() const { return m_pinchActive; }
    [[nodiscard]] std::optional<Micros> pinchEndedAt() const { return m_pinchEndedAt; }
    [[nodiscard]] std::size_t count() const { return m_active.size(); }

private:
    std::map<int, QPointF> m_active;
    bool m_pinchActive = false;
    std::optional<Micros> m_pinchEndedAt;
};

/// The side a finished swipe counts towards: left/up is negative.
enum class SwipeSide { None, Negative, Positive };
inline constexpr double kSwipeDistance = 48;
inline constexpr double kSwipeVelocity = 200;
/// `velocity` in px/s and `delta` in px along the drag's axis; a fast flick back wins.
[[nodiscard]] SwipeSide swipeSide(double velocity, double delta);
/// Whether a drag that can only earn the swipes-off hint went far or fast enough.
[[nodiscard]] bool hintSwipeCounts(double velocity, double delta);

/// The vocal under a point of a vocal row.
struct VocalHit
{
    VocalLinePtr line; ///< the addressable line under the point, or null
    VocalLinePtr run;  ///< the merged view the hit rect draws
    std::optional<std::string> segrefId;
};
[[nodiscard]] std::optional<VocalHit> findVocalRectAt(const MixSegmentList &segments, std::string_view lane,
                                                      double downbeat, double yInRow, double laneHeight);
/// The first segment with start ≤ downbeat < end.
[[nodiscard]] MixSegmentPtr segmentAt(const MixSegmentList &segments, double downbeat);
/// The main part (or, failing that, the transition) under a point of the main rows.
[[nodiscard]] MixSegmentPtr mainPartAt(const MixSegmentList &segments, bool topHalf, double downbeat);
[[nodiscard]] std::optional<int> compsegIndexOwningVocal(const MixSegmentList &segments, std::string_view lane,
                                                         std::string_view segrefId);

/// The tiles of the other-main-songs row at a point.
struct SecondaryTileGeometry
{
    int tileRow = 0;
    double tileHeight = 0;
    double tileWidth = 0;
};
[[nodiscard]] SecondaryTileGeometry secondaryTileGeometryAt(double y, double rollHeight, double tileRoomWidth);
/// The segment whose tile (of `tileRow`) lies under the downbeat; lenient also takes a point in
/// the segment before its tile, or up to 24 px after it. Ended segments are never hit.
[[nodiscard]] MixSegmentPtr findSecondaryMainAt(const MixSegmentList &segments, bool lenient, int tileRow,
                                                double downbeat, double playhead, double pixelsPerDownbeat,
                                                double tileWidth);

/// What a long press (or a secondary click) on the roll opens.
enum class LongPressAction {
    Nothing,       ///< no selection store: the roll cannot say what it would open
    OpenPicker,    ///< the alternatives panel of a section vocal
    UnknownVocal,  ///< a section vocal without a segment reference or owning section
    OpenerRepick,  ///< the opener re-pick sheet
    SelectAndSheet ///< select what lies there and open its song panel
};
struct LongPressFacts
{
    bool hasSelection = false;
    bool readOnly = false;
    bool swipeEditsOn = false;
    RollRow row = RollRow::Line;
    bool vocalHit = false;
    bool vocalAddressable = false; ///< the hit has a segref id and an owning section
    bool openerApplies = false;
};
[[nodiscard]] LongPressAction longPressAction(const LongPressFacts &facts);

/// The mix stands stopped at its very start and the press lies in its first section.
struct OpenerFacts
{
    bool connected = false;
    bool statusProvided = false;
    std::optional<bool> isPlaying;
    double playheadDownbeat = 0;
};
[[nodiscard]] bool openerLongPressApplies(const MixSegmentList &shown, const OpenerFacts &facts, double downbeat);
