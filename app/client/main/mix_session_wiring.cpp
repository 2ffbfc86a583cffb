/*
 * Connects the mix session stores and the engine link in both directions. Stores receive callables
 * that forward to the link, while the link receives store pointers and hooks that call back into
 * them. A store that is absent is skipped with its hooks, so the link keeps whatever it had there.
 * The lambdas hold plain references and pointers, so neither side may be used through them after
 * the other is gone.
 */
#include "main/mix_session_wiring.h"

#include "main/app_stores.h"
#include "services/deck/first_mix_start.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/deck/mix_start_intent.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/queued_drops_store.h"
#include "state/requests/request_store.h"

void wireMixSessionStores(const AppStores &stores, WebSocketService &link)
{
    // The connection state is read when a failure is classified, not when the stores are wired, so
    // one classifier can be shared by the three stores that take it.
    const FailureClassifier classify = [&link](const std::exception_ptr &failure) {
        return causeOfFailure(failure, link.isConnected());
    };
    if (stores.mixLibrary) {
        // The classifier goes in before the link learns of the store, so a failure in link-driven
        // work already finds it set.
        stores.mixLibrary->setFailureClassifier(classify);
        link.setMixLibraryStore(stores.mixLibrary);
    }
    if (stores.mixOverview) {
        stores.mixOverview->setFailureClassifier(classify);
        link.setMixOverviewStore(stores.mixOverview);
    }
    if (stores.queuedDrops)
        link.setQueuedDropsStore(stores.queuedDrops);
    if (stores.regenerate)
        link.setRegenerateStore(stores.regenerate);
    if (stores.transcribe)
        link.setTranscribeStore(stores.transcribe);

    if (RequestStore *requests = stores.requests) {
        requests->setFailureClassifier(classify);
        requests->setLinkCalls({
            .getRequestPageState = [&link] { return link.getRequestPageState(); },
            .getCollectionState =
                [&link](QString collection) { return link.getCollectionState(std::move(collection)); },
            .getRequests = [&link](QString collection) { return link.getRequests(std::move(collection)); },
            .addRequest =
                [&link](QString clipId, QString collection) {
                    return link.addRequest(std::move(clipId), std::move(collection));
                },
            .removeRequest =
                [&link](QString clipId, QString collection) {
                    return link.removeRequest(std::move(clipId), std::move(collection));
                },
        });
        // The event's payload is dropped: the store is told that something changed, not what.
        link.hooks.requests.onRequestStateChanged = [requests](const json::object &) {
            requests->onRequestStateChanged();
        };
        link.hooks.requests.onRequestFulfilled = [requests](const QString &collection, const QString &clipId,
                                                            std::optional<double> fulfilledAt) {
            requests->recordFulfilledEvent(collection, clipId, fulfilledAt);
        };
    }

    if (MixStartIntent *intent = stores.mixStartIntent) {
        MixStartLinkCalls calls;
        // The store's ask and the link's options are separate types, so the fields are copied over
        // one by one; a field added to one side must be added here too.
        calls.playWhenMixReady = [&link](PlayWhenReadyAsk ask) {
            WebSocketService::PlayWhenReady options;
            options.isCancelled = std::move(ask.isCancelled);
            options.minSurplus = ask.minSurplus;
            options.pollEvery = ask.pollEvery;
            options.timeout = ask.timeout;
            return link.playWhenMixReady(std::move(options));
        };
        calls.startMix = [&link](QStringList mainPlaylists, QStringList vocalPlaylists) {
            return link.requestStartMix({std::move(mainPlaylists), std::move(vocalPlaylists)});
        };
        calls.startMixThenPlay = [](FirstMixStartAsk ask) { return startMixThenPlay(std::move(ask)); };
        intent->setLinkCalls(std::move(calls));
        // This is the opposite direction: through the hook the link can call off a start the
        // intent still has pending.
        link.hooks.cancelMixStartIntent = [intent] { intent->cancel(); };
    }
}
