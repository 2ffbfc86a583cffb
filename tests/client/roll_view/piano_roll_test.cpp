// The live roll offscreen, driven through MixStore, the playhead and the page stores; what it
// draws is read from its display list and its accessibility nodes.
#include "support/widgets/roll_view.h"

#include "roll/vocal_runs.h"
#include "state/roll_page/roll_page_stores.h"

#include "widgets/style/palette.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

namespace {

double startOfKey(const QString &key)
{
    // "vl:<clip>@<start>#<i>"
    const auto at = key.indexOf(QLatin1Char('@'));
    const auto hash = key.indexOf(QLatin1Char('#'));
    return key.mid(at + 1, hash - at - 1).toDouble();
}

} // namespace

// Pins the geometry at 200 px per downbeat. With the playhead at 10 and the now line at x 60, the
// left edge of the view shows downbeat 10 − 60/200 = 9.7, and the positions below follow from
// that.
TEST(PianoRollView, WorkedExampleAt1200By350)
{
    RollView v;
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(10.0);
    EXPECT_DOUBLE_EQ(roll.nowLineX(), 60.0);
    EXPECT_TRUE(roll.ownsViewportStore());
    EXPECT_DOUBLE_EQ(roll.viewportStore().nowLineX, 60.0);
    EXPECT_DOUBLE_EQ(roll.viewportStore().visibleWidth, 1200.0); // no end column
    EXPECT_DOUBLE_EQ(roll.tileRoomWidth(), 1200.0 - 60 - 28);
    EXPECT_DOUBLE_EQ(roll.columnOriginDownbeat(), 0.0);
    // downbeat 12 is drawn at x 460
    EXPECT_DOUBLE_EQ(roll.laneColumnOffsetPx() + (12.0 - roll.columnOriginDownbeat()) * 200, 460.0);
    // The start is taken from each key and turned into an expected x, so the rects are checked
    // against their own names. A rect that starts at 9.766 belongs at (9.766 − 9.7) × 200 = 13.2
    // px.
    const auto rects = roll.columnNodes(QStringLiteral("vl:"));
    ASSERT_FALSE(rects.empty());
    for (const RollNode *node : rects) {
        QRectF r;
        ASSERT_TRUE(roll.find(node->key, &r));
        SCOPED_TRACE(node->key.toStdString());
        EXPECT_NEAR(r.left(), (startOfKey(node->key) - 9.7) * 200, 1e-9);
        EXPECT_DOUBLE_EQ(r.height(), 54.0);
    }
    struct Row
    {
        const char *key;
        double top;
        double height;
    };
    // The rows stack with 4 px between them from a top of 2: 2 + 60 + 4 = 66, then 130, 194 and
    // 258. The last one is 90 high and ends at 348, which leaves 2 px of the 350.
    for (const Row row : {Row{"lane_row_line", 2, 60}, Row{"lane_row_section", 66, 60}, Row{"lane_row_main", 130, 60},
                          Row{"lane_row_main_instrumental", 194, 60}, Row{"lane_row_alternate_mains", 258, 90}}) {
        QRectF r;
        ASSERT_TRUE(roll.find(QString::fromLatin1(row.key), &r)) << row.key;
        EXPECT_DOUBLE_EQ(r.top(), row.top) << row.key;
        EXPECT_DOUBLE_EQ(r.height(), row.height) << row.key;
    }
    QRectF now;
    ASSERT_TRUE(roll.find(QStringLiteral("now_line"), &now));
    EXPECT_DOUBLE_EQ(now.center().x(), 60.0);
    EXPECT_DOUBLE_EQ(now.height(), 350.0);
    EXPECT_EQ(roll.statusLabel(), QStringLiteral("roll zoom=1.00 mode=follow motion=idle sel=none"));
}

