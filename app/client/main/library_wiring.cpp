/*
 * Ties the library stores to the engine link from both sides. The callables made here let a store
 * send through a link that is looked up afresh at each call, so they can be built before the link
 * exists. The wiring step later gives the link its store pointers, skipping a store that is
 * absent.
 */
#include "main/library_wiring.h"

#include "main/app_stores.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/library_store.h"

#include <stdexcept>

namespace {

WebSocketService &linkOf(const LinkSource &source)
{
    // An empty source and a source that returns null end the same way, in the throw, so callers
    // get a usable reference or an exception.
    WebSocketService *link = source ? source() : nullptr;
    if (!link)
        throw std::runtime_error("no engine link");
    return *link;
}

} // namespace

PlaylistEngineCalls playlistCallsOver(LinkSource link)
{
    PlaylistEngineCalls calls;
    calls.send = [link](json::object request, std::chrono::milliseconds timeout) {
        return linkOf(link).sendRequest(std::move(request), timeout);
    };
    calls.classify = [link](const std::exception_ptr &failure) {
        // With no link the failure is classified as if disconnected, rather than throwing a second
        // error from the error path.
        const WebSocketService *current = link ? link() : nullptr;
        return causeOfFailure(failure, current && current->isConnected());
    };
    calls.sendCountRead = [link] {
        // Unlike `send`, a count read without a link is dropped silently.
        if (WebSocketService *current = link ? link() : nullptr)
            current->sendGetPlaylistClipCounts();
    };
    return calls;
}

QueryLibraryStore::Send queryCallOver(LinkSource link)
{
    return [link](json::object query) { return linkOf(link).sendQueryClips(std::move(query)); };
}

void wireLibraryStores(const AppStores &stores, WebSocketService &link)
{
    if (stores.playlists)
        link.setPlaylistStore(stores.playlists);
    if (stores.library) {
        stores.library->setFailureClassifier(
            [&link](const std::exception_ptr &failure) { return causeOfFailure(failure, link.isConnected()); });
        link.setLibraryStore(stores.library);
    }
    if (stores.queryLibrary)
        link.setQueryLibraryStore(stores.queryLibrary);
}
