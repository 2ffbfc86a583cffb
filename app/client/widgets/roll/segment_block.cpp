/*
 * Builds the node tree that draws one mix segment on the roll, with the processing chip laid over
 * it. buildSegmentBlock first works out size, lane half and corner radii, then fills a clipped
 * body either as a main part with wave, art, title and tempo, or as a transition with two stacked
 * halves. The chip comes last: the statuses of the segment's clips are reduced to one, which picks
 * text and colour. Child rects are relative to their parent, while the accessibility node uses the
 * block's own rect. No state is kept between calls, so the same inputs have to be passed in full
 * on each build.
 */
#include "generated/product_copy.h"
#include "models/mix/mix_wire_error.h"
#include "roll/lane_halves_clipper.h"
#include "roll/wave_texture_pattern.h"
#include "widgets/roll/cue_block_look.h"
#include "widgets/roll/roll_layers.h"
#include "widgets/style/palette.h"

#include <algorithm>
#include <cmath>

namespace {

const QColor kMain = QColor::fromRgba(0xFF671DE7);
const QColor kBlockGrey = QColor::fromRgba(0xFFB0B0B0);

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with a factor
// of 0.5 ends at 0.25.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

// Rounds to a whole number, with halves going away from zero: 127.5 reads "128 BPM".
QString bpmText(double bpm)
{
    return QString::number(static_cast<long long>(std::llround(bpm))) + QStringLiteral(" BPM");
}

RollNode artNode(const std::string &clipId, QRectF rect, CornerRadii radii, QString key = QStringLiteral("block_art"))
{
    RollNode art;
    art.key = std::move(key);
    art.paint = RollPaint::Art;
    art.clipId = clipId;
    art.rect = rect;
    art.radii = radii;
    return art;
}

/// The title and tempo of a transition half, stacked from 34 px up, else in one row.
void addHalfLabel(RollNode &half, double left, const QString &title, double bpm)
{
    // Keeps 6 px before the text and 4 px after it: a half 100 px wide with 40 px of art leaves
    // 50. It stops at zero, so a narrow half cannot yield a negative width.
    const double room = std::max(0.0, half.rect.width() - left - 6 - 4);
    const double x = left + 6;
    const double h = half.rect.height();
    RollTextStyle titleStyle;
    titleStyle.px = 11;
    titleStyle.weight = 600;
    RollTextStyle tempoStyle;
    tempoStyle.px = 10;
    tempoStyle.color = kBlockGrey;
    const QString tempo = bpmText(bpm);
    if (h >= 34) {
        half.add(rollText(QStringLiteral("half_title"), QRectF(x, h / 2 - 14, room, 14), title, titleStyle));
        half.add(rollText(QStringLiteral("half_bpm"), QRectF(x, h / 2 + 1, room, 12), tempo, tempoStyle));
        return;
    }
    const double tempoWidth = rollTextWidth(tempo, 10, 400);
    // The tempo is dropped before the title gets too short to read. A tempo 40 px wide needs a
    // room of 70, which after the 6 px gap leaves the title 24.
    const bool showTempo = room >= tempoWidth + 30;
    const double titleRoom = showTempo ? std::max(0.0, room - tempoWidth - 6) : room;
    // The title takes no more than its own measured width, so the tempo follows right behind it.
    // The size and weight measured here must match titleStyle.
    const double titleWidth = std::min(titleRoom, rollTextWidth(title, 11, 600));
    half.add(rollText(QStringLiteral("half_title"), QRectF(x, h / 2 - 7, titleWidth, 14), title, titleStyle));
    if (showTempo)
        half.add(rollText(QStringLiteral("half_bpm"), QRectF(x + titleWidth + 6, h / 2 - 6, tempoWidth, 12), tempo,
                          tempoStyle));
}

} // namespace

QString segmentBlockRoleName(SegmentBlockRole role)
{
    return role == SegmentBlockRole::Instrumental ? QStringLiteral("instrumental") : QStringLiteral("vocals");
}

// A missing status counts as ready, so a clip the store says nothing about gets no chip. "failed"
// counts as not ready.
bool processingIsNotReady(const std::optional<QString> &status)
{
    return status && *status != u"ready";
}

// Needs the phase and both numbers; with one of them missing the chip falls back to its general
// text. A phase not named here still gets a label through the last return.
std::optional<QString> phaseBadgeLabel(const std::optional<QString> &phase, std::optional<int> index,
                                       std::optional<int> total)
{
    if (!phase || !index || !total)
        return std::nullopt;
    const QString i = QString::number(*index);
    const QString t = QString::number(*total);
    if (*phase == u"separating")
        return ProductCopy::libraryPreparationPhaseSeparatingShort(i, t);
    if (*phase == u"transcribing")
        return ProductCopy::libraryPreparationPhaseTranscribingShort(i, t);
    if (*phase == u"finishing")
        return ProductCopy::libraryPreparationPhaseFinishingShort(i, t);
    return ProductCopy::libraryPreparationPhaseOtherShort(i, t);
}