// With a store supplied by the page, the roll writes its geometry there instead of into one of its
// own. The end column takes 60 px, so 1200 becomes 1140 and the room for tiles 1140 − 60 − 28 =
// 1052.
TEST(PianoRollView, APageViewportStoreIsWrittenAndTheEndColumnNarrowsTheView)
{
    RollView v;
    RollViewportStore page;
    int notified = 0;
    // Connected before the roll is shown, so a notification sent by the very first write would be
    // counted as well.
    QObject::connect(&page, &RollViewportStore::changed, [&] { ++notified; });
    PianoRoll &roll = v.show(QSize(1200, 350), [&](PianoRollInputs &in) {
        in.viewportStore = &page;
        in.showEndColumn = true;
    });
    EXPECT_FALSE(roll.ownsViewportStore());
    EXPECT_DOUBLE_EQ(page.nowLineX, 60.0);
    EXPECT_DOUBLE_EQ(page.visibleWidth, 1140.0); // the end column is one lane wide
    EXPECT_DOUBLE_EQ(roll.tileRoomWidth(), 1140.0 - 60 - 28);
    EXPECT_EQ(notified, 0); // written without a notification
}

// V is the view's width in downbeats, width / 200. The origin stays put until the view passes
// origin + 4V or falls behind the origin; then it is set three view widths before the playhead,
// rounded to a whole downbeat. At 600 px the jump to 22 passes 9 + 12 = 21, so the origin becomes
// 22 − 9 = 13.
TEST(PianoRollView, TheColumnOriginReanchorsOnlyPastFourSpansOrBehindIt)
{
    struct Step
    {
        double t;
        double origin;
    };
    struct Case
    {
        const char *name;
        int width;
        std::vector<Step> steps;
    };
    // The steps of a case run on one roll, so each expected origin depends on the steps before it
    // and their order matters. In the wide case 45 is still within 22 + 24 = 46, while 47 is past
    // it and gives 47 − 18 = 29.
    const Case cases[] = {
        // 600 px: V = 3 downbeats; the fixture's view starts at 18.375, so the origin starts at 9
        {"a jump back of 10 falls behind the origin", 600, {{10, 9}, {22, 13}, {12, 3}, {15, 3}}},
        // 1200 px: V = 6; a jump back of 10 stays inside the column
        {"a wide roll keeps its origin", 1200, {{40, 22}, {30, 22}, {45, 22}, {47, 29}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RollView v;
        PianoRoll &roll = v.show(QSize(c.width, 350));
        for (const auto &step : c.steps) {
            v.at(step.t);
            EXPECT_DOUBLE_EQ(roll.columnOriginDownbeat(), step.origin) << "t " << step.t;
            // Holds for whatever origin is in use: a re-anchor changes the column and its offset
            // together, so the playhead's downbeat stays under the now line and nothing jumps on
            // screen.
            EXPECT_DOUBLE_EQ(roll.laneColumnOffsetPx() + (step.t - roll.columnOriginDownbeat()) * 200, roll.nowLineX());
        }
    }
}

// Five widths of 2400 px make 12000. At 1920 px five widths would be 9600, yet the column is
// 10000, so that is the least length it takes.
TEST(PianoRollView, AWideRollGetsAColumnFiveWidthsLong)
{
    RollView v;
    PianoRoll &roll = v.show(QSize(2400, 480));
    EXPECT_DOUBLE_EQ(roll.columnWidth(), 12000.0);
    RollView narrow;
    EXPECT_DOUBLE_EQ(narrow.show(QSize(1920, 480)).columnWidth(), 10000.0);
}

// With cue mode off, the active lane decides which rows are heard. Choosing the section lane makes
// the section vocals and the main instrumental audible, and borders, selection and opacity must
// all agree with that set.
TEST(PianoRollView, LanePickingWithTheSectionLaneDimsTheRowsNotHeard)
{
    RollView v;
    v.t.mixStore().setCueMode(false);
    PianoRoll &roll = v.show(QSize(1200, 350));
    // The second argument is a fragment that starts with a comma because it continues the members
    // of a JSON object.
    v.at(18.375, R"(,"active_lane_id":"section")");
    ASSERT_TRUE(roll.lanePicking());
    EXPECT_EQ(roll.audibleRows(), (std::set<RollRow>{RollRow::Section, RollRow::MainInstrumental}));
    struct Row
    {
        const char *key;
        bool audible;
    };
    for (const Row row : {Row{"lane_row_line", false}, Row{"lane_row_section", true}, Row{"lane_row_main", false},
                          Row{"lane_row_main_instrumental", true}}) {
        SCOPED_TRACE(row.key);
        const QString key = QString::fromLatin1(row.key);
        const RollNode *node = roll.find(key);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->find(QStringLiteral("lane_picking_border")) != nullptr, row.audible);
        ASSERT_TRUE(v.node(key));
        EXPECT_EQ(v.node(key)->selected, row.audible);
        // The dimming sits on the vocal rects inside the row, not on the row node, so the opacity
        // is read from the children.
        for (const auto &child : node->children) {
            if (child.key.startsWith(QStringLiteral("vl:"))) {
                EXPECT_DOUBLE_EQ(child.opacity, row.audible ? 1.0 : 0.4) << child.key.toStdString();
            }
        }
    }
    const RollNode *border = roll.find(QStringLiteral("lane_row_section"))->find(QStringLiteral("lane_picking_border"));
    EXPECT_EQ(border->borderWidth, 2.0);
    EXPECT_EQ(border->border, laneColorFor(QStringLiteral("section")));

    // a word under the playhead lights only on a heard row
    auto litWords = [&](const char *row) {
        // A lit word is recognised by its font weight of 800 alone, so a change to that weight in
        // the drawing code has to be made here too.
        std::vector<const RollNode *> chips;
        roll.find(QString::fromLatin1(row))->collect(QStringLiteral("word_"), chips);
        return std::count_if(chips.begin(), chips.end(), [](const RollNode *c) { return c->style.weight == 800; });
    };
    // Finds one word on each lane from the fixture's data instead of fixing a downbeat here. Zero
    // means none found yet, so the first match is kept, and its midpoint puts the playhead well
    // inside the word.
    const auto &segments = *v.t.mixStore().segments();
    double sectionWord = 0;
    double lineWord = 0;
    for (const auto &seg : segments) {
        for (const auto &l : seg->sectionVocalLines)
            for (const auto &w : l->words)
                if (sectionWord == 0 && w.start > 18)
                    sectionWord = (w.start + w.end) / 2;
        for (const auto &l : seg->lineVocalLines)
            for (const auto &w : l->words)
                if (lineWord == 0 && w.start > 17.7)
                    lineWord = (w.start + w.end) / 2;
    }
    v.at(sectionWord, R"(,"active_lane_id":"section")");
    EXPECT_EQ(litWords("lane_row_section"), 1);
    v.at(lineWord, R"(,"active_lane_id":"section")");
    EXPECT_EQ(litWords("lane_row_line"), 0);
}

// Cue mode and lane picking exclude each other: the audible set is empty, the lane nodes carry no
// activate action and no row gets the picking border.
TEST(PianoRollView, CueModeOffersNoLaneActivationAndDimsNoRow)
{
    RollView v; // the fixture's view has cue mode on
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(4.0);
    EXPECT_FALSE(roll.lanePicking());
    EXPECT_TRUE(roll.audibleRows().empty());
    for (const char *row : {"lane_row_line", "lane_row_section", "lane_row_main"}) {
        ASSERT_TRUE(v.node(QString::fromLatin1(row)));
        EXPECT_FALSE(v.node(QString::fromLatin1(row))->activate) << row;
        EXPECT_FALSE(roll.find(QString::fromLatin1(row))->find(QStringLiteral("lane_picking_border")));
    }
}

// The pending switch is to section 1, which starts at downbeat 16. The two main rows are covered
// from there, the section and line vocals only from downbeat 32, where the following section
// starts.
TEST(PianoRollView, ASwitchPendingDimsTheMainLaneFromItsSectionAndTheOthersFromTheNext)
{
    RollView v;
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(14.0);
    v.t.mixStore().setSwitchPending(1);
    WidgetHarness::flush();
    struct Row
    {
        const char *key;
        std::optional<double> from; // downbeat where the overlay starts
    };
    for (const Row row : {Row{"lane_row_main", 16.0}, Row{"lane_row_section", 32.0}, Row{"lane_row_line", 32.0},
                          Row{"lane_row_main_instrumental", 16.0}}) {
        SCOPED_TRACE(row.key);
        const RollNode *overlay
            = roll.find(QString::fromLatin1(row.key))->find(QStringLiteral("switch_pending_overlay"));
        ASSERT_TRUE(overlay);
        // The overlay's rect is in column coordinates, so the origin is subtracted and the scroll
        // offset plays no part. With an origin of 0, downbeat 16 lies at 3200 px.
        EXPECT_DOUBLE_EQ(overlay->rect.left(), (*row.from - roll.columnOriginDownbeat()) * 200);
        EXPECT_DOUBLE_EQ(overlay->opacity, 0.5);
    }
    // the alternate tiles of section 1 and later fade
    const auto tiles = roll.columnNodes(QStringLiteral("sm:"));
    ASSERT_FALSE(tiles.empty());
    for (const RollNode *tile : tiles) {
        // The number after "sm:" is the section a tile belongs to, so every tile that is not in
        // section 0 counts as being at or after the switch.
        const bool atOrAfter = !tile->key.startsWith(QStringLiteral("sm:0:"));
        EXPECT_DOUBLE_EQ(tile->opacity, atOrAfter ? 0.2 : 1.0) << tile->key.toStdString();
    }
}

// Places the view a chosen distance past the end of the first section block. At 4.5 downbeats its
// rects are left out, at 3.5 they are still built, so the limit of 4 is tested from both sides.
TEST(PianoRollView, RectsFurtherThanFourDownbeatsLeftOfTheViewAreNotBuilt)
{
    RollView probe;
    const auto blocks = vocalRectBlocks(*probe.t.mixStore().segments(), "section");
    // A reference into the list above, which therefore has to stay alive for the whole test.
    const VocalRectBlock &block = blocks.blocks.front();
    // The prefix has to match the roll's key text exactly. QString::number writes 8.0 as "8" while
    // keys carry "8.0", so this works for a first block whose start is not a whole number.
    const QString prefix = QStringLiteral("vl:") + QString::fromStdString(block.line->clipId) + QLatin1Char('@')
                           + QString::number(block.line->startDownbeat) + QLatin1Char('#');
    struct Case
    {
        double leftOfView;
        bool built;
    };
    for (const Case c : {Case{4.5, false}, Case{3.5, true}}) {
        SCOPED_TRACE(c.leftOfView);
        // A new view for each case, so the column origin left by one case cannot affect the next.
        RollView v;
        PianoRoll &roll = v.show(QSize(1200, 350));
        v.at(block.placement.endDownbeat + c.leftOfView + 60.0 / 200); // visible start = t − 0.3
        EXPECT_EQ(!roll.columnNodes(prefix).empty(), c.built);
    }
}

// Each look is checked by the parts that must be there and those that must not, since a rect
// showing two looks at once would pass a check for presence alone. Label and hint are read from
// the accessibility node with the same key.
TEST(PianoRollView, CueLooksOfRectsAndBlocks)
{
    RollView v;
    v.t.mixStore().setWsStatus(LinkStatus::Connected);
    v.t.mixStore().setCueMode(true);
    v.show(QSize(1200, 350));
    v.at(12.0);
    struct Case
    {
        const char *name;
        const char *prefix;
        std::vector<const char *> present;
        std::vector<const char *> absent;
        const char *label;
        const char *hint;
    };
    // The start after '@' matters in these prefixes: the same clip is offered at 0.5 and dimmed at
    // 9.766. The first prefix stops at '@' and so accepts any start.
    const Case cases[] = {
        {"a none main part is on",
         "vl:distant-letter-7a1de3f6cac4@",
         {"cue_on_border"},
         {"cue_chosen_ring", "cue_available_outline", "cue_dim_hatch"},
         "Vocal, on",
         "Tap to turn the singer off"},
        {"a none section block is off and offered",
         "vl:midnight-engine-0ab25097848f@0.5#",
         {"cue_available_outline", "cue_available_art", "cue_offer_button"},
         {"cue_on_border", "cue_chosen_ring"},
         "Vocal, off",
         "Tap to turn on"},
        {"a lit block glows with the chosen ring",
         "vl:hollow-harbour-21debe6183ef@8.0#",
         {"cue_on_border", "cue_chosen_ring"},
         {"cue_available_outline", "cue_dim_hatch"},
         "Vocal, turned on",
         "Tap to turn off"},
        {"a dim block is hatched",
         "vl:midnight-engine-0ab25097848f@9.766#",
         {"cue_dim_hatch", "cue_dim_art"},
         {"cue_on_border", "cue_available_outline"},
         "Vocal, turned off",
         "Tap to turn on"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RollNode *rect = v.first(QString::fromLatin1(c.prefix));
        ASSERT_TRUE(rect);
        for (const char *key : c.present)
            EXPECT_TRUE(rect->find(QString::fromLatin1(key))) << key;
        for (const char *key : c.absent)
            EXPECT_FALSE(rect->find(QString::fromLatin1(key))) << key;
        const RollA11yNode *node = v.nodeStartingWith(rect->key);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->label, QString::fromLatin1(c.label));
        EXPECT_EQ(node->hint, QString::fromLatin1(c.hint));
        // Every look can be activated, the dimmed one included, because a tap is also how a vocal
        // is turned back on.
        EXPECT_TRUE(node->activate);
    }
    const RollNode *offered = v.first(QStringLiteral("vl:midnight-engine-0ab25097848f@0.5#"));
    EXPECT_DOUBLE_EQ(offered->find(QStringLiteral("cue_available_art"))->opacity, 0.5);
    EXPECT_DOUBLE_EQ(
        v.first(QStringLiteral("vl:midnight-engine-0ab25097848f@9.766#"))->find(QStringLiteral("cue_dim_art"))->opacity,
        0.6);
}

// A request shows before the host answers it: the rect takes the requested look at once, but
// fainter. The steps build on each other, so the dismissal arrives while the cue is still pending.
TEST(PianoRollView, PendingCuesAndDismissalsFadeTheRect)
{
    RollView v;
    v.t.mixStore().setCueMode(true);
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(4.0);
    const QString prefix = QStringLiteral("vl:midnight-engine-0ab25097848f@0.5#");
    ASSERT_TRUE(v.first(prefix));
    EXPECT_DOUBLE_EQ(v.first(prefix)->opacity, 1.0);

    v.t.mixStore().setCuePending(CueTarget::unit("section", "sr-ec5fae4d9d"), CueState::Lit, std::string("r1"));
    WidgetHarness::flush();
    // Looked up again after the flush, because the change rebuilds the display list and a node
    // fetched earlier may no longer be there.
    const RollNode *pending = v.first(prefix);
    EXPECT_DOUBLE_EQ(pending->opacity, 0.6);
    ASSERT_TRUE(pending->find(QStringLiteral("cue_on_border"))); // drawn as asked, at once
    EXPECT_NEAR(pending->find(QStringLiteral("cue_on_border"))->border.alphaF(), 0.5, 0.01);

    // The same unit as in the cue request, but vocal edits name it with a "seg:" prefix.
    v.t.mixStore().setVocalEditPending("section", "seg:sr-ec5fae4d9d", VocalEditKind::Dismiss);
    WidgetHarness::flush();
    // The dismissal's 0.2 replaces the 0.6 of the pending cue; multiplied together they would give
    // 0.12.
    EXPECT_DOUBLE_EQ(v.first(prefix)->opacity, 0.2);
    (void)roll;
}

// The playhead at 34 is inside the transition that starts at downbeat 32. The row draws it as a
// single block, with one lyrics node for each of its two halves.
TEST(PianoRollView, ATransitionOnTheMainVocalsRowIsABlockWithItsHalvesLyrics)
{
    RollView v;
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(34.0);
    const RollNode *row = roll.find(QStringLiteral("lane_row_main"));
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->find(QStringLiteral("segv:distant-frontier-a94d307f5358@32.0")));
    EXPECT_TRUE(row->find(QStringLiteral("transition_from:2:vocals")));
    std::vector<const RollNode *> lyr;
    row->collect(QStringLiteral("lyr:tvl:2:"), lyr);
    EXPECT_EQ(lyr.size(), 2u);
    // a section shown lit in cue mode draws the lit border
    EXPECT_TRUE(row->find(QStringLiteral("cue_transition_lit_border")));
    std::vector<const RollNode *> mainRects;
    row->collect(QStringLiteral("vl:"), mainRects);
    for (const RollNode *rect : mainRects)
        EXPECT_GE(rect->rect.left(), 0.0); // no main-part rect for the transition
}

