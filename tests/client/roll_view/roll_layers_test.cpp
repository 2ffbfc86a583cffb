// The roll's layer builders on small inputs: rect and block details, the processing chip, the
// lyrics-over-art clip, the tiles, the painters' geometry and the errors the builders raise.
#include "support/widgets/roll_view.h"
#include "support/widgets/text_contrast.h"

#include "models/mix/mix_wire_error.h"
#include "widgets/roll/cue_block_look.h"
#include "widgets/roll/lane.h"
#include "widgets/roll/roll_overlays.h"
#include "widgets/style/palette.h"

#include <QImage>
#include <QPainter>

namespace {

// Builds a line view whose start and end are in downbeats. The default text is not blank, which
// matters to the builder: with lyrics on, a line with text gets a label, while one with blank text
// gets the identity chip.
VocalLinePtr line(std::string clip, double start, double end, std::string text = "la la",
                  std::vector<WordTiming> words = {})
{
    auto l = std::make_shared<VocalLineView>();
    l->clipId = std::move(clip);
    l->startDownbeat = start;
    l->endDownbeat = end;
    l->text = std::move(text);
    l->words = std::move(words);
    return l;
}

// Wraps a line in the smallest inputs the rect builder takes here. Tests change single fields of
// the result, so a value set here is shared by every rect test. The expected widths follow from
// 200 px per downbeat: a line from 2 to 4 is 400 px wide.
VocalLineRectInputs rectOf(VocalLinePtr l)
{
    VocalLineRectInputs in;
    in.key = QStringLiteral("vl:test");
    in.line = std::move(l);
    in.color = laneColorFor(QStringLiteral("section"));
    in.height = 54;
    in.artColumn.nowLineX = 60;
    return in;
}

// Builds a transition whose outgoing tempo is left unset while the incoming one is 128, so the
// bottom half can be checked against 128 and the top half against the section's own bpm. The index
// 2 returns in the keys of the halves, as in transition_to:2:instrumental.
MixSegmentPtr transition(double start, double length, double bpm)
{
    auto s = std::make_shared<MixSegmentView>();
    s->startDownbeat = start;
    s->downbeats = length;
    s->isTransition = true;
    s->bpm = bpm;
    s->fromClipId = "song-a";
    s->toClipId = "song-b";
    s->toBpm = 128;
    s->compsegIndex = 2;
    s->instrumentalClipId = "song-b";
    return s;
}

// True when no pixel has any alpha, so an image must be filled with transparent before painting
// for this to tell something. An image without pixels counts as blank too.
bool blank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

// The chip's width limit is met through the line's length: 0.395 downbeats at 200 px each are 79
// px and get no chip, 0.4 are exactly 80 px and get one. So the limit itself belongs to the widths
// that show the chip.
TEST(VocalRectBuild, IdentityChipFrom80PxWithLyricsOff)
{
    RollView v; // the clip directory of the small mix names the songs
    RollBuildContext ctx;
    ctx.mixStore = &v.t.mixStore();
    const std::string clip = "midnight-engine-0ab25097848f";
    // The expected names come from the same lookup the context offers to the builder. The
    // assertion that follows stops the test if the mix no longer names this clip, since comparing
    // empty names would prove little.
    const auto [artist, title] = ctx.clipIdentity(clip);
    ASSERT_FALSE(artist.isEmpty());
    struct Case
    {
        double lengthDownbeats;
        bool chip;
    };
    for (const Case c : {Case{0.395, false}, Case{0.4, true}}) {
        SCOPED_TRACE(c.lengthDownbeats);
        auto in = rectOf(line(clip, 0, c.lengthDownbeats));
        in.showLyrics = false;
        const RollNode rect = buildVocalLineRect(in, ctx, 0, nullptr);
        const RollNode *chip = rect.find(QStringLiteral("identity_chip"));
        EXPECT_EQ(chip != nullptr, c.chip);
        if (chip) {
            EXPECT_EQ(chip->text, artist + QStringLiteral(" — ") + title);
        }
    }
    // with lyrics on, a line with text gets its label, not the chip
    const RollNode withText = buildVocalLineRect(rectOf(line(clip, 1, 3)), ctx, 0, nullptr);
    EXPECT_FALSE(withText.find(QStringLiteral("identity_chip")));
    EXPECT_TRUE(withText.find(QStringLiteral("line_label")));
    // Text of nothing but spaces counts as no text, so the chip appears although lyrics are on.
    const RollNode blankText = buildVocalLineRect(rectOf(line(clip, 1, 3, "  ")), ctx, 0, nullptr);
    EXPECT_TRUE(blankText.find(QStringLiteral("identity_chip")));
}

TEST(VocalRectBuild, ATrimmedRectIsThreePixelsNarrower)
{
    RollBuildContext ctx;
    auto in = rectOf(line("c", 2, 4));
    EXPECT_DOUBLE_EQ(buildVocalLineRect(in, ctx, 0, nullptr).rect.width(), 400.0);
    in.trimmedEnd = 3.5;
    EXPECT_DOUBLE_EQ(buildVocalLineRect(in, ctx, 0, nullptr).rect.width(), 300.0 - 3);
    // The left edge is measured from the origin: a start at 2 with an origin of 1 lies one
    // downbeat in, at 200 px.
    in.originDownbeat = 1;
    EXPECT_DOUBLE_EQ(buildVocalLineRect(in, ctx, 0, nullptr).rect.left(), 200.0);
}

// A word's span includes its start and excludes its end. At 2.0 the first word, 1.0 to 2.0, goes
// out in the same update that lights the second, so two adjoining words are not sung together, and
// at 3.0 neither is.
TEST(VocalRectBuild, AWordIsSungFromItsStartUpToItsEnd)
{
    RollBuildContext ctx;
    auto in = rectOf(line("c", 1, 3, "one two", {{1.0, 2.0, 0.9}, {2.0, 3.0, 0.9}}));
    in.hasPlayhead = true;
    RollNode rect = buildVocalLineRect(in, ctx, 0.5, nullptr);
    std::vector<const RollNode *> found;
    rect.collect(QStringLiteral("word_chips"), found);
    ASSERT_EQ(found.size(), 1u);
    // One state object goes through all the playheads in turn, so each case starts from the flags
    // the case before it left. The pointers in found lead into rect, which therefore has to stay
    // alive while they are read.
    auto state = found.front()->chips;
    struct Case
    {
        double playhead;
        std::vector<bool> sung;
    };
    for (const Case &c : {Case{0.999, {false, false}}, Case{1.0, {true, false}}, Case{1.999, {true, false}},
                          Case{2.0, {false, true}}, Case{3.0, {false, false}}}) {
        SCOPED_TRACE(c.playhead);
        state->update(c.playhead);
        EXPECT_EQ(state->sung, c.sung);
        // The chips are asked for again after each update, because the weight follows the flags:
        // 800 for a sung word, 500 for the rest.
        const auto chips = state->chips();
        for (std::size_t i = 0; i < chips.size(); ++i)
            EXPECT_EQ(chips[i].style.weight, c.sung[i] ? 800 : 500);
    }
    // only a change of a flag asks for new chips
    EXPECT_FALSE(state->update(3.5));
    // The loop ended at 3.0 with both flags off, so moving on to 3.5 changes nothing. Going back
    // to 2.5 lights the second word, which also shows that the playhead may move backwards.
    EXPECT_TRUE(state->update(2.5));
    // without a playhead nothing is ever sung
    in.hasPlayhead = false;
    // 1.5 lies inside the first word, so this would light it if the rect had a playhead. The tree
    // is kept in a variable because found will point into it.
    RollNode still = buildVocalLineRect(in, ctx, 1.5, nullptr);
    // The list still holds a node of the first tree, so it is emptied before front() is read
    // again.
    found.clear();
    still.collect(QStringLiteral("word_chips"), found);
    EXPECT_FALSE(found.front()->chips->update(1.5));
}

// With a base opacity of 0.8, a pending cue change scales the base, 0.8 × 0.6 = 0.48, while a
// dismissal replaces it: 0.2 is not 20 % of 0.8, which would be 0.16. The other edits leave the
// base as it is and show themselves by a mark.
TEST(VocalRectBuild, PendingEditsAndCueChangesSetTheOpacityAndMarks)
{
    RollBuildContext ctx;
    struct Case
    {
        const char *name;
        std::optional<VocalEditKind> edit;
        bool cuePending;
        double opacity;
        const char *mark;
    };
    const Case cases[] = {
        {"dismiss: 20 % and no icon", VocalEditKind::Dismiss, false, 0.2, nullptr},
        {"cue change: 60 % of the base", std::nullopt, true, 0.48, nullptr},
        {"switch: the swap icon", VocalEditKind::Advance, false, 0.8, "vocal_rect_advancing"},
        {"extend: the east arrow", VocalEditKind::Extend, false, 0.8, "Extending"},
        {"start earlier: the west arrow", VocalEditKind::ExtendStart, false, 0.8, "Starting earlier"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = rectOf(line("c", 0, 2));
        in.opacity = 0.8;
        in.pendingEdit = c.edit;
        in.cuePending = c.cuePending;
        const RollNode rect = buildVocalLineRect(in, ctx, 0, nullptr);
        EXPECT_DOUBLE_EQ(rect.opacity, c.opacity);
        if (c.mark) {
            EXPECT_TRUE(rect.find(QString::fromLatin1(c.mark)));
        }
        // The 2 px border goes together with the mark, so a dismissed rect and one with a pending
        // cue change have neither.
        EXPECT_EQ(rect.borderWidth, c.mark ? 2.0 : 0.0);
    }
}

// Two limits are at work: the height of a half decides whether the tempo stands under the title or
// beside it, and the width decides whether the tempo is shown at all. The third case keeps the
// height of the second and only narrows the block, from 600 px to 60.
TEST(SegmentBlockBuild, TheHalfLabelStacksFrom34Px)
{
    RollBuildContext ctx;
    struct Case
    {
        double halfHeight;
        double width;
        bool stacked;
        bool tempo;
    };
    for (const Case c : {Case{34, 600, true, true}, Case{33, 600, false, true}, Case{33, 60, false, false}}) {
        SCOPED_TRACE(c.halfHeight);
        SegmentBlockInputs in;
        in.key = QStringLiteral("seg:x");
        in.segment = transition(0, c.width / 200, 120);
        // The block's height is worked back from the half's: 4 px do not belong to either half, so
        // halves of 34 px need a block of 72 and halves of 33 px one of 70.
        in.height = 2 * c.halfHeight + 4;
        in.artColumn.nowLineX = 60;
        const RollNode block = buildSegmentBlock(in, ctx, nullptr);
        const RollNode *half = block.find(QStringLiteral("transition_to:2:instrumental"));
        ASSERT_TRUE(half);
        EXPECT_DOUBLE_EQ(half->rect.height(), c.halfHeight);
        const RollNode *title = half->find(QStringLiteral("half_title"));
        const RollNode *bpm = half->find(QStringLiteral("half_bpm"));
        ASSERT_TRUE(title);
        EXPECT_EQ(bpm != nullptr, c.tempo);
        if (bpm) {
            EXPECT_EQ(bpm->text, QStringLiteral("128 BPM"));
            // Stacked is read from the positions: the tempo's top must lie more than 5 px below
            // the title's. A smaller offset still counts as one row.
            EXPECT_EQ(bpm->rect.top() > title->rect.top() + 5, c.stacked);
        }
    }
    // a transition without an outgoing tempo shows the section's in its top half
    SegmentBlockInputs in;
    in.segment = transition(0, 4, 121.6);
    in.height = 72;
    in.artColumn.nowLineX = 60;
    const RollNode block = buildSegmentBlock(in, ctx, nullptr);
    EXPECT_EQ(block.find(QStringLiteral("transition_from:2:instrumental"))->find(QStringLiteral("half_bpm"))->text,
              QStringLiteral("122 BPM"));
}

// The chip speaks for both songs of the transition. One song that is not ready is enough to raise
// it, and a failed song takes precedence over one still being prepared.
TEST(SegmentBlockBuild, TheProcessingChip)
{
    FakeProcessing processing;
    processing.phase = QStringLiteral("separating");
    processing.index = 3;
    processing.total = 9;
    RollBuildContext ctx;
    ctx.processing = &processing;
    struct Case
    {
        const char *name;
        std::map<std::string, QString> statuses;
        double height;
        const char *key; // none: no chip
        const char *text;
    };
    const Case cases[] = {
        {"both ready: no chip", {{"song-a", "ready"}, {"song-b", "ready"}}, 54, nullptr, nullptr},
        {"preparing: the phase badge", {{"song-b", "separating"}}, 54, "processing_chip", "Vocals 3/9"},
        {"compact under 28 px: no badge", {{"song-b", "separating"}}, 27, "processing_chip", "Getting ready"},
        {"a failure wins over preparing",
         {{"song-a", "failed"}, {"song-b", "separating"}},
         54,
         "processing_chip_failed",
         "Disk full"},
    };
    // The failure is recorded before the loop and stays for all the cases, yet the first case
    // expects no chip. So it is the status failed that brings up the failure chip, not the mere
    // presence of a recorded failure.
    processing.failures["song-a"] = {QStringLiteral("disk_full"), QStringLiteral("Free some space")};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        processing.statuses = c.statuses;
        SegmentBlockInputs in;
        in.segment = transition(0, 4, 120);
        in.height = c.height;
        in.artColumn.nowLineX = 60;
        const RollNode block = buildSegmentBlock(in, ctx, nullptr);
        std::vector<const RollNode *> chips;
        // Collecting also takes nodes whose keys go on after the given text, as sm: does for the
        // tiles further down. The check for no chip therefore covers the failed chip as well.
        block.collect(QStringLiteral("processing_chip"), chips);
        if (!c.key) {
            EXPECT_TRUE(chips.empty());
            continue;
        }
        const RollNode *chip = block.find(QString::fromLatin1(c.key));
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->text, QString::fromLatin1(c.text));
        // The block is 4 downbeats long, hence 800 px wide.
        EXPECT_DOUBLE_EQ(chip->rect.right(), 800.0 - 2); // 2 px from the right
    }
    QString spoken;
    (void)buildProcessingChip({QStringLiteral("separating"), true, {}, {}, {}, {}}, 100, 2, &spoken);
    EXPECT_EQ(spoken, QStringLiteral("Song is getting ready"));
    EXPECT_EQ(failureSemantics(QStringLiteral("out_of_memory")),
              QStringLiteral("Song couldn't be prepared because this computer ran out of memory"));
    // A failure code without a label of its own falls back to the general wording.
    EXPECT_EQ(failureLabel(QStringLiteral("nope")), QStringLiteral("Couldn't prepare"));
}

