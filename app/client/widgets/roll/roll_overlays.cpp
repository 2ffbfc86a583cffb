/*
 * Builds the trees of RollNode values for what surrounds the lanes: row captions, song tiles, the
 * row of alternate mains, the pinned art and the lyrics laid over that art. Child rects are
 * relative to their parent, so a builder lays its content out from the origin and the caller moves
 * the finished node into place. Most of it is free functions that keep nothing between calls.
 * StickyArtLayer is the exception: update() stores the inputs and the strips per row, and
 * planFor() and build() read them for a given playhead, so update() has to come first.
 */
#include "widgets/roll/roll_overlays.h"

#include "generated/product_copy.h"
#include "kit/json.h"
#include "roll/decimal_text.h"
#include "widgets/roll/cue_block_look.h"
#include "widgets/style/palette.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Stands in for "as wide as the lanes get" on nodes that hold column content. The alternate mains
// row clips its children, so a slot starting beyond this x would not show.
constexpr double kColumnWidth = 10000;
const QColor kTileAccent = QColor::fromRgba(0xFF1DA0A0);
const QColor kGrey = QColor::fromRgba(0xFFB0B0B0);

QString keyNumber(double value)
{
    return QString::fromStdString(shortestDecimalText(value));
}

// Line height of the default font at a pixel size. QFont takes whole pixels and rejects sizes
// below 1, hence the rounding and the floor: 9.6 is measured as 10, and 0 as 1.
double lineHeight(double px)
{
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    return QFontMetricsF(font).height();
}

// Rounds to the nearest whole number, halves away from zero, so 127.5 gives "128".
QString wholeNumber(double v)
{
    return QString::number(static_cast<long long>(std::llround(v)));
}

} // namespace

// --- row names ---

QString rowCaption(RollRow row)
{
    switch (row) {
    case RollRow::Line:
        return QStringLiteral("Guest lines");
    case RollRow::Section:
        return QStringLiteral("Guest verses");
    case RollRow::MainVocals:
        return QStringLiteral("This song's vocals");
    case RollRow::MainInstrumental:
        return QStringLiteral("This song");
    case RollRow::AlternateMains:
        return QStringLiteral("Up next");
    }
    // Reached for a value that matches no enumerator; the caption is then a null string, which
    // wraps to no lines.
    return {};
}

namespace {
// Grey text on a light veil read as little as 1.9:1 over a bright block or cover; white on a veil of
// at least three quarters black reads above 10:1 over anything, even pure white.
const QColor kCaptionText = Qt::white;
// An alpha of 204 out of 255 is 80% black, so even a pure white pixel behind it comes out at about
// 51 of 255, and white text on that has a contrast of roughly 12.6:1.
const QColor kCaptionBackdrop = QColor(0, 0, 0, 204);

/// Up to three lines, broken at spaces; the last line keeps the rest and is cut when drawn.
QStringList wrapCaption(const QString &text, double px, double width)
{
    // Fills lines greedily, measuring at the weight of 600 that buildRowNameLayer draws with; the
    // two must agree or lines would break at the wrong words. Empty text gives an empty list.
    QStringList lines;
    QString current;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const auto &word : words) {
        const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        // The first word of a line is taken even if it alone is too wide, so no empty line is ever
        // emitted. Once two lines are finished, the width no longer counts and the remaining words
        // all join the third.
        if (current.isEmpty() || rollTextWidth(candidate, px, 600) <= width || lines.size() == 2) {
            current = candidate;
            continue;
        }
        lines.append(current);
        current = word;
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}
} // namespace

double rowNameFontSize(double laneHeight, double rollWidth)
{
    return std::min({12.0, laneHeight * 0.17, rollArtWidth(laneHeight, rollWidth) / 3.4});
}

