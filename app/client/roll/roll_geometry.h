#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The roll's geometry: five stacked rows, the art column and now line at the left, and the
// mapping from downbeats to pixels. Every layer of the roll computes its rectangles from here.

/// The rows of the roll, top to bottom; the order is used for stacking and iteration everywhere.
enum class RollRow { Line, Section, MainVocals, MainInstrumental, AlternateMains };

inline constexpr std::array<RollRow, 5> kRollRows = {RollRow::Line, RollRow::Section, RollRow::MainVocals,
                                                     RollRow::MainInstrumental, RollRow::AlternateMains};

/// "line", "section", "main", or none for the instrumental and alternate-mains rows.
[[nodiscard]] std::optional<std::string_view> laneIdOf(RollRow row);
/// "RollRow.line" and so on.
[[nodiscard]] std::string rollRowText(RollRow row);
/// The row of a vocal lane id; ArgumentError (from canonicalLaneId) for any other id.
[[nodiscard]] RollRow rollRowForLane(std::string_view laneId);
/// The two rows the listener hears when that lane is the active one, in this order.
[[nodiscard]] std::array<RollRow, 2> audibleRowsFor(std::string_view laneId);

inline constexpr double kPixelsPerDownbeat = 200.0;
inline constexpr double kRowGap = 4.0;

[[nodiscard]] double pianoRollLaneHeight(double rollHeight);
[[nodiscard]] double alternateMainsLaneHeight(double laneHeight);
[[nodiscard]] double rollRowHeight(RollRow row, double laneHeight);
[[nodiscard]] double rollRowSlotTop(RollRow row, double laneHeight);
[[nodiscard]] double rollRowTop(RollRow row, double laneHeight);

struct RollRowBand
{
    double top = 0;
    double height = 0;
    bool operator==(const RollRowBand &) const = default;
};
[[nodiscard]] RollRowBand rollRowBand(RollRow row, double rollHeight);
[[nodiscard]] double topLaneBandsHeight(double rollHeight);
/// A y on a slot boundary belongs to the row below it; above the roll is `Line`, below it
/// `AlternateMains`.
[[nodiscard]] RollRow rollRowAtY(double y, double laneHeight);
[[nodiscard]] double laneRectHeight(double laneHeight);
[[nodiscard]] double secondaryTileHeight(double alternateMainsHeight);
/// A tile of the other-main-songs row: 300 to 480 px by height, within the room, never under 120.
[[nodiscard]] double secondaryTileWidthFor(double tileHeight, double maxTileWidth);

/// The smaller of artWidth and 15 % of the roll; StateError for a roll width that is not finite or
/// is negative.
[[nodiscard]] double cappedArtWidth(double artWidth, double rollWidth);
[[nodiscard]] double rollArtWidth(double laneHeight, double rollWidth);
[[nodiscard]] double rollNowLineX(double laneHeight, double rollWidth);

/// The roll height that gives a 56 px lane.
[[nodiscard]] double rollBoxHeightForLane();
[[nodiscard]] double usableChromeHeight(double available, double wanted);

/// The only view the roll shows: zoom 1, following the playhead, 200 px per downbeat.
struct RollViewport
{
    double zoom = 1.0;
    bool following = true;
    double left = 0.0;

    [[nodiscard]] double pixelsPerDownbeat() const { return zoom * kPixelsPerDownbeat; }
    [[nodiscard]] double leftDownbeat(double playhead, double nowLineX) const;
    [[nodiscard]] double xOf(double downbeat, double playhead, double nowLineX) const;
    [[nodiscard]] double downbeatAtX(double x, double playhead, double nowLineX) const;
    [[nodiscard]] double exactColumnOffsetPx(double playhead, double nowLineX, double originDownbeat) const;
    /// The lane column moves by whole pixels only (halves away from zero).
    [[nodiscard]] double laneColumnOffsetPx(double playhead, double nowLineX, double originDownbeat) const;
    /// The sub-pixel correction the rounding applied; the pinned art shifts by the same amount.
    [[nodiscard]] double laneColumnRounding(double playhead, double nowLineX, double originDownbeat) const;
    bool operator==(const RollViewport &) const = default;
};

/// What every lane, rect and block needs to size its art: the now line's x and the view.
struct ArtColumn
{
    double nowLineX = 0;
    RollViewport viewport;
    bool operator==(const ArtColumn &) const = default;
};
