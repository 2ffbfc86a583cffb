/*
 * Tests the state behind the mix overview: reading the host's payload into sections, labels and
 * selected vocals, and deciding what stays on screen when a fetch fails. Fetches go through a
 * bound callback with scripted answers, while payloads and pushes can also be applied directly. A
 * failed fetch clears an empty view but only marks a shown one as stale. The last tests measure
 * how much of a timeline remains after the playhead, in sections and in seconds, and how those
 * seconds are worded.
 */
#include "client/mix_state/mix_state_test_support.h"
#include "session_fakes.h"

#include "kit/fatal_handler.h"
#include "state/mix/commit_horizon.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_survey_store.h"

namespace {

// Binding is a separate step and not part of the constructor, so that one test can request an
// overview from a store without a link.
class MixOverviewStoreTest : public ::testing::Test
{
protected:
    void bind()
    {
        link_neighbours::MixOverviewCallbacks callbacks;
        callbacks.getMixOverview = [this] { return fetch.call(); };
        // The store takes over the callbacks, and the lambda captures the fixture, which owns the
        // store and so outlives it.
        store.bindWebSocketCallbacks(std::move(callbacks));
    }
    void request() { fireAndForget(store.requestMixOverview()); }

    HostScope hostScope;
    bool connected = true;
    MixOverviewStore store{hostScope, scriptedClassifier(connected)};
    ChangeCounter<MixOverviewStore> changes{store};
    ScriptedCall fetch;
};

// Mixes good and bad entries on purpose. Section 2 is empty, section 3 has a string for its start
// and the last entry is no map, so sections 0, 1 and 4 are left to show.
const char *const kOverview = R"({"status":"success","current_compseg_index":1,
    "clip_directory":{"m1":{"title":"Blue Sky","artists":["Ada","Bo"]},"v1":{"title":"Echoes"},"bad":7},
    "compsegs":[
      {"index":0,"start_downbeat":0,"downbeats":16,"main_clip_id":"m1","secondary_mains":[{},{}],
       "mashes":[{"stem":"VOCALS","mash_index":2,"clip_id":"v1"},{"stem":"drums","mash_index":3,"clip_id":"v1"},
                 {"stem":"vocals","mash_index":1.5,"clip_id":"v1"},{"stem":"vocals","mash_index":4}],
       "selected_vocals":[2,"x",5]},
      {"index":1,"start_downbeat":16,"downbeats":8.5,"is_transition":true,"main_clip_id":"Cy - Rain"},
      {"index":2,"start_downbeat":24,"downbeats":8,"is_empty":true,"selected_vocals":[7]},
      {"index":3,"start_downbeat":"32","downbeats":8},
      {"index":4,"start_downbeat":40,"downbeats":8},
      "not a map"]})";

} // namespace

TEST_F(MixOverviewStoreTest, AnOverviewIsReadPerSection)
{
    EXPECT_EQ(store.currentCompsegIndex(), 3); // as it starts, before anything is read
    store.applyMixOverviewPayload(jsonObjectOf(kOverview));
    ASSERT_EQ(store.overview().size(), 3u);
    const CompsegOverviewData &first = store.overview()[0];
    // Only the first of the two artists is used in the label.
    EXPECT_EQ(first.mainLabel, "Ada — Blue Sky");
    EXPECT_EQ(first.secondaryMainCount, 2);
    // One of four mashes survives: the stem matches whatever its case, drums are no vocal, 1.5 is
    // no whole index, and the last has no clip.
    ASSERT_EQ(first.vocalMashes.size(), 1u);
    EXPECT_EQ(first.vocalMashes[0], (VocalMashData{2, "Echoes"}));
    EXPECT_TRUE(store.overview()[1].isTransition);
    EXPECT_EQ(store.overview()[1].downbeats, 8.5);
    // This clip id is not in the directory, so the label is made from the id itself, with its
    // hyphen turned into a dash.
    EXPECT_EQ(store.overview()[1].mainLabel, "Cy — Rain");
    // Position 2 in the list is section 4, which names no main clip and so gets the placeholder.
    EXPECT_EQ(store.overview()[2].mainLabel, "…");
    // An empty section is left out but its selection counts.
    EXPECT_EQ(store.selectedVocals(), (std::map<std::int64_t, std::vector<std::int64_t>>{{0, {2, 5}}, {2, {7}}}));
    EXPECT_EQ(store.currentCompsegIndex(), 1);
    EXPECT_TRUE(store.loaded());
    // The whole payload counts as one change, so listeners never see it half applied.
    EXPECT_EQ(changes.take(), 1);

    // The current index must name one of the non-empty sections.
    store.applyMixOverviewPayload(
        jsonObjectOf(R"({"current_compseg_index":1,"compsegs":[{"index":0,"start_downbeat":0,"downbeats":4}]})"));
    // The payload says section 1 is current but lists only section 0, so the index is cleared and
    // not left dangling.
    EXPECT_EQ(store.currentCompsegIndex(), std::nullopt);

    // A compsegs value that is not a list is refused before anything is replaced, so the one
    // section from the payload above stays.
    store.applyMixOverviewPayload(jsonObjectOf(R"({"status":"success","compsegs":{}})"));
    EXPECT_EQ(store.error(), "Couldn't load the mix. Leave this screen and come back to try again.");
    EXPECT_EQ(store.errorDetails(), "applyMixOverviewPayload: missing compsegs list in payload");
    EXPECT_EQ(store.overview().size(), 1u); // nothing else changes
}

