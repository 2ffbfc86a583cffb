/*
 * Checks the decisions around starting a mix and the texts that go with them: what counts as an
 * open mix, whether a playlist has too few songs with vocals, which request is sent, and how the
 * engine's reply is turned into a notice. The later tests cover button, sheet and failure texts,
 * then the panel width, the fling that closes it and the pulse of a new mix. Most tests pass
 * values straight in and compare the result; replies are written as JSON text and parsed first.
 * The tables lean on order of precedence, so many rows hold several facts at once to show which
 * one wins.
 */
#include "state/mix/mix_launch.h"
#include "state/mix/mix_screen_shapes.h"

#include "support/app_log_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records a failure with the text and returns an empty object when the text does not parse to an
// object, so a bad literal in a table does not end the loop.
json::object objectOf(std::string_view text)
{
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed && parsed->is_object()) << text;
    return parsed && parsed->is_object() ? parsed->get_object() : json::object{};
}

TEST(MixLaunchRules, OpenMixFactsFromUnknownsAndPlaying)
{
    struct Case
    {
        std::optional<bool> running, hasTimeline, playing;
        OpenMixFacts facts;
    };
    // The third fact is true when the mix is running, or when it has a timeline and is playing. So
    // a stopped mix with a timeline counts only while it plays, and a running one counts even
    // without a timeline.
    const Case cases[] = {
        // No status store: nothing is open.
        {std::nullopt, std::nullopt, std::nullopt, {false, false, false}},
        // An unknown timeline follows running.
        {true, std::nullopt, std::nullopt, {true, true, true}},
        {false, true, false, {false, true, false}},
        {false, true, true, {false, true, true}},
        // Playing without a timeline replaces nothing.
        {false, false, true, {false, false, false}},
        {true, false, false, {true, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.running.value_or(-1) << c.hasTimeline.value_or(-1)
                                        << c.playing.value_or(-1));
        EXPECT_EQ(openMixFacts(c.running, c.hasTimeline, c.playing), c.facts);
    }
}

// The check has two stages. The song count alone can settle that a playlist is thin; with 5 or
// more the answer stays open, not false, and the reply to a query decides.
TEST(MixLaunchRules, ThinVocalsCheckAndCounts)
{
    // Runs for exactly one playlist with no vocals chosen. A chosen list turns it off even when it
    // names the same playlist.
    EXPECT_TRUE(thinVocalsCheckRuns({"Road"}, std::nullopt));
    EXPECT_FALSE(thinVocalsCheckRuns({"Road", "Gym"}, std::nullopt));
    EXPECT_FALSE(thinVocalsCheckRuns({"Road"}, QStringList{"Road"}));
    EXPECT_FALSE(thinVocalsCheckRuns({}, std::nullopt)) << "the whole library is never thin";

    EXPECT_EQ(thinFromSongCount(3), true);
    EXPECT_EQ(thinFromSongCount(4), true);
    EXPECT_EQ(thinFromSongCount(5), std::nullopt) << "enough songs still asks which of them sing";
    EXPECT_EQ(thinFromSongCount(std::nullopt), std::nullopt);

    struct Case
    {
        const char *reply;
        bool thin;
    };
    // The limit is the same as for the song count: 4 is thin, 5 is not, and 0 is thin too. A count
    // that is not an integer, such as 4.0 or "4", a missing count and an error reply all read as
    // not thin, so a reply that can't be read raises no warning.
    const Case cases[] = {
        {R"({"status":"ok","total_matched":4})", true},
        {R"({"status":"ok","total_matched":5})", false},
        {R"({"status":"ok","total_matched":0})", true},
        {R"({"status":"ok","total_matched":4.0})", false},
        {R"({"status":"ok","total_matched":"4"})", false},
        {R"({"status":"ok"})", false},
        {R"({"status":"error","total_matched":1})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(thinFromQueryReply(objectOf(c.reply)), c.thin);
    }
}

TEST(MixLaunchRules, ThinVocalsQueryAsksForSingingMixReadySongs)
{
    const json::object query = thinVocalsQuery(QStringLiteral("Road")).toJson();
    EXPECT_EQ(query.at("scope").as_object().at("kind"), "playlist");
    EXPECT_EQ(query.at("scope").as_object().at("name"), "Road");
    EXPECT_EQ(query.at("fields"), json::array({"identity"}));
    // The filters are searched as text, so the test needs the two field names to be there but does
    // not depend on how the filters are nested.
    const std::string filters = json::serialize(query.at("filters"));
    EXPECT_NE(filters.find("is_mix_ready"), std::string::npos) << filters;
    EXPECT_NE(filters.find("is_non_lyrical"), std::string::npos) << filters;
    // Only the count is read: without an empty page the engine sends every matching row.
    EXPECT_EQ(query.at("page"), json::value(json::object{{"offset", 0}, {"limit", 0}}));
}

TEST(MixLaunchRules, VocalsListAndRequestKind)
{
    const QStringList main{"Road"};
    // The order is the explicit list, then widening, which sends an empty list, then the main
    // selection itself.
    EXPECT_EQ(vocalsToSend(main, QStringList{"Choir"}, true), QStringList{"Choir"}) << "explicit wins over widen";
    EXPECT_EQ(vocalsToSend(main, std::nullopt, true), QStringList{});
    EXPECT_EQ(vocalsToSend(main, std::nullopt, false), main);

    // With the first flag set the second makes no difference; it decides between a rebuild and a
    // start only when the first is off.
    EXPECT_EQ(mixRequestFor(true, false), MixRequestKind::RebuildMixWithSeed);
    EXPECT_EQ(mixRequestFor(true, true), MixRequestKind::RebuildMixWithSeed);
    EXPECT_EQ(mixRequestFor(false, true), MixRequestKind::RebuildMix);
    EXPECT_EQ(mixRequestFor(false, false), MixRequestKind::StartMix);
}

TEST(MixLaunchRules, StartReplyTexts)
{
    const OpenerSeed seed{QStringLiteral("c9"), QStringLiteral("Blue Sky")};
    struct Case
    {
        const char *name;
        const char *reply;
        bool withSeed;
        StartReplyReading::Kind kind;
        const char *text;
        const char *key;
        std::chrono::milliseconds duration;
    };
    // Each row holds facts that compete. Already running beats the warning about vocals, that
    // warning beats both the seed and the previous name, and the seed beats the previous name. The
    // previous name is used only with a new mix and when it is not empty. Warnings count only as a
    // list, so the same word as a plain string is passed over. The text about missing vocals stays
    // for 8 s, the others for 5 s.
    const Case cases[] = {
        {"already running", R"({"status":"success","already_running":true,"warnings":["no_vocals_available"]})", false,
         StartReplyReading::Kind::AlreadyRunning,
         "A mix was already playing, so Road was blended in. The music will shift over the next few minutes.",
         "mix_blend_snackbar", 5s},
        {"no vocals wins", R"({"status":"success","warnings":["x","no_vocals_available"],"created_new_mix":true,
          "previous_name":"Old"})",
         true, StartReplyReading::Kind::Started,
         "Mixing Road without vocals for now. Mashups start as songs finish preparing.",
         "mix_started_no_vocals_snackbar", 8s},
        {"seed", R"({"status":"success","created_new_mix":true,"previous_name":"Old"})", true,
         StartReplyReading::Kind::Started, "Mixing Road, starting with Blue Sky. It starts playing shortly.",
         "mix_started_snackbar", 5s},
        {"previous name", R"({"status":"success","created_new_mix":true,"previous_name":"Old"})", false,
         StartReplyReading::Kind::Started, "Mixing Road. Your previous mix, \"Old\", is saved.",
         "mix_started_snackbar", 5s},
        {"previous name without a new mix", R"({"status":"success","created_new_mix":false,"previous_name":"Old"})",
         false, StartReplyReading::Kind::Started,
         "Mixing Road. It starts playing shortly, and songs join as they finish preparing.", "mix_started_snackbar",
         5s},
        {"empty previous name", R"({"status":"success","created_new_mix":true,"previous_name":""})", false,
         StartReplyReading::Kind::Started,
         "Mixing Road. It starts playing shortly, and songs join as they finish preparing.", "mix_started_snackbar",
         5s},
        {"warnings not a list", R"({"status":"success","warnings":"no_vocals_available"})", false,
         StartReplyReading::Kind::Started,
         "Mixing Road. It starts playing shortly, and songs join as they finish preparing.", "mix_started_snackbar",
         5s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StartReplyReading reading =
            readStartReply(objectOf(c.reply), QStringLiteral("Road"), c.withSeed ? std::optional(seed) : std::nullopt);
        EXPECT_EQ(reading.kind, c.kind);
        // Stops the test before the notice is dereferenced below.
        ASSERT_TRUE(reading.notice);
        EXPECT_EQ(reading.notice->text, QString::fromUtf8(c.text));
        EXPECT_EQ(reading.notice->key, QString::fromUtf8(c.key));
        EXPECT_EQ(reading.notice->duration, c.duration);
    }
    const StartReplyReading refused =
        readStartReply(objectOf(R"({"status":"error","code":"empty_library"})"), QStringLiteral("Road"), std::nullopt);
    // A refused start carries no notice, unlike every row of the table.
    EXPECT_EQ(refused.kind, StartReplyReading::Kind::Refused);
    EXPECT_FALSE(refused.notice);
}

// A known empty pool and an unknown pool both give an empty list, so the log record is the only
// thing that tells them apart. The known pools therefore come first, while the log must still be
// empty.
TEST(MixLaunchRules, PoolRestatementLogsOnlyAGuess)
{
    // Stands before the first call, so that a record written by any of them is captured.
    AppLogCapture log;
    EXPECT_EQ(poolRestatementFor(QStringList{}, QStringLiteral("main")), QStringList{});
    EXPECT_EQ(poolRestatementFor(QStringList{"Road"}, QStringLiteral("main")), QStringList{"Road"});
    EXPECT_TRUE(log.records("mix").empty()) << "a known pool, even an empty one, is no guess";
    EXPECT_EQ(poolRestatementFor(std::nullopt, QStringLiteral("vocals")), QStringList{});
    const auto records = log.records("mix");
    // Stops the test unless there is exactly one record, since the next check reads the first.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonString(records[0], "summary"),
              "the vocals pool is UNKNOWN on this client — sending the \"leave the pool alone\" empty list rather "
              "than guessing a selection");
}

