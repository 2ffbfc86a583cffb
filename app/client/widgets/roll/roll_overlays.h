#pragma once

#include "roll/sticky_art.h"
#include "widgets/roll/lane.h"

#include <array>
#include <map>
#include <set>

// The layers above and beside the lane column: row captions, the pinned art, the lyrics drawn
// over it, and the alternate mains row with its song tiles.

// --- row names ---
[[nodiscard]] QString rowCaption(RollRow row);
[[nodiscard]] double rowNameFontSize(double laneHeight, double rollWidth);
/// The layer "row_name_layer" in roll coordinates.
[[nodiscard]] RollNode buildRowNameLayer(double laneHeight, double rollWidth);

// --- clip tile ---
struct ClipTileInputs
{
    std::string clipId;
    QString title;
    QString artist;
    double height = 0;
    QColor accent;
    bool compact = false;
    bool glow = false;
    std::optional<RollNode> trailing; ///< laid out by the tile inside the room it gets
    QSizeF trailingNatural;           ///< the trailing view's natural size
    bool trailingBelow = false;
};
/// The tile at the origin, `width` wide.
[[nodiscard]] RollNode buildActionableClipTile(const ClipTileInputs &in, double width, const RollBuildContext &ctx,
                                               QString key = QStringLiteral("clip_tile"));
[[nodiscard]] double belowSplitHeight(double height);

// --- alternate mains ---
struct AlternateMainFactValues
{
    std::optional<QString> bpm;
    std::optional<QString> key;
    std::optional<QString> score;
    std::optional<QString> section;
    std::optional<QString> sectionSpoken;

    [[nodiscard]] static AlternateMainFactValues of(const json::object *entry, const SecondaryMainView &alternative);
};
[[nodiscard]] QSizeF measureAlternateMainFacts(const AlternateMainFactValues &values);

struct SecondaryMainLaneInputs
{
    MixSegments segments;
    double originDownbeat = 0;
    double rowHeight = 0;
    double visibleStartDownbeat = 0;
    double visibleEndDownbeat = 0;
    double playheadDownbeat = 0;
    std::optional<int> switchPendingIndex;
    double pixelsPerDownbeat = kPixelsPerDownbeat;
    double maxTileWidth = 0;
    bool expert = false;
    bool operator==(const SecondaryMainLaneInputs &) const = default;
};
/// One section the alternate mains row draws tiles for: its index, and whether the playhead is past it.
struct SecondaryMainShown
{
    std::size_t index = 0;
    bool played = false;
    bool operator==(const SecondaryMainShown &) const = default;
};
/// The sections with alternatives within 4 downbeats of the visible window; the row is built from these.
[[nodiscard]] std::vector<SecondaryMainShown> secondaryMainsShown(const SecondaryMainLaneInputs &in);
/// The row "lane_row_alternate_mains" in roll coordinates, its children in column coordinates.
[[nodiscard]] RollNode buildSecondaryMainLane(const SecondaryMainLaneInputs &in, const RollBuildContext &ctx,
                                              double laneHeight);

// --- pinned art ---
struct StickyArtInputs
{
    MixSegments segments;
    /// The store's own sections the shown ones were made from: what a cue never changes.
    MixSegments base;
    RollViewport viewport;
    double originDownbeat = 0;
    double anchorX = 0;
    double laneHeight = 0;
    double rollWidth = 0;
    std::set<RollRow> audibleRows;
    bool lanePicking = false;
    const CueLook *look = nullptr;
};

/// Keeps the rows' strips across frames and plans the columns for each playhead.
class StickyArtLayer
{
public:
    /// Makes a row's strip again when its lane's blocks, the sections' places or the look's presence
    /// changed: a cue answer on one lane leaves the others' strips.
    void update(const StickyArtInputs &in);
    /// The layer "sticky_art_layer" in roll coordinates for a playhead.
    [[nodiscard]] RollNode build(double playhead, const RollBuildContext &ctx) const;
    [[nodiscard]] StickyArtPlan planFor(RollRow row, double playhead) const;
    [[nodiscard]] static QString rowName(RollRow row);

private:
    StickyArtInputs m_in;
    /// What a row's strip was made from; the strip is made again only when it differs.
    struct StripSource
    {
        /// The main rows' strips also read every section (transitions, and parts by their index).
        MixSegmentList sections;
        std::shared_ptr<const VocalRectBlocks> blocks;
        bool look = false;
        bool canAct = false;
        bool operator==(const StripSource &) const = default;
    };
    std::map<RollRow, StripSource> m_sources;
    std::map<RollRow, StickyStrip> m_strips;
};

// --- lyrics over art ---
[[nodiscard]] QString lyricsOverArtRowKey(RollRow row);
struct LyricsOverArtRow
{
    RollRow row = RollRow::Line;
    std::vector<RollNode> pieces; ///< column coordinates
};
/// The threshold downbeat of the pieces: the art column's right edge at build time, plus 4.
[[nodiscard]] double lyricsOverArtThreshold(double leftDownbeat, double laneHeight, double rollWidth,
                                            const RollViewport &viewport);
/// The layer "lyrics_over_art_layer" for one frame: each row shifted by the column offset.
[[nodiscard]] RollNode placeLyricsOverArt(const std::vector<LyricsOverArtRow> &rows, double offsetPx, double laneHeight,
                                          double rollWidth, const std::set<RollRow> &audible);
/// Puts other pieces in the `index`th row of a placed layer, leaving the other rows as they are.
void replaceLyricsOverArtPieces(RollNode &layer, std::size_t index, std::vector<RollNode> pieces);
