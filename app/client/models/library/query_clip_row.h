#pragma once

#include "kit/json.h"
#include "models/library/clip_completion.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

/// One row of a "query_clips" reply. Read leniently: a value of the wrong type is none.
struct QueryClipRow
{
    QString clipId;
    std::optional<QString> title;
    std::optional<QStringList> artists;
    std::optional<QString> version;
    std::optional<bool> isMixReady;
    std::optional<bool> isMainReady;
    std::optional<bool> hasMetadata;
    std::optional<bool> hasStems;
    std::optional<QString> lyricsStatus;
    std::optional<bool> isNonLyrical;
    std::optional<QString> clipKind;
    std::optional<QString> mixReadyGapReason;
    std::optional<bool> hidden;
    std::optional<double> bpm;
    std::optional<double> durationSeconds;
    std::optional<QString> key;
    std::optional<QString> genreTop1;
    std::optional<double> arousal;
    std::optional<ClipCompletion> completion;
    QSet<QString> unknownFields;

    /// None unless `clip_id` is a non-empty text.
    [[nodiscard]] static std::optional<QueryClipRow> fromWire(const json::object &map);

    [[nodiscard]] QString displayArtist() const;
    [[nodiscard]] QString displayArtists() const;
    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString displayTitleWithVersion() const;
    [[nodiscard]] QString identityLabel() const;
    [[nodiscard]] bool isSpeech() const { return clipKind == u"speech"; }
    /// Some analysed value is still being measured.
    [[nodiscard]] bool hasUnknownAnalysis() const;
    /// What the row still needs before mashups; none when it is ready or readiness is not reported.
    /// An unknown gap reason is reported once per process.
    [[nodiscard]] std::optional<QString> readinessGapLabel() const;
    [[nodiscard]] std::optional<QString> readinessGapDetail() const;

    bool operator==(const QueryClipRow &) const = default;
};

/// A genre label for reading: "rock--indie---live" becomes "rock / indie / live".
[[nodiscard]] QString taxonomyLabel(const QString &label);

/// The readiness dot of a library row, in index order.
enum class ClipReadinessState { MixReady, PlaysInMixes, MetadataOnly, ProcessingOrError, FileMissing, Hidden };

/// First match: hidden, missing file, mix-ready, main-ready under light admission, metadata, else
/// processing or error.
[[nodiscard]] ClipReadinessState clipReadinessOf(const QueryClipRow &row, bool fileMissing, bool lightAdmissionActive);
/// "ClipReadinessState.mixReady" and so on.
[[nodiscard]] QString clipReadinessText(ClipReadinessState state);
