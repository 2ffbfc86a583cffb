/*
 * Builds the node tree for one vocal line on the roll, and holds the text measuring and clip
 * naming helpers that the segment blocks use too. vocalRectFrame fixes the geometry and looksOf
 * turns the cue state into flags; buildVocalLineRect then stacks fill, art, dimming, lyrics,
 * pending edits and borders from those two. Word chips keep their layout in a shared state object,
 * so a moving playhead can be applied without laying the words out again. Measured widths stay in
 * a static cache that has no lock, so measuring must stay on one thread.
 */
#include "roll/decimal_text.h"
#include "roll/lane_halves_clipper.h"
#include "roll/span_union.h"
#include "models/display_identity.h"
#include "models/library/clip_item.h"
#include "widgets/roll/cue_block_look.h"
#include "widgets/roll/roll_layers.h"
#include "widgets/style/palette.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// A row is 1.2 times the 13 px text, which leaves 1.3 px above and below it; the two rows of a
// line take 31.2 px.
constexpr double kChipRow = 15.6;
constexpr double kChipText = 13;

QColor lineWithAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

QString lineKeyNumber(double value)
{
    return QString::fromStdString(shortestDecimalText(value));
}

// The cue state reduced to what drawing asks about. In cue mode `on` and `off` are exact opposites
// taken from the look. Outside it they follow the raw state, and both are false when that is
// neither Lit nor Dim.
struct Looks
{
    bool hasLook = false;
    CueLookKind kind = CueLookKind::OffByDefault;
    bool on = false;
    bool off = false;
    bool available = false;
    bool chosenRing = false;
};

Looks looksOf(const VocalLineRectInputs &in)
{
    Looks l;
    l.hasLook = in.cueMode;
    l.kind = cueLookKind(in.cueState, in.isMain);
    l.on = l.hasLook ? cueLookIsOn(l.kind) : in.cueState == CueState::Lit;
    l.off = l.hasLook ? !cueLookIsOn(l.kind) : in.cueState == CueState::Dim;
    // This and the chosen ring need cue mode, since `kind` is worked out outside it too and would
    // otherwise show there.
    l.available = l.hasLook && l.kind == CueLookKind::OffByDefault;
    l.chosenRing = l.hasLook && l.kind == CueLookKind::OnByChoice;
    return l;
}

// The background behind words, a shade of the line's colour that is stronger when the cue is on.
// The `on` test comes first, so a lit line is not dimmed.
QColor wordBody(const VocalLineRectInputs &in, const Looks &l)
{
    if (l.on)
        return shadedSurface(in.color, 0.55);
    const QColor base = shadedSurface(in.color, 0.3);
    return l.off ? cueDimmedBody(base) : base;
}

RollNode glyph(QString key, QRectF rect, QString icon)
{
    RollNode n;
    n.key = std::move(key);
    n.paint = RollPaint::Icon;
    n.rect = rect;
    n.icon = std::move(icon);
    n.style.color = Qt::white;
    return n;
}

// The icon's place tells which end is changing: the right edge for Extend, the left for
// ExtendStart, the middle for the rest. In a box of 100 by 40, Extend sits at x 84 and y 13.
RollNode editIcon(VocalEditKind kind, const QSizeF &box)
{
    constexpr double s = 14;
    const double y = (box.height() - s) / 2;
    switch (kind) {
    case VocalEditKind::Extend: {
        RollNode n = glyph(QStringLiteral("Extending"), QRectF(box.width() - 2 - s, y, s, s),
                           QStringLiteral("arrow_forward"));
        return n;
    }
    case VocalEditKind::ExtendStart:
        return glyph(QStringLiteral("Starting earlier"), QRectF(2, y, s, s), QStringLiteral("arrow_back"));
    case VocalEditKind::Advance:
    case VocalEditKind::Dismiss:
        break;
    }
    return glyph(QStringLiteral("Switching"), QRectF((box.width() - s) / 2, y, s, s), QStringLiteral("swap"));
}

// Dismiss has no border, because vocalRectOpacity shows it by fading the whole rect.
bool hasEditBorder(const std::optional<VocalEditKind> &kind)
{
    return kind
           && (*kind == VocalEditKind::Extend || *kind == VocalEditKind::ExtendStart
               || *kind == VocalEditKind::Advance);
}

} // namespace

