/*
 * Checks how tall the mix deck is, when it counts as roomy, how the controls panel is arranged,
 * and which health words, blockers and rows the deck shows. The layout tests pass plain sizes and
 * text scales. The health tests share a fixture: an engine reply written as JSON goes through the
 * parser into the status store, link state and engine health are set on the mix store, and the
 * functions under test read both. Table rows run one after another on the same two stores, so a
 * row has to set again whatever an earlier row changed and it depends on.
 */
#include "kit/json.h"
#include "services/deck/deck_health.h"
#include "state/deck/deck_layout.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

// A text that is not a JSON object fails the test without stopping it, and the caller goes on with
// an empty object. The failure message carries the text, since the caller's line alone does not
// tell which table row it came from.
json::object object(std::string_view text)
{
    auto v = parseJson(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    // Checked again because EXPECT_TRUE does not return: without it a failed parse would be
    // dereferenced here.
    return v && v->is_object() ? v->get_object() : json::object{};
}

// At normal text the deck has one of two heights, 56 or 44, and the change lies between a window
// height of 450 and one of 500. The 44 holds even for a height of 0, so the result can be larger
// than the space passed in.
TEST(MixDeckHeight, KeepsTheRollRowsAndNeverGoesBelow44)
{
    struct Case
    {
        double maxHeight;
        double height;
    };
    const Case cases[] = {{800, 56}, {500, 56}, {450, 44}, {360, 44}, {330, 44},
                          {0, 44},   {370, 44}, {376, 44}, {520, 56}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxHeight);
        EXPECT_EQ(mixDeckHeight(1, c.maxHeight), c.height);
    }
    // 31 is below both heights in the table, so at normal text the strip's own wish does not show
    // in them.
    EXPECT_EQ(liveMixStripWantedHeight(1), 31);
    // A large text scale raises what the strip wants (67 at 3×) above the base; a short window then
    // gets what is left above the roll's rows.
    EXPECT_EQ(mixDeckHeight(3, 900), 67);
    // The strip wants 67 here but gets 52, which leaves 380 - 52 = 328 for what is above the deck.
    EXPECT_EQ(mixDeckHeight(3, 380), 52);
}

// The limit is inclusive: 600 is roomy and 599 is not. It grows with the text scale, so 800 is too
// little at 1.5. It does not shrink the same way: half of 600 would be 300, which the 400 of the
// last check would pass.
TEST(MixDeckHeight, RoomyFrom600PixelsAtNormalText)
{
    EXPECT_TRUE(mixDeckIsRoomy(1, 600));
    EXPECT_FALSE(mixDeckIsRoomy(1, 599));
    EXPECT_FALSE(mixDeckIsRoomy(1.5, 800));
    // A text scale below 1 does not make a narrow deck roomy.
    EXPECT_FALSE(mixDeckIsRoomy(0.5, 400));
}