RollNode buildRowNameLayer(double laneHeight, double rollWidth)
{
    RollNode layer;
    layer.key = QStringLiteral("row_name_layer");
    const double artWidth = rollArtWidth(laneHeight, rollWidth);
    const double px = rowNameFontSize(laneHeight, rollWidth);
    for (RollRow row : kRollRows) {
        const double top = rollRowSlotTop(row, laneHeight) + 2;
        // The alternate mains row gets an area one and a half lanes high, which puts its caption
        // lower, since labels hang from the bottom of their area.
        const double height = row == RollRow::AlternateMains ? 1.5 * laneHeight : laneHeight;
        RollNode area;
        area.key = QStringLiteral("row_name_area_") + StickyArtLayer::rowName(row);
        area.rect = QRectF(0, top, artWidth, height);
        RollTextStyle style;
        style.px = px;
        style.weight = 600;
        style.color = kCaptionText;
        const QString text = rowCaption(row);
        // Takes off the label's 2 px left offset and the 3 px of padding on each side of the text;
        // labelW below adds the same 6 px back to the widest line.
        const double room = std::max(0.0, artWidth - 2 - 6);
        const QStringList lines = wrapCaption(text, px, room);
        const double lineH = px * 1.15;
        double widest = 0;
        for (const auto &l : lines)
            widest = std::max(widest, rollTextWidth(l, px, 600));
        // One pixel of padding above and below the lines. Two lines at 10 px are 11.5 each, so the
        // label is 25 px high.
        const double labelH = lineH * static_cast<double>(lines.size()) + 2;
        const double labelW = std::min(std::max(0.0, artWidth - 2), widest + 6);
        RollNode label;
        label.key = QStringLiteral("row_name_") + StickyArtLayer::rowName(row);
        label.text = text;
        // Anchored at the bottom: the label ends 2 px above the area's lower edge and grows
        // upwards as lines are added.
        label.rect = QRectF(2, height - 2 - labelH, labelW, labelH);
        label.fill = kCaptionBackdrop;
        label.radii = CornerRadii{3, 3, 3, 3};
        for (qsizetype i = 0; i < lines.size(); ++i)
            label.add(
                rollText(QString(), QRectF(3, 1 + lineH * static_cast<double>(i), labelW - 6, lineH), lines[i], style));
        area.add(std::move(label));
        layer.add(std::move(area));
    }
    return layer;
}

// --- clip tile ---

double belowSplitHeight(double height)
{
    // Height of the upper half of a tile whose facts go underneath. Two pixels come off before
    // halving, so a 50 px tile gives 24 to art and text and leaves 26 for the facts.
    return std::max(0.0, (height - 2) / 2);
}

namespace {

/// The title and artist lines in a room, scaled down (never up) to fit its height.
RollNode textBlock(const ClipTileInputs &in, QRectF room)
{
    RollNode block;
    block.key = QStringLiteral("clip_tile_text");
    block.rect = room;
    const double pad = in.compact ? 2 : 0;
    const double h1 = lineHeight(12) + pad;
    const double h2 = in.artist.isEmpty() ? 0 : lineHeight(10) + pad;
    const double one = h1 + h2;
    // Both lines shrink by one common factor. If they need 30 px and the room has 24, the scale is
    // 0.8 and the sizes 12 and 10 become 9.6 and 8.
    const double scale = one > 0 && room.height() < one ? std::max(0.0, room.height() / one) : 1.0;
    // Centres the pair vertically; when it had to be shrunk this comes to the top of the room. The
    // lambda below advances y after each line, so the title must be added before the artist.
    double y = (room.height() - one * scale) / 2;
    auto line = [&](QString key, const QString &text, double px, int weight, QColor color, double h) {
        RollTextStyle style;
        style.px = px * scale;
        style.weight = weight;
        style.color = color;
        // Measured at the scaled size, then capped at the room. The 4 extra pixels are for the
        // compact form, where each line carries its own filled background.
        const double w = std::min(room.width(), rollTextWidth(text, px * scale, weight) + (in.compact ? 4 : 0));
        RollNode n = rollText(std::move(key), QRectF(0, y, w, h * scale), text, style);
        if (in.compact) {
            n.fill = shadedSurface(in.accent, 0.25);
            n.radii = CornerRadii{4, 4, 4, 4};
        }
        y += h * scale;
        return n;
    };
    block.add(line(QStringLiteral("clip_tile_title"), in.title, 12, 600, Qt::white, h1));
    if (!in.artist.isEmpty())
        block.add(line(QStringLiteral("clip_tile_artist"), in.artist, 10, 400, kGrey, h2));
    return block;
}

RollNode tileArt(const std::string &clipId, double side, const RollBuildContext &ctx)
{
    RollNode art;
    art.rect = QRectF(0, 0, side, side);
    art.radii = CornerRadii{8, 0, 8, 0};
    // Without an art address the square holds a grey note icon instead, at most 20 px and centred:
    // in a 24 px square it sits 2 px from each side.
    if (!ctx.artUrl(clipId).isEmpty()) {
        art.key = QStringLiteral("clip_tile_art");
        art.paint = RollPaint::Art;
        art.clipId = clipId;
        return art;
    }
    art.key = QStringLiteral("clip_tile_no_art");
    const double icon = std::min(20.0, side);
    RollNode note;
    note.paint = RollPaint::Icon;
    note.icon = QStringLiteral("music_note");
    note.style.color = kGrey;
    note.rect = QRectF((side - icon) / 2, (side - icon) / 2, icon, icon);
    art.add(std::move(note));
    return art;
}

// Fits a finished node into a room, shrinking but never enlarging it, then centres it vertically
// and aligns it left or right. A 100 by 24 node in an 80 by 24 room gets scale 0.8, becomes 80 by
// 19.2 and starts 2.4 px down.
RollNode placed(RollNode node, QRectF room, bool left)
{
    const QSizeF natural = node.rect.size();
    double scale = 1;
    if (natural.height() > 0)
        scale = std::clamp(room.height() / natural.height(), 0.0, 1.0);
    if (natural.width() > room.width() && natural.width() > 0)
        scale = std::min(scale, room.width() / natural.width());
    const double w = natural.width() * scale;
    const double h = natural.height() * scale;
    node.rect = QRectF(left ? room.left() : room.right() - w, room.top() + (room.height() - h) / 2, w, h);
    // scale the grid's texts with it
    for (auto &child : node.children) {
        // Resizing the parent's rect does not touch its children, so their rects and text sizes
        // are scaled by hand. This goes one level deep, which suits factsGrid, whose texts are all
        // direct children.
        child.rect = QRectF(child.rect.left() * scale, child.rect.top() * scale, child.rect.width() * scale,
                            child.rect.height() * scale);
        child.style.px *= scale;
    }
    return node;
}

} // namespace