// An empty address means no art to the builders. It covers a missing picture source and an empty
// clip id alike.
QString RollBuildContext::artUrl(const std::string &clipId) const
{
    return pictures && !clipId.empty() ? pictures->imageUrl(clipId) : QString();
}

// Returns the artist line first and the title second; buildVocalLineRect unpacks the pair in that
// order. Without a mix store the item is made from the id and a null directory entry.
std::pair<QString, QString> RollBuildContext::clipIdentity(const std::string &clipId) const
{
    const QString id = QString::fromStdString(clipId);
    const ClipItem item = ClipItem::fromDirectoryEntry(id, mixStore ? mixStore->clipDirectoryEntry(clipId) : nullptr);
    return {artistLine(item.artists(), item.artist()), labelOrPlaceholderWithVersion(item.title(), item.version(), id)};
}

QString RollBuildContext::clipDisplay(const std::optional<std::string> &clipId) const
{
    if (!clipId || clipId->empty())
        return QStringLiteral("?");
    const QString id = QString::fromStdString(*clipId);
    return clipIdentityLabel(
        ClipItem::fromDirectoryEntry(id, mixStore ? mixStore->clipDirectoryEntry(*clipId) : nullptr));
}

double rollTextWidth(const QString &text, double px, int weight)
{
    // Shaping a word costs more than the rest of its chip; the same words come back on every build
    // and on every change of the sung word.
    struct Face
    {
        QFontMetricsF metrics;
        std::unordered_map<QString, double> widths;
    };
    constexpr std::size_t kMostWidths = 8192;
    static std::unordered_map<int, Face> faces;
    // Packs tenths of a pixel and the weight into one number: 13 px at weight 500 gives 130500.
    // Weights must stay below 1000, or they would run into the size.
    const int key = static_cast<int>(std::lround(px * 10)) * 1000 + weight;
    auto it = faces.find(key);
    if (it == faces.end()) {
        QFont font;
        // The font takes whole pixels only, so a size of 9.6 is measured at 10 although it has its
        // own key.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
        font.setWeight(static_cast<QFont::Weight>(weight));
        it = faces.emplace(key, Face{QFontMetricsF(font), {}}).first;
    }
    Face &face = it->second;
    if (const auto known = face.widths.find(text); known != face.widths.end())
        return known->second;
    // The cache is emptied as a whole at 8192 texts per font, which bounds its memory; words still
    // in use are simply measured again.
    if (face.widths.size() >= kMostWidths)
        face.widths.clear();
    const double width = face.metrics.horizontalAdvance(text);
    face.widths.emplace(text, width);
    return width;
}

RollNode rollText(QString key, QRectF rect, QString text, RollTextStyle style)
{
    RollNode n;
    n.key = std::move(key);
    n.paint = RollPaint::Text;
    n.rect = rect;
    n.text = std::move(text);
    n.style = style;
    return n;
}

// Works out the geometry that the rect and its lyrics share, so both agree on halves and art size.
// `in.line` must not be null.
RectFrame vocalRectFrame(const VocalLineRectInputs &in, const RollBuildContext &ctx)
{
    RectFrame f;
    const VocalLineView &line = *in.line;
    const double start = line.startDownbeat;
    const double end = in.trimmedEnd ? *in.trimmedEnd : line.endDownbeat;
    f.left = (start - in.originDownbeat) * in.pxPerDownbeat;
    // Trimming takes 3 px off as a gap. At 30 px per downbeat a line from 4 to 6.5 is 75 px wide;
    // trimmed at 6 it is 2 * 30 - 3 = 57.
    f.width = std::max(0.0, (end - start) * in.pxPerDownbeat - (in.trimmedEnd ? 3.0 : 0.0));
    f.height = in.height;
    f.halfHeight = std::max(0.0, (in.height - 4) / 2);
    f.half = halfAtIn(in.halves, start);
    // The right corners are looked up a millionth of a downbeat before the end, which is still
    // inside this line.
    f.radii = stackedRectRadii(halfAtIn(in.halves, end - 0.000001), in.endCovered, in.startCovered, f.half);
    f.bandHeight = f.half ? f.halfHeight : in.height;
    f.bandTop = f.half == LaneHalf::Bottom ? f.halfHeight + 4 : 0;
    // Computed whether or not there is a picture, and capped 6 px before the now line.
    f.artSize = std::min(f.bandHeight, in.artColumn.nowLineX - 6);
    f.artUrl = ctx.artUrl(line.clipId);
    // Words need their own timings. A line with text but no words is drawn as a single label
    // instead.
    f.showsWords = in.showLyrics && !line.words.empty();
    return f;
}

