#pragma once

#include "kit/json.h"
#include "models/library/clip_query.h"
#include "models/library/query_clip_row.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// The italic line over the song list: how many songs match and how many are shown.
[[nodiscard]] QString browseSummaryText(bool filtered, std::int64_t shown, std::int64_t matched, std::int64_t unknown);

/// "Genre", "Show hidden"…; an unknown axis is named by itself.
[[nodiscard]] QString browseAxisLabel(const QString &axis);

/// "Nothing matches BPM + Key and the search. 40 songs are in view before filtering."
[[nodiscard]] QString browseFilteredEmptyText(const QStringList &activeAxes, bool searching,
                                              const std::optional<QString> &lens, std::int64_t totalInScope);

/// What the list says while the host's library is still warming up.
[[nodiscard]] QString browseWarmingText(const QStringList &coldTiers, std::int64_t totalInScope);

/// The sentence of a failed list load, by failure code and whether the link is up.
[[nodiscard]] QString browseLoadErrorText(const std::optional<QString> &code, bool connected);

/// The 10-bin histogram fields that follow the active energy, danceability and mood chips, sorted,
/// each once.
[[nodiscard]] QStringList browseActiveScalarFields(const QStringList &activeAxes, const QSet<QString> &moodValues);

/// The facets the list asks with every query. Genre and key counts only once wanted or filtered.
[[nodiscard]] std::vector<FacetRequest> browseFacetRequests(const QSet<QString> &wantedCounts,
                                                            const QStringList &activeAxes,
                                                            const QSet<QString> &moodValues);

/// The largest "unknown" count among the facets of the filtered fields; 0 without any.
[[nodiscard]] std::int64_t browseUnknownCount(const std::optional<json::object> &facets, const QStringList &activeAxes,
                                              const QStringList &scalarFields);

/// "m:ss" of whole seconds, minutes never folded into hours; none for a value that is not finite.
[[nodiscard]] std::optional<QString> browseRowDuration(double seconds);

/// "128 BPM · 3:05 · rock / indie": the parts the row knows, empty without any.
[[nodiscard]] QString browseRowDetails(const QueryClipRow &row);

/// How the readiness dot of a row looks.
struct ReadinessDotLook
{
    QColor colour;
    double opacity = 1.0;
    QString tooltip;
    bool operator==(const ReadinessDotLook &) const = default;
};
[[nodiscard]] ReadinessDotLook readinessDotLook(ClipReadinessState state, bool mainOnly);

/// What one library row shows; made once per row and painted by the list.
struct BrowseRowRecord
{
    QString clipId;
    QString title;
    QString artistLine;
    /// Set when the row still lacks something for mashups: shown instead of the details.
    std::optional<QString> gapLabel;
    QString details;
    bool speech = false;
    bool nonLyrical = false;
    ClipReadinessState readiness = ClipReadinessState::ProcessingOrError;
    ReadinessDotLook dot;
    bool operator==(const BrowseRowRecord &) const = default;
};

/// The host facts the dot follows; absent stores read as no posture and no missing file.
struct RowReadinessInputs
{
    bool fileMissing = false;
    bool lightAdmissionActive = false;
    bool mainOnly = false;
};
[[nodiscard]] BrowseRowRecord browseRowRecord(const QueryClipRow &row, const RowReadinessInputs &inputs);
