/*
 * Pins the wording and rules behind the library's browse list, filter chips and page layout. Wire
 * JSON goes through QueryClipRow into a display record, facet answers become unknown counts and
 * chip options, and typed ranges become filter tokens or an error sentence. The functions take
 * plain values and return their results, so the tests need no host, window or shared state. Many
 * cases sit in tables, where a scoped trace tells which row failed.
 */
#include "models/library/browse_texts.h"
#include "models/library/filter_chip_texts.h"
#include "models/library/library_page_layout.h"

#include "library_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// value() throws when the row isn't accepted, so a malformed sample fails the test instead of
// yielding a default row.
QueryClipRow rowOf(const std::string &text)
{
    return QueryClipRow::fromWire(objectOf(text)).value();
}

} // namespace

TEST(BrowseTexts, SummaryCountsWindowAndUnknown)
{
    struct Case
    {
        bool filtered;
        std::int64_t shown, matched, unknown;
        const char *text;
    };
    // The showing part appears when shown is below matched, as with 100 of 250, and the unknown
    // part when its count isn't zero. One song takes the singular verb, zero the plural.
    const Case cases[] = {
        {true, 100, 250, 7, "250 songs match · showing 100 · 7 not counted because the selected detail is missing."},
        {false, 1, 1, 0, "1 song."},
        {true, 1, 1, 0, "1 song matches."},
        {false, 100, 20000, 0, "20000 songs · showing 100."},
        {false, 0, 0, 0, "0 songs."},
        {true, 0, 0, 1, "0 songs match · 1 not counted because the selected detail is missing."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(browseSummaryText(c.filtered, c.shown, c.matched, c.unknown), QString::fromUtf8(c.text));
    }
}

TEST(BrowseTexts, FilteredEmptySentenceNamesWhatNarrowsTheList)
{
    // BPM comes out before Key although key is given first. Known axes get a label, while tempo is
    // shown as written. In the third call the total of 0 drops the second sentence.
    EXPECT_EQ(browseFilteredEmptyText({"key", "bpm"}, true, std::nullopt, 40),
              "Nothing matches BPM + Key and the search. 40 songs are in view before filtering.");
    EXPECT_EQ(browseFilteredEmptyText({}, false, QStringLiteral("Road trip"), 1),
              "Nothing matches the \"Road trip\" playlist filter. 1 song is in view before filtering.");
    EXPECT_EQ(browseFilteredEmptyText({"tempo", "hidden"}, true, QStringLiteral("Gym"), 0),
              "Nothing matches Show hidden + tempo and the search and the \"Gym\" playlist filter.");
}

TEST(BrowseTexts, WarmingSentenceFollowsTheColdestTier)
{
    // When both tiers are still warming, matrix decides the wording; index alone gives the reading
    // sentence, and an empty set the general one. A count of 0 is left out.
    EXPECT_EQ(browseWarmingText({"index", "matrix"}, 1), "Still working out song matches. 1 song is on the way.");
    EXPECT_EQ(browseWarmingText({"index"}, 3000), "Still reading your music. 3000 songs are on the way.");
    EXPECT_EQ(browseWarmingText({}, 0), "Still getting your music ready. Songs show up here as they're ready.");
    // A total past what the copy's count takes saturates instead of wrapping negative.
    EXPECT_FALSE(browseWarmingText({}, std::numeric_limits<std::int64_t>::max()).contains(u'-'));
}

TEST(BrowseTexts, LoadErrorSentenceByCodeAndConnection)
{
    struct Case
    {
        std::optional<QString> code;
        bool connected;
        const char *text;
    };
    // A lost connection outranks the code: unknown_field has its own sentence while connected, but
    // the Retry sentence when not. A missing code reads like server_error.
    const Case cases[] = {
        {"unknown_field", true, "The host doesn't support this library view."},
        {"playlist_not_found", true, "This playlist isn't available."},
        {"ignored", true, "The host didn't allow this library request."},
        {"transport", true, "The library request didn't finish. Try again."},
        {"server_error", true, "Couldn't load the library."},
        {std::nullopt, true, "Couldn't load the library."},
        {"unknown_field", false, "Not connected to the host. Select Retry once the connection is back."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(browseLoadErrorText(c.code, c.connected), QString::fromUtf8(c.text));
    }
}

TEST(BrowseTexts, FacetRequestsFollowWantedCountsAndActiveAxes)
{
    // Flattens each request to one string: bpm/h24 is a histogram of bpm with 24 bins, and key/c
    // is a count per value. A histogram without a bin number would show as h0.
    const auto fields = [](const std::vector<FacetRequest> &facets) {
        QStringList out;
        for (const FacetRequest &f : facets)
            out.append(f.field + (f.histogram ? QStringLiteral("/h%1").arg(f.bins.value_or(0)) : QStringLiteral("/c")));
        return out;
    };
    // These three are requested even with nothing wanted and no axis active; extras follow them.
    const QStringList base = {"bpm/h24", "duration_seconds/h12", "lyrics_status/c"};
    EXPECT_EQ(fields(browseFacetRequests({}, {}, {})), base);
    // The wanted key and the active genre axis add one count each, and genre is asked for under
    // its field name, genre_top1.
    EXPECT_EQ(fields(browseFacetRequests({"key"}, {"genre"}, {})), base + QStringList({"genre_top1/c", "key/c"}));
    // Each mood field once, a bare mood chip as happy, an unknown mood as nothing; sorted.
    EXPECT_EQ(fields(browseFacetRequests({}, {"mood", "energy", "danceability"},
                                         {"", "happy", "chill", "relaxed", "dreamy", "aggressive"})),
              base + QStringList({"arousal/h10", "danceability/h10", "mood_aggressive/h10", "mood_happy/h10",
                                  "mood_relaxed/h10"}));
}

TEST(BrowseTexts, UnknownCountIsTheLargestAmongFilteredFields)
{
    // Two entries have the wrong shape: key has text where a number belongs, and lyrics_status is
    // a number instead of an object. Both have to be passed over without an error.
    const std::optional<json::object> facets = objectOf(R"({
        "genre_top1": {"counts": {"rock": 3}, "unknown": 7},
        "bpm": {"buckets": [], "unknown": 40},
        "key": {"unknown": "many"},
        "mood_sad": {"unknown": 9},
        "lyrics_status": 5})");
    // The 40 under bpm stays out because bpm isn't filtered here, and the malformed entries add
    // nothing, which leaves the 7 of genre.
    EXPECT_EQ(browseUnknownCount(facets, {"genre", "key", "lyrics"}, {}), 7);
    // The larger of 7 and 40, not the sum: a song lacking both details would be counted twice in
    // 47.
    EXPECT_EQ(browseUnknownCount(facets, {"genre", "bpm"}, {}), 40);
    EXPECT_EQ(browseUnknownCount(facets, {"genre"}, {"mood_sad"}), 9);
    EXPECT_EQ(browseUnknownCount(facets, {"vocals"}, {}), 0);
    EXPECT_EQ(browseUnknownCount(std::nullopt, {"genre"}, {}), 0);
}

TEST(BrowseTexts, RowTexts)
{
    // Artists are trimmed and blank ones dropped, the version is trimmed and put in brackets, and
    // the double hyphen in the genre becomes a slash. 127.6 rounds to 128, and 59.5 s to 60 s,
    // hence 1:00.
    const BrowseRowRecord live = browseRowRecord(
        rowOf(R"({"clip_id": "x1", "title": "Intro", "version": "  Live ", "artists": [" A ", "", "B"],
                  "bpm": 127.6, "duration_seconds": 59.5, "genre_top1": "rock--indie", "is_mix_ready": true})"),
        {});
    EXPECT_EQ(live.title, "Intro (Live)");
    EXPECT_EQ(live.artistLine, "A, B");
    EXPECT_EQ(live.details, "128 BPM · 1:00 · rock / indie");
    EXPECT_FALSE(live.gapLabel);

    // With no title or artists in the row, the clip id is split at its spaced hyphen to supply
    // both.
    const BrowseRowRecord fromId = browseRowRecord(rowOf(R"({"clip_id": "Artist - Song"})"), {});
    EXPECT_EQ(fromId.title, "Song");
    EXPECT_EQ(fromId.artistLine, "Artist");
    EXPECT_EQ(fromId.details, "");

    // A row that still lacks something for mashups says so instead of its details.
    const BrowseRowRecord gap = browseRowRecord(
        rowOf(R"({"clip_id": "g", "title": "T", "bpm": 90, "is_mix_ready": false, "mix_ready_gap_reason": "metadata"})"),
        {});
    EXPECT_TRUE(gap.gapLabel);
    EXPECT_EQ(gap.details, "");

    const BrowseRowRecord badges =
        browseRowRecord(rowOf(R"({"clip_id": "s", "clip_kind": "speech", "is_non_lyrical": true})"), {});
    EXPECT_TRUE(badges.speech);
    EXPECT_TRUE(badges.nonLyrical);

    struct Duration
    {
        double seconds;
        std::optional<QString> text;
    };
    // Rounding comes before the split into minutes, so 59.5 gives 1:00 and not 0:60. There is no
    // hour part: 3725 s is 62 × 60 + 5, shown as 62:05. NaN and negative lengths have no text.
    const Duration durations[] = {{59.5, "1:00"}, {61, "1:01"}, {3725, "62:05"}, {0, "0:00"}, {9.4, "0:09"},
                                  {std::nan(""), std::nullopt}, {-3, std::nullopt}};
    for (const Duration &d : durations) {
        SCOPED_TRACE(d.seconds);
        EXPECT_EQ(browseRowDuration(d.seconds), d.text);
    }
}

