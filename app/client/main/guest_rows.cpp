#include "main/guest_rows.h"

#include "kit/log/app_log.h"
#include "main/app_stores.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "services/guest/avahi_browser.h"
#include "services/guest/host_discovery.h"
#include "state/guest/arrival_store.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/paired_devices_store.h"

#include <exception>

namespace {

class TelemetryFirstContact final : public FirstContactRecorder
{
public:
    explicit TelemetryFirstContact(FirstContactTelemetry &telemetry)
        : m_telemetry(telemetry)
    {}

    void record(FirstContactStage stage, std::optional<ArrivalRole> role) override
    {
        m_telemetry.record(stage, role ? std::optional(roleOf(*role)) : std::nullopt);
    }

private:
    static FirstContactRole roleOf(ArrivalRole role)
    {
        switch (role) {
        case ArrivalRole::Host:
            return FirstContactRole::Host;
        case ArrivalRole::Join:
            return FirstContactRole::Join;
        case ArrivalRole::Remote:
            return FirstContactRole::Remote;
        case ArrivalRole::Waiting:
            break;
        }
        return FirstContactRole::Waiting;
    }

    FirstContactTelemetry &m_telemetry;
};

} // namespace

GuestRows::GuestRows() = default;
GuestRows::~GuestRows() = default;

void GuestRows::provideTo(AppStores &stores) const
{
    stores.guestAccess = guestAccess.get();
    stores.pairedDevices = pairedDevices.get();
    stores.arrival = arrival.get();
}

std::unique_ptr<GuestRows> makeGuestRows(Clock &clock, Preferences &preferences, HostScope &hostScope,
                                         WebSocketService &link, FirstContactTelemetry *firstContact)
{
    auto rows = std::make_unique<GuestRows>();
    const auto causeOf = [](const std::exception_ptr &failure, bool connected) {
        return causeOfFailure(failure, connected);
    };
    const auto isConnected = [&link] { return link.isConnected(); };
    rows->guestAccess = std::make_unique<GuestAccessStore>(
        hostScope, GuestAccessCalls{[&link](json::object request) { return link.sendRequest(std::move(request)); },
                                    isConnected, causeOf});
    rows->pairedDevices = std::make_unique<PairedDevicesStore>(
        hostScope, PairedDevicesCalls{[&link] { return link.getPairedDevices(); },
                                      [&link] { return link.revokePairings(); }, isConnected, causeOf});
    if (firstContact)
        rows->firstContact = std::make_unique<TelemetryFirstContact>(*firstContact);
    rows->arrival = std::make_unique<ArrivalStore>(preferences, clock, rows->firstContact.get());
    try {
        rows->arrival->load();
    } catch (const std::exception &e) {
        AppLog::w(QStringLiteral("arrival"), QStringLiteral("Could not restore arrival state."),
                  QString::fromUtf8(e.what()));
    }
    // 9. When a handshake to a known host stalls, the LAN says where that install is now.
    rows->discovery = std::make_unique<MdnsDiscoveryService>(AvahiBrowser::factory(), clock);
    link.hooks.rediscovery.rediscoverHostAddress = [discovery = rows->discovery.get()](const QString &installId) {
        return discoverSupersedingHostAddress(*discovery, installId);
    };
    return rows;
}
