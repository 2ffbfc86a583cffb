#pragma once

#include "kit/clock.h"
#include "kit/json.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// One published version of a pack.
struct CollectionVersionRow
{
    std::int64_t version = 0;
    QString manifestSha256;
    std::int64_t totalBytes = 0;
    std::int64_t trackCount = 0;
    std::optional<WallTime> retainUntil;
};

/// One pack of the index.
struct CollectionEntry
{
    QString id;
    QString title;
    QString summary;
    QStringList labels;
    std::int64_t currentVersion = 0;
    std::vector<CollectionVersionRow> versions;

    [[nodiscard]] const CollectionVersionRow *versionRow(std::int64_t version) const;
    /// The row of `currentVersion`; always present in a parsed index.
    [[nodiscard]] const CollectionVersionRow &current() const;
    /// A `retainUntil` equal to `now` counts as retired.
    [[nodiscard]] bool isRetired(WallTime now) const;
};

/// A verified pack index. Immutable once parsed.
struct CollectionsIndex
{
    std::int64_t indexVersion = 0;
    std::vector<CollectionEntry> collections;
    /// The envelope exactly as received, for the state file.
    json::object envelope;
    std::optional<QString> offerFirst;
    QSet<QString> withdrawnClipIds;

    [[nodiscard]] const CollectionEntry *collection(const QString &id) const;
};

/// True for a pack id: a lower-case letter, then 1 to 31 lower-case letters, digits and hyphens.
/// Only such ids are used in paths.
[[nodiscard]] bool isCollectionId(QStringView id);

/// The first 16 lower-case hexadecimal characters of the SHA-256 of the raw key.
[[nodiscard]] QString collectionsKeyId(const QByteArray &key);

/// The key the build pins, decoded from `text` (the build setting). Throws CollectionsSignatureError.
[[nodiscard]] QByteArray pinnedCollectionsKeyFrom(const QString &text);
/// The key this build pins (the COLLECTIONS_INDEX_PUBLIC_KEY setting), evaluated afresh each call.
[[nodiscard]] QByteArray pinnedCollectionsKey();

/// Where a verification takes its key from; production passes `pinnedCollectionsKey`.
using CollectionsKeySource = std::function<QByteArray()>;

/// Checks the envelope and its signature against `key`, then parses the body. Throws a
/// CollectionsError (signature, wire-data or old-format); there is no partial result.
[[nodiscard]] CollectionsIndex verifyCollectionsIndex(const json::value &envelope, const QByteArray &key);

/// The body parse alone (after the signature passed).
[[nodiscard]] CollectionsIndex parseCollectionsIndexBody(const json::value &body);

/// Strict standard base64 with padding; none on any other character or length.
[[nodiscard]] std::optional<QByteArray> decodeStrictBase64(QByteArrayView text, QString *error = nullptr);
