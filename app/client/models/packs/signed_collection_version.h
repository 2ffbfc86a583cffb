#pragma once

#include "kit/clock.h"
#include "kit/json.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>

struct CollectionObjectLink
{
    QString sha256;
    std::int64_t bytes = 0;
    QUrl url;
};

/// The signed download links of one pack version. Immutable.
struct SignedCollectionVersion
{
    QString id;
    std::int64_t version = 0;
    QUrl manifestUrl;
    std::map<QString, CollectionObjectLink> objects;
    WallTime expiresAt;
};

/// Reads the service's answer for `id` at `version`. Links whose scheme is not http or https are
/// refused, so a reply can never point the client at a file of this computer. Throws
/// CollectionsWireDataError.
[[nodiscard]] SignedCollectionVersion parseSignedCollectionVersion(const json::object &reply, const QString &id,
                                                                   std::int64_t version);

/// `text` with the query of every URL inside it removed: signed links carry their signature there,
/// and transport error texts end up in the log, which is uploaded.
[[nodiscard]] QString withoutUrlQueries(const QString &text);
