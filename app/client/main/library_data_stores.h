#pragma once

#include <memory>

struct AppStores;
class AlbumArtService;
class CatalogProcessingStore;
class EligiblePoolStore;
class HostScope;
class LibraryFilesStore;
class MixStatusStore;
class MusicFoldersStore;
class ProcessingPostureStore;
class ReadinessStore;
class WebSocketService;

/// The app-lifetime stores of the library's processing, pools, folders and art, made on the link's
/// calls. The album art service registers with the host scope itself; the stores join it through
/// `AppStores`.
struct LibraryDataStores
{
    LibraryDataStores();
    ~LibraryDataStores();
    LibraryDataStores(LibraryDataStores &&) noexcept;
    LibraryDataStores &operator=(LibraryDataStores &&) noexcept;

    std::unique_ptr<ReadinessStore> readiness;
    std::unique_ptr<CatalogProcessingStore> catalogProcessing;
    std::unique_ptr<EligiblePoolStore> eligiblePool;
    std::unique_ptr<ProcessingPostureStore> processingPosture;
    std::unique_ptr<MusicFoldersStore> musicFolders;
    std::unique_ptr<LibraryFilesStore> libraryFiles;
    std::unique_ptr<AlbumArtService> albumArt;

    /// Puts every store into `stores`.
    void provideTo(AppStores &stores) const;
};

/// Makes the stores on `link`'s requests. `mixStatus` and `link` must outlive them.
[[nodiscard]] LibraryDataStores makeLibraryDataStores(HostScope &hostScope, const MixStatusStore &mixStatus,
                                                      WebSocketService &link);

/// Hands the stores `stores` provides to the link's router, and lets the music folders follow the
/// link's finished scans. Once, at start-up.
void wireLibraryDataStores(const AppStores &stores, WebSocketService &link);
