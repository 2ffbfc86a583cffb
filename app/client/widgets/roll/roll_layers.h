#pragma once

#include "models/mix/mix_segment.h"
#include "roll/cue_blocks.h"
#include "roll/lane_rect_layout.h"
#include "roll/roll_geometry.h"
#include "roll/word_layout.h"
#include "state/library/catalog_processing_store.h"
#include "state/mix/mix_store.h"
#include "widgets/roll/roll_display.h"

#include <QColor>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Inputs and builders of the roll's layers. Each builder returns a keyed node tree (positions in
// its parent's coordinates) and the accessibility nodes it describes; builders throw the
// programming errors their callers must avoid, which the roll catches at its boundary.

/// The engine's processing manifest as the section blocks read it.
class RollProcessingSource
{
public:
    virtual ~RollProcessingSource() = default;
    [[nodiscard]] virtual std::optional<QString> statusFor(const std::string &clipId) const = 0;
    [[nodiscard]] virtual std::optional<ClipProcessingFailure> failureFor(const std::string &clipId) const = 0;
    [[nodiscard]] virtual std::optional<QString> batchPhase() const = 0;
    [[nodiscard]] virtual std::optional<int> phaseIndex() const = 0;
    [[nodiscard]] virtual std::optional<int> phaseTotal() const = 0;
};

/// What every builder may read besides its inputs; each member may be null.
struct RollBuildContext
{
    const MixStore *mixStore = nullptr;
    const RollPictureSource *pictures = nullptr;
    const RollProcessingSource *processing = nullptr;
    WordWidthCache *words = nullptr;

    [[nodiscard]] QString artUrl(const std::string &clipId) const;
    /// (artist line, title line) of a clip from the mix's clip directory.
    [[nodiscard]] std::pair<QString, QString> clipIdentity(const std::string &clipId) const;
    /// "?" for no clip, else the identity label.
    [[nodiscard]] QString clipDisplay(const std::optional<std::string> &clipId) const;
};

enum class WordBacking { Body, Shadow };

/// A pending mark of one run inside a rect of several runs.
struct PendingUnitMark
{
    double start = 0;
    double end = 0;
    VocalEditKind kind = VocalEditKind::Extend;
};

/// One cue unit of a rect of several runs.
struct RectCueUnit
{
    std::optional<CueState> ask;
    double end = 0;
    std::function<void()> onActivate;
    bool someLinesDim = false;
    double start = 0;
    CueState state = CueState::None;
};

struct VocalLineRectInputs
{
    QString key;
    VocalLinePtr line;
    QColor color;
    double height = 0;
    double top = 3;
    double originDownbeat = 0;
    double opacity = 1;
    bool hasPlayhead = false; ///< the words light up as they are sung
    std::optional<VocalEditKind> pendingEdit;
    std::vector<DownbeatSpan> pendingDismissSpans;
    std::vector<PendingUnitMark> pendingUnits;
    std::vector<double> lineStarts;
    double pxPerDownbeat = kPixelsPerDownbeat;
    std::optional<double> trimmedEnd;
    std::vector<LaneHalfSpan> halves;
    bool laneRect = true;
    bool showLyrics = true;
    ArtColumn artColumn;
    CueState cueState = CueState::None;
    std::vector<DownbeatSpan> dimSpans;
    bool cuePending = false;
    bool cueMode = false;
    bool cueTappable = true;
    bool isMain = false;
    std::function<void()> onActivate;
    std::optional<CueState> ask;
    std::vector<RectCueUnit> units;
    bool startCovered = false;
    bool endCovered = false;
};

struct RectFrame
{
    double left = 0;
    double width = 0;
    double height = 0;
    double halfHeight = 0;
    std::optional<LaneHalf> half;
    CornerRadii radii;
    double bandHeight = 0;
    double bandTop = 0;
    double artSize = 0;
    QString artUrl;
    bool showsWords = false;
};

