#pragma once

#include "kit/json.h"
#include "models/library/clip_completion.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct GenreCandidate
{
    QString label;
    double confidence = 0;
    bool operator==(const GenreCandidate &) const = default;
};

/// One song of "get_library_with_features": identity, analysed scalars, genre guesses and the
/// person's curation. Immutable; curation writes make changed copies.
struct ClipFeatures
{
    QString clipId;
    std::optional<QString> title;
    std::optional<QStringList> artists;
    std::optional<QString> version;
    double danceability = 0;
    double valence = 0;
    double arousal = 0;
    double moodAggressive = 0;
    double moodHappy = 0;
    double moodSad = 0;
    double moodRelaxed = 0;
    std::optional<QString> genreTop1;
    std::optional<std::vector<GenreCandidate>> genreTop3;
    std::map<QString, QString> modelVersions;
    bool hidden = false;
    bool favorite = false;
    std::optional<std::int64_t> rating;
    QStringList tags;
    json::object metadataEdits;
    bool isMixReady = false;
    bool hasMetadata = false;
    QString lyricsStatus;
    bool isNonLyrical = false;
    QStringList missingStems;
    std::optional<QString> mixReadyGapReason;
    std::optional<ClipCompletion> completion;

    /// None for a map without a non-empty `clip_id` or without a `scalars` map. Throws
    /// `std::runtime_error` for a present `title`, `version` or `genre_top1` that is not text: the
    /// whole reply is unreadable then.
    [[nodiscard]] static std::optional<ClipFeatures> fromJson(const json::object &map);
    [[nodiscard]] json::object toJson() const;

    /// A copy with the given curation; `clearRating` drops the rating, else an absent one keeps it.
    [[nodiscard]] ClipFeatures copyWith(std::optional<QStringList> newTags = std::nullopt,
                                        std::optional<std::int64_t> newRating = std::nullopt, bool clearRating = false,
                                        std::optional<json::object> newMetadataEdits = std::nullopt) const;

    [[nodiscard]] std::optional<QString> overrideTitle() const;
    [[nodiscard]] std::optional<QStringList> overrideArtists() const;
    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString displayArtist() const;
    [[nodiscard]] QString displayArtists() const;

    bool operator==(const ClipFeatures &) const = default;
};
