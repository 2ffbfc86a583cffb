/*
 * Table-driven checks of the pure rules that turn library state and engine replies into the home
 * page's stage, cards and sentences. A test builds rows of inputs with their expected results,
 * feeds a row to one or two rule functions, and compares enum values or exact text. Replies are
 * written as JSON text and pass through `object` first, while refusals that must leave a trace are
 * checked by holding an `AppLogCapture` and searching it with `logged`. No widget, link or clock
 * is involved, so a failure here points at a rule and not at the page that shows it.
 */
#include "kit/json.h"
#include "models/home/home_rules.h"
#include "models/library/scan_estimates.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

// A text that doesn't parse to an object records a non-fatal failure with the text itself, then
// yields an empty object. The calling test goes on, so one bad reply in a table doesn't hide the
// rows after it.
json::object object(std::string_view text)
{
    auto v = parseJson(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    return v && v->is_object() ? v->get_object() : json::object{};
}

// The summary must match in full, not as a prefix, so the tests pin the exact log wording
// including the code at its end.
bool logged(const AppLogCapture &logs, std::string_view tag, std::string_view summary)
{
    for (const json::object &record : logs.records(tag)) {
        if (jsonString(record, "summary") == summary)
            return true;
    }
    return false;
}

TEST(HomeStage, FollowsTheMixThenWhatThereIsToMix)
{
    struct Case
    {
        const char *name;
        bool mixLive, packsSupply, onboarding, readinessKnown;
        int total;
        HomeLifecycle expected;
    };
    // The rows pin the precedence: a live mix first, then a pack that supplies songs, then
    // onboarding or a known empty library. A total of 0 counts as empty only when `readinessKnown`
    // is true: the third row gives FirstRun, while the fifth, different only in that flag, gives
    // Growing. That keeps a page that hasn't heard from its library yet from showing the first
    // run.
    const Case cases[] = {
        {"a live mix wins over an empty library", true, false, true, true, 0, HomeLifecycle::Live},
        {"onboarding asked, no pack", false, false, true, false, 0, HomeLifecycle::FirstRun},
        {"library known empty, no pack", false, false, false, true, 0, HomeLifecycle::FirstRun},
        {"onboarding asked while a pack plays", false, true, true, true, 0, HomeLifecycle::Growing},
        {"library not read yet", false, false, false, false, 0, HomeLifecycle::Growing},
        {"library with songs", false, false, false, true, 12, HomeLifecycle::Growing},
    };
    for (const Case &c : cases) {
        // The expectations don't stop the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(homeLifecycleFor(c.mixLive, c.packsSupply, c.onboarding, c.readinessKnown, c.total), c.expected);
    }
    EXPECT_EQ(homeLifecycleText(HomeLifecycle::FirstRun), "HomeLifecycle.firstRun");
}

TEST(HomeStage, PacksSupplySongsFromThePlayableCountOnlyWhileTheLibraryIsEmpty)
{
    // An empty library with a playable count: the count decides, an installed pack does not.
    EXPECT_FALSE(packsSupplySongsFor(true, 0, 0, true, true));
    // Three playable songs are enough although both pack flags are false; in the call above, a
    // count of 0 says no although both are true.
    EXPECT_TRUE(packsSupplySongsFor(true, 0, 3, false, false));
    // Otherwise an enabled installed pack, else a pack on the shelf.
    EXPECT_TRUE(packsSupplySongsFor(true, 10, 0, true, false));
    // `std::nullopt` means the playable count isn't known, which is not the same as 0: the
    // decision then falls to the two pack flags.
    EXPECT_TRUE(packsSupplySongsFor(false, 0, std::nullopt, false, true));
    EXPECT_FALSE(packsSupplySongsFor(true, 0, std::nullopt, false, false));
}

TEST(HomeCards, SetupAndAttentionCards)
{
    // One row feeds both card rules, because the two cards must agree: they share the onboarding
    // and unreachable inputs, and the row states the pair that may stand together.
    struct Case
    {
        const char *name;
        bool remote, flagKnown, unreachable, onboarding;
        int resume;
        HomeLifecycle lifecycle;
        HomeSetupCard setup;
        HomeAttentionCard attention;
    };
    // The last three rows hold the resume count at 3 and change one flag at a time. Resume shows
    // only when neither onboarding is asked nor the host unreachable; onboarding takes the place
    // with its setup card, and an unreachable local engine leaves both places empty. The second
    // row shows that the unreachable card can appear for a remote host while the flag is still
    // unknown.
    const Case cases[] = {
        {"remote engine with an empty library", true, true, false, false, 0, HomeLifecycle::FirstRun,
         HomeSetupCard::RemoteHostEmpty, HomeAttentionCard::None},
        {"remote, flag unknown, one failed dial", true, false, true, false, 0, HomeLifecycle::Growing,
         HomeSetupCard::None, HomeAttentionCard::HostUnreachable},
        {"onboarding asked on this computer", false, true, false, true, 0, HomeLifecycle::FirstRun,
         HomeSetupCard::Onboarding, HomeAttentionCard::None},
        {"onboarding asked but unreachable", false, true, true, true, 0, HomeLifecycle::FirstRun, HomeSetupCard::None,
         HomeAttentionCard::None},
        {"resume pending", false, true, false, false, 3, HomeLifecycle::Growing, HomeSetupCard::None,
         HomeAttentionCard::Resume},
        {"resume pending while onboarding is asked", false, true, false, true, 3, HomeLifecycle::Growing,
         HomeSetupCard::Onboarding, HomeAttentionCard::None},
        {"resume pending while unreachable", false, true, true, false, 3, HomeLifecycle::Growing, HomeSetupCard::None,
         HomeAttentionCard::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(homeSetupCardFor(c.remote, c.lifecycle, c.onboarding, c.unreachable), c.setup);
        EXPECT_EQ(homeAttentionCardFor(c.remote, c.flagKnown, c.unreachable, c.resume, c.onboarding), c.attention);
    }
}

TEST(HomeResumeCard, CountsAndTexts)
{
    struct Case
    {
        const char *name;
        bool known;
        // An empty optional stands for a number nobody has reported, and the expected counts keep
        // it empty instead of turning it into 0.
        std::optional<int> mainReady, total;
        bool warming;
        int pending;
        std::optional<int> prepared, resumeTotal;
        bool processing, paused;
        std::optional<QString> code;
        ResumeCtaCounts counts;
        ResumeCard card;
    };
    // Songs left are total minus ready, and pending files beyond that are strays: 10 - 8 = 2 left,
    // so 3 pending give 1 stray. With 10 of 10 ready, all 3 pending are strays. While warming, the
    // engine's own 5 of 9 replace the library's 8 of 10 and no strays are counted. Without a
    // rollup, a prepared count of 5 with no total gives no progress at all, and the pending count
    // serves as what is left.
    const Case cases[] = {
        {"three pending, two left: one stray file", true, 8, 10, false, 3, std::nullopt, std::nullopt, false, false,
         std::nullopt, {8, 10, 2, 1},
         {"Finish preparing your library",
          "8 of 10 songs can play in mixes. 2 songs left to prepare for mixes. 1 file from your last scan couldn't be "
          "added as a song. Scan that folder again to retry.",
          ResumeCard::Icon::Play, false}},
        {"nothing left, only a stray file", true, 10, 10, false, 1, std::nullopt, std::nullopt, false, false,
         std::nullopt, {10, 10, 0, 1},
         {"Some files weren't added",
          "10 of 10 songs can play in mixes. 1 file from your last scan couldn't be added as a song. Scan that folder "
          "again to retry.",
          ResumeCard::Icon::Play, false}},
        {"warming keeps the engine's counts", true, 8, 10, true, 4, 5, 9, true, false, std::nullopt, {5, 9, 4, {}},
         {"Getting your music ready",
          "5 of 9 songs can play in mixes. 4 songs left. Preparing runs in the background.", ResumeCard::Icon::Sync,
          false}},
        {"no rollup and half the engine's counts: no progress", false, std::nullopt, std::nullopt, false, 1, 5,
         std::nullopt, false, true, QStringLiteral("no_progress"), {{}, {}, 1, {}},
         {"Preparing stopped", "The last few tries didn't prepare any more songs. Press Resume to try again.",
          ResumeCard::Icon::Play, true}},
        {"paused without a code: how many are left", false, std::nullopt, std::nullopt, false, 2, std::nullopt,
         std::nullopt, false, true, std::nullopt, {{}, {}, 2, {}},
         {"Preparing stopped", "2 songs still need preparing.", ResumeCard::Icon::Play, true}},
        {"paused on a host that cannot prepare, stray files", true, 10, 10, false, 3, std::nullopt, std::nullopt,
         false, true, QStringLiteral("catalog_not_configured"), {10, 10, 0, 3},
         {"Preparing stopped",
          "10 of 10 songs can play in mixes. This computer isn't set up to prepare songs, so the rest of your library "
          "can't be prepared here. 3 files from your last scan couldn't be added as songs. Scan that folder again to "
          "retry.",
          ResumeCard::Icon::Play, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts are checked before the card made from them, so a wrong sum shows up as a
        // count and not just as an odd sentence in the body.
        const ResumeCtaCounts counts =
            resumeCtaCounts(c.known, c.mainReady, c.total, c.warming, c.pending, c.prepared, c.resumeTotal);
        EXPECT_EQ(counts, c.counts);
        const ResumeCard card = resumeCardFor(counts, c.processing, c.paused, c.code);
        // Comparing field by field names the part that differs. The Resume button is expected in
        // the paused rows only.
        EXPECT_EQ(card.title, c.card.title);
        EXPECT_EQ(card.body, c.card.body);
        EXPECT_EQ(card.icon, c.card.icon);
        EXPECT_EQ(card.resumeButton, c.card.resumeButton);
    }
    // An unknown code falls back to a sentence built from the number left: no number gives "Some
    // songs", and 1 takes the singular noun and verb.
    EXPECT_EQ(libraryPausedReasonText(QStringLiteral("other"), std::nullopt), "Some songs still need preparing.");
    EXPECT_EQ(libraryPausedReasonText(QStringLiteral("other"), 1), "1 song still needs preparing.");
}

TEST(HomeStopProcessing, ReplySentences)
{
    // The button label carries curly quotes of its own, while song titles in the same sentences
    // are put in straight ones.
    const QString action = QStringLiteral("“Prepare my library for mashups”");
    struct Case
    {
        const char *name;
        const char *reply;
        QString expected;
        bool latched;
    };
    // The text entries of `finishing` choose the sentence: none says stopped, one names the song,
    // more give a number. `["A",3,"B","C"]` counts as 3 because the number is dropped, and a
    // missing list reads like an empty one. `resumes` set to `explicit_start` latches the stop and
    // swaps the ending for one that names the button, even when the engine was idle.
    const Case cases[] = {
        {"latched, two songs finishing",
         R"({"status":"success","resumes":"explicit_start","finishing":["A","B"]})",
         "Stopping once 2 songs finish. Nothing else starts until you press " + action + ".", true},
        {"one song finishing", R"({"status":"success","finishing":["Blue Hour"]})",
         "Stopping once \"Blue Hour\" finishes. No other songs will start.", false},
        {"latched, one song", R"({"status":"success","resumes":"explicit_start","finishing":["Blue Hour"]})",
         "Stopping once \"Blue Hour\" finishes. Nothing else starts until you press " + action + ".", true},
        {"several, not latched; non-text entries do not count",
         R"({"status":"success","finishing":["A",3,"B","C"]})",
         "Stopping once 3 songs finish. No other songs will start.", false},
        {"nothing finishing", R"({"status":"success"})",
         "Stopped preparing your library. Your settings are unchanged.", false},
        {"nothing finishing, latched", R"({"status":"success","resumes":"explicit_start","finishing":[]})",
         "Stopped preparing your library. Nothing starts until you press " + action + ".", true},
        {"idle", R"({"status":"idle"})", "Nothing is being prepared.", false},
        {"idle, latched", R"({"status":"idle","resumes":"explicit_start"})",
         "Nothing is being prepared. Nothing starts until you press " + action + ".", true},
        {"refused for no local processing", R"({"status":"refused","error":"no_local_processing"})",
         "Preparing can't be stopped from here.", false},
        {"an error of another code", R"({"status":"error","code":"busy","message":"later"})",
         "Couldn't stop preparing songs.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object reply = object(c.reply);
        EXPECT_EQ(stopProcessingMessage(reply), c.expected);
        EXPECT_EQ(stopProcessingLatched(reply), c.latched);
    }
}

TEST(HomeStopProcessing, ARefusalIsLoggedWithItsCode)
{
    // The capture has to exist before the call that logs. The returned sentence is dropped because
    // only the record matters: its code comes from the reply's `error` field, and `reason` stays
    // out of it.
    AppLogCapture logs;
    (void)stopProcessingMessage(object(R"({"status":"refused","error":"no_local_processing","reason":"remote"})"));
    EXPECT_TRUE(logged(logs, "processing", "stop_catalog_processing refused: code=no_local_processing"));
}

TEST(HomeActivity, PoolLineFirstThenTheFiveNewestEvents)
{
    const std::vector<std::optional<QString>> none;
    EXPECT_EQ(homeActivityLines(none, 0), QStringList{"No new songs joined the mix."});
    EXPECT_EQ(homeActivityLines(none, 1), QStringList{"1 new song can play from the next section."});
    EXPECT_EQ(homeActivityLines(none, 4), QStringList{"4 new songs can play from the next section."});
    EXPECT_TRUE(homeActivityLines(none, std::nullopt).isEmpty());

    std::vector<std::optional<QString>> events;
    // Event 1 has no text. It is skipped before the limit of five applies, so the result is 0, 2,
    // 3, 4, 5, and events 6 and 7 fall off the end. The front of the list counts as newest.
    for (int i = 0; i < 8; ++i)
        events.push_back(i == 1 ? std::nullopt : std::optional<QString>(QStringLiteral("event %1").arg(i)));
    // The extra parentheses around the list are needed: braces don't shield commas from the
    // preprocessor, which would otherwise split the macro's arguments.
    EXPECT_EQ(homeActivityLines(events, std::nullopt),
              (QStringList{"event 0", "event 2", "event 3", "event 4", "event 5"}));
}

TEST(HomeMixLibrary, RefusalSentences)
{
    struct Case
    {
        const char *name;
        const char *reply;
        const char *action;
        QString expected;
    };
    const QString renameFallback = QStringLiteral("Couldn't rename the mix. Try again.");
    // A known code picks its own sentence, and `mix_name_invalid` is known for a rename only. A
    // reply with any other code gets the fallback, even if it brings a message. The message is
    // used only when there is no code and the message isn't empty.
    const Case cases[] = {
        {"name taken", R"({"status":"error","code":"mix_name_taken"})", "rename_mix",
         "There's already a mix with that name. Choose another name."},
        {"invalid name on rename", R"({"status":"error","code":"mix_name_invalid"})", "rename_mix",
         "That name can't be used for a mix. Try a different name."},
        {"invalid name on duplicate falls through", R"({"status":"error","code":"mix_name_invalid"})",
         "duplicate_mix", renameFallback},
        {"not found", R"({"status":"error","code":"mix_not_found"})", "load_mix",
         "Couldn't find a saved mix with that name."},
        {"open mix", R"({"status":"error","code":"mix_is_open"})", "delete_mix",
         "Can't delete the mix that's open. Open a different mix first."},
        {"no code, a message", R"({"status":"error","message":"The disk is full."})", "rename_mix",
         "The disk is full."},
        {"no code, an empty message", R"({"status":"error","message":""})", "rename_mix", renameFallback},
        {"a code with a message keeps the code's rule", R"({"status":"error","code":"odd","message":"x"})",
         "rename_mix", renameFallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mixLibraryRefusalMessage(object(c.reply), renameFallback, QString::fromUtf8(c.action)), c.expected);
    }
    AppLogCapture logs;
    (void)mixLibraryRefusalMessage(object(R"({"code":"mix_is_open","message":"open"})"), renameFallback,
                                   QStringLiteral("delete_mix"));
    // The summary is built from the action and the code; the reply's message, "open", is not part
    // of it.
    EXPECT_TRUE(logged(logs, "mixLibrary", "delete_mix refused: code=mix_is_open"));
}

TEST(HomeMixLibrary, LoadTextAndNewMixLabel)
{
    EXPECT_EQ(mixLibraryLoadText(QStringLiteral("Not connected to the host."), true),
              "Couldn't load your saved mixes. Not connected to the host.");
    EXPECT_EQ(mixLibraryLoadText(QStringLiteral("Couldn't read 1 saved mix."), false), "Couldn't read 1 saved mix.");
    // With nothing to report, the result stays empty even though the flag asks for the "Couldn't
    // load" opening.
    EXPECT_EQ(mixLibraryLoadText(std::nullopt, true), std::nullopt);
    EXPECT_EQ(newMixLabel(QStringLiteral("Road Trip")), "\"Road Trip\"");
    EXPECT_EQ(newMixLabel(QString()), "a new mix");
}

TEST(RoughDuration, CoarsePhrases)
{
    // The unit is chosen from the raw seconds and rounding comes after, so 3599 gives "60 minutes"
    // and not "1 hour". Minutes round at the half: 89 stays at 1, 90 becomes 2. Hours keep a half
    // where there is one, as 5400 gives 1.5, and 35999 rounds up to 10. Negative input reads as
    // under a minute.
    const std::pair<double, const char *> cases[] = {
        {-5, "under a minute"}, {59, "under a minute"}, {60, "1 minute"},    {89, "1 minute"},
        {90, "2 minutes"},      {3599, "60 minutes"},   {3600, "1 hour"},    {5400, "1.5 hours"},
        {7200, "2 hours"},      {35999, "10 hours"},    {36000, "10 hours"}, {54000, "15 hours"},
    };
    for (const auto &[seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(roughDuration(seconds), QString::fromUtf8(expected));
    }
}

} // namespace