// The pinned art at the left shows what is under the playhead on each row and must use the same
// looks as the rects. A whole image has a key ending in "_full", a transition has "_top" and
// "_bottom" instead.
TEST(PianoRollView, PinnedArtFollowsTheCueLooks)
{
    RollView v;
    v.t.mixStore().setWsStatus(LinkStatus::Connected);
    v.t.mixStore().setCueMode(true);
    PianoRoll &roll = v.show(QSize(1200, 350));
    struct Case
    {
        const char *name;
        double at;
        std::vector<const char *> present;
        std::vector<const char *> absent;
        const char *badgeKey;
        const char *icon;
    };
    // All cases use one roll and the playhead also jumps backwards between them, so parts left
    // over from an earlier case would show up in the absent lists.
    const Case cases[] = {
        {"an offered section vocal: dashed edge, art at half",
         4.0,
         {"sticky_art_offer_section_full", "sticky_art_edge_section"},
         {},
         "sticky_icon_section",
         "play"},
        {"a lit line vocal: solid edge with the ring",
         4.0,
         {"sticky_art_edge_line"},
         {"sticky_art_offer_line_full"},
         "sticky_icon_line",
         "short_text"},
        {"a dimmed line vocal: faded, no edge",
         10.5,
         {"sticky_art_dim_line_full"},
         {"sticky_art_edge_line"},
         "sticky_icon_line",
         "mic_off"},
        {"nothing at the anchor: the faint badge", 3.0, {}, {}, "sticky_icon_faint_line", "short_text"},
        {"a transition: half images",
         36.0,
         {"sticky_art_mainInstrumental_top", "sticky_art_mainInstrumental_bottom"},
         {"sticky_art_mainInstrumental_full"},
         "sticky_icon_mainInstrumental",
         "piano"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        v.at(c.at);
        const RollNode &layer = roll.stickyArtLayer();
        for (const char *key : c.present)
            EXPECT_TRUE(layer.find(QString::fromLatin1(key))) << key;
        for (const char *key : c.absent)
            EXPECT_FALSE(layer.find(QString::fromLatin1(key))) << key;
        const RollNode *badge = layer.find(QString::fromLatin1(c.badgeKey));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->icon, QString::fromLatin1(c.icon));
    }
    // The last case left the playhead at 36, so it goes back to 4 before the edges of that
    // position are examined.
    v.at(4.0);
    const RollNode *edge = roll.stickyArtLayer().find(QStringLiteral("sticky_art_edge_line"));
    EXPECT_TRUE(edge->find(QStringLiteral("cue_chosen_ring")));
    EXPECT_EQ(roll.stickyArtLayer().find(QStringLiteral("sticky_art_edge_section"))->paint, RollPaint::DashedOutline);
    v.at(36.0);
    const RollNode *half = roll.stickyArtLayer().find(QStringLiteral("sticky_art_mainInstrumental_top"));
    // Each half is rounded at all four corners, also along the side where it meets the other half.
    EXPECT_EQ(half->radii, (CornerRadii{6, 6, 6, 6}));
}

