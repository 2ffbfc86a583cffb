#pragma once

#include "kit/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct CollectionTrack
{
    QString clipId;
    /// The track title, or the clip id when none is given.
    QString title;
    QStringList artists;
    bool aiGenerated = false;
};

/// A verified manifest of one pack version. Immutable.
struct CollectionManifest
{
    QString collectionId;
    std::int64_t version = 0;
    QString title;
    QString summary;
    QStringList labels;
    std::vector<CollectionTrack> tracks;

    /// Checks `bytes` against `expectedSha256` before anything is parsed, then parses them.
    /// Throws CollectionsVerifyError, CollectionsWireDataError or CollectionsOldFormatError.
    [[nodiscard]] static CollectionManifest fromVerifiedBytes(const QByteArray &bytes, const QString &expectedSha256);

    [[nodiscard]] QStringList clipIds() const;
};

/// One object a pack version needs.
struct PlannedObject
{
    QString sha256;
    std::int64_t bytes = 0;
};

/// What an install downloads: the objects of one pack version, in manifest order.
struct CollectionPlan
{
    QString collectionId;
    std::int64_t version = 0;
    std::vector<PlannedObject> objects;
    std::int64_t totalBytes = 0;
};

/// The plan of a saved manifest file's JSON. Digests must be 64 lower-case hexadecimal characters
/// and sizes 0 or more with a total that fits 64 bits, since both name and size files on disk.
/// Throws CollectionsWireDataError.
[[nodiscard]] CollectionPlan parseCollectionPlan(const json::value &manifest);

/// A running download's bytes so far.
struct CollectionDownloadProgress
{
    std::int64_t received = 0;
    std::int64_t total = 0;
    [[nodiscard]] double fraction() const;
    bool operator==(const CollectionDownloadProgress &) const = default;
};