double vocalRectOpacity(const VocalLineRectInputs &in)
{
    // A pending dismissal overrides everything else: the result is 0.2 whatever the given opacity
    // or a pending cue would make it.
    if (in.pendingEdit == VocalEditKind::Dismiss)
        return 0.2;
    return in.cuePending ? in.opacity * 0.6 : in.opacity;
}

// Marks the words under the playhead and returns whether a mark changed, so a caller can skip
// making new chips when none did. A change in the number of words counts too, which makes the
// first call on a filled state return true.
bool WordChipsState::update(double playhead)
{
    bool changed = sung.size() != words.size();
    sung.resize(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The end is left out so that neighbours do not light together: at 4.5 a word from 4 to
        // 4.5 is over and one starting at 4.5 is sung.
        const bool now = followsPlayhead && playhead >= words[i].start && playhead < words[i].end;
        if (now != sung[i]) {
            sung[i] = now;
            changed = true;
        }
    }
    return changed;
}

// Makes one chip per word from the last update(). `lefts` and `tops` must hold a value for each
// word, as they are read unchecked; `sung` and `colors` may be shorter and then count as not sung
// and as the plain body.
std::vector<RollNode> WordChipsState::chips() const
{
    std::vector<RollNode> out;
    out.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool isSung = i < sung.size() && sung[i];
        RollTextStyle style;
        style.px = kChipText;
        style.weight = isSung ? 800 : 500;
        style.color = isSung ? QColor(Qt::white) : QColor(255, 255, 255, 199);
        style.elide = false;
        style.shadow = backing == WordBacking::Shadow;
        style.glow = backing == WordBacking::Body && isSung;
        // Measured at the weight that is drawn, since the sung word is bolder. Only the width
        // follows it; the left edge stays, so the other words do not move.
        const double width = rollTextWidth(QString::fromStdString(words[i].text), kChipText, style.weight);
        // The chip is 2 px wider on either side and 1 px taller above and below: a word at 50, 10
        // that is 30 wide gets a rect at 48, 9 of 34 by 15.
        RollNode chip = rollText(QStringLiteral("word_") + QString::number(i),
                                 QRectF(lefts[i] - 2, tops[i] - 1, width + 4, kChipText + 2),
                                 QString::fromStdString(words[i].text), style);
        if (backing == WordBacking::Body)
            chip.fill = i < colors.size() && colors[i].isValid() ? colors[i] : body;
        chip.radii = CornerRadii{4, 4, 4, 4};
        out.push_back(std::move(chip));
    }
    return out;
}

