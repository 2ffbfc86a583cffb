/*
 * Gives the song detail its bundle of stores and the helpers its parts share: connection checks, a
 * refresh callback and failure bars. The bundle holds the stores through guarded pointers, so a
 * store that goes away reads as null, and the helpers test for null before they use one. The
 * failure helpers take a layer rather than a widget, so a result can still be shown after an await
 * in which the widget went away.
 */
#include "widgets/library/clip_detail_stores.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"
#include "main/app_stores.h"
#include "models/failure_cause.h"
#include "models/link_status.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/library_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/overlay_layer.h"

ClipDetailStores clipDetailStoresOf(const AppStores &stores, WebSocketService *link, Clock *clock,
                                    StartMixButtonFactory startMixButton)
{
    // `zone` is left unset here; a caller that wants a fixed time zone sets it on the returned
    // bundle.
    ClipDetailStores detail;
    detail.library = stores.library;
    detail.mixStore = stores.mixStore;
    detail.mixStatus = stores.mixStatus;
    detail.link = link;
    detail.transcribe = stores.transcribe;
    detail.processing = stores.catalogProcessing;
    detail.query = stores.queryLibrary;
    detail.clock = clock;
    detail.startMixButton = std::move(startMixButton);
    return detail;
}

bool detailOnHost(const ClipDetailStores &stores)
{
    return stores.mixStore && stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

bool detailConnected(const ClipDetailStores &stores)
{
    // A mix store has the last word: if it says the link is down, `link` is not asked.
    if (stores.mixStore)
        return stores.mixStore->wsStatus() == LinkStatus::Connected;
    return stores.link && stores.link->isConnected();
}

DetailRefresh refreshOf(QueryLibraryStore *store)
{
    if (!store)
        return {};
    // `guarded` lives in the closure, not in the coroutine's frame, so it is read only before the
    // first suspension. Code added after the `co_await` must not use it.
    QPointer<QueryLibraryStore> guarded(store);
    return [guarded]() -> QCoro::Task<> {
        if (guarded)
            co_await guarded->refresh();
    };
}

QPointer<OverlayLayer> detailLayerOf(QWidget *widget)
{
    return widget ? nearestOverlayLayer(widget) : nullptr;
}

void surfaceFailure(OverlayLayer *layer, const QString &key, const QString &text, std::chrono::milliseconds duration)
{
    if (!layer)
        return;
    layer->hideCurrent();
    MessageBarSpec spec;
    spec.text = text;
    spec.key = key;
    spec.duration = duration;
    layer->showMessageBar(std::move(spec));
}

void surfaceRefusal(OverlayLayer *layer, const QString &key, const QString &sentence, const json::object &reply,
                    const QString &action)
{
    // Logged before the layer is tested, so a refusal leaves a trace even with nowhere to show it.
    const ReplyFailure failure = ReplyFailure::fromReply(&reply);
    AppLog::w(QStringLiteral("library"), action + QStringLiteral(" refused"), failure.details());
    if (!layer)
        return;
    layer->hideCurrent();
    showFailureSnackBar(*layer, failure.details(), sentence, std::chrono::seconds(6), key);
}

QString curationFailureText(LibraryStore *library, const QString &action)
{
    // The cause is copied out before the store's error is cleared. Without a store or a cause, the
    // general sentence is used.
    const std::optional<FailureCause> cause = library ? library->curationFailureCause() : std::nullopt;
    if (library)
        library->clearCurationError();
    return cause ? messageForCause(*cause, action) : ProductCopy::libraryCurationFailureUndone(action);
}
