/*
 * Learns what kind of network the computer is on and keeps it as a NetworkKind. The Qt monitor
 * turns reachability and transport medium into a list of results, networkKindFor reduces that list
 * to one kind, and the watcher stores it. The watcher subscribes before it asks for the current
 * state, so no change is missed in between, and a change event outranks the slower first answer.
 * Failures are only logged and leave the stored kind as it was.
 */
#include "services/host/connectivity_watcher.h"

#include "kit/log/app_log.h"

#include <QNetworkInformation>
#include <QObject>

#include <algorithm>

namespace {

const QString kConnectivityWatcherTag = QStringLiteral("connectivity");

class QtConnectivityMonitor final : public ConnectivityMonitor
{
public:
    // The error callback is left unnamed because it is never called here; a missing backend comes
    // out of check() instead.
    void subscribe(std::function<void(Results)> onChange, std::function<void(ConnectivityFailure)>) override
    {
        QNetworkInformation *info = backend();
        if (!info)
            return; // `check` reports the missing backend
        // Either signal re-reads both properties, because the result depends on reachability and
        // medium together.
        auto notify = [info, onChange = std::move(onChange)] { onChange(resultsOf(*info)); };
        // The backend lives for the process; the connections must end with this monitor.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, &m_context, notify);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, &m_context, notify);
    }

    QCoro::Task<Expected<Results, ConnectivityFailure>> check() override
    {
        QNetworkInformation *info = backend();
        if (!info)
            co_return Expected<Results, ConnectivityFailure>::failure(
                ConnectivityFailure{QStringLiteral("no network information backend could be loaded"), true});
        co_return resultsOf(*info);
    }

private:
    // Context object of the connections above: when it is destroyed with the monitor, Qt drops
    // them, so onChange is not called afterwards.
    QObject m_context;

    static QNetworkInformation *backend()
    {
        // Loads the backend on first use. If loading fails, instance() stays null, and the next
        // call tries again.
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
        return QNetworkInformation::instance();
    }

    static Results resultsOf(const QNetworkInformation &info)
    {
        using R = QNetworkInformation::Reachability;
        using M = QNetworkInformation::TransportMedium;
        // Unknown gives an empty list, which is different from a list holding None: the first ends
        // as NetworkKind::Unknown, the second as NetworkKind::None. Any other reachability, even
        // one without internet, goes on to the medium.
        switch (info.reachability()) {
        case R::Unknown:
            return {};
        case R::Disconnected:
            return {ConnectivityResult::None};
        default:
            break;
        }
        switch (info.transportMedium()) {
        case M::WiFi:
            return {ConnectivityResult::Wifi};
        case M::Ethernet:
            return {ConnectivityResult::Ethernet};
        case M::Cellular:
            return {ConnectivityResult::Mobile};
        case M::Bluetooth:
            return {ConnectivityResult::Bluetooth};
        default:
            return {ConnectivityResult::Other};
        }
    }
};

bool has(const std::vector<ConnectivityResult> &results, ConnectivityResult wanted)
{
    return std::find(results.begin(), results.end(), wanted) != results.end();
}

} // namespace

NetworkKind networkKindFor(const std::vector<ConnectivityResult> &results)
{
    // Has to come before the all_of test, which is true for an empty list and would report None.
    if (results.empty())
        return NetworkKind::Unknown;
    if (std::all_of(results.begin(), results.end(), [](ConnectivityResult r) { return r == ConnectivityResult::None; }))
        return NetworkKind::None;
    // An unmetered link wins over a mobile one: Wifi together with Mobile gives Unmetered.
    if (has(results, ConnectivityResult::Wifi) || has(results, ConnectivityResult::Ethernet))
        return NetworkKind::Unmetered;
    if (has(results, ConnectivityResult::Mobile))
        return NetworkKind::Metered;
    // Only kinds such as Vpn, Bluetooth or Other are left, and they do not tell whether the link
    // is metered.
    return NetworkKind::Unknown;
}

ConnectivityFailure ConnectivityFailure::fromText(QString text)
{
    // Read before the text is moved into the result.
    const bool missing = text.startsWith(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
    return ConnectivityFailure{std::move(text), missing};
}

std::unique_ptr<ConnectivityMonitor> createPlatformConnectivityMonitor()
{
    return std::make_unique<QtConnectivityMonitor>();
}

ConnectivityWatcher::ConnectivityWatcher(std::unique_ptr<ConnectivityMonitor> monitor)
    : m_monitor(std::move(monitor))
{}

QCoro::Task<> ConnectivityWatcher::start()
{
    if (!m_monitor)
        co_return;
    // A second start() only reads the kind again and does not add another subscription.
    if (!m_subscribed) {
        m_subscribed = true;
        m_monitor->subscribe([this](const ConnectivityMonitor::Results &results) { onChange(results); },
                             [this](const ConnectivityFailure &failure) {
                                 onError(failure, QStringLiteral("connectivity stream error: "));
                             });
    }
    // Taken before the wait, since the watcher may be destroyed during it; no member may be
    // touched until this is tested.
    const LifeWatch self = m_life.watch();
    const auto answer = co_await m_monitor->check();
    if (!self)
        co_return;
    if (!answer) {
        onError(answer.error(), QStringLiteral("could not read the link kind: "));
        co_return;
    }
    if (!m_changedSinceStart) // a change event that came meanwhile is newer
        m_kind = networkKindFor(answer.value());
}

void ConnectivityWatcher::onChange(const ConnectivityMonitor::Results &results)
{
    m_changedSinceStart = true;
    m_kind = networkKindFor(results);
}

void ConnectivityWatcher::onError(const ConnectivityFailure &failure, const QString &prefix)
{
    // Also taken when Qt has no backend, since check() sets the same flag.
    if (failure.missingNetworkManager)
        noteMissingNetworkManager(failure.text);
    else
        AppLog::w(kConnectivityWatcherTag, prefix + failure.text);
}

void ConnectivityWatcher::noteMissingNetworkManager(const QString &text)
{
    // exchange returns the old value, so the first call logs and later ones return.
    if (std::exchange(m_notedNoNetworkManager, true))
        return;
    AppLog::w(kConnectivityWatcherTag, QStringLiteral("NetworkManager is not on the system bus, so connectivity-change hints are "
                                   "unavailable; the link kind stays UNKNOWN (metered-link guards apply) (")
                        + text + QLatin1Char(')'));
}
