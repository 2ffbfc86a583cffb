#pragma once

#include "kit/clock.h"
#include "kit/json.h"

#include <QString>

#include <cstdint>
#include <optional>

enum class TranscribeStatus { Pending, Computing, Completed, Error };

/// "TranscribeStatus." and the name.
[[nodiscard]] QString transcribeStatusText(TranscribeStatus status);

/// One song's lyric transcription as this client follows it.
struct TranscribeRequest
{
    QString clipId;
    TranscribeStatus status = TranscribeStatus::Pending;
    std::optional<QString> progressEventId;
    /// When the request was recorded, on this computer's clock.
    WallTime startTime;
    std::optional<QString> transcriptPath;
    std::optional<std::int64_t> nLines;
    std::optional<std::int64_t> nWords;
    std::optional<QString> detectedLanguage;
    std::optional<bool> cacheHit;
    std::optional<QString> errorMessage;

    [[nodiscard]] static TranscribeRequest pending(const QString &clipId, WallTime now);
    /// The same request with the transcript fields of a completion map: integers for the counts,
    /// text for the path and language, a bool for the cache flag; anything else leaves the old value.
    [[nodiscard]] TranscribeRequest withTranscript(const json::object &completion) const;
    /// Every key, null when unset; the start as whole milliseconds since the epoch.
    [[nodiscard]] json::object toJson() const;

    bool operator==(const TranscribeRequest &) const = default;
};

/// One regenerated version of a section.
struct CompsegAlternative
{
    std::int64_t alternativeIndex = 0;
    /// Sent back to apply this version.
    std::int64_t rngSeed = 0;
    double wallSeconds = 0;
    std::optional<double> qualityScore;
    std::optional<double> meanRating;
    std::optional<json::object> compsegJson;

    /// None unless `alternative_index` and `rng_seed` are integers.
    [[nodiscard]] static std::optional<CompsegAlternative> fromJson(const json::object &map);
    [[nodiscard]] json::object toJson() const;

    bool operator==(const CompsegAlternative &) const = default;
};