// Gives timed word chips if the line has words, one label if it has only text, and nothing if the
// lyrics are off or the text is blank.
std::optional<RollNode> buildRectLyrics(const VocalLineRectInputs &in, const RectFrame &frame, WordBacking backing,
                                        const RollBuildContext &ctx, double playhead)
{
    const VocalLineView &line = *in.line;
    const Looks looks = looksOf(in);
    if (frame.showsWords) {
        WordWidthCache &widths = ctx.words ? *ctx.words : WordWidthCache::shared();
        auto state = std::make_shared<WordChipsState>();
        state->words = layoutWords(line.text, line.words, in.pxPerDownbeat, line.startDownbeat, line.endDownbeat,
                                   widths);
        // Centres a block of two rows even if the words use one. At a height of 64 it starts at
        // 16.4, so text tops are 17.7 and 33.3.
        const double wholeTop = (in.height - 2 * kChipRow) / 2;
        const double halfHeight = frame.halfHeight;
        // Rows are squeezed to fit a half. With halves of 30 a row is 15 high and the second row's
        // text starts at 16; in the lower half that becomes 34 + 16 = 50.
        const double rowInHalf = std::min(kChipRow, halfHeight / 2);
        for (const auto &w : state->words) {
            const double wl = w.left;
            const double wr = w.left + widths.measureWord(w.text);
            // Each word picks its own half, as the lane may split partway through the line. A word
            // touching several spans takes the first in the list, and one touching none uses the
            // full height.
            std::optional<LaneHalf> half;
            for (const auto &span : in.halves) {
                // Spans are in downbeats and word positions in pixels from the line's start, so
                // the spans are converted before the overlap test.
                const double sx0 = (span.start - line.startDownbeat) * in.pxPerDownbeat;
                const double sx1 = (span.end - line.startDownbeat) * in.pxPerDownbeat;
                if (sx0 < wr && wl < sx1) {
                    half = span.half;
                    break;
                }
            }
            double top = 0;
            if (!half) {
                top = wholeTop + w.row * kChipRow + (kChipRow - kChipText) / 2;
            } else {
                const double band = *half == LaneHalf::Top ? 0 : halfHeight + 4;
                top = band + (halfHeight - 2 * rowInHalf) / 2 + w.row * rowInHalf + (rowInHalf - kChipText) / 2;
            }
            state->lefts.push_back(w.left);
            state->tops.push_back(top);
        }
        // Words beside the art must begin past it plus 4 px. This is done only when the line
        // starts in a half and has a picture.
        if (!frame.artUrl.isEmpty() && frame.half) {
            const double pinEdge = frame.artSize + 4;
            std::vector<double> ws;
            std::vector<int> bands;
            std::vector<bool> pinned;
            const double e = frame.half == LaneHalf::Bottom ? halfHeight + 4 : 0;
            for (std::size_t i = 0; i < state->words.size(); ++i) {
                ws.push_back(widths.measureWord(state->words[i].text));
                // Tops are rounded so that words of one row share the same whole number as their
                // band.
                bands.push_back(static_cast<int>(std::lround(state->tops[i])));
                // Only words level with the art's half are held back. With that half at 34 to 64,
                // a word at 50 is pinned, while one at 16 ends at 31 and stays free.
                pinned.push_back(e < state->tops[i] + 15 && state->tops[i] < e + halfHeight);
            }
            state->lefts = shiftWordsRight(state->lefts, ws, bands, pinned, pinEdge);
        }
        state->body = wordBody(in, looks);
        // Without dim spans `colors` stays empty and the chips fall back to `body`.
        if (!in.dimSpans.empty()) {
            const QColor dimmed = cueDimmedBody(shadedSurface(in.color, 0.3));
            for (const auto &w : state->words) {
                // The middle of the word decides, so a word across the edge of a dim span gets a
                // single colour: for a word from 4 to 5 and a span from 4.4, the middle at 4.5 is
                // dimmed.
                const double mid = (w.start + w.end) / 2;
                const bool inDim = std::any_of(in.dimSpans.begin(), in.dimSpans.end(),
                                               [&](const DownbeatSpan &s) { return s.start <= mid && mid < s.end; });
                state->colors.push_back(inDim ? dimmed : state->body);
            }
        }
        state->backing = backing;
        state->followsPlayhead = in.hasPlayhead;
        // Must run before chips(), which would otherwise show no word as sung on the first paint.
        state->update(playhead);
        RollNode node;
        node.key = QStringLiteral("word_chips");
        node.rect = QRectF(0, 0, frame.width, in.height);
        // The node keeps the state along with the chips made from it, so the sung word can change
        // later without a new layout.
        node.chips = state;
        node.children = state->chips();
        return node;
    }
    if (in.showLyrics && !QString::fromStdString(line.text).trimmed().isEmpty()) {
        RollTextStyle style;
        style.px = 14;
        style.weight = 600;
        style.align = RollTextStyle::Align::Right;
        style.shadow = backing == WordBacking::Shadow;
        const QRectF band = frame.half ? QRectF(0, frame.bandTop, frame.width, frame.halfHeight)
                                       : QRectF(0, 0, frame.width, in.height);
        const QString text = QString::fromStdString(line.text);
        // The label hugs its text with 8 px to spare, but stays within the rect.
        const double textWidth = std::min(band.width(), rollTextWidth(text, 14, 600) + 8);
        RollNode label = rollText(QStringLiteral("line_label"),
                                  QRectF(band.left(), band.center().y() - 9, textWidth, 18), text, style);
        if (backing == WordBacking::Body) {
            const QColor body = shadedSurface(in.color, 0.7);
            label.fill = looks.off ? cueDimmedBody(body) : body;
        }
        label.radii = CornerRadii{4, 4, 4, 4};
        return label;
    }
    return std::nullopt;
}