// The try blocks are there because the fields of the error are checked, not just its type.
// ADD_FAILURE is reached only when the builder returns without throwing, and an error of another
// type leaves the test and fails it.
TEST(RollBuilders, RaiseTheErrorsOfTheirCallers)
{
    RollBuildContext ctx;
    LaneInputs lane;
    // An instrumental row in a lane that is not the main one contradicts itself, and the error
    // names laneType as the argument at fault.
    lane.laneType = "section";
    lane.content = LaneContent::MainInstrumental;
    try {
        (void)buildLane(lane, ctx, 0);
        ADD_FAILURE() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "laneType");
        EXPECT_STREQ(e.what(), "only the main lane has an instrumental row");
    }
    SegmentBlockInputs block;
    auto part = std::make_shared<MixSegmentView>();
    part->compsegIndex = 7;
    block.segment = part;
    block.role = SegmentBlockRole::Vocals;
    try {
        (void)buildSegmentBlock(block, ctx, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "segment");
        // The invalid value is the segment's compsegIndex, given as text.
        EXPECT_EQ(e.invalidValue(), "7");
    }
    EXPECT_THROW((void)cueSpoken(CueState::Lit, false, true, CueState::None), StateError);
}

// A cue state of None follows the default passed beside it, while Lit and Dim override that
// default, whichever way it points. The look keeps the two apart, because a choice that was made
// is drawn differently from a default.
TEST(CueLooks, KindsButtonsAndSpokenTexts)
{
    EXPECT_EQ(cueLookKind(CueState::None, true), CueLookKind::OnByDefault);
    EXPECT_EQ(cueLookKind(CueState::None, false), CueLookKind::OffByDefault);
    EXPECT_EQ(cueLookKind(CueState::Lit, false), CueLookKind::OnByChoice);
    EXPECT_EQ(cueLookKind(CueState::Dim, true), CueLookKind::OffByChoice);
    struct Button
    {
        CueLookKind kind;
        bool isMain;
        double art;
        std::optional<double> size;
    };
    // Art of 23 px is too small for a button. Art of 100 px gives 40, but art of 200 px gives 56
    // rather than 80, so the size does not keep growing in proportion. On the main lane, a cue
    // that is off by default gets no button even at 100 px, though one turned off by choice does
    // at 50.
    for (const Button b :
         {Button{CueLookKind::OffByDefault, false, 23, std::nullopt},
          Button{CueLookKind::OffByDefault, false, 100, 40.0}, Button{CueLookKind::OffByDefault, false, 200, 56.0},
          Button{CueLookKind::OffByChoice, true, 50, 18.0},
          Button{CueLookKind::OffByDefault, true, 100, std::nullopt}}) {
        const auto button = cueArtButtonFor(b.kind, b.isMain, true, b.art);
        // A missing button is turned into an empty optional, so that presence and size are
        // compared in one expectation.
        EXPECT_EQ(button ? std::optional<double>(button->size) : std::nullopt, b.size) << b.art;
    }
    EXPECT_EQ(cueSpoken(CueState::Lit, false, true, {}, true).label,
              QStringLiteral("Vocal, turned on, some lines off"));
    // The same flag for lines that are off is passed as in the call before, but a cue that is
    // itself turned off does not mention them.
    EXPECT_EQ(cueSpoken(CueState::Dim, false, true, {}, true).label, QStringLiteral("Vocal, turned off"));
    EXPECT_FALSE(cueSpoken(CueState::None, false, false).hint);
    EXPECT_EQ(cueDimmedBody(QColor(255, 255, 255)), QColor(140, 140, 140));
    // All four channels, alpha included, go from 0 to 204, which is 80 % of 255.
    EXPECT_EQ(cueChosenRingColor(QColor(0, 0, 0, 0)), QColor(204, 204, 204, 204));

    RollView v;
    const std::string named = "midnight-engine-0ab25097848f";
    const auto one = spokenClipName(&v.t.mixStore(), named);
    ASSERT_TRUE(one);
    // An empty clip id is left out, so a single name remains without the joining word. Two equal
    // ids are not merged and the name is spoken twice, and without a store there is no name to
    // speak.
    EXPECT_EQ(spokenSongOf(&v.t.mixStore(), {"", named}), one);
    EXPECT_EQ(spokenSongOf(&v.t.mixStore(), {named, named}), *one + QStringLiteral(" to ") + *one);
    EXPECT_FALSE(spokenSongOf(nullptr, {named}));
}