TEST(BrowseTexts, ReadinessDotPrecedenceColoursAndTooltips)
{
    struct Case
    {
        const char *row;
        RowReadinessInputs inputs;
        ClipReadinessState state;
        const char *tooltip;
        QRgb colour;
        double opacity;
    };
    // Hidden beats a missing file, and both beat is_mix_ready. The first input flag marks the
    // missing file; the third takes the promise of a later mashup, the word yet, out of the
    // tooltip. Hidden and still-processing rows share one grey and differ by opacity, 0.5 against
    // 1.0.
    const Case cases[] = {
        {R"({"clip_id":"a","hidden":true,"is_mix_ready":true})", {true, false, false}, ClipReadinessState::Hidden,
         "Hidden. It won't play in mixes.", 0xB0B0B0, 0.5},
        {R"({"clip_id":"a","is_mix_ready":true})", {true, false, false}, ClipReadinessState::FileMissing,
         "File not found. Its file is gone from this computer.", 0xE57373, 1.0},
        {R"({"clip_id":"a","is_mix_ready":true})", {}, ClipReadinessState::MixReady, "Ready for mashups", 0x66BB6A, 1.0},
        {R"({"clip_id":"a","is_main_ready":true,"has_metadata":true})", {false, false, false},
         ClipReadinessState::MetadataOnly, "Not ready for mashups yet.", 0xFFC107, 1.0},
        {R"({"clip_id":"a","is_main_ready":true,"has_metadata":true})", {false, false, true},
         ClipReadinessState::MetadataOnly, "Not ready for mashups.", 0xFFC107, 1.0},
        {R"({"clip_id":"a","is_main_ready":true})", {false, true, false}, ClipReadinessState::PlaysInMixes,
         "Plays in mixes. Not ready for mashups yet.", 0x9CCC65, 1.0},
        {R"({"clip_id":"a","is_main_ready":true})", {false, true, true}, ClipReadinessState::PlaysInMixes,
         "Plays in mixes.", 0x9CCC65, 1.0},
        {R"({"clip_id":"a"})", {}, ClipReadinessState::ProcessingOrError,
         "Still getting ready, or it couldn't be read.", 0xB0B0B0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tooltip);
        const BrowseRowRecord record = browseRowRecord(rowOf(c.row), c.inputs);
        EXPECT_EQ(record.readiness, c.state);
        EXPECT_EQ(record.dot.tooltip, QString::fromUtf8(c.tooltip));
        // rgb() includes an opaque alpha byte, which the mask removes because the table lists bare
        // RGB values.
        EXPECT_EQ(record.dot.colour.rgb() & 0xFFFFFF, c.colour);
        EXPECT_EQ(record.dot.opacity, c.opacity);
    }
}