TEST(MixLaunchRules, MixButtonTooltipAndEnabled)
{
    const OpenerSeed seed{QStringLiteral("c9"), QStringLiteral("Blue Sky")};
    // A count of 0 wins over everything, then the seed, then the caller's own text, and last the
    // plain "Mix Road". An unknown count is not treated as 0, so the own text shows.
    EXPECT_EQ(mixButtonTooltip("Road", QStringLiteral("Own"), seed, 0), "No songs on this playlist yet");
    EXPECT_EQ(mixButtonTooltip("Road", QStringLiteral("Own"), seed, 7), "Mix Road, starting with Blue Sky");
    EXPECT_EQ(mixButtonTooltip("Road", QStringLiteral("Own"), std::nullopt, std::nullopt), "Own");
    EXPECT_EQ(mixButtonTooltip("Road", std::nullopt, std::nullopt, 7), "Mix Road");

    EXPECT_FALSE(mixButtonEnabled(0, false));
    EXPECT_TRUE(mixButtonEnabled(std::nullopt, false)) << "an unknown count does not disable";
    EXPECT_TRUE(mixButtonEnabled(1, false));
    // The second flag disables the button even though there is a song to play.
    EXPECT_FALSE(mixButtonEnabled(1, true));
}

TEST(MixLaunchRules, SheetTexts)
{
    // The name is trimmed before it is quoted, and one of nothing but spaces is treated as no
    // name.
    EXPECT_EQ(nowOrBlendTitle("  Road Trip "), "\"Road Trip\" is already open");
    EXPECT_EQ(nowOrBlendTitle("   "), "You already have a mix open");
    EXPECT_EQ(startFreshSubtitle("Road Trip"),
              "Starts a new mix from this selection. \"Road Trip\" stays available.");
    EXPECT_EQ(startFreshSubtitle(""), "Starts a new mix from this selection. Your current mix stays available.");
    EXPECT_TRUE(blendSubtitle(true).startsWith("Keeps playing"));
    EXPECT_TRUE(blendSubtitle(false).startsWith("Keeps this mix"));

    // The two flags act separately: the first adds that the built mix is discarded and playback
    // stops, the second chooses between starting by itself and waiting for Play.
    EXPECT_EQ(rebuildFromSongBody(true, true),
              "Rebuilds the mix from scratch, starting with this song. What's built so far is discarded, and "
              "playback stops at the start. The new mix starts playing when it's ready.");
    EXPECT_EQ(rebuildFromSongBody(true, false),
              "Rebuilds the mix from scratch, starting with this song. What's built so far is discarded, and "
              "playback stops at the start. Press Play when you're ready.");
    EXPECT_EQ(rebuildFromSongBody(false, true), "The mix starts with this song and starts playing when it's ready.");
    EXPECT_EQ(rebuildFromSongBody(false, false), "The mix starts with this song. Press Play when you're ready.");
}