// The pinned art follows the same audible set as the rows: a bar marks the heard ones and the
// others are faded to 0.4.
TEST(PianoRollView, LanePickingFadesThePinnedArtOfRowsNotHeard)
{
    RollView v;
    v.t.mixStore().setCueMode(false);
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(18.0, R"(,"active_lane_id":"section")");
    const RollNode &layer = roll.stickyArtLayer();
    EXPECT_TRUE(layer.find(QStringLiteral("sticky_art_audible_bar_section")));
    EXPECT_TRUE(layer.find(QStringLiteral("sticky_art_audible_bar_mainInstrumental")));
    EXPECT_FALSE(layer.find(QStringLiteral("sticky_art_audible_bar_line")));
    // the row not heard is drawn at 0.4, the heard one at full strength
    ASSERT_TRUE(layer.find(QStringLiteral("sticky_art_shown_line_full")));
    EXPECT_DOUBLE_EQ(layer.find(QStringLiteral("sticky_art_shown_line_full"))->opacity, 0.4);
    ASSERT_TRUE(layer.find(QStringLiteral("sticky_art_shown_section_full")));
    EXPECT_DOUBLE_EQ(layer.find(QStringLiteral("sticky_art_shown_section_full"))->opacity, 1.0);
    // The badge's own fill is 0.78 opaque, and the fade multiplies it: 0.4 × 0.78 = 0.312.
    EXPECT_NEAR(layer.find(QStringLiteral("sticky_icon_line"))->fill.alphaF(), 0.4 * 0.78, 0.005);
    // lyrics over the art: the heard rows start 2 px in
    QRectF section;
    QRectF line;
    ASSERT_TRUE(roll.find(QStringLiteral("lyrics_over_art_section"), &section));
    ASSERT_TRUE(roll.find(QStringLiteral("lyrics_over_art_line"), &line));
    EXPECT_DOUBLE_EQ(section.left(), 2.0);
    // The width shrinks by the same 2 px that the left edge moves in, so the right edge stays
    // where it is.
    EXPECT_DOUBLE_EQ(section.width(), rollArtWidth(60, 1200) - 2);
    EXPECT_DOUBLE_EQ(line.left(), 0.0);
}