RollNode buildActionableClipTile(const ClipTileInputs &in, double width, const RollBuildContext &ctx, QString key)
{
    const double h = in.height;
    RollNode tile;
    tile.key = std::move(key);
    tile.rect = QRectF(0, 0, width, h);
    tile.radii = CornerRadii{8, 8, 8, 8};
    tile.clipChildren = true;
    tile.fill = shadedSurface(in.accent, in.glow ? 0.45 : 0.25);
    tile.border = in.glow ? glowBorderColor(in.accent) : shadedSurface(in.accent, 0.5);
    tile.borderWidth = in.glow ? 1.5 : 1;
    // The compact form wins over any trailing content, which is then left out. Its text room spans
    // the tile less 2 px a side, so the text lies over the art and has to be added after it.
    if (in.compact) {
        tile.add(tileArt(in.clipId, h, ctx));
        tile.add(textBlock(in, QRectF(2, 0, std::max(0.0, width - 4), h)));
    } else if (in.trailing && in.trailingBelow) {
        // Here the art is a square of the upper half's height, which frees width for the text
        // beside it; the trailing node gets the full width below, less 6 px a side.
        const double split = belowSplitHeight(h);
        tile.add(tileArt(in.clipId, split, ctx));
        tile.add(textBlock(in, QRectF(split + 6, 0, std::max(0.0, width - split - 10), split)));
        tile.add(placed(*in.trailing, QRectF(6, split, std::max(0.0, width - 12), std::max(0.0, h - split)), true));
    } else if (in.trailing) {
        // Facts beside the text: art and text share the left half, and the trailing node is pushed
        // against the right edge, ending 6 px before it.
        const double half = width / 2;
        tile.add(tileArt(in.clipId, h, ctx));
        tile.add(textBlock(in, QRectF(h + 6, 0, std::max(0.0, half - h - 10), h)));
        tile.add(placed(*in.trailing, QRectF(half, 0, std::max(0.0, half - 6), h), false));
    } else {
        tile.add(tileArt(in.clipId, h, ctx));
        tile.add(textBlock(in, QRectF(h + 6, 0, std::max(0.0, width - h - 10), h)));
    }
    return tile;
}

// --- alternate mains ---

AlternateMainFactValues AlternateMainFactValues::of(const json::object *entry, const SecondaryMainView &alternative)
{
    // A null entry leaves tempo and key unset, while score and section come from the alternative
    // itself and may still be filled.
    AlternateMainFactValues v;
    if (entry) {
        if (const auto bpm = jsonNumber(*entry, "bpm"); bpm && *bpm > 0)
            v.bpm = ProductCopy::targetBpmValue(wholeNumber(*bpm));
        // The camelot text is used only together with a key; on its own it yields nothing, and a
        // key without it is shown plain.
        const auto key = jsonString(*entry, "key");
        if (key && !key->empty()) {
            const auto camelot = jsonString(*entry, "camelot");
            const QString k = QString::fromUtf8(key->data(), static_cast<qsizetype>(key->size()));
            v.key = camelot && !camelot->empty() ? ProductCopy::mixInspectorKeyValue(
                        QString::fromUtf8(camelot->data(), static_cast<qsizetype>(camelot->size())), k)
                                                 : k;
        }
    }
    if (alternative.baseRating)
        v.score = ProductCopy::mixInspectorAlternativeScore(wholeNumber(*alternative.baseRating));
    // The index counts from zero and the text from one, so index 2 of 5 reads as 3 and 5. An index
    // outside the count leaves both the shown and the spoken text unset.
    if (alternative.toSegmentIndex && alternative.toSegmentCount && *alternative.toSegmentCount >= 1
        && *alternative.toSegmentIndex >= 0 && *alternative.toSegmentIndex < *alternative.toSegmentCount) {
        const QString number = QString::number(*alternative.toSegmentIndex + 1);
        const QString total = QString::number(*alternative.toSegmentCount);
        v.section = ProductCopy::pianoAlternateMainSectionValue(number, total);
        v.sectionSpoken = ProductCopy::pianoAlternateMainSectionSpoken(number, total);
    }
    return v;
}

