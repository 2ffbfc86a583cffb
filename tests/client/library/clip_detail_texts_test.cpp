/*
 * Pins the exact texts made from clip records: lengths, identity labels, refusals, lyrics and
 * completion status, hold times and sizes, along with the map built from a metadata edit. Most
 * tests are tables that run inputs through one function and compare the whole result, so a change
 * of wording has to be made here too. The completion tests start from a record with nothing to
 * report and alter parts of it, so that each line of output can be traced to a change. Texts that
 * depend on the clock get a fixed zone and "now", which keeps results the same on every machine.
 */
#include "kit/json.h"
#include "models/library/clip_completion.h"
#include "models/library/clip_completion_texts.h"
#include "models/library/clip_detail_texts.h"
#include "models/library/clip_features.h"
#include "models/library/query_clip_row.h"
#include "models/mix/job_records.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

/// A record that needs nothing and says only known words; each case changes one part of it.
ClipCompletion readyCompletion()
{
    // `wireDetails` gives an empty string for this record, and the tests below rely on that. A
    // word here that the tables don't know would add a line to their expected texts.
    ClipCompletion c;
    c.stems.state = QStringLiteral("fresh");
    c.stems.capabilityOk = true;
    c.features = true;
    c.transcript = {QStringLiteral("complete"), QStringLiteral("none")};
    c.vocalLinesSource = QStringLiteral("local");
    c.steering.source = QStringLiteral("canonical");
    c.owedBy = QStringLiteral("none");
    return c;
}

/// A fixed zone an hour east of UTC, and "now" at noon there on 1 July 2026.
CompletionTime fixedTime()
{
    CompletionTime time;
    time.zone = QTimeZone(3600);
    // The zone must be set before this line, which reads noon in it; that is 11:00 UTC.
    time.nowMs = QDateTime(QDate(2026, 7, 1), QTime(12, 0), time.zone).toMSecsSinceEpoch();
    return time;
}