TEST(FilterChipTexts, CustomRangeTokens)
{
    struct Case
    {
        const RangeChipSpec *spec;
        const char *low;
        const char *high;
        std::optional<QString> token;
        const char *error;
    };
    const RangeChipSpec *bpm = &RangeChipSpec::bpm();
    const RangeChipSpec *duration = &RangeChipSpec::duration();
    // A token is low-high, with an open side left empty. Durations are typed in minutes but
    // filtered in seconds: 4.5 × 60 = 270 and 1.33 × 60 = 79.8. Fractions are rounded to six
    // decimals, -0 becomes 0, and equal ends are allowed. Words, infinity, nan, negatives and
    // overflowing numbers share one error per chip; two blank sides get a different one. A row has
    // either a token or an error.
    const Case cases[] = {
        {duration, "2", "4.5", "120-270", ""},
        {duration, "1.33", "", "79.8-", ""},
        {duration, "", " 3 ", "-180", ""},
        {bpm, " 120 ", "", "120-", ""},
        {bpm, "0.1234567", "", "0.123457-", ""},
        {bpm, "120", "120", "120-120", ""},
        {bpm, "0", "-0", "0-0", ""},
        {bpm, "1e20", "", "100000000000000000000-", ""},
        {bpm, "5", "3", std::nullopt, "The minimum BPM is greater than the maximum."},
        {duration, "5", "3", std::nullopt, "The minimum duration is longer than the maximum."},
        {bpm, "fast", "", std::nullopt, "Enter a number for BPM."},
        {bpm, "120", "x", std::nullopt, "Enter a number for BPM."},
        {duration, "inf", "", std::nullopt, "Enter a number of minutes."},
        {bpm, "nan", "", std::nullopt, "Enter a number for BPM."},
        {bpm, "1e400", "", std::nullopt, "Enter a number for BPM."},
        {duration, "1e307", "", std::nullopt, "Enter a number of minutes."}, // finite, its seconds are not
        {bpm, "-5", "", std::nullopt, "Enter a number for BPM."},
        {bpm, "  ", "", std::nullopt, "Enter a minimum or maximum BPM, or both."},
        {duration, "", "", std::nullopt, "Enter a minimum or maximum duration, or both."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.low) + " / " + c.high);
        const RangeTokenResult result = rangeTokenOf(*c.spec, QString::fromUtf8(c.low), QString::fromUtf8(c.high));
        EXPECT_EQ(result.token, c.token);
        EXPECT_EQ(result.error, QString::fromUtf8(c.error));
    }
    // A huge whole value is written out in full, never in exponent form or through a 64-bit integer.
    const QString huge = rangeTokenSide(1e300);
    // A leading 1 and 300 more digits, far more than a 64-bit integer could hold.
    EXPECT_EQ(huge.size(), 301);
    EXPECT_TRUE(huge.startsWith(u'1'));
    EXPECT_FALSE(huge.contains(u'e'));
}