// Finds the smallest width at which factsGrid's columns, split 2 to 3 with a 6 px gap, hold their
// texts. If the widest are 40 on the left and 75 on the right, they ask for 100 and 125, so the
// result is 125 + 7 = 132. The grid then has units of 25.2 and columns of 50.4 and 75.6. The last
// pixel is slack.
QSizeF measureAlternateMainFacts(const AlternateMainFactValues &v)
{
    auto w = [](const std::optional<QString> &t) { return t && !t->isEmpty() ? rollTextWidth(*t, 10, 400) : 0.0; };
    const double width = std::max(std::max(w(v.bpm), w(v.score)) * 5 / 2, std::max(w(v.key), w(v.section)) * 5 / 3) + 6
                         + 1;
    return QSizeF(width, 2 * lineHeight(10));
}

namespace {
RollNode factsGrid(const AlternateMainFactValues &v)
{
    const QSizeF size = measureAlternateMainFacts(v);
    RollNode grid;
    grid.key = QStringLiteral("alternate_main_facts");
    grid.rect = QRectF(QPointF(0, 0), size);
    // Undoes the sum in measureAlternateMainFacts; the gap of 6 and the 2 to 3 split must be
    // changed in both places together.
    const double unit = (size.width() - 6) / 5;
    const double lh = size.height() / 2;
    // A missing value still gets its cell, with empty text, so the other facts keep their places.
    auto cell = [&](const char *key, const std::optional<QString> &text, double x, double w, double y, bool end) {
        RollTextStyle style;
        style.px = 10;
        style.color = kGrey;
        style.align = end ? RollTextStyle::Align::Right : RollTextStyle::Align::Left;
        grid.add(rollText(QString::fromLatin1(key), QRectF(x, y, w, lh), text.value_or(QString()), style));
    };
    cell("fact_bpm", v.bpm, 0, 2 * unit, 0, false);
    cell("fact_key", v.key, 2 * unit + 6, 3 * unit, 0, true);
    cell("fact_score", v.score, 0, 2 * unit, lh, false);
    cell("fact_section", v.section, 2 * unit + 6, 3 * unit, lh, true);
    return grid;
}

// The factor at which a natural size fits into w by h, capped at 1. A zero natural side puts no
// limit on it.
double scaleIn(QSizeF natural, double w, double h)
{
    const double a = natural.width() > 0 ? w / natural.width() : 1.0;
    const double b = natural.height() > 0 ? h / natural.height() : 1.0;
    return std::min({1.0, a, b});
}
} // namespace

std::vector<SecondaryMainShown> secondaryMainsShown(const SecondaryMainLaneInputs &in)
{
    std::vector<SecondaryMainShown> shown;
    if (!in.segments)
        return shown;
    for (std::size_t i = 0; i < in.segments->size(); ++i) {
        const MixSegmentView &seg = *(*in.segments)[i];
        // Both bounds are inclusive: for a window from 100 to 160, a section ending at 96 or
        // starting at 164 is kept, and one starting at 165 is not.
        if (seg.secondaryMains.empty() || seg.endDownbeat() < in.visibleStartDownbeat - 4
            || seg.startDownbeat > in.visibleEndDownbeat + 4)
            continue;
        // The index refers to the full segment list, not to the result, because sections are
        // skipped. A playhead exactly on a section's end already counts as past it.
        shown.push_back({i, in.playheadDownbeat >= seg.endDownbeat()});
    }
    return shown;
}

