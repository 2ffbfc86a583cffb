#pragma once

#include "kit/json.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// One mix the host keeps, as "list_mixes" lists it.
struct SavedMix
{
    /// The mix's identity on the host; never empty.
    QString name;
    QString displayName;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> lastUsedAt;
    QString theme;
    std::optional<std::int64_t> compsegCount;

    /// None unless `value` is a map with a non-empty text `name`.
    [[nodiscard]] static std::optional<SavedMix> fromJson(const json::value &value);
    bool operator==(const SavedMix &) const = default;
};

/// Mixes with a date (last used, else updated) latest first, keeping the given order among equals;
/// then the undated ones in their order.
[[nodiscard]] std::vector<SavedMix> savedMixesNewestFirst(const std::vector<SavedMix> &mixes);

/// Not empty, trimmed, no leading or trailing dot, none of < > : " / \ | ? * and no control character.
[[nodiscard]] bool isNameableMixName(const QString &name);

/// "Tue 15 Dec, Road Trip +2", numbered from 2 when that name is taken; the date part alone when the
/// playlists give nothing nameable. English names whatever the locale.
[[nodiscard]] QString defaultMixName(const QStringList &existingNames, const QStringList &mainPlaylists,
                                     const QDate &today);

/// The song chosen to open a rebuilt mix, and its label as the user knows it.
struct OpenerSeed
{
    QString clipId;
    QString label;

    /// "OpenerSeed(<clipId>)".
    [[nodiscard]] QString text() const { return QStringLiteral("OpenerSeed(") + clipId + QLatin1Char(')'); }
    bool operator==(const OpenerSeed &) const = default;
};

/// Why songs cannot follow the mix's theme, or none. `code` falls back to the legacy reading of `reason`.
[[nodiscard]] std::optional<QString> steeringShortfallSentence(std::optional<int> count,
                                                               const std::optional<QString> &reason,
                                                               const std::optional<QString> &code);
/// The code an older host's reason text stands for, or none.
[[nodiscard]] std::optional<QString> legacyShortfallCode(const QString &reason);
