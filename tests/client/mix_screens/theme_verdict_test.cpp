/*
 * Checks the wording shown for mix themes: the verdict on a settled theme request, and the helper
 * line that tells whether a theme can work at all. Both tests walk a table and compare whole
 * values, so a change of wording has to be made here too.
 */
#include "models/mix/theme_verdict.h"

#include "models/mix/saved_mix.h"

#include <gtest/gtest.h>

TEST(ThemeIntentVerdict, OutcomesOfASettledRequest)
{
    struct Case
    {
        const char *outcome;
        ThemeVerdict verdict;
    };
    // Only "applied" carries true. The theme's name appears just for "dropped" and "expired",
    // which share one text. An outcome the client does not know falls back to the text for "lost",
    // so it is never reported as applied.
    const Case cases[] = {
        {"applied", {"Theme set. The mix is rebuilding from here.", true}},
        {"dropped", {"neon city (not applied)", false}},
        {"expired", {"neon city (not applied)", false}},
        {"failed", {"Couldn't apply the theme. The mix is choosing songs without it.", false}},
        {"lost", {"No reply from the host. The theme may not have applied.", false}},
        {"something new", {"No reply from the host. The theme may not have applied.", false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        EXPECT_EQ(themeIntentVerdict(c.outcome, "neon city"), c.verdict);
    }
}

TEST(ThemeHelperLine, EvidencePostureShortfallAndSource)
{
    struct Case
    {
        const char *name;
        ThemeHelperFacts facts;
        QString line;
    };
    // Arguments left off stay nullopt, meaning the fact is unknown. That lets a row name just the
    // facts it is about.
    const auto facts = [](std::optional<QString> evidence, std::optional<QString> source = std::nullopt,
                          std::optional<QString> posture = std::nullopt, std::optional<int> clips = std::nullopt,
                          std::optional<QString> code = std::nullopt) {
        ThemeHelperFacts f;
        f.steeringEvidence = std::move(evidence);
        f.steeringSource = std::move(source);
        f.posture = std::move(posture);
        f.shortfallClips = clips;
        f.shortfallCode = std::move(code);
        return f;
    };
    // The base sentence for rows where evidence is not "none". A source of "local" or "mixed" adds
    // a second sentence after it.
    const QString describe = "Describe a theme for the mix. Use Clear to go back to no theme.";
    // Evidence of "none" replaces the base sentence, and the pinned_main_only posture then changes
    // the reason given. A shortfall adds its sentence only when a code comes with the count: 3
    // clips with "record_unreadable" add one, 3 clips alone add nothing. The expected text calls
    // steeringShortfallSentence itself, so that row checks how the parts are joined and not the
    // wording of the shortfall.
    const Case cases[] = {
        {"no evidence, pinned main only",
         facts("none", std::nullopt, "pinned_main_only"),
         "Themes are off while Mix without mashups is on. Turn it off in Settings to use themes."},
        {"no evidence", facts("none"), "No songs have lyrics to match a theme yet."},
        {"no evidence and a shortfall",
         facts("none", std::nullopt, std::nullopt, 3, "record_unreadable"),
         "No songs have lyrics to match a theme yet. " + *steeringShortfallSentence(3, std::nullopt, "record_unreadable")},
        {"a shortfall without a reason adds nothing", facts("none", std::nullopt, std::nullopt, 3),
         "No songs have lyrics to match a theme yet."},
        {"full evidence, local source", facts("full", "local"),
         describe + " Theme matching uses song titles and lyrics read on this computer."},
        {"mixed source", facts("partial", "mixed"),
         describe + " Some songs match by full analysis, the rest by title and lyrics read on this computer."},
        {"canonical adds nothing", facts("full", "canonical"), describe},
        {"unknown evidence", facts(std::nullopt), describe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(themeHelperLine(c.facts), c.line);
    }
}