RollNode buildSecondaryMainLane(const SecondaryMainLaneInputs &in, const RollBuildContext &ctx, double laneHeight)
{
    RollNode row;
    row.key = QStringLiteral("lane_row_alternate_mains");
    row.rect = QRectF(0, rollRowTop(RollRow::AlternateMains, laneHeight), kColumnWidth, in.rowHeight);
    row.fill = Palette::surface;
    row.radii = CornerRadii{4, 4, 4, 4};
    row.clipChildren = true;
    // The empty row is still returned, so its background shows when there are no segments.
    if (!in.segments)
        return row;
    // Three tiles and two gaps of 2 px fill the row: at a height of 94 each tile is 30, with tops
    // at 0, 32 and 64.
    const double tileHeight = std::max(0.0, (in.rowHeight - 4) / 3);
    const double tileWidth = secondaryTileWidthFor(tileHeight, in.maxTileWidth);
    for (const SecondaryMainShown &at : secondaryMainsShown(in)) {
        const MixSegmentView &seg = *(*in.segments)[at.index];
        const bool played = at.played;
        // With a switch pending, the section it names and those with a higher index are faded like
        // played ones and lose their glow.
        const bool pending = in.switchPendingIndex && *in.switchPendingIndex <= seg.compsegIndex;
        const bool glow = seg.isTransitionFriendly() && !played && !pending;
        const std::size_t count = std::min<std::size_t>(3, seg.secondaryMains.size());
        for (std::size_t j = 0; j < count; ++j) {
            const SecondaryMainView &alt = seg.secondaryMains[j];
            RollNode slot;
            // The start downbeat is part of the key, so a section whose start moves gets different
            // slot keys even though its index stays the same.
            slot.key = QStringLiteral("sm:") + QString::number(seg.compsegIndex) + QLatin1Char(':') + QString::number(j)
                       + QLatin1Char('@') + keyNumber(seg.startDownbeat);
            // With the origin at 100, a section starting at 108 and 5 px per downbeat, the slot
            // begins at x = 40. The extra 28 px on the left hold the arrow; the tile is moved
            // right by the same amount below.
            slot.rect = QRectF((seg.startDownbeat - in.originDownbeat) * in.pixelsPerDownbeat,
                               static_cast<double>(j) * (tileHeight + 2), tileWidth + 28, tileHeight);
            slot.opacity = played || pending ? 0.2 : 1.0;
            // One arrow serves the whole stack, but the lower tiles keep the same indent and so
            // stay aligned with the first.
            if (j == 0) {
                RollNode arrow;
                arrow.key = QStringLiteral("alternate_main_arrow");
                arrow.paint = RollPaint::Icon;
                arrow.icon = QStringLiteral("arrow_forward");
                arrow.style.color = glow ? glowBorderColor(kTileAccent) : kTileAccent;
                arrow.rect = QRectF(6, (tileHeight - 16) / 2, 16, 16);
                slot.add(std::move(arrow));
            }
            const auto [artist, title] = ctx.clipIdentity(alt.toClipId);
            ClipTileInputs tile;
            tile.clipId = alt.toClipId;
            tile.title = title;
            tile.artist = artist;
            tile.height = tileHeight;
            tile.accent = kTileAccent;
            tile.glow = glow;
            if (in.expert) {
                const auto values = AlternateMainFactValues::of(
                    ctx.mixStore ? ctx.mixStore->clipDirectoryEntry(alt.toClipId) : nullptr, alt);
                tile.trailing = factsGrid(values);
                const QSizeF natural = tile.trailing->rect.size();
                // Same formula as belowSplitHeight, since the comparison has to assume the split
                // that buildActionableClipTile will use.
                const double split = std::max(0.0, (tileHeight - 2) / 2);
                const double side = scaleIn(natural, (tileWidth - 2) / 2 - 6, tileHeight - 2);
                const double below = scaleIn(natural, tileWidth - 2 - 12, tileHeight - 2 - split);
                // Picks the placement that shrinks the facts less; the 0.01 keeps near ties beside
                // the text. For a 160 by 50 tile and facts of 120 by 26, beside allows 73 / 120 =
                // 0.61 and below 24 / 26 = 0.92, so they go below.
                tile.trailingBelow = below > side + 0.01;
            }
            RollNode tileNode = buildActionableClipTile(tile, tileWidth, ctx, QStringLiteral("alternate_main_tile"));
            tileNode.rect.moveLeft(28);
            slot.add(std::move(tileNode));
            row.add(std::move(slot));
        }
    }
    return row;
}

// --- pinned art ---

QString StickyArtLayer::rowName(RollRow row)
{
    // These names end up in node keys here and in lyricsOverArtRowKey, so changing one changes the
    // identity of the nodes built from it.
    switch (row) {
    case RollRow::Line:
        return QStringLiteral("line");
    case RollRow::Section:
        return QStringLiteral("section");
    case RollRow::MainVocals:
        return QStringLiteral("mainVocals");
    case RollRow::MainInstrumental:
        return QStringLiteral("mainInstrumental");
    case RollRow::AlternateMains:
        return QStringLiteral("alternateMains");
    }
    return {};
}

