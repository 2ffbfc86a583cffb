/*
 * Makes the library stores with callbacks that reach the engine over the link, then connects the
 * link's events back to them. The expected order is makeLibraryDataStores, provideTo, then
 * wireLibraryDataStores, because the wiring finds the stores through AppStores. The callbacks
 * capture the link by reference, so it must outlive the stores.
 */
#include "main/library_data_stores.h"

#include "main/app_stores.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/library/album_art_service.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/music_folders_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/readiness_store.h"

LibraryDataStores::LibraryDataStores() = default;
LibraryDataStores::~LibraryDataStores() = default;
LibraryDataStores::LibraryDataStores(LibraryDataStores &&) noexcept = default;
LibraryDataStores &LibraryDataStores::operator=(LibraryDataStores &&) noexcept = default;

// Lends pointers to stores on the heap, so they stay valid when this object is moved, but not when
// it is destroyed or assigned over.
void LibraryDataStores::provideTo(AppStores &stores) const
{
    stores.readiness = readiness.get();
    stores.catalogProcessing = catalogProcessing.get();
    stores.eligiblePool = eligiblePool.get();
    stores.processingPosture = processingPosture.get();
    stores.musicFolders = musicFolders.get();
    stores.libraryFiles = libraryFiles.get();
    stores.albumArt = albumArt.get();
}

LibraryDataStores makeLibraryDataStores(HostScope &hostScope, const MixStatusStore &mixStatus, WebSocketService &link)
{
    LibraryDataStores made;
    made.readiness = std::make_unique<ReadinessStore>();
    made.catalogProcessing = std::make_unique<CatalogProcessingStore>(hostScope);
    made.eligiblePool = std::make_unique<EligiblePoolStore>(
        hostScope, mixStatus, [&link] { return link.requestGetMixStatus(); },
        [&link](const std::exception_ptr &failure) { return causeOfFailure(failure, link.isConnected()); });
    made.processingPosture = std::make_unique<ProcessingPostureStore>(
        hostScope, PostureCalls{.read = [&link] { return link.getProcessingPosture(); },
                                .write =
                                    [&link](PostureCalls::Levers levers) {
                                        // The levers are filled in by position, so their order
                                        // must match the fields of the type that
                                        // setProcessingPosture takes.
                                        return link.setProcessingPosture(
                                            {levers.pinMainOnly, levers.idleProcessingEnabled, levers.processAllAsap});
                                    }});
    // One set of calls serves both the folders and the files store. It is const, so the first
    // constructor cannot move the functions away before the second one uses them.
    const LibraryDiskCalls disk{
        .request = [&link](json::object request) { return link.sendRequest(std::move(request)); },
        .isConnected = [&link] { return link.isConnected(); },
        .causeOf = [](const std::exception_ptr &failure, bool connected) { return causeOfFailure(failure, connected); },
        .scan = [&link](QString folder) { return link.sendScanAndMatchLibrary(std::move(folder)); },
    };
    made.musicFolders = std::make_unique<MusicFoldersStore>(hostScope, disk);
    made.libraryFiles = std::make_unique<LibraryFilesStore>(hostScope, disk);
    made.albumArt = std::make_unique<AlbumArtService>(&hostScope);
    return made;
}

// Skips what is not provided, so it also works with a partly filled `stores`. Run before
// provideTo, it would find null slots and connect nothing for them.
void wireLibraryDataStores(const AppStores &stores, WebSocketService &link)
{
    if (stores.readiness)
        link.setReadinessStore(stores.readiness);
    if (stores.catalogProcessing)
        link.setCatalogProcessingStore(stores.catalogProcessing);
    if (stores.eligiblePool)
        link.setEligiblePoolStore(stores.eligiblePool);
    // The store receives a way to subscribe instead of the link itself. It passes in its handler
    // and gets the connection back; the link is the context, so the connection ends with it.
    if (MusicFoldersStore *folders = stores.musicFolders)
        folders->listenToFinishedScans([&link](std::function<void()> onChange) {
            return QObject::connect(&link, &WebSocketService::scanFinishedCountChanged, &link,
                                    [onChange = std::move(onChange)] { onChange(); });
        });
    if (AlbumArtService *art = stores.albumArt) {
        // The hook stays on the link after the art service is gone, so it holds a guarded pointer
        // and does nothing once that reads null.
        QPointer<AlbumArtService> guarded(art);
        link.hooks.rediscovery.onAddressAdopted = [guarded](const QString &address) {
            if (!guarded)
                return;
            const HostAddressResult parsed = parseHostAddress(address);
            // The art service takes a host without the port, so the host part is passed when the
            // address parses; otherwise the whole text is passed as it came.
            guarded->configure(parsed.address ? parsed.address->host : address);
        };
    }
}
