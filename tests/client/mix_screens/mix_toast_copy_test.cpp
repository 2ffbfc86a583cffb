/*
 * Pins the exact sentences shown when a playback or mix action fails and when a mix could not be
 * restored as it was. An action code becomes a short verb phrase, a refusal becomes a cause, and
 * tapOutcomeMessage joins the two or picks a whole sentence of its own. Restore notices are parsed
 * from wire JSON first and then worded by kind. Codes that are not recognised must still give
 * readable text, so the tables include unknown values beside the known ones.
 */
#include "kit/json.h"
#include "state/mix/mix_toast_copy.h"

#include <gtest/gtest.h>

namespace {

// Builds a refusal from its code, reason and message in that order. The last two default to no
// value, so a case names just the parts that matter to it.
TapRefusal refusal(std::optional<QString> code, std::optional<QString> reason = std::nullopt,
                   std::optional<QString> message = std::nullopt)
{
    return TapRefusal{std::move(code), std::move(reason), std::move(message)};
}

TEST(TapActionLabel, Table)
{
    // A missing action, an empty one and an unlisted one such as rename_mix share the phrase "do
    // that", which still reads well after "Couldn't". Several codes may share a phrase, as both
    // seek codes do.
    const std::pair<std::optional<QString>, const char *> cases[] = {
        {std::nullopt, "do that"},
        {QString(), "do that"},
        {QStringLiteral("transport_play"), "play"},
        {QStringLiteral("transport_pause"), "pause"},
        {QStringLiteral("transport_seek_downbeat"), "jump to another spot"},
        {QStringLiteral("transport_seek_relative"), "jump to another spot"},
        {QStringLiteral("set_active_lane"), "switch the vocal"},
        {QStringLiteral("set_vocal_cue"), "cue that vocal"},
        {QStringLiteral("set_cue_mode"), "change Cue mode"},
        {QStringLiteral("switch_to_secondary_main"), "change the main song"},
        {QStringLiteral("clear_theme"), "change the theme"},
        {QStringLiteral("new_mix"), "start a new mix"},
        {QStringLiteral("extend_vocal_rect"), "edit the vocal"},
        {QStringLiteral("unqueue_drop"), "queue the drop"},
        {QStringLiteral("rename_mix"), "do that"},
    };
    for (const auto &[action, label] : cases)
        EXPECT_EQ(tapActionLabel(action), QString::fromUtf8(label)) << action.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(TapRefusalCause, CodesReasonsAndTheEnginesMessage)
{
    // A recognisable engine message: when it turns up in the result, the cause was passed through;
    // when it does not, the client's own sentence was chosen.
    const QString engine = QStringLiteral("engine says no");
    struct Case
    {
        const char *name;
        std::optional<TapRefusal> refusal;
        const char *sentence;
    };
    // The message is shown when there is no code, or when lane_bed_unavailable has a reason that
    // is not recognised. A known code or reason keeps its own sentence even if a message came
    // along, and an unknown code falls back to the general one.
    const Case cases[] = {
        {"none", std::nullopt, "The host didn't accept it."},
        {"message without code", refusal(std::nullopt, std::nullopt, engine), "engine says no"},
        {"unknown code never shows the message", refusal(QStringLiteral("brand_new"), std::nullopt, engine),
         "The host didn't accept it."},
        {"mix_complete", refusal(QStringLiteral("mix_complete"), std::nullopt, engine),
         "This mix is at its length limit. Start a new mix to keep playing."},
        {"superseded seek", refusal(QStringLiteral("superseded_by_newer_seek")), "A newer playback change replaced it."},
        {"fixed lane", refusal(QStringLiteral("fixed_mix_lane")), "This mix plays as it was made. Its vocals can't change."},
        {"lane bed: vocals here", refusal(QStringLiteral("lane_bed_unavailable"), QStringLiteral("vocals_here"), engine),
         "This section of the song has its own vocals and no instrumental to put a mashup over."},
        {"lane bed: mashups off", refusal(QStringLiteral("lane_bed_unavailable"), QStringLiteral("mashups_off")),
         "Mashups are off. Turn off Mix without mashups in Settings to use them."},
        {"lane bed: unknown reason with message",
         refusal(QStringLiteral("lane_bed_unavailable"), QStringLiteral("odd"), engine), "engine says no"},
        {"lane bed: unknown reason without message", refusal(QStringLiteral("lane_bed_unavailable")),
         "This song isn't ready for mashups."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tapRefusalCause(c.refusal), QString::fromUtf8(c.sentence)) << c.name;
}

TEST(TapOutcomeMessage, ByCause)
{
    const QString play = QStringLiteral("transport_play");
    const auto refused = QStringLiteral("refused");
    // The busy cause decides the text before the refusal is looked at, so the length limit carried
    // by mix_complete is not mentioned.
    EXPECT_EQ(tapOutcomeMessage(play, QStringLiteral("busy"), refusal(QStringLiteral("mix_complete"))),
              QStringLiteral("The host is busy. Try again in a moment."));
    // This refusal code replaces the whole sentence: the action was play, but the text speaks of
    // opening a mix and has no "Couldn't play".
    EXPECT_EQ(tapOutcomeMessage(play, refused, refusal(QStringLiteral("mix_open_failed"))),
              QStringLiteral("Couldn't open that mix. The current mix is paused."));
    // The usual shape is "Couldn't", the action phrase and then the refusal cause. Here "cue that
    // vocal" comes from the action, and "Needs a bed." is the engine's message, let through
    // because the reason is unknown.
    EXPECT_EQ(tapOutcomeMessage(QStringLiteral("set_vocal_cue"), refused,
                                refusal(QStringLiteral("lane_bed_unavailable"), QStringLiteral("odd"),
                                        QStringLiteral("Needs a bed."))),
              QStringLiteral("Couldn't cue that vocal. Needs a bed."));
    EXPECT_EQ(tapOutcomeMessage(play, refused, std::nullopt), QStringLiteral("Couldn't play. The host didn't accept it."));
    // These delivery causes come without a refusal and share one text about the connection, with
    // the action phrase placed inside it.
    for (const char *cause : {"outbox-overflow", "replay-send-failed", "too-stale", "redelivery-unacked", "not-replayable"})
        EXPECT_EQ(tapOutcomeMessage(play, QString::fromLatin1(cause), std::nullopt),
                  QStringLiteral("Couldn't reach the host to play. Check the connection."))
            << cause;
}

TEST(MixRestoreMessage, ByKind)
{
    // Each wire text must be valid JSON that fromWire accepts, because both results are
    // dereferenced directly. The parsed value is a named local so that its address can be passed
    // on.
    const auto notice = [](std::string_view text) {
        auto value = parseJson(text);
        return *MixRestoreNotice::fromWire(&*value);
    };
    struct Case
    {
        const char *wire;
        const char *text;
    };
    // The message "m" appears in none of the expected texts, which shows that the client's wording
    // was used. "engine words" marks the fallback: a kind that is not known, or a known kind
    // lacking the field its sentence needs, such as folder or missing_count.
    const Case cases[] = {
        {R"({"kind":"mix_unreadable","mix_name":"Fri","message":"m","kept_as":"Fri.bad"})",
         "Couldn't read \"Fri\", so a new mix was opened. A copy of the unreadable file was kept as Fri.bad."},
        {R"({"kind":"mix_unreadable","mix_name":"Fri","message":"m"})",
         "Couldn't read \"Fri\", so a new mix was opened. The unreadable file is still in your mixes folder."},
        {R"({"kind":"mix_migration_incomplete","mix_name":"Fri","message":"m","folder":"old"})",
         "Couldn't finish updating \"Fri\", so a new mix was opened. The original files are in the old folder next to "
         "your mixes."},
        {R"({"kind":"mix_migration_incomplete","mix_name":"Fri","message":"engine words"})", "engine words"},
        {R"({"kind":"mix_open_failed","mix_name":"Fri","message":"m"})",
         "Couldn't open \"Fri\", so a new mix was opened. Open it again from Saved mixes to retry."},
        {R"({"kind":"mix_missing_clips","mix_name":"Fri","message":"m","missing_count":1})",
         "\"Fri\" opened with 1 song missing. It is no longer on this computer."},
        {R"({"kind":"mix_missing_clips","mix_name":"Fri","message":"m","missing_count":3})",
         "\"Fri\" opened with 3 songs missing. They are no longer on this computer."},
        {R"({"kind":"mix_missing_clips","mix_name":"Fri","message":"engine words"})", "engine words"},
        {R"({"kind":"later_kind","mix_name":"Fri","message":"engine words"})", "engine words"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mixRestoreMessage(notice(c.wire)), QString::fromUtf8(c.text)) << c.wire;
}

} // namespace
