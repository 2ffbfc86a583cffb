/*
 * Pins down how wire JSON becomes clip rows, completion records and clip features, and which texts
 * are derived from them. The parsers answer bad input in three ways: an unusable record gives an
 * empty optional, a broken completion record gives an object that carries just an error, and a
 * mistyped identity in clip features throws. Less important fields fall back to a default or to
 * none. Most tests walk a table of JSON literals, with a scoped trace naming the case that failed.
 */
#include "models/library/clip_completion.h"
#include "models/library/clip_features.h"
#include "models/library/query_clip_row.h"

#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The text has to be a JSON object. Otherwise objectOf records a test failure and parsing goes on
// with an empty object.
std::optional<QueryClipRow> rowOf(const char *text)
{
    return QueryClipRow::fromWire(objectOf(text));
}

// A completion that passes every check; each case below breaks one part of it.
const char *const kCompletion = R"({"tier":"full","stems":{"state":"fresh","tier":"hq","capability_ok":false,
    "capability_note":"cpu"},"features":true,"transcript":{"status":"complete","source":"local"},
    "vocal_lines":{"source":"local"},"steering":{"source":"canonical","shortfall_reason":null,
    "shortfall_code":"embeddings_missing","shortfall_stages":["a",1]},"needs":["steering"],"owed_by":"host",
    "not_before":{"when":null,"reason":"quota"},"cloud_pending":{"requested_at":1.5,"next_check_at":null,
    "attempts":[1,2,3],"expired":false},"analysis_upgrade_available":true})";

// Callers pass temporaries and use the result afterwards, so the parsed record must own its data.
// The pointer is never null here, which is why the test for an absent record calls fromWire
// directly.
std::optional<ClipCompletion> completionOf(const json::value &v)
{
    return ClipCompletion::fromWire(&v);
}

} // namespace

// Only a non-empty text clip_id is required. A number is refused as an id, although numbers inside
// lists are turned into text.
TEST(QueryClipRow, ParsesLeniently)
{
    for (const char *bad : {R"({"title":"T"})", R"({"clip_id":""})", R"({"clip_id":7})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(rowOf(bad));
    }
    // Each mistyped field degrades by itself: the artist 2 becomes "2", while a text where a bool
    // belongs becomes unset. The completion is a list instead of an object, so the row survives
    // with a completion that holds an error.
    const auto row = rowOf(R"({"clip_id":"c","is_mix_ready":"true","bpm":120,"artists":["A",2],"hidden":false,
        "unknown_fields":["key",3],"error":"x","valence":0.3,"completion":[]})");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->isMixReady, std::nullopt); // the text "true" is not a bool
    EXPECT_EQ(row->bpm, 120.0);
    EXPECT_EQ(row->artists, (QStringList{"A", "2"}));
    EXPECT_EQ(row->hidden, false);
    EXPECT_EQ(row->unknownFields, (QSet<QString>{"key", "3"}));
    ASSERT_TRUE(row->completion);
    EXPECT_TRUE(row->completion->error);
}