TEST(RollPainters, Geometry)
{
    // a contour of 95 px: ten dashes, the last from 90 to 95, measured from the contour's start
    QPainterPath contour;
    // The contour is 2 × (20.5 + 27) = 95 px long. Dashes of 6 px start every 10 px, so the tenth
    // starts at 90 and is cut to 5 px by the contour's end. That is why the loop below leaves out
    // the last piece.
    contour.addRect(QRectF(0, 0, 20.5, 27));
    const QPainterPath dashes = dashedContours(contour);
    const auto pieces = dashes.toSubpathPolygons();
    ASSERT_EQ(pieces.size(), 10);
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        QPainterPath one;
        one.addPolygon(pieces[i]);
        EXPECT_NEAR(one.length(), 6.0, 1e-9) << i;
    }
    QPainterPath last;
    last.addPolygon(pieces.back());
    EXPECT_NEAR(last.length(), 5.0, 1e-9);
    EXPECT_EQ(pieces.front().front(), QPointF(0, 0));
    // a dash that turns a corner stays one piece: 20 to 26 crosses the corner at 20.5
    EXPECT_EQ(pieces[2].size(), 3);
    // A stripe rises from (a, height) to (a + height, 0). The first start is therefore minus the
    // height, where the stripe just reaches the top left corner, and the next ones follow in steps
    // of 7. After 18 comes 25, which is past the width of 20.
    EXPECT_EQ(hatchStarts(20, 10), (std::vector<double>{-10, -3, 4, 11, 18}));

    // Paints the chosen ring on a transparent image of its own. Ten pixels of width are too few
    // for a ring however tall the node is, while 11 by 11 is enough.
    auto ring = [](int w, int h) {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        RollPainter::paintChosenRing(p, QSizeF(w, h), Qt::white, CornerRadii{0, 0, 0, 0});
        p.end();
        return image;
    };
    EXPECT_TRUE(blank(ring(10, 40)));
    EXPECT_FALSE(blank(ring(11, 11)));
    // the outline leaves its gaps unpainted
    QImage outline(100, 30, QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    QPainter p(&outline);
    // The gap runs from 20 to 60 across the width and applies to the full height, so the top and
    // bottom edges must both be empty there. The check starts at 21, one pixel inside the gap.
    RollPainter::paintDashedOutline(p, QSizeF(100, 30), Qt::white, CornerRadii{0, 0, 0, 0}, {{20, 60}});
    p.end();
    for (int x = 21; x < 60; ++x)
        for (int y = 0; y < 30; ++y)
            ASSERT_EQ(qAlpha(outline.pixel(x, y)), 0) << x << "," << y;
}