void StickyArtLayer::update(const StickyArtInputs &in)
{
    static const MixSegmentList kNone;
    const MixSegmentList &list = in.segments ? *in.segments : kNone;
    // Stored on every call, even when all strips are kept, because planFor() and build() take the
    // viewport, sizes and audible rows from here.
    m_in = in;
    for (RollRow row : {RollRow::Line, RollRow::Section, RollRow::MainVocals, RollRow::MainInstrumental}) {
        const bool mainLane = row == RollRow::MainVocals || row == RollRow::MainInstrumental;
        // The instrumental row records no look, so a change of the look alone does not remake its
        // strip. This flag also guards the read of canAct below against a null look.
        const bool look = in.look && row != RollRow::MainInstrumental;
        // The line and section rows' strips read their lane's blocks alone.
        const StripSource source{mainLane ? list : MixSegmentList{},
                                 sharedVocalRectBlocks(list, mainLane ? kLaneMain : *laneIdOf(row)), look,
                                 look && in.look->canAct};
        const auto kept = m_sources.find(row);
        // The blocks are held by shared pointer, so the default comparison checks whether it is
        // the same object, not equal content. A strip is therefore kept only while
        // sharedVocalRectBlocks hands back the same pointer for the lane.
        if (kept != m_sources.end() && kept->second == source && m_strips.count(row))
            continue;
        m_strips.insert_or_assign(row, StickyStrip(stickyRectsForRow(list, row, in.look)));
        m_sources.insert_or_assign(row, source);
    }
}

StickyArtPlan StickyArtLayer::planFor(RollRow row, double playhead) const
{
    const auto it = m_strips.find(row);
    // Holds for the alternate mains row, which update() never gives a strip, and for any row
    // before the first update(). The plan is then a default one.
    if (it == m_strips.end())
        return {};
    // The sizes below are derived from m_in exactly as in build(), which places the planned items
    // in a column of that width and height; the two must not drift apart.
    const double anchor = stickyAnchorDownbeat(m_in.viewport, m_in.anchorX, playhead);
    const double W = rollArtWidth(m_in.laneHeight, m_in.rollWidth);
    const double H = laneRectHeight(m_in.laneHeight);
    const double X = m_in.anchorX + m_in.viewport.laneColumnRounding(playhead, m_in.anchorX, m_in.originDownbeat);
    return it->second.plan(anchor, W, m_in.viewport.pixelsPerDownbeat(), artSideOf(W, H), stackedHalfSideOf(W, H), X);
}

