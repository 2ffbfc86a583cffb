/*
 * Reads the song count typed for a theme fill and chooses the sentence that reports its result.
 * Diagnostics pass through saturatedIntOf, which turns missing or non-numeric entries into none
 * and keeps huge ones within int. themeFillMessage first handles a fill that added songs, then
 * narrows down why nothing was added.
 */
#include "models/library/theme_fill.h"

#include "generated/product_copy.h"

#include <cmath>
#include <cstdint>
#include <limits>

QString themedModeWire(ThemedMode mode)
{
    return mode == ThemedMode::Vocals ? QStringLiteral("vocals") : QStringLiteral("main");
}

std::optional<int> themeFillCountOf(const QString &typed)
{
    bool ok = false;
    // Decimal digits only: "2.5", "1e2" and "0x10" are not whole numbers a user typed.
    const QString trimmed = typed.trimmed();
    // Signs pass this check and are settled below: "+5" gives 5, "-5" fails the range test and
    // "1-2" fails toInt, as does an empty text.
    for (const QChar c : trimmed)
        if (!(c.isDigit() || c == u'+' || c == u'-'))
            return std::nullopt;
    const int count = trimmed.toInt(&ok);
    if (!ok || count < 1 || count > kThemeFillMaxCount)
        return std::nullopt;
    return count;
}

std::optional<int> saturatedIntOf(const json::value *value)
{
    if (!value)
        return std::nullopt;
    const std::optional<double> number = jsonAsNumber(*value);
    if (!number || std::isnan(*number))
        return std::nullopt;
    // The limits are tested before the cast, because converting an out-of-range double to int is
    // undefined. -2.7 becomes -2, and an infinity saturates.
    const double t = std::trunc(*number);
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(t);
}

QString themeFillMessage(int added, const json::object *diagnostics, ThemedMode mode, std::optional<int> requested)
{
    const auto read = [diagnostics](std::string_view key) -> std::optional<int> {
        return diagnostics ? saturatedIntOf(diagnostics->if_contains(key)) : std::nullopt;
    };
    if (added > 0) {
        // With no requested count there is nothing to fall short of, so the plain sentence is
        // used.
        if (!requested || added >= *requested)
            return added == 1 ? ProductCopy::openPlaylistThemeFillAddedOne(QString::number(added))
                              : ProductCopy::openPlaylistThemeFillAddedMany(QString::number(added));
        return ProductCopy::openPlaylistThemeFillAddedPartial(QString::number(added), QString::number(*requested));
    }
    const std::optional<int> candidates = read("candidate_count");
    if (!candidates)
        return QStringLiteral("No songs added. Try a different theme or mode.");
    if (*candidates == 0)
        return QStringLiteral("No songs added. Your library is empty, or every song is already in this playlist.");
    const int noTranscript = read("excluded_no_transcript").value_or(0);
    const int nonLyrical = read("excluded_non_lyrical").value_or(0);
    const std::optional<int> rankedCount = read("ranked_count");
    // Widened to 64 bits because saturated counts could overflow an int when subtracted. Without
    // ranked_count, 12 candidates less 9 without transcript and 3 non-lyrical leave 0 ranked.
    const std::int64_t ranked =
        rankedCount ? *rankedCount : std::int64_t(*candidates) - noTranscript - nonLyrical;
    // Missing transcripts are given as the reason only in vocals mode, when at least one song
    // lacked one and nothing was left to rank.
    if (mode != ThemedMode::Vocals || noTranscript < 1 || ranked > 0)
        return ProductCopy::openPlaylistThemeFillSearched(*candidates);
    if (nonLyrical < 1)
        return ProductCopy::openPlaylistThemeFillVocalsNoTranscript(*candidates, noTranscript);
    return ProductCopy::openPlaylistThemeFillVocalsNoTranscriptWithInstrumental(*candidates, nonLyrical, noTranscript);
}