// Gives seconds since the epoch, where `nowMs` above is in milliseconds. The offset must stay
// equal to the one in `fixedTime`, or the clock times in the expected texts would shift by the
// difference.
double epochAt(QDate date, QTime at)
{
    return double(QDateTime(date, at, QTimeZone(3600)).toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

TEST(ClipDetailTexts, MinutesRoundToTheNearestSecond)
{
    // Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and reads "1:00",
    // not "0:60". Hours are not split off, so 3725 seconds are 62 minutes and 5 seconds. A value
    // that isn't a number gives no text. The huge one is capped at 9e18 seconds, which still fits
    // a signed 64-bit integer; divided by 60 that is the minute count shown.
    const std::vector<std::pair<double, QString>> cases{
        {125.4, QStringLiteral("2:05")}, {59.5, QStringLiteral("1:00")},
        {0, QStringLiteral("0:00")},     {3725, QStringLiteral("62:05")},
        {std::nan(""), QString()},       {1e300, QStringLiteral("150000000000000000:00")}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(detailMinutes(seconds), text) << seconds;
}

TEST(ClipDetailTexts, IdentityLabelsNameArtistsAndTitleOrWhatIsThere)
{
    ClipFeatures clip;
    clip.clipId = QStringLiteral("song-0123456789ab");
    clip.title = QStringLiteral("Intro");
    clip.version = QStringLiteral("Live");
    clip.artists = QStringList{QStringLiteral("Ann"), QStringLiteral("Bo")};
    EXPECT_EQ(residentIdentityLabel(clip), QStringLiteral("Ann, Bo - Intro (Live)"));
    clip.artists.reset();
    EXPECT_EQ(residentIdentityLabel(clip), QStringLiteral("Intro (Live)"));
    clip.title.reset();
    clip.artists = QStringList{QStringLiteral("Ann")};
    // The version is still "Live" here but doesn't appear: it is shown only beside a title.
    EXPECT_EQ(residentIdentityLabel(clip), QStringLiteral("Ann"));

    const QString id = QStringLiteral("song-0123456789ab");
    EXPECT_EQ(queryIdentityLabel(QStringLiteral("Edited"), std::nullopt, QStringLiteral("Ann"), id),
              QStringLiteral("Ann - Edited"));
    // A version alone makes no label, and the id isn't shown in its place, so only the ellipsis is
    // left.
    EXPECT_EQ(queryIdentityLabel(std::nullopt, QStringLiteral("Live"), QString(), id), QStringLiteral("…"));
    EXPECT_EQ(queryIdentityLabel(std::nullopt, std::nullopt, QStringLiteral("Ann"), id), QStringLiteral("Ann"));
}

TEST(ClipDetailTexts, TheEditMapKeepsNonEmptyPiecesAndDropsLaterExactRepeats)
{
    struct Case
    {
        const char *name;
        QString title;
        QString artists;
        const char *map;
    };
    // The first artist text splits at its commas into A, B, an empty piece, a and A. Pieces are
    // trimmed, the empty one goes, and the last A repeats the first. The lower-case a stays
    // because the comparison is exact. A field with nothing left is omitted from the map, not
    // written as an empty value.
    const std::vector<Case> cases{
        {"repeats and blanks", QStringLiteral("  Song "), QStringLiteral(" A , B,, a ,A "),
         R"({"title":"Song","artists":["A","B","a"]})"},
        {"both empty", QStringLiteral("  "), QStringLiteral(" , "), R"({})"},
        {"title only", QStringLiteral("T"), QString(), R"({"title":"T"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The encoded text is compared, so the order of the keys counts as well: title before
        // artists.
        EXPECT_EQ(encodeJson(metadataEditMap(c.title, c.artists)), c.map);
    }
}

TEST(ClipDetailTexts, KindRefusalsAreWordedByCode)
{
    // The three speech codes have their own sentences. For another code the reply's message is
    // shown only when `expected_refusal` is true and the message isn't empty; otherwise the
    // general sentence is used, so that "internal" doesn't reach the user.
    const std::vector<std::pair<const char *, QString>> cases{
        {R"({"status":"error","code":"speech_too_long"})",
         QStringLiteral("Speech can be at most 64 seconds long, and this is longer. It stays a song.")},
        {R"({"status":"error","code":"speech_too_short"})",
         QStringLiteral("This is too short to be speech. It stays a song.")},
        {R"({"status":"error","code":"speech_duration_unknown"})",
         QStringLiteral("Its length isn't known yet, so it can't be speech yet. Try again when it's ready.")},
        {R"({"status":"error","code":"x","expected_refusal":true,"message":"Not for packs."})",
         QStringLiteral("Not for packs.")},
        {R"({"status":"error","code":"x","expected_refusal":true,"message":""})",
         QStringLiteral("Couldn't change this. Try again.")},
        {R"({"status":"error","code":"x","message":"internal"})", QStringLiteral("Couldn't change this. Try again.")},
    };
    // The parse result is dereferenced directly, so each reply in the table must be a valid JSON
    // object.
    for (const auto &[reply, text] : cases)
        EXPECT_EQ(clipKindRefusalText(parseJson(reply)->get_object()), text) << reply;
}

TEST(ClipDetailTexts, TheLyricsLineTakesTheFirstRuleThatHolds)
{
    QueryClipRow row;
    row.clipId = QStringLiteral("c");
    struct Case
    {
        const char *name;
        bool busy;
        std::optional<TranscribeStatus> request;
        std::optional<QString> status;
        bool nonLyrical;
        LyricsStatusLine line;
    };
    const QString failed = QStringLiteral("Couldn't get lyrics for this song.");
    // The rules are tried in this order: busy, the state of the request, instrumental, then the
    // row's own status. Several cases also hold a value that a later rule would word differently,
    // such as a finished request over a failed row, so swapping two rules makes a case fail. In
    // the expected lines the first flag is set just for the failure text and the second just for
    // "Getting lyrics…".
    const std::vector<Case> cases{
        {"busy",
         true,
         TranscribeStatus::Error,
         QStringLiteral("failed"),
         false,
         {QStringLiteral("Getting lyrics…"), false, true}},
        {"computing",
         false,
         TranscribeStatus::Computing,
         std::nullopt,
         false,
         {QStringLiteral("Getting lyrics…"), false, true}},
        {"request failed", false, TranscribeStatus::Error, QStringLiteral("complete"), false, {failed, true, false}},
        {"request done",
         false,
         TranscribeStatus::Completed,
         QStringLiteral("failed"),
         false,
         {QStringLiteral("Lyrics are ready."), false, false}},
        {"instrumental",
         false,
         std::nullopt,
         QStringLiteral("failed"),
         true,
         {QStringLiteral("This song is instrumental, with no lyrics."), false, false}},
        {"row failed", false, std::nullopt, QStringLiteral("failed"), false, {failed, true, false}},
        {"absent",
         false,
         std::nullopt,
         std::nullopt,
         false,
         {QStringLiteral("Can't tell if this song has lyrics."), false, false}},
        {"unknown word",
         false,
         std::nullopt,
         QStringLiteral("queued"),
         false,
         {QStringLiteral("Lyrics: queued."), false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One row serves all cases, so both fields are set each time and nothing carries over from
        // the case before.
        row.lyricsStatus = c.status;
        row.isNonLyrical = c.nonLyrical;
        EXPECT_EQ(lyricsStatusLine(c.busy, c.request, row), c.line);
    }
}

TEST(ClipCompletionTexts, WordTablesFallBackToUnknown)
{
    EXPECT_EQ(completionStemsWord(QStringLiteral("stale")), QStringLiteral("Out of date"));
    // "odd" stands for a word that the tables don't know.
    EXPECT_EQ(completionStemsWord(QStringLiteral("odd")), QStringLiteral("Unknown"));
    EXPECT_EQ(completionTranscriptWord(QStringLiteral("none")), QStringLiteral("Not needed"));
    EXPECT_EQ(completionTranscriptWord(QStringLiteral("odd")), QStringLiteral("Unknown"));
    EXPECT_EQ(completionSourceWord(QStringLiteral("canonical")), QStringLiteral("Came with the song"));
    EXPECT_EQ(completionSourceWord(QStringLiteral("odd")), QStringLiteral("Unknown"));
    EXPECT_EQ(completionOwedBySentence(QStringLiteral("cloud")), QStringLiteral("The rest needs online preparation."));
    EXPECT_EQ(completionOwedBySentence(QStringLiteral("odd")),
              QStringLiteral("Can't tell where the rest will be prepared."));

    ClipCompletion c = readyCompletion();
    // A source of "none" adds nothing to the value. Once the source is "local", its wording
    // follows in brackets.
    c.transcript = {QStringLiteral("pending"), QStringLiteral("none")};
    EXPECT_EQ(completionTranscriptValue(c), QStringLiteral("Getting lyrics"));
    c.transcript.source = QStringLiteral("local");
    EXPECT_EQ(completionTranscriptValue(c), QStringLiteral("Getting lyrics (Made on this computer)"));
}

TEST(ClipCompletionTexts, QualityNotesOnlyForMadeStemsNotKnownToBeTheBest)
{
    struct Case
    {
        QString state;
        std::optional<bool> ok;
        bool speech;
        std::optional<QString> note;
    };
    // No note appears when quality is known to be good or when the stems are missing. False means
    // lower quality and an absent value means unknown, so the two must not be merged. Stale stems
    // do exist and are judged like fresh ones. The speech flag changes the wording from vocals and
    // instrumental to a single voice.
    const std::vector<Case> cases{
        {QStringLiteral("fresh"), true, false, std::nullopt},
        {QStringLiteral("missing"), false, false, std::nullopt},
        {QStringLiteral("fresh"), false, false,
         QStringLiteral("These vocals and instrumental are lower quality than this computer can make.")},
        {QStringLiteral("stale"), false, true,
         QStringLiteral("This voice is lower quality than this computer can make.")},
        {QStringLiteral("fresh"), std::nullopt, false,
         QStringLiteral("Can't tell the quality of the vocals and instrumental.")},
        {QStringLiteral("fresh"), std::nullopt, true, QStringLiteral("Can't tell the quality of this voice.")},
    };
    for (const Case &c : cases) {
        CompletionStems stems{c.state, std::nullopt, c.ok, std::nullopt};
        EXPECT_EQ(completionQualityNote(stems, c.speech), c.note) << c.state.toStdString();
    }
}

TEST(ClipCompletionTexts, WireDetailsListTheUnrecognisedWordsInOrder)
{
    ClipCompletion c = readyCompletion();
    EXPECT_EQ(wireDetails(c), QString());

    // From here each part gets a word that isn't known, so each should yield its own line. The
    // capability note is listed too, since quality is false and the state isn't "missing".
    c.stems = {QStringLiteral("odd"), std::nullopt, false, QStringLiteral("cpu only")};
    c.transcript = {QStringLiteral("weird"), QStringLiteral("ai")};
    c.vocalLinesSource = QStringLiteral("ml");
    // The fields are filled as source, reason, code, stages, but the output lists code and stages
    // before the reason.
    c.steering = {QStringLiteral("x"), QStringLiteral("raw reason"), QStringLiteral("stage_gap"), {"a", "b"}};
    c.owedBy = QStringLiteral("friend");
    c.notBefore.reason = QStringLiteral("quota");
    EXPECT_EQ(wireDetails(c),
              QStringLiteral("stems.state: odd\nstems.capability_note: cpu only\ntranscript.status: weird\n"
                             "transcript.source: ai\nvocal_lines.source: ml\nsteering.source: x\n"
                             "steering.shortfall_code: stage_gap\nsteering.shortfall_stages: a, b\n"
                             "steering.shortfall_reason: raw reason\nowed_by: friend\n"
                             "not_before.reason: quota"));

    // Stems not made yet: no quality line even with a note.
    ClipCompletion missing = readyCompletion();
    // "missing" is a known word, so there is no state line either and the result is empty.
    missing.stems = {QStringLiteral("missing"), std::nullopt, false, QStringLiteral("cpu only")};
    EXPECT_EQ(wireDetails(missing), QString());
}

TEST(ClipCompletionTexts, AnOlderShortfallReasonReadsAsItsCodeWithoutSteeringLines)
{
    ClipCompletion c = readyCompletion();
    // This whole text is recognised and worded like a code. It must match exactly as written; once
    // recognised, neither it nor the stage "embed" shows up in the wire details.
    c.steering.shortfallReason = QStringLiteral(
        "their analysis arrived without the semantic embeddings theme steering needs");
    c.steering.shortfallStages = {QStringLiteral("embed")};
    EXPECT_EQ(steeringShortfallSentence(c.steering),
              QStringLiteral("This song's analysis came without the data theme matching needs."));
    EXPECT_EQ(wireDetails(c), QString());

    // The reason is removed first so that the code alone decides the sentence.
    c.steering.shortfallReason.reset();
    c.steering.shortfallCode = QStringLiteral("record_unreadable");
    EXPECT_EQ(steeringShortfallSentence(c.steering),
              QStringLiteral("Couldn't read what this song's analysis is missing for theme matching."));
    c.steering.shortfallCode.reset();
    c.steering.shortfallStages.clear();
    // With reason, code and stages all gone there is no shortfall, and so no sentence at all.
    EXPECT_EQ(steeringShortfallSentence(c.steering), std::nullopt);
}

TEST(ClipCompletionTexts, HoldsAndStampsReadInLocalTime)
{
    const CompletionTime time = fixedTime();
    const QDate today(2026, 7, 1);
    // Today's times go without a date. Hour 0 reads as 12 AM and hour 12 as 12 PM, while another
    // day gets month and day in front, without leading zeros.
    EXPECT_EQ(wallClockStamp(epochAt(today, QTime(0, 7)), time), QStringLiteral("12:07 AM"));
    EXPECT_EQ(wallClockStamp(epochAt(today, QTime(12, 30)), time), QStringLiteral("12:30 PM"));
    EXPECT_EQ(wallClockStamp(epochAt(QDate(2026, 3, 6), QTime(0, 7)), time), QStringLiteral("3/6 at 12:07 AM"));
    // An epoch time far beyond any date still reads as some date.
    EXPECT_FALSE(wallClockStamp(1e300, time).isEmpty());

    // 16:30 lies after the fixed noon, so the hold still stands and its time is named.
    CompletionNotBefore hold{epochAt(today, QTime(16, 30)), QStringLiteral("gave_up")};
    EXPECT_EQ(notBeforeSentence(hold, time),
              QStringLiteral("This song couldn't be prepared after 3 tries. Tavolune tries again at 4:30 PM."));
    // Without a time the hold has no known end, so it still counts, but the raw reason "quota"
    // isn't shown.
    EXPECT_EQ(notBeforeSentence({std::nullopt, QStringLiteral("quota")}, time),
              QStringLiteral("This song is on hold."));
    // 9:00 is already past at noon, so this hold is over and gives no sentence.
    EXPECT_EQ(notBeforeSentence({epochAt(today, QTime(9, 0)), QString()}, time), std::nullopt);
}

TEST(ClipCompletionTexts, MegabytesShowOneDecimalAndNeverZeroForSomeBytes)
{
    // A megabyte is 1048576 bytes here: 3500000 bytes are about 3.34 and read "3.3", where a
    // million-byte unit would give 3.5. 50000 bytes are about 0.05 and would round down to 0.0, so
    // they are raised to 0.1; only zero bytes read as "0.0".
    const std::vector<std::pair<std::int64_t, QString>> cases{{0, QStringLiteral("0.0 MB")},
                                                              {1, QStringLiteral("0.1 MB")},
                                                              {50000, QStringLiteral("0.1 MB")},
                                                              {3500000, QStringLiteral("3.3 MB")}};
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(megabytes(bytes), text) << bytes;
}