// Starting playback takes the lane nodes out of the accessibility tree, while the zoom state stays
// available.
TEST(PianoRollView, WhilePlayingTheLanesAreHiddenFromAccessibility)
{
    RollView v;
    PianoRoll &roll = v.show(QSize(1200, 350));
    v.at(4.0);
    ASSERT_TRUE(v.node(QStringLiteral("lane_row_section")));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&roll);
    ASSERT_TRUE(iface);
    // The count while paused is the baseline; it must equal the roll's own node list, so that both
    // describe the same tree.
    const int paused = iface->childCount();
    EXPECT_EQ(paused, static_cast<int>(roll.accessibilityNodes().size()));
    bool named = false;
    for (int i = 0; i < paused; ++i)
        named = named || iface->child(i)->text(QAccessible::Name) == u"Section vocals lane";
    EXPECT_TRUE(named);

    // No flush follows, so the nodes and the child count have to reflect the playing state as soon
    // as it is set. The interface fetched earlier is used again on purpose, to see the change
    // through it.
    v.t.mixStore().setEnginePlaying(true);
    EXPECT_FALSE(v.node(QStringLiteral("lane_row_section")));
    ASSERT_TRUE(v.node(QStringLiteral("roll_zoom_state")));
    EXPECT_LT(iface->childCount(), paused);
}