TEST(FilterChipTexts, CountOptionsOrder)
{
    // Keys follow a fixed musical order whatever their counts, and C major stays listed with 0.
    // Names outside that order come after it alphabetically, so Z is last despite its 100.
    const std::optional<json::object> keys = objectOf(R"({"counts": {"D minor": 9, "Z": 100, "C# major": 1,
        "C major": 0, "A bad": "x"}, "unknown": 4})");
    QStringList order;
    for (const CountOption &o : countOptionsOf(CountsChipSpec::key(), keys))
        order.append(o.value);
    EXPECT_EQ(order, (QStringList{"C major", "C# major", "D minor", "A bad", "Z"}));
    EXPECT_EQ(facetUnknownOf(keys), 4);
    // Twelve notes times two modes, with the minor of a note right after its major.
    EXPECT_EQ(CountsChipSpec::key().order.size(), 24);
    EXPECT_EQ(CountsChipSpec::key().order.at(1), "C minor");
    EXPECT_EQ(CountsChipSpec::key().order.last(), "B minor");

    // Genres are sorted by count instead, highest first. A count or an unknown total that isn't a
    // number reads as 0, which puts jazz last.
    const std::optional<json::object> genres =
        objectOf(R"({"counts": {"pop": 3, "rock--indie": 12, "jazz": "n/a"}, "unknown": "x"})");
    const auto options = countOptionsOf(CountsChipSpec::genre(), genres);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (CountOption{"rock--indie", 12}));
    EXPECT_EQ(options[2], (CountOption{"jazz", 0}));
    // Just the label changes; the option keeps the double hyphen in its value.
    EXPECT_EQ(CountsChipSpec::genre().labelOf("rock--indie"), "rock / indie");
    EXPECT_EQ(facetUnknownOf(genres), 0);
    EXPECT_TRUE(countOptionsOf(CountsChipSpec::genre(), std::nullopt).empty());

    EXPECT_EQ(CountsChipSpec::genre().unknownText(1), "1 song has no genre tag yet. A genre filter leaves it out.");
    EXPECT_EQ(CountsChipSpec::key().unknownText(2), "2 songs have no detected key yet. A key filter leaves them out.");
}