// Runs each failure twice, first with nothing held and then over a loaded overview.
TEST_F(MixOverviewStoreTest, FailedFetchesKeepAShownOverviewAsStale)
{
    struct Case
    {
        const char *name;
        Answer answer;
        bool connected;
        QString error;
    };
    // Only a success status is accepted here, so "completed" fails like any other reply. A busy
    // code gets a sentence of its own.
    const Case cases[] = {
        {"completed is no success", jsonObjectOf(R"({"status":"completed"})"), true,
         "Couldn't load the mix. Leave this screen and come back to try again."},
        {"a busy code", jsonObjectOf(R"({"status":"error","code":"busy"})"), true,
         "Couldn't load the mix because the host is busy. Try again in a moment."},
        {"a time-out", Fail::Timeout, true, "No reply from the host. Check whether it worked before you try again."},
        {"not connected", Fail::NotConnected, false, "Not connected to the host. Couldn't load the mix."},
    };
    bind();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connected = c.connected;
        // With nothing held a failure clears the timeline ...
        store.resetForNewHost();
        fetch.queue(c.answer);
        request();
        EXPECT_EQ(store.error(), c.error);
        EXPECT_FALSE(store.loaded());
        EXPECT_EQ(store.currentCompsegIndex(), std::nullopt);
        // ... while a shown overview stays, marked stale.
        fetch.queue(jsonObjectOf(kOverview));
        request();
        EXPECT_EQ(store.error(), std::nullopt);
        // The same failure again, now with three sections shown; the error text must not depend on
        // what is held.
        fetch.queue(c.answer);
        request();
        EXPECT_EQ(store.error(), c.error);
        EXPECT_TRUE(store.stale());
        EXPECT_EQ(store.overview().size(), 3u);
    }
}

TEST_F(MixOverviewStoreTest, WithoutTheLinkTheFetchFailsAsDisconnected)
{
    // bind() was not called, so the store has no callback and must report the missing link itself.
    request();
    EXPECT_EQ(store.error(), "Not connected to the host. Couldn't load the mix.");
    EXPECT_EQ(store.errorDetails(),
              "requestMixOverview: WebSocket not bound; overview fetch requires a live engine connection");
}

TEST_F(MixOverviewStoreTest, AnAnswerAfterAHostChangeIsDropped)
{
    bind();
    request();
    hostScope.clear(QStringLiteral("test"), {&store});
    // Discards the changes caused by clearing the scope, so that any count below would come from
    // the late answer.
    changes.take();
    fetch.answer(jsonObjectOf(kOverview));
    EXPECT_TRUE(store.overview().empty());
    EXPECT_EQ(changes.take(), 0);
}