// An exception from the picture source during a build must not escape or leave a half-built list:
// the previous frame stays and the failure is counted.
TEST(PianoRollView, ABuildThatThrowsKeepsTheLastFrame)
{
    // A picture source that fails once the test says so.
    class Failing final : public RollPictureSource
    {
    public:
        bool fail = false;
        // Throws from inside the build, where the art's address is looked up, once the flag is
        // set. Until then each clip gets the same address.
        QString imageUrl(const std::string &) const override
        {
            if (fail)
                throw std::runtime_error("art lookup failed");
            return QStringLiteral("test://art");
        }
        QImage picture(const std::string &) const override { return {}; }
    };
    RollView v;
    Failing failing;
    PianoRoll &roll = v.show(QSize(1200, 350), [&](PianoRollInputs &in) { in.pictures = &failing; });
    v.at(4.0);
    const auto before = roll.columnNodes(QStringLiteral("vl:")).size();
    // Without any rect in the first frame, an emptied list would have the same count as a kept one
    // and the comparison below would prove nothing.
    ASSERT_GT(before, 0u);
    failing.fail = true;
    v.at(30.0);
    // At least one, since moving the playhead may trigger more than one build.
    EXPECT_GE(roll.failedBuilds(), 1);
    EXPECT_EQ(roll.columnNodes(QStringLiteral("vl:")).size(), before);
    // The pixels are not examined; the painter only shows that the kept frame can still be drawn
    // after a failed build.
    QImage image(roll.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    roll.paintRoll(painter); // still paints
}