namespace {
// One known fault code with its short text for the chip and its full sentence for speech. UTF-16
// literals let the table be constant data, turned into a QString only when used.
struct FaultRow
{
    const char16_t *code;
    const char16_t *label;
    const char16_t *spoken;
};
constexpr FaultRow kFaults[] = {
    {u"disk_full", u"Disk full", u"Song couldn't be prepared because this computer's disk is full"},
    {u"out_of_memory", u"Out of memory", u"Song couldn't be prepared because this computer ran out of memory"},
    {u"runtime_broken", u"Install problem", u"Song couldn't be prepared because part of Tavolune didn't load"},
    {u"model_unavailable", u"Download failed",
     u"Song couldn't be prepared because Tavolune couldn't download a file it needs"},
    {u"placement_mismatch", u"Restart needed",
     u"Song couldn't be prepared because Tavolune picked hardware it can't use"},
    {u"path_too_long", u"Can't save files", u"Song couldn't be prepared because Windows can't save its files"},
};
// Returns null both for no code and for a code without a row, so the two callers give the same
// general wording in either case.
const FaultRow *faultRow(const std::optional<QString> &code)
{
    if (!code)
        return nullptr;
    for (const auto &row : kFaults) {
        if (*code == QStringView(row.code))
            return &row;
    }
    return nullptr;
}
} // namespace

QString failureLabel(const std::optional<QString> &faultCode)
{
    const FaultRow *row = faultRow(faultCode);
    return row ? QString::fromUtf16(row->label) : QStringLiteral("Couldn't prepare");
}

QString failureSemantics(const std::optional<QString> &faultCode)
{
    const FaultRow *row = faultRow(faultCode);
    return row ? QString::fromUtf16(row->spoken) : QStringLiteral("Song couldn't be prepared");
}

// Builds the chip leftwards from its right edge, since its width depends on the text. With 60 px
// of text the full form is 6 + 12 + 4 + 60 + 6 = 88 wide, so a right edge at 198 puts its left at
// 110; the compact form is 80 wide. `spoken` may be null and is left untouched when there is no
// chip.
std::optional<RollNode> buildProcessingChip(const ProcessingChipInputs &in, double right, double top, QString *spoken)
{
    if (!processingIsNotReady(in.status))
        return std::nullopt;
    const bool failed = *in.status == u"failed";
    const QColor color = QColor::fromRgba(failed ? 0xFFF44336 : 0xFFFFC107);
    // A failure hides the batch's phase, and a compact chip has no phase text either, so both skip
    // the badge.
    const auto badge = !failed && !in.compact ? phaseBadgeLabel(in.phase, in.phaseIndex, in.phaseTotal) : std::nullopt;
    const std::optional<QString> code = in.failure ? in.failure->fault : std::nullopt;
    const QString text = failed ? failureLabel(code) : badge.value_or(QStringLiteral("Getting ready"));
    if (spoken)
        *spoken = failed ? failureSemantics(code) : badge.value_or(QStringLiteral("Song is getting ready"));
    const double iconSize = in.compact ? 10 : 12;
    const double gap = in.compact ? 2 : 4;
    const double pad = in.compact ? 4 : 6;
    const double textWidth = rollTextWidth(text, 10, 600);
    const double height = 14;
    const double width = pad + iconSize + gap + textWidth + pad;
    RollNode chip;
    chip.key = failed ? QStringLiteral("processing_chip_failed") : QStringLiteral("processing_chip");
    chip.rect = QRectF(right - width, top, width, height);
    chip.fill = withAlpha(color, 0.22);
    chip.border = withAlpha(color, 0.7);
    chip.borderWidth = 1;
    chip.radii = CornerRadii{8, 8, 8, 8};
    chip.text = text;
    RollNode icon;
    icon.paint = RollPaint::Icon;
    icon.icon = failed ? QStringLiteral("error") : QStringLiteral("hourglass");
    icon.style.color = color;
    icon.rect = QRectF(pad, (height - iconSize) / 2, iconSize, iconSize);
    chip.add(std::move(icon));
    RollTextStyle style;
    style.px = 10;
    style.weight = 600;
    style.color = color;
    chip.add(rollText(QStringLiteral("processing_chip_text"), QRectF(pad + iconSize + gap, 0, textWidth, height), text,
                      style));
    return chip;
}

