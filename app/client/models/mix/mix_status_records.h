#pragma once

#include "kit/json.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

// Records of the host's mix status reply and its pushes, with their readers.

/// A song pool: its collection name and the label status sentences and log keys give it.
struct PoolLane
{
    QLatin1String collection;
    QLatin1String label;
};
/// Main, then vocals.
inline constexpr std::array<PoolLane, 2> kPoolLanes = {PoolLane{QLatin1String("main"), QLatin1String("Main")},
                                                       PoolLane{QLatin1String("vocals"), QLatin1String("Vocals")}};

/// One of the two song pools ("main", "vocals") as the host reports it.
struct PoolCollectionStatus
{
    std::optional<QStringList> playlistNames;
    std::optional<QStringList> unresolvedPlaylistNames;
    std::optional<bool> poolLoaded;
    std::optional<int> clipCount;
    std::optional<int> hiddenExcluded;
    std::optional<int> instrumentalExcluded;
    bool reportsClipCount = false;
    bool reportsHiddenExcluded = false;
    bool reportsInstrumentalExcluded = false;
    bool rebuilding = false;
    std::optional<QString> rebuildId;

    /// Each given (non-empty) argument replaces its field; the unresolved names and the three reports
    /// flags always carry over. `clearRebuildId` wins over `rebuildId`.
    struct Changes
    {
        std::optional<QStringList> playlistNames;
        std::optional<bool> poolLoaded;
        std::optional<int> clipCount;
        std::optional<bool> rebuilding;
        std::optional<QString> rebuildId;
        bool clearExclusions = false;
        bool clearRebuildId = false;
    };
    [[nodiscard]] PoolCollectionStatus copyWith(const Changes &changes) const;

    /// One collection's pool from a reply's `pool` and `collections` blocks (either may be null). The
    /// collections' `playlists` key wins over the pool's `playlist_names`; counts are truncated.
    [[nodiscard]] static PoolCollectionStatus fromWire(const json::object *poolBlock,
                                                       const json::object *collectionsBlock, QLatin1String collection);

    bool operator==(const PoolCollectionStatus &) const = default;
};

/// A pool short of unplayed songs for the chosen mix quality.
struct MixQualityShortfall
{
    QString setLabel;
    int freshFloor = 0;
    int freshResident = 0;

    /// "<label>:<resident>/<floor>", e.g. "Vocals:3/12".
    [[nodiscard]] QString logKey() const;
    /// The shortfalls of a `pool` block (null reads as none), main before vocals. A main pool that has
    /// songs but none unplayed is the ordinary end of a long mix and no shortfall.
    [[nodiscard]] static std::vector<MixQualityShortfall> listFromWire(const json::object *pool);
    bool operator==(const MixQualityShortfall &) const = default;
};

/// The outcome of the latest theme intent.
struct ThemeIntentResult
{
    std::optional<int> id;
    QString description;
    QString outcome;
    std::optional<QString> code;

    /// None unless `description` and `outcome` are strings.
    [[nodiscard]] static std::optional<ThemeIntentResult> fromWire(const json::value &value);
    /// Whether this result settles the theme request of `forDescription` / `forIntentId`: by id when
    /// both ids are known, else by description.
    [[nodiscard]] bool ends(const QString &forDescription, std::optional<int> forIntentId) const;

    bool operator==(const ThemeIntentResult &) const = default;
};

/// Progress of a mix activation.
struct ActivationProgress
{
    QString phase;
    std::optional<QString> activationId;
    std::optional<double> elapsedSeconds;

    /// None without a non-empty `phase`.
    [[nodiscard]] static std::optional<ActivationProgress> fromPush(const json::object &push);
    [[nodiscard]] bool inFlight() const;
    bool operator==(const ActivationProgress &) const = default;
};

/// A strict key of a mix status reply holding a value of the wrong type.
class MixStatusWireError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Lenient readers of the status maps: anything of another type counts as absent.
/// A number truncated toward zero as an int field takes it.
[[nodiscard]] std::optional<int> statusTruncatedInt(const json::object &obj, std::string_view key);
/// An integer that fits an int; reals (even 2.0) are not integers.
[[nodiscard]] std::optional<int> statusWholeInt(const json::object &obj, std::string_view key);
/// The strings of a list, other entries left out; none when the value is not a list.
[[nodiscard]] std::optional<QStringList> statusStrings(const json::value *value);
