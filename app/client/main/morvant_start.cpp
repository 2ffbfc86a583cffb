/*
 * Builds the supervisor parts in dependency order and starts the monitor last, once the Dock
 * binding and the gate's view are attached to it. The parts refer to one another by reference,
 * which survives the move out of the function because the objects live on the heap.
 */
#include "main/morvant_start.h"

#include "main/morvant_monitor_adapter.h"
#include "services/morvant/morvant_client.h"
#include "services/morvant/morvant_dock.h"
#include "services/morvant/morvant_monitor.h"
#include "state/mix/mix_store.h"

// These are defaulted here because the header merely forward-declares the parts, and `unique_ptr`
// needs the complete types to destroy them.
MorvantParts::MorvantParts() = default;
MorvantParts::~MorvantParts() = default;
MorvantParts::MorvantParts(MorvantParts &&) noexcept = default;
MorvantParts &MorvantParts::operator=(MorvantParts &&) noexcept = default;

bool canInviteGuests(const MixStore &mixStore)
{
    return mixStore.connection().connectionClass == ConnectionClass::Host
           && mixStore.connection().wsStatus == LinkStatus::Connected;
}

MorvantParts startMorvantMonitor(Clock &clock, MixStore &mixStore, const std::optional<QUrl> &baseUri)
{
    MorvantParts parts;
    parts.client = std::make_unique<HttpMorvantClient>(clock, baseUri);
    const MorvantDockPublisher publisher;
    parts.monitor = std::make_unique<MorvantMonitor>(*parts.client, clock, [publisher] { return publisher.quitApp(); });
    // The binding asks again through the pointer at each evaluation, so `mixStore` must outlive
    // the parts.
    parts.dock = std::make_unique<MorvantDockBinding>(*parts.monitor, publisher,
                                                      [store = &mixStore] { return canInviteGuests(*store); });
    parts.dock->attach();
    QObject::connect(&mixStore, &MixStore::changed, parts.dock.get(), &MorvantDockBinding::refresh);
    parts.view = std::make_unique<MorvantMonitorAdapter>(*parts.monitor);
    parts.monitor->start();
    return parts;
}