TEST(MixLaunchRules, SelectionWriteTexts)
{
    // Without a failure text the sentence ends in "Try again."; a given text takes that place.
    EXPECT_EQ(selectionWriteText(SelectionWrite::Refused, "Road", std::nullopt),
              "Couldn't use Road for the mix. Try again.");
    EXPECT_EQ(selectionWriteText(SelectionWrite::MainOnly, "Road", QStringLiteral("The host is busy.")),
              "Songs now come from Road, but vocals didn't change. The host is busy.");
    // An empty failure is a cause of its own (a mixed demo selection), not "Try again.".
    EXPECT_EQ(selectionWriteText(SelectionWrite::Refused, "Road", QString()), "Couldn't use Road for the mix. ");
}

TEST(MixScreenShapes, PanelWidthAndFling)
{
    // The width is 30% of the space, kept between 280 and 420: 1200 gives 360 and 1000 gives 300,
    // while 800 would give 240 and is raised to 280, and 2000 would give 600 and is cut to 420.
    EXPECT_EQ(alternativesPanelWidth(1200), 360);
    EXPECT_EQ(alternativesPanelWidth(800), 280);
    EXPECT_EQ(alternativesPanelWidth(2000), 420);
    EXPECT_EQ(alternativesPanelWidth(1000), 300);

    // 90 px to the left in 300 ms, the last 100 ms of it at 600 px/s.
    const std::vector<DragSample> fast{{0, 300}, {200, 270}, {250, 250}, {300, 210}};
    // Only the last 100 ms count: from 270 at 200 ms to 210 at 300 ms is -60 px in 0.1 s. The
    // whole drag would give -90 px in 0.3 s, or -300. Negative means to the left.
    EXPECT_DOUBLE_EQ(dragVelocity(fast), -600);
    EXPECT_TRUE(flingCloses(dragVelocity(fast)));
    // A slow drag, and one to the right.
    EXPECT_FALSE(flingCloses(dragVelocity({{0, 300}, {100, 290}})));
    // This drag is fast, 100 px in 50 ms, but to the right, so the direction alone keeps the panel
    // open.
    EXPECT_FALSE(flingCloses(dragVelocity({{0, 100}, {50, 200}})));
    EXPECT_FALSE(flingCloses(-200)) << "exactly 200 px/s is not a fling";
    EXPECT_TRUE(flingCloses(-200.5));
    EXPECT_EQ(dragVelocity({{0, 300}}), 0);
    // Two samples at the same moment give 0 instead of a division by zero, as does the single
    // sample above.
    EXPECT_EQ(dragVelocity({{5, 300}, {5, 100}}), 0) << "no time between samples";
}

TEST(MixScreenShapes, NewMixPulseRisesAndFallsThreeTimes)
{
    struct Case
    {
        double v, pulse;
    };
    // One pulse takes a third of the way: it rises in a straight line to 1 at 1/6 and falls back
    // to 0 at 1/3, so 0.5 and 5/6 are the peaks of the second and third. At 0.95 there is 0.05
    // left to the end, and 0.05 * 6 = 0.3. Values outside 0 to 1 give 0.
    const Case cases[] = {
        {-0.1, 0}, {0, 0}, {1.0 / 12, 0.5}, {1.0 / 6, 1}, {0.25, 0.5}, {1.0 / 3 + 1e-9, 0},
        {0.5, 1},  {5.0 / 6, 1}, {0.95, 0.3}, {1, 0},     {1.2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        // The tolerance takes up the rounding of the thirds, and the 1e-9 that puts one row just
        // past the end of the first pulse.
        EXPECT_NEAR(newMixPulse(c.v), c.pulse, 1e-6);
    }
}

} // namespace