// The hatch is filled from a kept tile rather than stroked stripe by stripe: wherever a node lands
// within a pixel, whatever its size and the screen's pixel ratio, it must paint what the stripes
// paint, up to rounding.
TEST(RollPainters, HatchPaintsWhatItsStripesPaint)
{
    struct Case
    {
        const char *name;
        QPointF origin;
        QSizeF size;
        double ratio = 1;
    };
    // The order of the cases matters, since a tile may be kept from one case to the next: the
    // fourth returns to the fraction of the second after a different one in between. In the fifth,
    // 131 + 37 = 168 = 24 × 7, so a start falls exactly on the width, where a stripe too many
    // would show.
    const Case cases[] = {
        {"whole pixels", {10, 6}, {120, 40}},
        {"a fraction across", {10.37, 6}, {120, 40}},
        {"a fraction down and a fractional height", {10, 6.5}, {97.25, 22.75}},
        {"the first phase again, after another", {10.37, 6}, {64, 40}},
        {"a stripe would start just past the far corner", {12, 4}, {131, 37}},
        {"taller than the tile", {3.8, 2.2}, {60, 70.5}},
        {"narrower than a stripe's step", {30.6, 10.1}, {5, 30}},
        {"wider than the view", {-40.6, 5}, {300, 71.6}},
        {"twice the pixels", {10.37, 6.2}, {120, 40}, 2},
    };
    // Both ways of painting share the ground, the translation and the clip, so only the hatch can
    // differ. The ground is opaque, which lets the comparison below do without alpha. The clip is
    // needed for the stripes, because they start left of the node and run out past its right edge.
    const auto paint = [](const Case &c, bool stripes) {
        QImage image(QSize(200, 80) * c.ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        image.fill(QColor(70, 20, 90));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(c.origin);
        p.setClipRect(QRectF(QPointF(0, 0), c.size));
        if (stripes) {
            p.setPen(QPen(QColor(255, 255, 255, 64), 1.5));
            for (const double a : hatchStarts(c.size.width(), c.size.height()))
                p.drawLine(QPointF(a, c.size.height()), QPointF(a + c.size.height(), 0));
        } else {
            RollPainter::paintHatch(p, c.size);
        }
        p.end();
        return image;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage tiled = paint(c, false);
        const QImage drawn = paint(c, true);
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = tiled.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // Rasterising a stripe in the tile rounds its edge a few steps apart from rasterising it in
        // place (up to nine where the view's edge cuts it); a stripe out of phase, one too many or a
        // tile at the wrong scale differs by twenty steps and more.
        EXPECT_LE(worst, 9);
    }
}

// The result is what the covered pairs leave of 0 to 200. For the first case: 0 to 50 is shown,
// the cursor moves to 80, the pair from 70 starts before it and adds nothing but moves it to 120,
// and 120 to 200 remains. Stretches of no width are dropped rather than returned empty.
TEST(LyricsOverArt, ShownStretchesBetweenCoveredPairs)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<double, double>> covered;
        std::vector<std::pair<double, double>> shown;
    };
    const Case cases[] = {
        {"overlapping pairs", {{50, 80}, {70, 120}}, {{0, 50}, {120, 200}}},
        {"a pair at the cursor leaves nothing before it", {{0, 30}}, {{30, 200}}},
        {"a pair reaching the right edge leaves nothing after it", {{100, 200}}, {{0, 100}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownStretches(c.covered, 200), c.shown);
    }
}