// A title or artist in the row wins over the id. Without them the id is split at its first " - ",
// so "Artist - Song - Live" keeps "Song - Live" as the title. An id without that separator gives
// no artist or title. For the full row, displayArtist() returns the first artist untrimmed, " A ",
// while displayArtists() trims the names and skips the blank one to give "A, B".
TEST(QueryClipRow, IdentityFromTheRowOrTheId)
{
    struct Case
    {
        const char *name;
        const char *row;
        QString artist;
        QString artists;
        QString title;
        QString withVersion;
        QString label;
    };
    const Case cases[] = {
        {"from the id", R"({"clip_id":"Artist - Song - Live"})", "Artist", "Artist", "Song - Live", "Song - Live",
         "Artist"},
        {"neither", R"({"clip_id":"loose"})", "", "", "", "", "loose"},
        {"minted, nothing", R"({"clip_id":"song-0123456789ab"})", "", "", "", "", "…"},
        {"full", R"({"clip_id":"x","title":"T","version":"Live","artists":[" A ","","B"]})", " A ", "A, B", "T",
         "T (Live)", "A, B - T (Live)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = rowOf(c.row);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->displayArtist(), c.artist);
        EXPECT_EQ(row->displayArtists(), c.artists);
        EXPECT_EQ(row->displayTitle(), c.title);
        EXPECT_EQ(row->displayTitleWithVersion(), c.withVersion);
        EXPECT_EQ(row->identityLabel(), c.label);
    }
}

// A gap is reported only when is_mix_ready is explicitly false, so a missing or true flag gives
// neither label nor detail, whatever the reason says. The reason "stems" reads differently when
// unknown_fields names "bpm": the first case says "Getting ready", the later one without it "Not
// ready for mashups". An unrecognised reason falls back to the general text.
TEST(QueryClipRow, ReadinessGapsWarnOncePerUnknownReason)
{
    AppLogCapture log;
    struct Case
    {
        const char *row;
        std::optional<QString> label;
        std::optional<QString> detail;
    };
    const QString notReady = "Not ready for mashups yet. It needs to finish preparing.";
    const Case cases[] = {
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"stems","unknown_fields":["bpm"]})",
         "Getting ready", "Still getting ready. More details will show up when it's done."},
        {R"({"clip_id":"a","unknown_fields":["lyrics"]})", std::nullopt, std::nullopt},
        {R"({"clip_id":"a","is_mix_ready":true,"mix_ready_gap_reason":"stems"})", std::nullopt, std::nullopt},
        {R"({"clip_id":"a","is_mix_ready":false})", "Not ready for mashups", notReady},
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"metadata"})", "Getting ready",
         "Still getting ready. It can't be used in mashups yet."},
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"stems"})", "Not ready for mashups", notReady},
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"stale_stems"})", "Preparing for mashups",
         "Preparing for mashups again. This song's audio changed."},
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"stem_features"})", "Preparing for mashups",
         "Vocals and instrumental are done. It's still getting ready to match with other songs."},
        {R"({"clip_id":"a","is_mix_ready":false,"mix_ready_gap_reason":"cosmic_rays"})", "Not ready for mashups",
         notReady},
        {R"({"clip_id":"b","is_mix_ready":false,"mix_ready_gap_reason":"cosmic_rays"})", "Not ready for mashups",
         notReady},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const auto row = rowOf(c.row);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->readinessGapLabel(), c.label);
        EXPECT_EQ(row->readinessGapDetail(), c.detail);
    }
    // "cosmic_rays" occurs in two rows, and each is asked for both label and detail, yet one
    // warning is logged. Each case parses a new row, so the memory of reported reasons can't live
    // in the row itself.
    const auto warnings = log.records("library");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "unknown mix_ready_gap_reason");
    EXPECT_EQ(jsonString(warnings[0], "detail"), "cosmic_rays");
}

// Two or more hyphens separate levels, and a single hyphen belongs to the word, as in "hip-hop".
// Blank levels are skipped, so "electronic-- --house" has two. When nothing is left, as with
// "----", the label is returned unchanged instead of an empty text.
TEST(QueryClipRow, TaxonomyLabels)
{
    const std::pair<QString, QString> cases[] = {
        {" rock--indie---live ", "rock / indie / live"},
        {" hip-hop ", "hip-hop"},
        {"----", "----"},
        {"electronic-- --house", "electronic / house"},
    };
    for (const auto &[label, text] : cases) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(taxonomyLabel(label), text);
    }
}

// The cases run from the strongest state to the weakest, and the earlier ones also satisfy later
// conditions: the first is hidden, missing and mix ready at once, and Hidden wins. The fourth and
// fifth use the same row, so light alone decides between PlaysInMixes and MetadataOnly. In the
// last, "yes" is text and doesn't count as having metadata.
TEST(QueryClipRow, ReadinessDotFirstMatchWins)
{
    struct Case
    {
        const char *row;
        bool missing;
        bool light;
        ClipReadinessState state;
    };
    const Case cases[] = {
        {R"({"clip_id":"a","hidden":true,"is_mix_ready":true})", true, true, ClipReadinessState::Hidden},
        {R"({"clip_id":"a","is_mix_ready":true})", true, false, ClipReadinessState::FileMissing},
        {R"({"clip_id":"a","is_mix_ready":true,"is_main_ready":true})", false, true, ClipReadinessState::MixReady},
        {R"({"clip_id":"a","is_main_ready":true,"has_metadata":true})", false, true, ClipReadinessState::PlaysInMixes},
        {R"({"clip_id":"a","is_main_ready":true,"has_metadata":true})", false, false, ClipReadinessState::MetadataOnly},
        {R"({"clip_id":"a","has_metadata":"yes"})", false, false, ClipReadinessState::ProcessingOrError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Dereferencing without a check is fine because each literal above has a usable clip_id. A
        // new case without one would be undefined behaviour, not a plain test failure.
        EXPECT_EQ(clipReadinessOf(*rowOf(c.row), c.missing, c.light), c.state);
    }
    EXPECT_EQ(clipReadinessText(ClipReadinessState::PlaysInMixes), "ClipReadinessState.playsInMixes");
}

// Attempts may arrive as a list, in which case its length counts: [1,2,3] gives 3. The stage 1 is
// read as the text "1".
TEST(ClipCompletion, ReadsAValidRecordAndRoundTrips)
{
    const auto c = completionOf(valueOf(kCompletion));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->error);
    EXPECT_EQ(c->stems.capabilityOk, false);
    EXPECT_EQ(c->steering.shortfallStages, (QStringList{"a", "1"}));
    ASSERT_TRUE(c->cloudPending);
    EXPECT_EQ(c->cloudPending->attempts, 3);
    EXPECT_EQ(c->cloudPending->nextCheckAt, std::nullopt);
    EXPECT_EQ(c->notBefore.reason, "quota");
    EXPECT_TRUE(c->needsRow("steering"));
    EXPECT_FALSE(c->needsRow("stems"));

    const json::value wire = c->toWire();
    EXPECT_EQ(completionOf(wire), c);
    // Comparing parsed records can't reveal a change in key order, so the start of the encoded
    // text is checked too.
    EXPECT_EQ(encodeJson(wire).substr(0, 60), R"({"tier":"full","stems":{"state":"fresh","tier":"hq","capabil)");

    // A null cloud_pending and an absent upgrade flag are both valid: the first means nothing is
    // pending, the second reads as false. Both must survive another round trip.
    json::object minimal = valueOf(kCompletion).get_object();
    minimal.erase("cloud_pending");
    minimal["cloud_pending"] = nullptr;
    minimal.erase("analysis_upgrade_available");
    const auto plain = completionOf(minimal);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->cloudPending);
    EXPECT_FALSE(plain->analysisUpgradeAvailable);
    EXPECT_EQ(completionOf(plain->toWire()), plain);
}