/// The sung flags of one rect's word chips; the chips rebuild only when a flag changes.
struct WordChipsState
{
    std::vector<WordPlacement> words;
    std::vector<double> lefts;
    std::vector<double> tops;
    std::vector<QColor> colors; ///< empty: every chip takes the body
    QColor body;
    WordBacking backing = WordBacking::Body;
    bool followsPlayhead = false;
    std::vector<bool> sung;

    /// Recomputes the flags; true when one changed.
    bool update(double playhead);
    [[nodiscard]] std::vector<RollNode> chips() const;
};

[[nodiscard]] RectFrame vocalRectFrame(const VocalLineRectInputs &in, const RollBuildContext &ctx);
/// The rect in its row's coordinates; cue-mode accessibility nodes go to `a11y` in column
/// coordinates (the row's top added by the caller).
[[nodiscard]] RollNode buildVocalLineRect(const VocalLineRectInputs &in, const RollBuildContext &ctx, double playhead,
                                          std::vector<RollA11yNode> *a11y);
/// The rect's lyrics with a backing (empty node when it has none), in the rect's coordinates.
[[nodiscard]] std::optional<RollNode> buildRectLyrics(const VocalLineRectInputs &in, const RectFrame &frame,
                                                      WordBacking backing, const RollBuildContext &ctx,
                                                      double playhead);
[[nodiscard]] std::vector<RollNode> pendingLineScrims(const VocalLineRectInputs &in);
[[nodiscard]] double vocalRectOpacity(const VocalLineRectInputs &in);

enum class SegmentBlockRole { Instrumental, Vocals };
[[nodiscard]] QString segmentBlockRoleName(SegmentBlockRole role);

struct SegmentBlockInputs
{
    QString key;
    MixSegmentPtr segment;
    double height = 0;
    double top = 3;
    double originDownbeat = 0;
    double opacity = 1;
    SegmentBlockRole role = SegmentBlockRole::Instrumental;
    double pxPerDownbeat = kPixelsPerDownbeat;
    ArtColumn artColumn;
    std::optional<double> trimmedEnd;
    std::vector<LaneHalfSpan> halves;
    bool startCovered = false;
    bool endCovered = false;
    CueState cueState = CueState::None;
    bool cuePending = false;
    bool cueMode = false;
    bool cueTappable = true;
    std::function<void()> onActivate;
    std::vector<LaneHalf> lyricHalves;
};

/// ArgumentError named "segment" for a main part on the vocals row.
[[nodiscard]] RollNode buildSegmentBlock(const SegmentBlockInputs &in, const RollBuildContext &ctx,
                                         std::vector<RollA11yNode> *a11y);

struct ProcessingChipInputs
{
    std::optional<QString> status;
    bool compact = false;
    std::optional<QString> phase;
    std::optional<int> phaseIndex;
    std::optional<int> phaseTotal;
    std::optional<ClipProcessingFailure> failure;
};
[[nodiscard]] bool processingIsNotReady(const std::optional<QString> &status);
[[nodiscard]] std::optional<QString> phaseBadgeLabel(const std::optional<QString> &phase, std::optional<int> index,
                                                     std::optional<int> total);
[[nodiscard]] QString failureLabel(const std::optional<QString> &faultCode);
[[nodiscard]] QString failureSemantics(const std::optional<QString> &faultCode);
/// The chip, right-aligned at `right`, or none when the status shows nothing; its spoken label in
/// `spoken`.
[[nodiscard]] std::optional<RollNode> buildProcessingChip(const ProcessingChipInputs &in, double right, double top,
                                                          QString *spoken = nullptr);
/// The status of a block's clips (first, then second) and the failure of the first that failed.
[[nodiscard]] std::optional<QString> segmentStatusOf(const RollProcessingSource &source,
                                                     const std::optional<std::string> &first,
                                                     const std::optional<std::string> &second);

/// The width of one line of text at a pixel size and weight (cached).
[[nodiscard]] double rollTextWidth(const QString &text, double px, int weight);
/// A text node.
[[nodiscard]] RollNode rollText(QString key, QRectF rect, QString text, RollTextStyle style);