TEST(FilterChipTexts, ChipLabels)
{
    EXPECT_EQ(chipCountLabel("Genre", 0), "Genre");
    EXPECT_EQ(chipCountLabel("Genre", 2), "Genre (2)");
    // A label from the library that holds "%2" stays as written.
    EXPECT_EQ(chipCountLabel("100%2 Funk", 3), "100%2 Funk (3)");
    // Empty values are skipped, and if nothing else is left the label stands alone without a
    // colon.
    EXPECT_EQ(legacyChipLabel("tempo", {"fast"}), "Tempo: fast");
    EXPECT_EQ(legacyChipLabel("tempo", {"", "fast", "slow"}), "Tempo: fast, slow");
    EXPECT_EQ(legacyChipLabel("tempo", {""}), "Tempo");
    // tempo gets a label from legacyChipLabel but isn't among the known axes.
    EXPECT_TRUE(chipAxisIsKnown("explicit"));
    EXPECT_TRUE(chipAxisIsKnown("hidden"));
    EXPECT_FALSE(chipAxisIsKnown("tempo"));
}

TEST(LibraryPageLayout, WidthsAndSideBySide)
{
    // 1600 itself already counts as wide. Side by side needs a first value of at least 720 that
    // also exceeds the second, so 800 and 800 is refused.
    EXPECT_FALSE(LibraryPageLayout::isWide(1599));
    EXPECT_TRUE(LibraryPageLayout::isWide(1600));
    EXPECT_TRUE(LibraryPageLayout::sideBySide(720, 700));
    EXPECT_FALSE(LibraryPageLayout::sideBySide(719, 500));
    EXPECT_FALSE(LibraryPageLayout::sideBySide(800, 900));
    EXPECT_FALSE(LibraryPageLayout::sideBySide(800, 800));
}

TEST(LibraryPageLayout, PlaylistRegionCap)
{
    using namespace LibraryPageLayout;
    struct Case
    {
        bool open;
        std::optional<bool> choice;
        std::optional<int> members;
        double w, h, s;
        double cap;
        bool libraryRoom;
        bool collapsed;
    };
    // With choice unset, the size decides. The two rows at 500 × 300 show the difference: unset
    // gives the playlist 300 − 44 = 256, while true cuts it to its 58 header. s scales the fixed
    // parts, so at s = 2 the header takes 116 and the strip 88, and 800 − 88 = 712.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, 400, 1000, 1, 450, true, false},  // 0.45·H below H − 240
        {false, std::nullopt, std::nullopt, 300, 400, 1, 120, true, false},   // X = 280: max(120, 0.3·H)
        {true, std::nullopt, 3, 500, 800, 1, 347, true, false},              // 291 grows by 56
        {true, std::nullopt, 3, 500, 300, 1, 256, false, false},             // the songs shrink to a strip
        {true, true, 3, 500, 300, 1, 58, true, true},                        // only the playlist's header
        {true, std::nullopt, 1, 700, 800, 1, 125, true, false},              // 58 + 67 stays below 315
        {true, std::nullopt, std::nullopt, 700, 800, 1, 440, true, false},   // no count: c
        {true, std::nullopt, 40, 500, 2000, 1, 1100, true, false},           // c = 0.55·H
        {true, false, 3, 500, 800, 2, 712, false, false},                    // H − 44·s
        {true, true, 3, 500, 500, 2, 116, true, true},                       // 250 > H − 400
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " s=" << c.s);
        // The three calls form a chain: who gets the room goes into the cap, and both go into the
        // collapsed check.
        const bool room = libraryGetsTheRoom(c.open, c.choice, c.h, c.s);
        EXPECT_EQ(room, c.libraryRoom);
        const double cap = regionACap(room, c.open, c.members, c.h, c.w, c.s);
        // Products such as 0.55 × 800 aren't exact in binary, so the comparison allows a few units
        // in the last place.
        EXPECT_DOUBLE_EQ(cap, c.cap);
        // In the table, collapsed is true exactly where the cap is down to the header, 58·s.
        EXPECT_EQ(playlistRegionCollapsed(c.open, room, cap, c.s), c.collapsed);
    }
}