std::vector<RollNode> pendingLineScrims(const VocalLineRectInputs &in)
{
    std::vector<RollNode> out;
    const double start = in.line->startDownbeat;
    // Overlapping spans are joined first, since two scrims at 0.8 on top of each other would cover
    // 0.96 of what lies below.
    for (const auto &s : unionOfSpans(in.pendingDismissSpans)) {
        RollNode scrim;
        scrim.key = QStringLiteral("vocal_line_scrim@") + lineKeyNumber(s.start);
        scrim.rect = QRectF((s.start - start) * in.pxPerDownbeat, 0, (s.end - s.start) * in.pxPerDownbeat, in.height);
        scrim.fill = Palette::surface;
        scrim.opacity = 0.8;
        out.push_back(std::move(scrim));
    }
    return out;
}

// Returns the rect in lane coordinates. Most children go into an inner node, and the later ones
// are meant to lie over the earlier, so the order of the steps matters. `a11y` may be null.
RollNode buildVocalLineRect(const VocalLineRectInputs &in, const RollBuildContext &ctx, double playhead,
                            std::vector<RollA11yNode> *a11y)
{
    const VocalLineView &line = *in.line;
    const RectFrame frame = vocalRectFrame(in, ctx);
    const Looks looks = looksOf(in);
    const double ppd = in.pxPerDownbeat;
    const double start = line.startDownbeat;

    RollNode rect;
    rect.key = in.key;
    rect.rect = QRectF(frame.left, in.top, frame.width, in.height);
    rect.radii = frame.radii;
    rect.clipChildren = true;
    rect.opacity = vocalRectOpacity(in);
    // Where words are shown, or could be in a lane rect, the fill is the darker word background so
    // that white text stands out; elsewhere the line's own colour is used.
    if (frame.showsWords || (in.laneRect && in.showLyrics))
        rect.fill = wordBody(in, looks);
    else if (looks.on)
        rect.fill = glowBorderColor(in.color);
    else if (looks.off)
        rect.fill = cueDimmedBody(in.color);
    else
        rect.fill = in.color;
    const bool bordered = hasEditBorder(in.pendingEdit);
    if (bordered) {
        rect.border = in.color;
        rect.borderWidth = 2;
    }
    if (!in.halves.empty()) {
        const LaneHalvesClipper clipper(in.halves, start, ppd, frame.halfHeight);
        rect.clipPath = std::make_shared<QPainterPath>(clipper.clipShape(frame.width, in.height));
    }

    // Children sit 2 px inside an edit border.
    RollNode inner;
    inner.rect = bordered ? QRectF(2, 2, std::max(0.0, frame.width - 4), std::max(0.0, in.height - 4))
                          : QRectF(0, 0, frame.width, in.height);
    const QSizeF box = inner.rect.size();

    if (in.cueState == CueState::Dim) {
        RollNode hatch;
        hatch.key = QStringLiteral("cue_dim_hatch");
        hatch.paint = RollPaint::Hatch;
        hatch.rect = QRectF(QPointF(0, 0), box);
        inner.add(std::move(hatch));
    }
    if (!frame.artUrl.isEmpty()) {
        RollNode art;
        art.paint = RollPaint::Art;
        art.clipId = line.clipId;
        const double artTop = frame.bandTop + (frame.bandHeight - frame.artSize) / 2;
        art.rect = QRectF(0, artTop, frame.artSize, frame.artSize);
        art.radii = frame.artSize < frame.bandHeight - 0.5
                        ? CornerRadii{6, 6, 6, 6}
                        : CornerRadii{frame.radii.topLeft, 0, frame.radii.bottomLeft, 0};
        art.key = QStringLiteral("vocal_rect_art");
        // Being dimmed goes before being available, and the key changes with the look so that the
        // two can be told apart.
        if (in.cueState == CueState::Dim) {
            art.opacity = 0.6;
            art.key = QStringLiteral("cue_dim_art");
        } else if (looks.available) {
            art.opacity = 0.5;
            art.key = QStringLiteral("cue_available_art");
        }
        inner.add(std::move(art));
        if (looks.hasLook) {
            if (const auto button = cueArtButtonFor(looks.kind, in.isMain, in.cueTappable, frame.artSize)) {
                RollNode b;
                b.key = button->offer ? QStringLiteral("cue_offer_button") : QStringLiteral("cue_vocals_off_button");
                b.paint = RollPaint::Circle;
                b.fill = QColor(0, 0, 0, 128);
                b.icon = button->icon;
                b.style.color = Qt::white;
                const double bx = (frame.artSize - button->size) / 2;
                // With words over the full height the button moves to the foot of the art, 4 px
                // up, and otherwise sits in the middle. For art of 60 at the top and a button of
                // 24 that is 32 or 18. The max keeps it from rising above the art.
                const double by = frame.showsWords && !frame.half
                                      ? std::max(artTop, artTop + frame.artSize - button->size - 4)
                                      : artTop + (frame.artSize - button->size) / 2;
                b.rect = QRectF(bx, by, button->size, button->size);
                inner.add(std::move(b));
            }
        }
    }
    for (const auto &s : unionOfSpans(in.dimSpans)) {
        RollNode dim;
        dim.key = QStringLiteral("cue_dim_line@") + lineKeyNumber(s.start);
        dim.rect = QRectF((s.start - start) * ppd, 0, std::max(0.0, (s.end - s.start) * ppd), box.height());
        dim.fill = QColor(0, 0, 0, 115);
        dim.clipChildren = true;
        RollNode hatch;
        hatch.paint = RollPaint::Hatch;
        hatch.rect = QRectF(QPointF(0, 0), dim.rect.size());
        dim.add(std::move(hatch));
        inner.add(std::move(dim));
    }
    if (looks.chosenRing) {
        RollNode ring;
        ring.key = QStringLiteral("cue_chosen_ring");
        ring.paint = RollPaint::ChosenRing;
        ring.rect = QRectF(QPointF(0, 0), box);
        ring.border = lineWithAlpha(cueChosenRingColor(in.color), in.cuePending ? 0.5 : 1.0);
        ring.radii = frame.radii;
        inner.add(std::move(ring));
    }
    if (auto lyrics = buildRectLyrics(in, frame, WordBacking::Body, ctx, playhead))
        inner.add(std::move(*lyrics));

    const bool blank = QString::fromStdString(line.text).trimmed().isEmpty();
    std::optional<QRectF> chipBox;
    // The song's name fills the space that lyrics leave free: when lyrics are off, or in a lane
    // rect whose line is blank. Below 80 px there is no chip.
    if (!in.showLyrics && frame.width >= 80)
        chipBox = QRectF(0, 0, frame.width, in.height);
    else if (in.laneRect && in.showLyrics && !frame.showsWords && blank && frame.width >= 80)
        chipBox = frame.half ? QRectF(0, frame.bandTop, frame.width, frame.halfHeight)
                             : QRectF(0, 0, frame.width, in.height);
    if (chipBox && ctx.mixStore) {
        const auto [artist, title] = ctx.clipIdentity(line.clipId);
        // Without an artist the title stands alone, with no leading dash.
        const QString text = artist.isEmpty() ? title : artist + QStringLiteral(" — ") + title;
        if (!text.trimmed().isEmpty()) {
            RollTextStyle style;
            style.px = 11;
            style.weight = 600;
            // The art's width is left free even if there is no picture, so the name stays put when
            // art turns up. With art of 50 in a rect of 120, it starts at 54 and has 64 px.
            const double left = frame.artSize + 4;
            inner.add(rollText(QStringLiteral("identity_chip"),
                               QRectF(left, chipBox->top(), std::max(0.0, frame.width - 2 - left), chipBox->height()),
                               text, style));
        }
    }
    if (in.showLyrics) {
        for (double s : in.lineStarts) {
            RollNode seam;
            seam.rect = QRectF((s - start) * ppd, 0, 1, box.height());
            seam.fill = QColor(255, 255, 255, 71);
            inner.add(std::move(seam));
        }
    }
    // Added after the lyrics so that a pending dismissal covers the words as well; the pending
    // marks that follow stay above it.
    for (auto &scrim : pendingLineScrims(in))
        inner.add(std::move(scrim));
    for (const auto &mark : in.pendingUnits) {
        RollNode unit;
        unit.key = QStringLiteral("vocal_unit_pending@") + lineKeyNumber(mark.start);
        unit.rect = QRectF((mark.start - start) * ppd, 0, std::max(0.0, (mark.end - mark.start) * ppd), box.height());
        unit.border = in.color;
        unit.borderWidth = 2;
        RollNode icon = editIcon(mark.kind, unit.rect.size());
        // Several units can carry the same icon, so its key is cleared and the unit's key, which
        // holds the start, tells them apart.
        icon.key.clear();
        unit.add(std::move(icon));
        inner.add(std::move(unit));
    }
    // A dismissal is left out here because the fade already shows it.
    if (in.pendingEdit && *in.pendingEdit != VocalEditKind::Dismiss) {
        RollNode icon = editIcon(*in.pendingEdit, box);
        if (*in.pendingEdit == VocalEditKind::Advance)
            icon.key = QStringLiteral("vocal_rect_advancing");
        inner.add(std::move(icon));
    }
    // The inner node is complete from here on. The cue borders below go on the rect itself, so
    // they follow its outer edge and not the 2 px inset.
    rect.add(std::move(inner));

    if (looks.on) {
        RollNode front;
        front.key = QStringLiteral("cue_on_border");
        front.rect = QRectF(0, 0, frame.width, in.height);
        front.border = lineWithAlpha(glowBorderColor(in.color), in.cuePending ? 0.5 : 1.0);
        front.borderWidth = 2;
        front.radii = frame.radii;
        rect.add(std::move(front));
    }
    if (looks.available) {
        RollNode outline;
        outline.key = QStringLiteral("cue_available_outline");
        outline.paint = RollPaint::DashedOutline;
        outline.rect = QRectF(0, 0, frame.width, in.height);
        outline.border = glowBorderColor(in.color);
        outline.radii = frame.radii;
        // The dashes break where the line is dimmed. Gaps are pixel pairs from the rect's left: at
        // 30 px per downbeat, a line from 4 with a span from 5 to 6 has a gap from 30 to 60.
        for (const auto &s : unionOfSpans(in.dimSpans))
            outline.gaps.emplace_back((s.start - start) * ppd, (s.end - start) * ppd);
        rect.add(std::move(outline));
    }

    if (in.cueMode && a11y) {
        const QString value = spokenSongOf(ctx.mixStore, {line.clipId}).value_or(QString());
        // When the line is split into units, each one is announced and activated by itself; the
        // node for the whole rect would only duplicate them.
        if (!in.units.empty()) {
            for (const auto &unit : in.units) {
                const CueSpoken spoken = cueSpoken(unit.state, in.isMain, in.cueTappable, unit.ask, unit.someLinesDim);
                RollA11yNode node;
                node.key = in.key + QStringLiteral("/unit@") + lineKeyNumber(unit.start);
                node.label = spoken.label;
                node.hint = spoken.hint.value_or(QString());
                node.value = value;
                node.selected = unit.state == CueState::Lit;
                node.inColumn = true;
                // These nodes are not children of the rect, so its left edge is added to place
                // them in the lane.
                node.rect = QRectF(frame.left + (unit.start - start) * ppd, in.top,
                                   std::max(0.0, (unit.end - unit.start) * ppd), in.height);
                // Without a hint the node is read out but cannot be activated.
                if (spoken.hint)
                    node.activate = unit.onActivate;
                a11y->push_back(std::move(node));
            }
        } else {
            // With no units, the mere presence of dim spans tells the wording that part of the
            // line is dimmed.
            const CueSpoken spoken = cueSpoken(in.cueState, in.isMain, in.cueTappable, in.ask, !in.dimSpans.empty());
            RollA11yNode node;
            node.key = in.key;
            node.label = spoken.label;
            node.hint = spoken.hint.value_or(QString());
            node.value = value;
            node.selected = in.cueState == CueState::Lit;
            node.inColumn = true;
            node.rect = rect.rect;
            if (spoken.hint)
                node.activate = in.onActivate;
            a11y->push_back(std::move(node));
        }
    }
    return rect;
}