TEST(AlternateMains, TileSizesAndFacts)
{
    struct Case
    {
        double rowHeight;
        double tileHeight;
        double width;
    };
    for (const Case c : {Case{100, 32, 308}, Case{400, 132, 480}}) {
        // Three tiles share the row with 4 px left for the two gaps: (100 − 4) / 3 = 32. The lower
        // bound keeps a row of less than 4 px from giving a negative height.
        const double h = std::max(0.0, (c.rowHeight - 4) / 3);
        EXPECT_DOUBLE_EQ(h, c.tileHeight);
        EXPECT_DOUBLE_EQ(secondaryTileWidthFor(h, std::numeric_limits<double>::infinity()), c.width);
    }
    EXPECT_DOUBLE_EQ(secondaryTileWidthFor(132, 200), 200);
    // The least width of 120 wins over a limit of 50, so a tile can come out wider than the limit
    // given.
    EXPECT_DOUBLE_EQ(secondaryTileWidthFor(132, 50), 120);

    SecondaryMainView alt;
    alt.baseRating = 61.6;
    alt.toSegmentIndex = 0;
    alt.toSegmentCount = 4;
    const json::object entry = rollJson(R"({"bpm":123.6,"key":"F#m"})");
    const auto values = AlternateMainFactValues::of(&entry, alt);
    EXPECT_EQ(values.bpm, QStringLiteral("124 BPM"));
    EXPECT_EQ(values.key, QStringLiteral("F#m")); // no camelot: the bare key
    EXPECT_EQ(values.score, QStringLiteral("Score 62"));
    EXPECT_EQ(values.section, QStringLiteral("Section 1/4"));
    EXPECT_EQ(values.sectionSpoken, QStringLiteral("Section 1 of 4"));
    // The index counts from zero, so 3 of 3 lies outside the list and yields no section text,
    // where 0 of 4 reads as 1/4.
    alt.toSegmentIndex = 3;
    alt.toSegmentCount = 3;
    EXPECT_FALSE(AlternateMainFactValues::of(nullptr, alt).section);
}

TEST(AlternateMains, AtMostThreeTilesPerSectionAndCulled)
{
    RollView v;
    SecondaryMainLaneInputs in;
    in.segments = v.t.mixStore().segments();
    in.rowHeight = 100;
    in.maxTileWidth = 1000;
    in.visibleStartDownbeat = 21;
    in.visibleEndDownbeat = 26;
    RollBuildContext ctx;
    ctx.mixStore = &v.t.mixStore();
    RollNode row = buildSecondaryMainLane(in, ctx, 60);
    std::vector<const RollNode *> tiles;
    row.collect(QStringLiteral("sm:"), tiles);
    // section 1 only (16–32): the fixture gives it two alternatives
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->key, QStringLiteral("sm:1:0@16.0"));
    EXPECT_DOUBLE_EQ(tiles[0]->rect.height(), 32.0);
    EXPECT_DOUBLE_EQ(tiles[0]->rect.width(), 308.0 + 28);
    // The second tile starts below the first one's 32 px and a gap of 2.
    EXPECT_DOUBLE_EQ(tiles[1]->rect.top(), 34.0);
    // a section ending 3.5 before the view still has its tiles; 4.5 before, none
    in.visibleStartDownbeat = 16 + 3.5;
    // Assigning the new row destroys the nodes that tiles points to, so the list is cleared before
    // it is filled again and is not read in between. Section 0 ends at 16, and it is the distance
    // from there to the start of the view that decides whether its tiles are built.
    row = buildSecondaryMainLane(in, ctx, 60);
    tiles.clear();
    row.collect(QStringLiteral("sm:0:"), tiles);
    EXPECT_EQ(tiles.size(), 3u);
    in.visibleStartDownbeat = 16 + 4.5;
    row = buildSecondaryMainLane(in, ctx, 60);
    tiles.clear();
    row.collect(QStringLiteral("sm:0:"), tiles);
    EXPECT_TRUE(tiles.empty());
}