RollNode StickyArtLayer::build(double playhead, const RollBuildContext &ctx) const
{
    RollNode layer;
    layer.key = QStringLiteral("sticky_art_layer");
    const double L = m_in.laneHeight;
    const double W = rollArtWidth(L, m_in.rollWidth);
    const double H = laneRectHeight(L);
    const double S = artSideOf(W, H);
    const double S2 = stackedHalfSideOf(W, H);
    for (RollRow row : {RollRow::Line, RollRow::Section, RollRow::MainVocals, RollRow::MainInstrumental}) {
        const QString name = rowName(row);
        const bool instrumental = row == RollRow::MainInstrumental;
        const bool audible = m_in.audibleRows.count(row) > 0;
        // Rows that are not audible drop to 40%, but only during lane picking. The factor also
        // multiplies the other opacities, so dimmed art on such a row ends at 0.6 * 0.4 = 0.24.
        const double g = audible || !m_in.lanePicking ? 1.0 : 0.4;
        // fromLatin1 gets a bare pointer and reads up to the terminating zero, so lane ids have to
        // be null terminated. The instrumental row is handled first and never looks up an id.
        const QColor laneColor = laneColorFor(QString::fromLatin1(instrumental ? "main" : laneIdOf(row)->data()));
        StickyArtPlan plan = planFor(row, playhead);

        RollNode column;
        column.key = QStringLiteral("sticky_art_column_") + name;
        column.rect = QRectF(0, rollRowSlotTop(row, L) + 2 + 3, W, H);
        column.clipChildren = true;
        // Height of one half when two items are stacked with 4 px between them: a column of 54
        // gives 25, and the lower half starts at 29.
        const double c = std::max(0.0, (H - 4) / 2);
        bool anyAtLeft = false;
        for (const auto &slotPlan : plan.artSlots) {
            std::vector<const StickyArtItem *> items;
            for (const auto &item : slotPlan.items) {
                // Items without art are dropped, and a slot left with none is skipped whole: it
                // adds no backing and does not count towards the audible bar.
                if (!ctx.artUrl(item.clipId).isEmpty())
                    items.push_back(&item);
            }
            if (items.empty())
                continue;
            anyAtLeft = anyAtLeft || slotPlan.left <= 0;
            RollNode slot;
            slot.key = QStringLiteral("sticky_art_slot");
            slot.rect = QRectF(0, 0, W, H);
            QPainterPath clip;
            // Cuts the slot at its right end, so art that reaches past it does not spill out. A
            // negative end is raised to 0, leaving nothing visible.
            clip.addRect(QRectF(0, 0, std::max(0.0, slotPlan.right), H));
            slot.clipPath = std::make_shared<QPainterPath>(clip);
            RollNode backing;
            backing.key = QStringLiteral("sticky_art_backing_") + name;
            backing.rect = QRectF(slotPlan.left, 0, std::max(0.0, slotPlan.right - slotPlan.left), H);
            backing.fill = Palette::surface;
            slot.add(std::move(backing));
            // Collected here and added after the loop, so that outlines come after all the art of
            // the slot instead of between two pieces.
            std::vector<RollNode> edges;
            for (const StickyArtItem *item : items) {
                const QString half = !item->half                    ? QStringLiteral("full")
                                     : *item->half == LaneHalf::Top ? QStringLiteral("top")
                                                                    : QStringLiteral("bottom");
                // Centres the smaller square in its half. With halves of 25 and a side of 21 the
                // offset is 2, so the top art starts at 2 and the bottom one at 25 + 4 + 2 = 31.
                const double yOff = std::max(0.0, (c - S2) / 2);
                const double y = !item->half                    ? std::max(0.0, (H - S) / 2)
                                 : *item->half == LaneHalf::Top ? yOff
                                                                : c + 4 + yOff;
                RollNode art;
                art.key = QStringLiteral("sticky_art_") + name + QLatin1Char('_') + half;
                art.paint = RollPaint::Art;
                art.clipId = item->clipId;
                art.rect = QRectF(0, 0, item->side, item->side);
                // Art that fills the column height keeps two square corners; stacked art, or art
                // more than half a pixel short of the height, is rounded on all four.
                art.radii = item->half || S < H - 0.5 ? CornerRadii{6, 6, 6, 6} : CornerRadii{8, 0, 8, 0};
                RollNode fade;
                fade.key = QStringLiteral("sticky_art_shown_") + name + QLatin1Char('_') + half;
                fade.rect = QRectF(item->x, y, item->side, item->side);
                fade.opacity = g;
                // Dimmed takes precedence over offered. The key changes along with the opacity, so
                // each state is a differently named node.
                if (item->dimmed) {
                    fade.key = QStringLiteral("sticky_art_dim_") + name + QLatin1Char('_') + half;
                    fade.opacity = 0.6 * g;
                } else if (item->offered) {
                    fade.key = QStringLiteral("sticky_art_offer_") + name + QLatin1Char('_') + half;
                    fade.opacity = 0.5 * g;
                }
                fade.add(std::move(art));
                slot.add(std::move(fade));
                if (!item->half && item->block && laneColor.isValid()) {
                    RollNode edge;
                    edge.key = QStringLiteral("sticky_art_edge_") + name;
                    // Runs 16 px past the slot's right end, where the clip path cuts it off. The
                    // outline thus shows no closing right side and looks open towards the lane.
                    edge.rect = QRectF(item->rectX, 0, std::max(0.0, slotPlan.right - item->rectX) + 16, H);
                    edge.opacity = g;
                    const CornerRadii corners{8, 0, 8, 0};
                    // A block that is on gets a solid outline, plus a ring if chosen; one neither
                    // on nor chosen gets a dashed outline. A block chosen but not on gets none
                    // here.
                    if (item->block->on) {
                        edge.border = glowBorderColor(laneColor);
                        edge.borderWidth = 2;
                        edge.radii = corners;
                        if (item->block->chosen) {
                            RollNode ring;
                            ring.key = QStringLiteral("cue_chosen_ring");
                            ring.paint = RollPaint::ChosenRing;
                            ring.rect = QRectF(QPointF(0, 0), edge.rect.size());
                            ring.border = cueChosenRingColor(laneColor);
                            ring.radii = corners;
                            edge.add(std::move(ring));
                        }
                        edges.push_back(std::move(edge));
                    } else if (!item->block->chosen) {
                        edge.paint = RollPaint::DashedOutline;
                        edge.border = glowBorderColor(laneColor);
                        edge.radii = corners;
                        edges.push_back(std::move(edge));
                    }
                }
            }
            for (auto &edge : edges)
                slot.add(std::move(edge));
            column.add(std::move(slot));
        }
        // The bar marks an audible row only where art touches the column's left edge;
        // placeLyricsOverArt leaves the same 2 px free.
        if (audible && anyAtLeft) {
            RollNode bar;
            bar.key = QStringLiteral("sticky_art_audible_bar_") + name;
            bar.rect = QRectF(0, 0, 2, H);
            bar.fill = laneColor;
            column.add(std::move(bar));
        }
        const StickyBadgeBox box = stickyBadgeBox(W, H);
        const bool faint = !plan.covered;
        const double a = plan.badge == StickyBadgeState::Off && !instrumental ? 0.75 : 1.0;
        RollNode badge;
        badge.key = (faint ? QStringLiteral("sticky_icon_faint_") : QStringLiteral("sticky_icon_")) + name;
        badge.paint = RollPaint::Circle;
        badge.rect = QRectF(W - box.right - box.d, box.top, box.d, box.d);
        // Opacity factors are multiplied into the alpha: a covered, audible badge that is not off
        // gets 255 * 0.78, rounded to 199. Being uncovered weakens the icon's colour below, not
        // this disc.
        badge.fill = QColor(0, 0, 0, static_cast<int>(std::lround(255 * a * g * 0.78)));
        badge.style.color = QColor(255, 255, 255, static_cast<int>(std::lround(255 * (faint ? 0.4 : 1.0) * a * g)));
        // Indexed by the enumerator's value, so the order has to follow RollRow's first four. The
        // loop never passes AlternateMains, which has no entry.
        static const char *const kOwn[] = {"short_text", "notes", "mic", "piano"};
        const QString own = QString::fromLatin1(kOwn[static_cast<int>(row)]);
        // The instrumental row keeps its own icon whatever the badge state, just as it is exempt
        // from the 0.75 fade above.
        badge.icon = instrumental                            ? own
                     : plan.badge == StickyBadgeState::Off   ? QStringLiteral("mic_off")
                     : plan.badge == StickyBadgeState::Offer ? QStringLiteral("play")
                                                             : own;
        column.add(std::move(badge));
        layer.add(std::move(column));
    }
    return layer;
}