TEST(ControlsPanelLayout, DependsOnTheSpaceAndExpertMode)
{
    struct Case
    {
        const char *name;
        QSizeF size;
        bool expert;
        ControlsPanelLayout layout;
    };
    // Sizes are width, then height, and flags a row does not name keep their defaults. The rows
    // sit on the edges: at width 440 the everyday panel puts its controls side by side at height
    // 347 but not at 348, and in expert mode one pixel less than 640 turns two columns into tabs.
    // Tabs can still place things side by side inside, as at 500 by 300, which 439 is too narrow
    // for.
    const Case cases[] = {
        {"everyday, narrow", {320, 300}, false, {}},
        {"everyday, wide and short", {440, 347}, false, {.controlsBeside = true}},
        {"everyday, wide and tall", {440, 348}, false, {}},
        {"expert, tall enough for one column", {320, 813}, true, {}},
        {"expert, wide and tall enough for two columns", {640, 523}, true, {.allBeside = true}},
        {"expert, 639 wide", {639, 523}, true, {.tabbed = true}},
        {"expert, small", {500, 300}, true, {.tabbed = true, .controlsBeside = true, .expertBeside = true}},
        {"expert, narrow and small", {439, 300}, true, {.tabbed = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controlsPanelLayoutFor(c.size, c.expert), c.layout);
    }
}

// Starts with the link connected, because a lost link is a blocker of its own and would hide the
// ones the tests look for. Each test gets a new fixture, so state carries over between the rows of
// a table but not between tests.
class DeckHealthTest : public ::testing::Test
{
protected:
    DeckHealthTest() { mix.setWsStatus(LinkStatus::Connected); }

    void status(std::string_view text) { mixStatus.applyFromWire(object(text)); }

    // Hands out pointers to the fixture's stores, so a later change to a store is seen by the next
    // call. The method is const, which makes them pointers to const: the health functions can read
    // the stores but not change them through these.
    [[nodiscard]] DeckHealthSources sources() const { return DeckHealthSources{.mix = &mix, .status = &mixStatus}; }

    // Declared before the stores because members are built in this order and both stores take the
    // clock in their constructors.
    VirtualClock clock;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
};

// The steps build on each other: no health before any status, health with a blocker once the host
// is marked as not answering, and none again for a guest. The mark is still set at the last step,
// so only the connection class can have made the difference.
TEST_F(DeckHealthTest, OnlyAHostWithAStatusOrAnUnansweredOneGetsHealth)
{
    EXPECT_FALSE(deckMixHealthOf(sources())) << "before any status";
    mixStatus.markStatusUnavailable();
    const auto silent = deckMixHealthOf(sources());
    // Stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->audio.statusUnavailable);
    EXPECT_EQ(silent->readyBlocker, QStringLiteral("no reply from the host"));
    mix.setConnectionClass(ConnectionClass::Guest);
    EXPECT_FALSE(deckMixHealthOf(sources()));
}

TEST_F(DeckHealthTest, EngineHealthWordFollowsTheOutputFacts)
{
    struct Case
    {
        const char *name;
        const char *audio;
        bool storeStreamDead;
        const char *engineHealth;
        const char *word;
    };
    // A closed stream in the reply or a dead one in the store is enough to replace "healthy". A
    // parked output keeps the engine's word although its stream is dead, and "restarting" is kept
    // over a degraded output.
    const Case cases[] = {
        {"all well", R"({"stream_open":true})", false, "healthy", "healthy"},
        {"stream closed", R"({"stream_open":false})", false, "healthy", "output unavailable"},
        {"store says the stream died", R"({"stream_open":true})", true, "healthy", "output unavailable"},
        // A parked output is asleep, not missing.
        {"parked with a dead stream", R"({"stream_dead":true,"audio_state":"parked"})", false, "healthy", "healthy"},
        {"bad output while restarting", R"({"audio_output_degraded":true})", false, "restarting", "restarting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status(std::string(R"({"status":"success","audio":)") + c.audio + "}");
        // Set on every pass, also when false, or the dead stream of the third row would reach the
        // rows after it.
        mix.setAudioStreamDead(c.storeStreamDead);
        mix.setEngineHealth(QString::fromUtf8(c.engineHealth));
        EXPECT_EQ(mixEngineHealth(mix, mixStatus), QString::fromUtf8(c.word));
    }
}

TEST_F(DeckHealthTest, ReadyBlockerInOrder)
{
    struct Case
    {
        const char *name;
        const char *reply;
        std::optional<QString> blocker;
    };
    // The warm-up phase gives two different sentences, for warming and for failed. Once it is
    // ready the playable count decides: 0 blocks, 3 does not. An empty optional means that nothing
    // blocks.
    const Case cases[] = {
        {"warming", R"({"status":"success","warm":{"warm_phase":"warming"}})",
         QStringLiteral("Tavolune is starting (the first start can take a few minutes)")},
        {"failed warm-up", R"({"status":"success","warm":{"warm_phase":"failed"}})",
         QStringLiteral("Tavolune couldn't finish starting")},
        {"nothing playable", R"({"status":"success","warm":{"warm_phase":"ready"},"generation":{"playable_count":0}})",
         QStringLiteral("no songs are ready to play")},
        {"songs ready", R"({"status":"success","warm":{"warm_phase":"ready"},"generation":{"playable_count":3}})",
         std::nullopt},
        // An unknown count is not zero.
        {"count unknown", R"({"status":"success","warm":{"warm_phase":"ready"},"generation":{}})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status(c.reply);
        EXPECT_EQ(mixReadyBlocker(mix, nullptr, nullptr, &mixStatus), c.blocker);
    }
    // The status is still that of the last row, which blocked nothing, so the sentence can come
    // only from the link.
    mix.setWsStatus(LinkStatus::Reconnecting);
    EXPECT_EQ(mixReadyBlocker(mix, nullptr, nullptr, &mixStatus), QStringLiteral("not connected to the host"));
}

TEST_F(DeckHealthTest, RefusalAndIndicatorTexts)
{
    status(
        R"({"status":"success","generation":{"mix_running":true,"generating":true,"surplus":2.7,"surplus_target":3}})");
    GenerationIndicatorText running = generationIndicatorText(mixStatus.status(), false);
    // The surplus of 2.7 loses its fraction instead of being rounded, which would read 3/3 while
    // the mix is still building.
    EXPECT_EQ(running.surplus, QStringLiteral("2/3 ahead"));
    EXPECT_EQ(running.surplusTip, QStringLiteral("The mix is still building ahead of what's playing."));

    status(R"({"status":"success","generation":{"mix_running":false,
              "start_refusal":{"error":"insufficient_library","ready":4,"required":8,"message":"raw"}}})");
    // The 4 and the 8 are the reply's ready and required counts. For this known error code the
    // reply's own message, "raw", is not shown.
    const QString fourOfEight = QStringLiteral(
        "Only 4 of the 8 songs a mix needs are ready. Add more music, or wait for more to get ready.");
    EXPECT_EQ(generationIndicatorText(mixStatus.status(), false).note, fourOfEight);
    // Same status as the line above; the flag alone replaces the sentence with the counts by one
    // that says no songs are ready.
    EXPECT_EQ(generationIndicatorText(mixStatus.status(), true).note,
              QStringLiteral("No songs are ready yet. Add music."));
    const auto health = deckMixHealthOf(sources());
    ASSERT_TRUE(health);
    EXPECT_TRUE(health->startRefused);
    EXPECT_EQ(health->startRefusalSentence, fourOfEight);

    // An unknown code falls back to the engine's own message.
    status(R"({"status":"success","generation":{"start_refusal":{"error":"odd","message":"Engine says no."}}})");
    EXPECT_EQ(generationIndicatorText(mixStatus.status(), false).note, QStringLiteral("Engine says no."));
}

TEST_F(DeckHealthTest, HealthRowsTellTheFourAxes)
{
    struct Case
    {
        const char *name;
        const char *reply;
        bool linkDown;
        HealthRow generation;
        HealthRow playback;
    };
    const HealthRow cantTellBuilding{HealthRowColour::Amber, QStringLiteral("Can't tell if the mix is building.")};
    // In the first row the reply says it is playing, but a compseg_count of 0 wins and there is
    // nothing to play. A lost link makes both rows amber whatever the last reply said. Playing
    // into a closed stream turns only the playback row red; the generation row stays green.
    const Case cases[] = {
        {"playing with nothing built",
         R"({"status":"success","compseg_count":0,"generation":{},"playback":{"is_playing":true}})",
         false,
         {HealthRowColour::Grey, QStringLiteral("The mix isn't building yet. It starts when Tavolune is ready."), true},
         {HealthRowColour::Grey, QStringLiteral("Nothing to play yet")}},
        {"playing while the link is down",
         R"({"status":"success","compseg_count":4,"generation":{"mix_running":true},"playback":{"is_playing":true}})",
         true,
         cantTellBuilding,
         {HealthRowColour::Amber, QStringLiteral("Can't tell if it's playing.")}},
        {"playing into a closed output",
         R"({"status":"success","compseg_count":4,"generation":{"mix_running":true,"generating":true},
            "playback":{"is_playing":true,"engine_reachable":true},"audio":{"stream_open":false}})",
         false,
         {HealthRowColour::Green, QStringLiteral("Building the mix ahead."), true},
         {HealthRowColour::Red, QStringLiteral("Playing, but no sound is coming out.")}},
        {"playing well",
         R"({"status":"success","compseg_count":4,"generation":{"mix_running":true},
            "playback":{"is_playing":true,"engine_reachable":true},"audio":{"stream_open":true}})",
         false,
         {HealthRowColour::Green, QStringLiteral("Enough of the mix is built to keep playing."), true},
         {HealthRowColour::Green, QStringLiteral("Playing")}},
        {"paused",
         R"({"status":"success","compseg_count":4,"generation":{},"playback":{"is_playing":false}})",
         false,
         {HealthRowColour::Grey, QStringLiteral("The mix isn't building yet. It starts when Tavolune is ready."), true},
         {HealthRowColour::Grey, QStringLiteral("Paused")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set both ways on every pass, so that the row with the link down does not leave it down
        // for the next ones.
        mix.setWsStatus(c.linkDown ? LinkStatus::Disconnected : LinkStatus::Connected);
        status(c.reply);
        const HealthRows rows = mixHealthRowsFor(mixTransportFactsOf(sources()));
        EXPECT_EQ(rows.generation, c.generation);
        EXPECT_EQ(rows.playback, c.playback);
    }
}

} // namespace