TEST(RowNames, CaptionsAndTheirSize)
{
    // On a wide view the first argument alone sets the size, 40 × 0.17 = 6.8. On a narrow one the
    // art width holds it down: 100 would give 17, but art of 68 px allows only 12.
    EXPECT_DOUBLE_EQ(rowNameFontSize(40, 4000), 40 * 0.17);
    EXPECT_DOUBLE_EQ(rowNameFontSize(100, 453.33333333333337), 12.0); // art width 68
    const RollNode layer = buildRowNameLayer(60, 1200);
    const auto alt = layer.rectOf(QStringLiteral("row_name_area_alternateMains"));
    ASSERT_TRUE(alt);
    // The area is one and a half times the 60 given to the layer.
    EXPECT_DOUBLE_EQ(alt->height(), 90.0);
    EXPECT_EQ(layer.find(QStringLiteral("row_name_mainVocals"))->text, QStringLiteral("This song's vocals"));
}

// Over the palest and the darkest thing a row can show, and the lane colours between, every caption
// reads 4.5:1 or more where it is drawn.
TEST(RowNames, CaptionsReadOverAnyGround)
{
    const RollNode layer = buildRowNameLayer(100, 1600);
    const QColor grounds[] = {Qt::white, Qt::black, QColor(0x4B, 0x80, 0x44), QColor(0xFF, 0xEB, 0x3B),
                              laneColorFor(QStringLiteral("main")), laneColorFor(QStringLiteral("section")),
                              laneColorFor(QStringLiteral("line"))};
    for (const QColor &ground : grounds) {
        QImage image(1600, 600, QImage::Format_RGB32);
        image.fill(ground);
        {
            // The painter lives in its own block so that it has finished before the pixels are
            // measured.
            QPainter p(&image);
            RollPainter().paint(p, layer);
        }
        // Going through kRollRows means that a row added there without a caption fails at the
        // assertion below.
        for (RollRow row : kRollRows) {
            const QString key = QStringLiteral("row_name_") + StickyArtLayer::rowName(row);
            const std::optional<QRectF> label = layer.rectOf(key);
            ASSERT_TRUE(label) << key.toStdString();
            // The label is drawn in by 3 px at the sides and 1 px above and below before
            // measuring, then rounded outwards to whole pixels.
            const QRect lines = label->adjusted(3, 1, -3, -1).toAlignedRect();
            const InkOnGround measured = inkOnGround(image, lines);
            EXPECT_GE(measured.ratio, 4.5) << key.toStdString() << " over " << ground.name().toStdString() << ": "
                                           << QColor(measured.ink).name().toStdString() << " on "
                                           << QColor(measured.ground).name().toStdString();
        }
    }
}