// Malformed pushes set an error, while well-formed ones are stored per section, even though no
// overview has been loaded here.
TEST_F(MixOverviewStoreTest, SelectedVocalsAppliedPushes)
{
    struct Case
    {
        const char *name;
        const char *push;
        std::optional<QString> error;
        QString details;
    };
    // The user's sentence is the same for both. The details differ: without a usable index the
    // whole payload is quoted, otherwise the section number is enough to find it.
    const Case bad[] = {
        {"no index", R"({"compseg_index":"2","mash_indices_applied":[]})",
         "This view is behind the mix. Leave this screen and come back to refresh it.",
         R"(selected_vocals_applied: missing or non-int compseg_index in payload ({"compseg_index":"2","mash_indices_applied":[]}))"},
        {"no list", R"({"compseg_index":2,"mash_indices_applied":3})",
         "This view is behind the mix. Leave this screen and come back to refresh it.",
         "selected_vocals_applied: missing or non-list mash_indices_applied in payload for compseg 2"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        store.onSelectedVocalsApplied(jsonObjectOf(c.push));
        EXPECT_EQ(store.error(), c.error);
        EXPECT_EQ(store.errorDetails(), c.details);
    }
    // The "x" is dropped from the list and a blank warning counts as none, giving {1, 4} with no
    // warning.
    store.onSelectedVocalsApplied(jsonObjectOf(
        R"({"compseg_index":2,"mash_indices_applied":[1,"x",4],"fallback_to_default":true,"warning_message":"  "})"));
    // The flag must be a real boolean, so "yes" reads as false. The warning is trimmed, and an
    // empty list is still recorded as an applied choice.
    store.onSelectedVocalsApplied(jsonObjectOf(
        R"({"compseg_index":5,"mash_indices_applied":[],"fallback_to_default":"yes","warning_message":" Kept one "})"));
    EXPECT_EQ(store.appliedVocals().at(2), (AppliedVocals{{1, 4}, true, std::nullopt}));
    EXPECT_EQ(store.appliedVocals().at(5), (AppliedVocals{{}, false, QString("Kept one")}));

    // What was applied on one host must not show up on the next.
    store.resetForNewHost();
    EXPECT_TRUE(store.appliedVocals().empty());
    EXPECT_EQ(store.error(), std::nullopt);
}

TEST_F(MixOverviewStoreTest, ClosingAClosedPanelDoesNothing)
{
    store.closeAlternativesPanel();
    EXPECT_EQ(changes.take(), 0);
    // The generation must stay put as well, since nothing was closed.
    EXPECT_EQ(store.alternativesPanel().generation, 0);
}

// The second call finds the flag already set and must not notify again.
TEST(MixSurveyStore, MarksStaleOnce)
{
    MixSurveyStore survey;
    ChangeCounter<MixSurveyStore> changes(survey);
    survey.markStale();
    survey.markStale();
    EXPECT_TRUE(survey.stale());
    EXPECT_EQ(changes.take(), 1);
}

namespace {

// Fills in the fields the horizon calculation is tested with; start and length are in downbeats.
MixSegmentPtr sectionOf(double start, double length, double bpm)
{
    auto s = std::make_shared<MixSegmentView>();
    s->startDownbeat = start;
    s->downbeats = length;
    s->bpm = bpm;
    return s;
}

} // namespace

TEST(CommitHorizon, FromTheTimeline)
{
    // The sections join without gaps and cover downbeats 0 to 28. The second list has a section
    // with tempo 0, which cannot be turned into seconds.
    const MixSegmentList sections = {sectionOf(0, 16, 120), sectionOf(16, 8, 60), sectionOf(24, 4, 120)};
    const MixSegmentList tempoless = {sectionOf(0, 16, 120), sectionOf(16, 8, 0)};
    struct Case
    {
        const char *name;
        bool arrived;
        MixSegmentList sections;
        double playhead;
        // Holds the number of sections after the playhead's own, the seconds left, and a reason
        // when something is unknown.
        CommitHorizon expected;
    };
    const QString outside = QStringLiteral(
        "The playhead is outside every section of the known timeline, so how much is already decided is unknown.");
    // A section includes its start but not its end, so 16 belongs to the second section: 8
    // downbeats at 60 and 4 at 120 give 40 seconds with one section after. The end of the last
    // section, 28, is therefore outside. When a tempo is missing the section count is still given
    // and only the seconds are unknown.
    const Case cases[] = {
        {"no sections",
         true,
         {},
         0,
         {std::nullopt, std::nullopt, "No mix timeline has arrived yet, so there is nothing to measure."}},
        {"no position", false, sections, 0, {std::nullopt, std::nullopt, "The playhead position has not arrived yet."}},
        // 8 downbeats at 120 (16 s) + 8 at 60 (32 s) + 4 at 120 (8 s).
        {"inside the first", true, sections, 8, {2, 56.0, std::nullopt}},
        {"exactly at a section's end picks the next", true, sections, 16, {1, 40.0, std::nullopt}},
        {"in the last", true, sections, 26, {0, 4.0, std::nullopt}},
        {"before the first", true, sections, -1, {std::nullopt, std::nullopt, outside}},
        {"past the end", true, sections, 28, {std::nullopt, std::nullopt, outside}},
        {"a section without tempo",
         true,
         tempoless,
         4,
         {1, std::nullopt,
          "One of the sections came without a usable tempo, so its length cannot be converted to time."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommitHorizon::fromTimeline(c.arrived, c.sections, c.playhead), c.expected);
    }
}

// Missing seconds are worded as unknown, which keeps them apart from a real zero.
TEST(CommitHorizon, FormatsSeconds)
{
    struct Case
    {
        std::optional<double> seconds;
        QString text;
    };
    // Rounding comes before the split into minutes: 59.5 becomes 60 and reads "1m 0s", not "60s".
    // Minutes are not carried into hours, so 3600.4 gives "60m 0s".
    const Case cases[] = {{std::nullopt, "unknown"}, {45, "45s"},    {59.4, "59s"},
                          {59.5, "1m 0s"},           {125, "2m 5s"}, {0, "0s"},
                          {3600.4, "60m 0s"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CommitHorizon::formatSeconds(c.seconds), c.text);
    }
}
