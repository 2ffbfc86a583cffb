#pragma once

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

struct ClipCompletion;
struct CompletionNotBefore;
struct CompletionStems;
struct CompletionSteering;

/// Where the completion section reads "now" and the local time zone; tests fix both.
struct CompletionTime
{
    std::int64_t nowMs = 0;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

[[nodiscard]] QString completionStemsWord(const QString &state);
[[nodiscard]] QString completionTranscriptWord(const QString &status);
[[nodiscard]] QString completionSourceWord(const QString &source);
[[nodiscard]] QString completionOwedBySentence(const QString &owedBy);
/// None for a reason that is absent or empty.
[[nodiscard]] std::optional<QString> completionHoldReasonSentence(const std::optional<QString> &reason);
/// The note under the stems row when their quality is not known to be the best this computer makes.
[[nodiscard]] std::optional<QString> completionQualityNote(const CompletionStems &stems, bool isSpeech);
/// The lyrics row's value: the status word, with the source word when the transcript has a source.
[[nodiscard]] QString completionTranscriptValue(const ClipCompletion &completion);

[[nodiscard]] std::optional<QString> steeringShortfallSentence(const CompletionSteering &steering);
/// "h:mm AM/PM" in `time.zone`, with "m/d at " before it when the day is not today there.
[[nodiscard]] QString wallClockStamp(double epochSeconds, const CompletionTime &time);
[[nodiscard]] std::optional<QString> notBeforeSentence(const CompletionNotBefore &hold, const CompletionTime &time);
/// The words this client did not recognise, one "key: value" line each, in a fixed order.
[[nodiscard]] QString wireDetails(const ClipCompletion &completion);
/// "0.1 MB" for anything from 1 byte below 0.1 MiB, else MiB with one decimal.
[[nodiscard]] QString megabytes(std::int64_t bytes);