// Reduces up to two clips to one status. A failure wins at once, whichever clip has it; otherwise
// the second clip's status replaces the first's. Clips that are absent, ready or without a status
// are passed over, so the result is empty when neither has news.
std::optional<QString> segmentStatusOf(const RollProcessingSource &source, const std::optional<std::string> &first,
                                       const std::optional<std::string> &second)
{
    std::optional<QString> kept;
    for (const auto *clip : {&first, &second}) {
        if (!*clip || (*clip)->empty())
            continue;
        const auto status = source.statusFor(**clip);
        if (!status || *status == u"ready")
            continue;
        if (*status == u"failed")
            return status;
        kept = status;
    }
    return kept;
}

// `in.segment` must not be null, while `a11y` may be. A main part in the vocals role throws before
// anything is built, so `a11y` is unchanged then.
RollNode buildSegmentBlock(const SegmentBlockInputs &in, const RollBuildContext &ctx, std::vector<RollA11yNode> *a11y)
{
    const MixSegmentView &seg = *in.segment;
    if (in.role == SegmentBlockRole::Vocals && !seg.isTransition)
        throw ArgumentError("segment",
                            "the Main vocals row draws a main part as a VocalLineRect (utils/vocal_runs#mainPartRect); "
                            "only a transition is a SegmentBlock there",
                            std::to_string(seg.compsegIndex));
    const double ppd = in.pxPerDownbeat;
    const double start = seg.startDownbeat;
    const double end = in.trimmedEnd ? *in.trimmedEnd : start + seg.downbeats;
    // A trimmed block gives up 3 px to leave a gap before what follows. At 20 px per downbeat,
    // four downbeats are 80 px wide; trimmed after two, the block is 2 * 20 - 3 = 37.
    const double width = std::max(0.0, (end - start) * ppd - (in.trimmedEnd ? 3.0 : 0.0));
    const double height = in.height;
    // Two halves share the height with 4 px between them: a height of 64 gives 30 each, the lower
    // one starting at 34.
    const double halfHeight = std::max(0.0, (height - 4) / 2);
    // The half in force at the block's start decides where the art and text of a main part go,
    // even if the lane changes later in the block.
    const auto startHalf = halfAtIn(in.halves, start);
    const double bandHeight = startHalf ? halfHeight : height;
    const double bandTop = startHalf == LaneHalf::Bottom ? halfHeight + 4 : 0;
    // Art stops 6 px short of the now line: with the line at 56 the art is at most 50 px wide,
    // however tall the band is.
    const double artMax = in.artColumn.nowLineX - 6;
    const double artSize = std::min(bandHeight, artMax);
    // The end is sampled a millionth of a downbeat early, so the lookup asks about the last moment
    // inside the block and not about what begins at its end.
    const CornerRadii radii = stackedRectRadii(halfAtIn(in.halves, end - 0.000001), in.endCovered, in.startCovered,
                                               startHalf);

    RollNode block;
    block.key = in.key;
    block.rect = QRectF((start - in.originDownbeat) * ppd, in.top, width, height);
    // A pending cue multiplies the given opacity, so a block already faded to 0.5 goes to 0.3.
    block.opacity = in.cuePending ? in.opacity * 0.6 : in.opacity;

    RollNode body;
    body.key = QStringLiteral("segment_body");
    body.rect = QRectF(0, 0, width, height);
    body.radii = radii;
    body.clipChildren = true;
    // The clip shape is measured from the block's start and goes on the body alone; the glow and
    // the chip are children of the block and stay outside it.
    if (!in.halves.empty()) {
        const LaneHalvesClipper clipper(in.halves, start, ppd, halfHeight);
        body.clipPath = std::make_shared<QPainterPath>(clipper.clipShape(width, height));
    }

    if (!seg.isTransition) {
        const bool high = seg.isHighEnergy();
        body.fill = shadedSurface(kMain, high ? 0.45 : 0.25);
        body.border = high ? glowBorderColor(kMain) : shadedSurface(kMain, 0.5);
        body.borderWidth = high ? 1.5 : 1;
        if (high) {
            RollNode glow;
            glow.key = QStringLiteral("high_energy_glow");
            glow.rect = QRectF(-1, -1, width + 2, height + 2);
            glow.border = withAlpha(glowBorderColor(kMain), 0.5);
            glow.borderWidth = 1;
            glow.radii = radii;
            // The glow reaches 1 px past each side, so it must hang on the block: the body clips
            // its children and would cut it off.
            block.add(std::move(glow));
        }
        RollNode wave;
        wave.key = QStringLiteral("instrumental_texture");
        wave.paint = RollPaint::Wave;
        // The seed is taken from the clip and its start downbeat, not from anything that varies
        // per build, so a rebuild does not ask for a different texture.
        wave.seed = waveTextureSeed(seg.instrumentalClipId, start);
        wave.rect = QRectF(body.borderWidth, body.borderWidth, std::max(0.0, width - 2 * body.borderWidth),
                           std::max(0.0, height - 2 * body.borderWidth));
        body.add(std::move(wave));
        const bool hasArt = !ctx.artUrl(seg.instrumentalClipId).isEmpty();
        if (hasArt) {
            // Art that fills the band takes over the block's left corners; smaller art is centred
            // with corners of its own. In a band of 60 with a limit of 50 it sits 5 px down. The
            // half pixel of slack keeps rounding from choosing the wrong corners.
            body.add(artNode(seg.instrumentalClipId, QRectF(0, bandTop + (bandHeight - artSize) / 2, artSize, artSize),
                             artSize < bandHeight - 0.5 ? CornerRadii{6, 6, 6, 6}
                                                        : CornerRadii{radii.topLeft, 0, radii.bottomLeft, 0}));
        }
        const double gap = hasArt ? artSize : 0;
        const double room = std::max(0.0, width - gap);
        RollTextStyle titleStyle;
        titleStyle.px = 12;
        titleStyle.weight = 600;
        titleStyle.align = RollTextStyle::Align::Center;
        RollTextStyle tempoStyle;
        tempoStyle.px = 10;
        tempoStyle.color = kBlockGrey;
        tempoStyle.align = RollTextStyle::Align::Center;
        const double mid = bandTop + bandHeight / 2;
        // Title and tempo reach from 16 px above the middle to 14 below, 30 in all. In a lower
        // band fonts and offsets shrink together: a band of 24 gives 0.8, so the title is 9.6 px
        // and the tempo 8.
        const double scale = std::min(1.0, bandHeight / 30.0);
        titleStyle.px *= scale;
        tempoStyle.px *= scale;
        body.add(rollText(QStringLiteral("main_title"), QRectF(gap, mid - 16 * scale, room, 16 * scale),
                          ctx.clipDisplay(seg.instrumentalClipId), titleStyle));
        body.add(rollText(QStringLiteral("main_bpm"), QRectF(gap, mid + 2 * scale, room, 12 * scale), bpmText(seg.bpm),
                          tempoStyle));
    } else {
        const bool vocalsRow = in.role == SegmentBlockRole::Vocals;
        const CueLookKind kind = cueLookKind(in.cueState, true);
        const bool chosenLook = in.cueMode && kind == CueLookKind::OnByChoice;
        // In cue mode the look decides: a state whose look is on is drawn as lit even if the state
        // itself is not Lit. Otherwise the raw state is drawn.
        const CueState shown = in.cueMode && cueLookIsOn(kind) ? CueState::Lit : in.cueState;
        const QColor base = shadedSurface(kMain, vocalsRow ? 0.2 : 0.3);
        const QColor halfBody = shown == CueState::Lit   ? shadedSurface(kMain, 0.55)
                                : shown == CueState::Dim ? cueDimmedBody(base)
                                                         : base;
        const double halfH = std::clamp((height - 4) / 2, 0.0, std::max(0.0, (height - 4) / 2));
        struct Half
        {
            const char *prefix;
            std::optional<std::string> clip;
            double bpm;
            LaneHalf which;
        };
        // A side without a tempo of its own shows the segment's tempo.
        const Half halves[] = {{"transition_from:", seg.fromClipId, seg.fromBpm.value_or(seg.bpm), LaneHalf::Top},
                               {"transition_to:", seg.toClipId, seg.toBpm.value_or(seg.bpm), LaneHalf::Bottom}};
        for (const auto &h : halves) {
            RollNode half;
            // The role ends the key, as in "transition_from:7:vocals", because the same transition
            // can be drawn on both rows and the keys must differ.
            half.key = QString::fromLatin1(h.prefix) + QString::number(seg.compsegIndex) + QLatin1Char(':')
                       + segmentBlockRoleName(in.role);
            half.rect = QRectF(0, h.which == LaneHalf::Top ? 0 : halfH + 4, width, halfH);
            half.radii = CornerRadii{8, 8, 8, 8};
            half.clipChildren = true;
            half.fill = halfBody;
            half.border = shadedSurface(kMain, vocalsRow ? 0.4 : 0.55);
            half.borderWidth = 1;
            if (shown == CueState::Dim) {
                RollNode hatch;
                hatch.key = QStringLiteral("cue_dim_hatch");
                hatch.paint = RollPaint::Hatch;
                hatch.rect = QRectF(0, 0, width, halfH);
                half.add(std::move(hatch));
            }
            // An absent clip becomes an empty id, for which artUrl returns no address. The half is
            // then drawn without art and its label reads "?".
            const std::string clip = h.clip.value_or(std::string());
            const bool hasArt = !ctx.artUrl(clip).isEmpty();
            const double side = std::min(halfH, artMax);
            if (hasArt) {
                RollNode art = artNode(clip, QRectF(0, (halfH - side) / 2, side, side),
                                       side < halfH - 0.5 ? CornerRadii{6, 6, 6, 6} : CornerRadii{8, 0, 8, 0});
                if (shown == CueState::Dim) {
                    art.opacity = 0.6;
                    art.key = QStringLiteral("cue_dim_art");
                }
                half.add(std::move(art));
            }
            // A half listed in lyricHalves loses its title and tempo but keeps its fill, border
            // and art.
            const bool labelShown = std::find(in.lyricHalves.begin(), in.lyricHalves.end(), h.which)
                                    == in.lyricHalves.end();
            if (labelShown)
                addHalfLabel(half, hasArt ? side : 0, ctx.clipDisplay(h.clip), h.bpm);
            body.add(std::move(half));
        }
        // The border goes on the body and spans the full height, so the two halves and the gap
        // between them read as one lit block.
        if (shown == CueState::Lit) {
            RollNode lit;
            lit.key = QStringLiteral("cue_transition_lit_border");
            lit.rect = QRectF(0, 0, width, height);
            lit.border = withAlpha(glowBorderColor(kMain), in.cuePending ? 0.5 : 1.0);
            lit.borderWidth = 2;
            lit.radii = CornerRadii{8, 8, 8, 8};
            body.add(std::move(lit));
        }
        if (chosenLook) {
            RollNode ring;
            ring.key = QStringLiteral("cue_chosen_ring");
            ring.paint = RollPaint::ChosenRing;
            ring.rect = QRectF(0, 0, width, height);
            ring.border = withAlpha(cueChosenRingColor(kMain), in.cuePending ? 0.5 : 1.0);
            ring.radii = CornerRadii{8, 8, 8, 8};
            body.add(std::move(ring));
        }
        if (in.cueMode && a11y) {
            const CueSpoken spoken = cueSpoken(in.cueState, true, in.cueTappable);
            std::vector<std::string> ids;
            if (seg.fromClipId)
                ids.push_back(*seg.fromClipId);
            if (seg.toClipId)
                ids.push_back(*seg.toClipId);
            RollA11yNode node;
            node.key = in.key;
            node.label = spoken.label;
            node.hint = spoken.hint.value_or(QString());
            node.value = spokenSongOf(ctx.mixStore, ids).value_or(QString());
            node.selected = in.cueState == CueState::Lit;
            node.inColumn = true;
            // The node stands outside the tree, so it takes the block's placed rect; the body's
            // rect would always start at zero.
            node.rect = block.rect;
            // Only a block with a spoken hint can be activated, so speech does not offer an action
            // it has not described.
            if (spoken.hint)
                node.activate = in.onActivate;
            a11y->push_back(std::move(node));
        }
    }
    // The body is moved into the block here, so its children must all have been added before.
    block.add(std::move(body));

    // Only the instrumental row carries the chip, so a transition drawn on both rows does not show
    // it twice.
    if (in.role == SegmentBlockRole::Instrumental && ctx.processing) {
        const std::optional<std::string> first = seg.isTransition ? seg.fromClipId : seg.instrumentalClipId;
        const std::optional<std::string> second = seg.isTransition ? seg.toClipId : std::nullopt;
        ProcessingChipInputs chip;
        chip.status = segmentStatusOf(*ctx.processing, first, second);
        chip.compact = height < 28;
        chip.phase = ctx.processing->batchPhase();
        chip.phaseIndex = ctx.processing->phaseIndex();
        chip.phaseTotal = ctx.processing->phaseTotal();
        // Failure details are fetched only when a failure won. If both clips failed, the first
        // one's fault is the one shown.
        if (chip.status == u"failed") {
            for (const auto *clip : {&first, &second}) {
                if (*clip && ctx.processing->statusFor(**clip) == u"failed") {
                    chip.failure = ctx.processing->failureFor(**clip);
                    break;
                }
            }
        }
        // Placed 2 px in from the block's top right corner. No status, or a ready one, gives no
        // node and nothing is added.
        if (auto node = buildProcessingChip(chip, width - 2, 2))
            block.add(std::move(*node));
    }
    return block;
}
