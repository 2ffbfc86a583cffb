/*
 * Checks the rules that turn plain values into what the home page shows: column counts, phase
 * sentences, the library card, the shelf of packs and the recent mixes. The rules are called
 * directly, with no widget or host, and their results are compared with literals. For the library
 * card a test fills a LibraryCardFacts, mostly starting from known(), passes it to libraryCardPlan
 * and reads the resulting body through keysOf for order and itemOf for one piece. Variants are
 * often made by copying facts and changing one field, so the fields left set matter too.
 */
#include "models/home/home_layout_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Kind = CoverageItem::Kind;

TEST(HomeColumns, ByWidth)
{
    // The widths sit on both sides of the two limits: 911 and 912, 1599 and 1600. Infinity would
    // pass both limits, so it needs its own handling to end up as 1 column; NaN gives 1 as well.
    const std::pair<double, int> cases[] = {
        {911, 1}, {912, 2}, {1599, 2}, {1600, 3}, {1800 / 2.0, 1}, {std::numeric_limits<double>::infinity(), 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto &[width, columns] : cases) {
        SCOPED_TRACE(width);
        EXPECT_EQ(homeColumnsFor(width), columns);
    }
    // The inner lists are columns and hold the positions 0 to 3, each placed once. Going from two
    // columns to three splits 0 and 1 apart, while 2 and 3 stay together.
    EXPECT_EQ(homeColumnPlan(2), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
    EXPECT_EQ(homeColumnPlan(3), (std::vector<std::vector<int>>{{0}, {1}, {2, 3}}));
}

TEST(HomePhase, Sentences)
{
    EXPECT_EQ(phaseSentence(QStringLiteral("separating"), 3, 9),
              "Getting the vocals and instrumental for song 3 of 9.");
    EXPECT_EQ(phaseSentence(QStringLiteral("transcribing"), 1, 2), "Getting the lyrics for song 1 of 2.");
    EXPECT_EQ(phaseSentence(QStringLiteral("finishing"), 2, 2), "Finishing song 2 of 2.");
    // A phase without a sentence of its own falls back to "Preparing", and the index is written as
    // given, even 0.
    EXPECT_EQ(phaseSentence(QStringLiteral("tagging"), 0, 5), "Preparing song 0 of 5.");
    // Without an index there is no sentence at all, even for a phase that has one.
    EXPECT_EQ(phaseSentence(QStringLiteral("separating"), std::nullopt, 5), std::nullopt);
}

/// The keys of the body's pieces that are not spaces, in order.
QStringList keysOf(const LibraryCardPlan &plan)
{
    QStringList keys;
    for (const CoverageItem &item : plan.body) {
        if (item.kind != Kind::Space)
            keys.append(item.key);
    }
    return keys;
}

// Gives the first piece with this key, or null if there is none. The pointer leads into plan.body,
// so it is valid only as long as that plan; with a temporary plan it may be used within the same
// full expression.
const CoverageItem *itemOf(const LibraryCardPlan &plan, const QString &key)
{
    for (const CoverageItem &item : plan.body) {
        if (item.key == key)
            return &item;
    }
    return nullptr;
}

LibraryCardFacts known(int total, int mixReady)
{
    LibraryCardFacts f;
    // Without this flag the card stays at "Checking your library…", as the "not read yet" case
    // below shows with default facts.
    f.readinessKnown = true;
    f.libraryTotal = total;
    f.mixReady = mixReady;
    return f;
}

TEST(HomeLibraryCard, PassAndHaltCases)
{
    // A pass halfway through its work: 4 of 10 done, 6 remaining, 600 seconds left. The library
    // counts, 12 of 20, are separate from the counts of the pass.
    LibraryCardFacts pass = known(20, 12);
    pass.processRemaining = 6;
    pass.processTotal = 10;
    pass.processDone = 4;
    pass.canProcessNow = true;
    pass.etaSeconds = 600;
    pass.etaIsPreMeasurement = true;
    pass.phase = QStringLiteral("finishing");
    pass.phaseIndex = 5;
    pass.phaseTotal = 10;
    LibraryCardPlan plan = libraryCardPlan(pass);
    // While a pass runs, its own progress stands in for the summary and the library bar, so both
    // are empty although 12 of 20 is known.
    EXPECT_EQ(plan.summary, std::nullopt);
    EXPECT_EQ(plan.libraryBar, std::nullopt);
    EXPECT_EQ(keysOf(plan), (QStringList{"home-scheduler-progress", "home-processing-phase", "home-processing-progress",
                                         "home-processing-eta", "home-processing-eta-estimate", "home-process-now",
                                         "home-process-now-note"}));
    EXPECT_EQ(itemOf(plan, "home-scheduler-progress")->text, "Prepared 4 of 10");
    // The bar follows the pass, 4 / 10 = 0.4, and not the library, which would give 0.6.
    EXPECT_DOUBLE_EQ(itemOf(plan, "home-processing-progress")->fraction, 0.4);
    EXPECT_EQ(itemOf(plan, "home-processing-eta")->text, "About 10 minutes left.");
    // Stopping and starting share the key home-process-now; this flag tells them apart.
    EXPECT_TRUE(itemOf(plan, "home-process-now")->stop);

    // Halted without a reason: the default remedy, no pass; the gap shows with the library bar.
    LibraryCardFacts halted = pass;
    // The copy keeps the facts of the running pass, which shows that a halt takes precedence: the
    // progress, phase and time rows go away, and the button no longer stops anything.
    halted.halted = QStringLiteral("gpu_lost");
    plan = libraryCardPlan(halted);
    EXPECT_EQ(keysOf(plan), (QStringList{"home-processing-halted", "home-coverage-gap", "home-process-now",
                                         "home-process-now-note"}));
    EXPECT_EQ(itemOf(plan, "home-processing-halted")->text,
              "This computer can't prepare songs right now. Close Tavolune and open it again, then start preparing "
              "again.");
    // The gap is counted over the library: 20 - 12 = 8, not the 6 remaining in the pass.
    EXPECT_EQ(itemOf(plan, "home-coverage-gap")->text, "8 songs still need vocals and an instrumental for mashups.");
    EXPECT_FALSE(itemOf(plan, "home-process-now")->stop);
    ASSERT_TRUE(plan.libraryBar);
    EXPECT_DOUBLE_EQ(*plan.libraryBar, 0.6);
    EXPECT_EQ(plan.summary, "12 of 20 songs are ready for mashups.");

    // Paused for a mix: the time says so and the button is off.
    LibraryCardFacts paused = pass;
    paused.pausedForMix = true;
    plan = libraryCardPlan(paused);
    EXPECT_EQ(itemOf(plan, "home-processing-eta")->text, "About 10 minutes left. Paused during a mix.");
    EXPECT_TRUE(itemOf(plan, "home-process-now")->disabled);
    EXPECT_NE(itemOf(plan, "home-process-now-paused"), nullptr);
}

TEST(HomeLibraryCard, SummaryBodyAndButton)
{
    struct Case
    {
        const char *name;
        LibraryCardFacts facts;
        std::optional<QString> summary;
        QStringList keys;
        QString button; ///< empty: no prepare row
    };
    // The whole library is ready, yet the row to prepare remains, because giving up leaves
    // something to try again.
    LibraryCardFacts gaveUp = known(10, 10);
    gaveUp.gaveUp = true;
    gaveUp.canProcessNow = true;
    LibraryCardFacts noProcessing = known(10, 7);
    LibraryCardFacts userSkip = known(10, 10);
    // A stop by the user is a known skip code that gives no row, so the body is empty and the code
    // is not reported as unknown either.
    userSkip.skipped = QStringLiteral("user_stopped");
    LibraryCardFacts pinned = known(10, 4);
    pinned.posture = QStringLiteral("pinned_main_only");
    // With this posture the ready count comes from mainReady: the sentence checked below says 9,
    // not the 4 of mixReady. The prepare row is left out even though canProcessNow is set.
    pinned.mainReady = 9;
    pinned.gaveUp = true;
    pinned.canProcessNow = true;
    pinned.skipped = QStringLiteral("not_idle");
    LibraryCardFacts stopped = known(10, 6);
    stopped.userStopped = true;
    // The sentence for a stopped pass counts what the pass left, 5 - 2 = 3, while the library gap
    // would be 10 - 6 = 4.
    stopped.processTotal = 5;
    stopped.processDone = 2;
    stopped.canProcessNow = true;
    LibraryCardFacts fastStart = known(10, 6);
    // This posture drops the summary, although 6 of 10 is known, and puts its own note into the
    // body.
    fastStart.posture = QStringLiteral("fast_start");
    fastStart.gpuRedoPending = 2;
    // Built without known(), so readinessKnown keeps its default. The total can still be named
    // while readiness is warming, here in the singular.
    LibraryCardFacts warming;
    warming.readinessWarming = true;
    warming.libraryTotal = 1;
    LibraryCardFacts packsOnly = known(0, 0);
    packsOnly.packsSupplySongs = true;
    const Case cases[] = {
        {"gave up with nothing else pending: Try again", gaveUp, QStringLiteral("All your songs are ready for mashups."),
         {"home-processing-gave-up", "home-process-now", "home-process-now-note"}, QStringLiteral("Try again")},
        {"no prepare now with a gap of 3", noProcessing, QStringLiteral("7 of 10 songs are ready for mashups."),
         {"home-coverage-gap", "home-process-now-unavailable"}, QString()},
        {"a user stop leaves no skip sentence", userSkip, QStringLiteral("All your songs are ready for mashups."), {},
         QString()},
        {"pinned main only: boxes, skip, main-only sentence", pinned, std::nullopt,
         {"home-processing-gave-up", "home-processing-skipped", "home-coverage-main-only"}, QString()},
        {"stopped with work left", stopped, std::nullopt,
         {"home-processing-stopped", "home-process-now", "home-process-now-note"},
         QStringLiteral("Prepare my library for mashups")},
        {"fast start: no ready count, the fast-start note", fastStart, std::nullopt,
         {"home-coverage-gap", "home-gpu-redo-pending", "home-coverage-fast-start", "home-process-now-unavailable"},
         QString()},
        {"warming, one song", warming, QStringLiteral("Checking 1 song…"), {}, QString()},
        {"not read yet", LibraryCardFacts{}, QStringLiteral("Checking your library…"), {}, QString()},
        {"packs only", packsOnly,
         QStringLiteral("Your mixes play packs only. Add your own music to hear it in your mixes."), {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryCardPlan plan = libraryCardPlan(c.facts);
        EXPECT_EQ(plan.summary, c.summary);
        // The full list is compared in order, so a row that is added, lost or moved fails the
        // case. Spaces are left out by keysOf and may change freely.
        EXPECT_EQ(keysOf(plan), c.keys);
        const CoverageItem *row = itemOf(plan, "home-process-now");
        // A missing row gives an empty text, the same value that marks "no prepare row" in the
        // table.
        EXPECT_EQ(row ? row->text : QString(), c.button);
        EXPECT_EQ(plan.unknownSkipCode, std::nullopt);
    }
    const LibraryCardPlan main = libraryCardPlan(pinned);
    EXPECT_EQ(itemOf(main, "home-coverage-main-only")->text,
              "Mix without mashups is on. 9 songs are ready. Turn it off to add vocals from other songs.");
    EXPECT_EQ(main.libraryBar, std::nullopt);
    EXPECT_EQ(itemOf(libraryCardPlan(stopped), "home-processing-stopped")->text,
              "You stopped preparing. 3 songs still need it. Press \"Prepare my library for mashups\" to start again.");
}

TEST(HomeLibraryCard, SkipCodesAndAddMusicPlacement)
{
    // The last code stands for one the rules do not know. It still gets a general sentence, and it
    // alone is handed back in unknownSkipCode.
    const std::pair<const char *, const char *> skips[] = {
        {"not_idle", "The last run was skipped because this computer was busy."},
        {"idle_processing_disabled", "The last run was skipped because background preparing is off."},
        {"main_only_host", "The last run was skipped because this computer can't prepare songs for mashups."},
        {"cosmic_rays", "The last run was skipped."},
    };
    for (const auto &[code, sentence] : skips) {
        SCOPED_TRACE(code);
        LibraryCardFacts f = known(5, 5);
        f.skipped = QString::fromUtf8(code);
        const LibraryCardPlan plan = libraryCardPlan(f);
        ASSERT_NE(itemOf(plan, "home-processing-skipped"), nullptr);
        EXPECT_EQ(itemOf(plan, "home-processing-skipped")->text, QString::fromUtf8(sentence));
        EXPECT_EQ(plan.unknownSkipCode.has_value(), std::string_view(code) == "cosmic_rays");
    }

    // The button has two places: the header when the library has songs of its own, the filled form
    // when only packs supply songs. For both sets of facts just one of the two is on, and clearing
    // addMusic takes the filled one away.
    LibraryCardFacts own = known(5, 5);
    own.addMusic = true;
    LibraryCardFacts packs = known(0, 0);
    packs.packsSupplySongs = true;
    packs.addMusic = true;
    EXPECT_TRUE(libraryCardPlan(own).headerAddMusic);
    EXPECT_FALSE(libraryCardPlan(own).filledAddMusic);
    EXPECT_TRUE(libraryCardPlan(packs).filledAddMusic);
    EXPECT_FALSE(libraryCardPlan(packs).headerAddMusic);
    packs.addMusic = false;
    EXPECT_FALSE(libraryCardPlan(packs).filledAddMusic);
}

TEST(HomeShelf, PacksOfThePlaylistStore)
{
    // The origins, labels and counts are all looked up by playlist name. Road has the origin
    // "user" and gives no pack, and the two late playlists become one entry because their labels
    // share the id late-night.
    HomePlaylistListing listing;
    listing.names = {"Road", "collection--late_Vocals", "collection--late_Default", "collection--odd_Vocals",
                     "collection--quay_Default"};
    listing.origins = {{"Road", "user"},
                       {"collection--late_Vocals", "collection"},
                       {"collection--late_Default", "collection"},
                       {"collection--odd_Vocals", "collection"},
                       {"collection--quay_Default", "collection"}};
    // The three label values are the pack id, the variant and the display name. For late-night the
    // name comes from the main variant: that one is blank, and the "Late" of the vocals variant is
    // not used in its place.
    listing.labels = {
        {"collection--late_Vocals", {QStringLiteral("late-night"), QStringLiteral("vocals"), QStringLiteral("Late")}},
        {"collection--late_Default", {QStringLiteral("late-night"), QStringLiteral("main"), QStringLiteral("  ")}},
        {"collection--odd_Vocals", {QStringLiteral("odd"), QStringLiteral("vocals"), std::nullopt}},
        {"collection--quay_Default", {QStringLiteral("quay"), QStringLiteral("main"), QStringLiteral(" Quay Side ")}},
    };
    listing.counts = {{"collection--late_Default", 40}};
    const std::vector<HomePackEntry> packs = homePacksOf(listing);
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(packs.size(), 2u);
    // A blank display name falls back to the id in words; the pack with only vocals gives no entry.
    EXPECT_EQ(packs[0], (HomePackEntry{40, "late-night", "Late Night", "collection--late_Default",
                                       QStringLiteral("collection--late_Vocals")}));
    // Spaces around the display name are trimmed. With no count listed, the count stays empty
    // instead of becoming 0, and without a vocals playlist the last field is empty too.
    EXPECT_EQ(packs[1], (HomePackEntry{std::nullopt, "quay", "Quay Side", "collection--quay_Default", std::nullopt}));
}

TEST(HomeShelf, RowSpacingGridAndHeight)
{
    // The free width is shared between the tiles and kept within 12 to 28. By the last check two
    // tiles take 276, so one takes 138: three tiles in 600 leave 186, or 93 for each of two gaps,
    // which is cut to 28, while in 400 they do not fit and the gap stays at 12.
    EXPECT_EQ(shelfSpacing(3, 600), 28);
    EXPECT_EQ(shelfSpacing(3, 400), 12);
    EXPECT_EQ(shelfSpacing(1, 2000), 12);
    EXPECT_EQ(shelfSpacing(2, 280), 12);
    EXPECT_DOUBLE_EQ(shelfSpacing(2, 296), 20); // 20 free after two tiles: all of it between them

    struct Case
    {
        int tiles;
        double width;
        ShelfGridPlan plan;
    };
    // Columns are evened out over the rows: 5 tiles at 700 could stand 4 in a row, but two rows
    // make it 3 and 2. The width is what remains after gaps of 12, as in (560 - 36) / 4 = 131,
    // with a cap of 200. (500 - 24) / 3 = 158.666… is cut to 158.66, not rounded up.
    const Case cases[] = {
        {4, 560, {4, 1, 4, 131}},
        {5, 500, {3, 2, 3, 158.66}},
        {5, 700, {4, 2, 3, 200}},
        {4, 450, {3, 2, 2, 200}},
        {1, 100, {1, 1, 1, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles at " + std::to_string(c.width));
        const ShelfGridPlan plan = shelfGridFor(c.tiles, c.width);
        EXPECT_EQ(plan.perRow, c.plan.perRow);
        EXPECT_EQ(plan.rows, c.plan.rows);
        EXPECT_EQ(plan.columns, c.plan.columns);
        EXPECT_DOUBLE_EQ(plan.tileWidth, c.plan.tileWidth);
    }
    // From 1 to 1.5 the height grows by 23.5. Below 1 it stays at 152, and 9, which would reach
    // 528 at that rate, stops at 340.
    EXPECT_DOUBLE_EQ(shelfRowHeight(1.5), 175.5);
    EXPECT_DOUBLE_EQ(shelfRowHeight(1), 152);
    EXPECT_DOUBLE_EQ(shelfRowHeight(0.8), 152);
    EXPECT_DOUBLE_EQ(shelfRowHeight(9), 340);
}

TEST(HomeShelf, TileTexts)
{
    // Leading spaces are skipped and the first letter is put in upper case, accents included; a
    // name of spaces alone gets the note sign.
    EXPECT_EQ(shelfTileInitial(QStringLiteral("  road trip")), "R");
    EXPECT_EQ(shelfTileInitial(QStringLiteral("élan")), "É");
    EXPECT_EQ(shelfTileInitial(QStringLiteral("e\u0301clair")), "E\u0301"); // one grapheme of two code points
    EXPECT_EQ(shelfTileInitial(QStringLiteral("   ")), "♪");
    EXPECT_EQ(shelfCountLine(1), "1 song");
    EXPECT_EQ(shelfCountLine(0), "0 songs");
    // A count that is not known is kept apart from zero, which reads "0 songs".
    EXPECT_EQ(shelfCountLine(std::nullopt), "");
}

TEST(HomeRecentMixes, NewestRowsByColumns)
{
    std::vector<SavedMix> mixes;
    const QDateTime base(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    // The mixes are added oldest first, m0 at 12:00 up to m4 at 12:04, so finding m4 in front
    // below shows that the rows are ordered by updatedAt and not by their place in the input.
    for (int i = 0; i < 5; ++i) {
        SavedMix m;
        m.name = QStringLiteral("m%1").arg(i);
        m.updatedAt = base.addSecs(60 * i);
        mixes.push_back(m);
    }
    const std::vector<SavedMix> three = recentMixRows(mixes, 2);
    // Five mixes are more than either layout takes, so the sizes show the limits themselves: 3
    // rows for two columns and 4 for three.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three.front().name, "m4");
    EXPECT_EQ(recentMixRows(mixes, 3).size(), 4u);
    // The question is whether a mix with a different name exists: m1 has four others, a lone m0
    // has none, and an empty list gives false even when no name is passed.
    EXPECT_TRUE(anyOtherMix(mixes, QStringLiteral("m1")));
    EXPECT_FALSE(anyOtherMix({mixes.front()}, QStringLiteral("m0")));
    EXPECT_FALSE(anyOtherMix({}, std::nullopt));
}

} // namespace