// Each case damages one field of the valid record and expects the error to name it. The message
// uses the inner key alone, so "tier" and "stems/tier" both report "tier".
TEST(ClipCompletion, ChecksNameTheFirstBadPart)
{
    struct Case
    {
        const char *name;
        const char *path; // "outer/inner" or "outer"
        const char *replacement;
        const char *missing;
    };
    const Case cases[] = {
        {"stems", "stems", "1", "stems"},
        {"transcript", "transcript", "null", "transcript"},
        {"vocal lines", "vocal_lines", "[]", "vocal_lines"},
        {"steering", "steering", "\"x\"", "steering"},
        {"not before", "not_before", "2", "not_before"},
        {"upgrade flag", "analysis_upgrade_available", "1", "analysis_upgrade_available"},
        {"features as text", "features", "\"true\"", "features"},
        {"needs", "needs", "{}", "needs"},
        {"capability", "stems/capability_ok", "\"no\"", "capability_ok"},
        {"when", "not_before/when", "\"soon\"", "when"},
        {"cloud pending", "cloud_pending", "[]", "cloud_pending"},
        {"requested at", "cloud_pending/requested_at", "null", "requested_at"},
        {"next check", "cloud_pending/next_check_at", "\"later\"", "next_check_at"},
        {"attempts", "cloud_pending/attempts", "\"3\"", "attempts"},
        {"expired", "cloud_pending/expired", "0", "expired"},
        {"tier", "tier", "3", "tier"},
        {"stems state", "stems/state", "null", "state"},
        {"stems tier", "stems/tier", "1", "tier"},
        {"note", "stems/capability_note", "1", "capability_note"},
        {"transcript status", "transcript/status", "1", "status"},
        {"transcript source", "transcript/source", "1", "source"},
        {"vocal lines source", "vocal_lines/source", "1", "source"},
        {"steering source", "steering/source", "1", "source"},
        {"shortfall reason", "steering/shortfall_reason", "1", "shortfall_reason"},
        {"shortfall code", "steering/shortfall_code", "1", "shortfall_code"},
        {"owed by", "owed_by", "null", "owed_by"},
        {"reason", "not_before/reason", "1", "reason"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json::object record = valueOf(kCompletion).get_object();
        const QString path = QString::fromUtf8(c.path);
        const json::value replacement = valueOf(c.replacement);
        // A path with a slash changes a field inside a nested object and leaves its siblings
        // valid, so no other check can fail first. Only one level of nesting is handled.
        if (path.contains('/')) {
            const auto parts = path.split('/');
            record[parts[0].toStdString()].as_object()[parts[1].toStdString()] = replacement;
        } else {
            record[path.toStdString()] = replacement;
        }
        const auto parsed = completionOf(record);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->error, QStringLiteral("the host sent a completion record missing \"%1\"").arg(c.missing));
        // A failed record keeps nothing of what was read. The input had tier "full" in most cases,
        // but the result is blank and goes back on the wire as the error alone.
        EXPECT_EQ(parsed->tier, "");
        EXPECT_FALSE(parsed->features);
        EXPECT_EQ(parsed->toWire(), (json::object{{"error", parsed->error->toStdString()}}));
    }
    // Both stems and owed_by missing: stems is checked first.
    json::object both = valueOf(kCompletion).get_object();
    both.erase("stems");
    both.erase("owed_by");
    EXPECT_EQ(completionOf(both)->error, "the host sent a completion record missing \"stems\"");
}