// --- lyrics over art ---

QString lyricsOverArtRowKey(RollRow row)
{
    return QStringLiteral("lyrics_over_art_") + StickyArtLayer::rowName(row);
}

// Converts the art width from pixels to downbeats: from a left edge at 100, 60 px at 12 px per
// downbeat is 5, and the margin of 4 gives 109. The viewport's scale must not be zero.
double lyricsOverArtThreshold(double leftDownbeat, double laneHeight, double rollWidth, const RollViewport &viewport)
{
    return leftDownbeat + rollArtWidth(laneHeight, rollWidth) / viewport.pixelsPerDownbeat() + 4;
}

RollNode placeLyricsOverArt(const std::vector<LyricsOverArtRow> &rows, double offsetPx, double laneHeight,
                            double rollWidth, const std::set<RollRow> &audible)
{
    RollNode layer;
    layer.key = QStringLiteral("lyrics_over_art_layer");
    const double artWidth = rollArtWidth(laneHeight, rollWidth);
    for (const auto &r : rows) {
        // Leaves the audible bar's 2 px uncovered. The same inset is taken off the inner offset,
        // so the words do not move: at an offset of -40, 2 + (-42) is still -40.
        const double inset = audible.count(r.row) ? 2.0 : 0.0;
        RollNode box;
        box.key = lyricsOverArtRowKey(r.row);
        box.rect = QRectF(inset, rollRowTop(r.row, laneHeight), std::max(0.0, artWidth - inset), laneHeight);
        box.clipChildren = true;
        RollNode shifted;
        shifted.rect = QRectF(offsetPx - inset, 0, kColumnWidth, laneHeight);
        // Copied, so the caller's rows can be placed again at another offset for the next frame.
        shifted.children = r.pieces;
        box.add(std::move(shifted));
        layer.add(std::move(box));
    }
    return layer;
}

// Relies on the nesting made by placeLyricsOverArt: one box per row in the order of the rows, each
// with a single shifted node holding the pieces. That node's rect stays, so new pieces appear at
// the offset already placed. An index past the last row makes at() throw std::out_of_range.
void replaceLyricsOverArtPieces(RollNode &layer, std::size_t index, std::vector<RollNode> pieces)
{
    RollNode &box = layer.children.at(index);
    box.children.at(0).children = std::move(pieces);
}
