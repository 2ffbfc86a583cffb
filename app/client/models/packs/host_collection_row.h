#pragma once

#include "kit/json.h"
#include "models/packs/collection_manifest.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// One pack as the host engine lists it.
struct HostCollectionRow
{
    QString collectionId;
    std::optional<std::int64_t> version;
    QString state;
    std::optional<std::int64_t> manifestFormatVersion;
    QString title;
    QStringList labels;
    std::vector<CollectionTrack> tracks;
    bool enabled = false;

    /// A manifest for display: id, version (0 when absent), title, labels and tracks.
    [[nodiscard]] CollectionManifest toManifest() const;
};

/// The rows of a "list_host_collections" reply's `collections`, in order. A row without a non-empty
/// id or with a value of the wrong type fails the whole list (CollectionsWireDataError).
[[nodiscard]] std::vector<HostCollectionRow> parseHostCollectionRows(const json::object &reply);

/// The user sentence of a host refusal code.
[[nodiscard]] QString hostRefusalText(const QString &code);