// A null pointer and a JSON null both mean there is no record. Any other non-object, such as a
// list, is a record with an error.
TEST(ClipCompletion, AbsentErrorAndNotAMap)
{
    EXPECT_FALSE(ClipCompletion::fromWire(nullptr));
    EXPECT_FALSE(completionOf(json::value(nullptr)));
    EXPECT_EQ(completionOf(valueOf("[1]"))->error, "the host sent a completion record that is not an object");
    // An error sent by the host wins over the other fields and is turned into text, so 42 becomes
    // "42" and the tier beside it is ignored.
    const auto e = completionOf(valueOf(R"({"error":42,"tier":"full"})"));
    EXPECT_EQ(e->error, "42");
    EXPECT_EQ(e->tier, "");
    json::object twoPointNine = valueOf(kCompletion).get_object();
    // Attempts may also be a plain number, whose fraction is cut off and not rounded: 2.9 gives 2.
    twoPointNine["cloud_pending"].as_object()["attempts"] = 2.9;
    EXPECT_EQ(completionOf(twoPointNine)->cloudPending->attempts, 2);
}

TEST(ClipFeatures, ParsesAndFallsBack)
{
    // Without a scalars object or a non-empty id there are no features at all, and this is not an
    // exception.
    EXPECT_FALSE(ClipFeatures::fromJson(objectOf(R"({"clip_id":"c"})")));
    EXPECT_FALSE(ClipFeatures::fromJson(objectOf(R"({"clip_id":"c","scalars":[]})")));
    EXPECT_FALSE(ClipFeatures::fromJson(objectOf(R"({"clip_id":"","scalars":{}})")));

    // Almost every field here is mistyped to show its fallback. The text "high" gives valence 0.0,
    // rating 3.7 is cut to 3, and neither the text "true" nor the number 1 counts as a true bool.
    const auto c = ClipFeatures::fromJson(objectOf(R"({"clip_id":"Art - Tune","scalars":{"valence":"high",
        "arousal":1,"genre_top3":[{"label":"rock"},{"label":"pop","confidence":"x"}]},
        "curation":{"rating":3.7,"hidden":"true","favorite":true,"tags":["a",1],
        "metadata_edits":{"title":"","artists":[]}},"model_versions":{"g":2},"is_mix_ready":1})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->valence, 0.0);
    EXPECT_EQ(c->arousal, 1.0);
    EXPECT_EQ(c->genreTop3, std::nullopt); // no entry carries a numeric confidence
    EXPECT_EQ(c->rating, 3);
    EXPECT_FALSE(c->hidden);
    EXPECT_TRUE(c->favorite);
    EXPECT_FALSE(c->isMixReady);
    EXPECT_EQ(c->tags, (QStringList{"a", "1"}));
    EXPECT_EQ(c->modelVersions.at("g"), "2");
    // Empty edits fall back to the tagged identity, here the id's.
    EXPECT_EQ(c->displayTitle(), "Tune");
    EXPECT_EQ(c->displayArtists(), "Art");

    const auto parsed = ClipFeatures::fromJson(c->toJson());
    EXPECT_EQ(parsed, c);

    // An unset rating means "keep", so 3 survives this edit. Removing a rating therefore needs the
    // separate flag in third place, and that flag wins even when a rating of 5 is passed with it.
    const auto edited = c->copyWith(std::nullopt, std::nullopt, false,
                                    objectOf(R"({"title":"New","artists":["X","Y"]})"));
    EXPECT_EQ(edited.displayTitle(), "New");
    EXPECT_EQ(edited.displayArtist(), "X");
    EXPECT_EQ(edited.displayArtists(), "X, Y");
    EXPECT_EQ(edited.rating, 3);
    EXPECT_EQ(c->copyWith(std::nullopt, 5, true).rating, std::nullopt);
    EXPECT_EQ(c->copyWith(std::nullopt, 5).rating, 5);
}

// A title, version or top genre of the wrong type throws instead of giving an empty optional. The
// library store relies on this to reject a whole reply. An explicit null is accepted like an
// absent title.
TEST(ClipFeatures, NonTextIdentityFailsTheReply)
{
    for (const char *bad : {R"({"clip_id":"c","scalars":{},"title":5})", R"({"clip_id":"c","scalars":{},"version":[]})",
                            R"({"clip_id":"c","scalars":{"genre_top1":false}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)ClipFeatures::fromJson(objectOf(bad)), std::runtime_error);
    }
    EXPECT_TRUE(ClipFeatures::fromJson(objectOf(R"({"clip_id":"c","scalars":{},"title":null})")));
}
