#pragma once

#include "common/expected.h"
#include "kit/life_token.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

enum class NetworkKind { Unknown, None, Unmetered, Metered };

/// One connection the platform's reachability monitor reports.
enum class ConnectivityResult { Wifi, Ethernet, Mobile, Vpn, Bluetooth, Other, None };

[[nodiscard]] NetworkKind networkKindFor(const std::vector<ConnectivityResult> &results);

/// Why the monitor could not answer. `missingNetworkManager` marks the desktop Linux system without
/// a network manager (or without any reachability backend), which is reported once and then quietly.
struct ConnectivityFailure
{
    QString text;
    bool missingNetworkManager = false;

    /// A failure text from the system bus saying that the network manager service is not there.
    [[nodiscard]] static ConnectivityFailure fromText(QString text);
};

/// The platform's network-reachability monitor.
class ConnectivityMonitor
{
public:
    using Results = std::vector<ConnectivityResult>;
    virtual ~ConnectivityMonitor() = default;
    /// Calls `onChange` for every change and `onError` for every error the monitor reports, until the
    /// monitor is destroyed.
    virtual void subscribe(std::function<void(Results)> onChange, std::function<void(ConnectivityFailure)> onError) = 0;
    /// The current connections.
    virtual QCoro::Task<Expected<Results, ConnectivityFailure>> check() = 0;
};

/// The monitor over Qt's network information backend.
[[nodiscard]] std::unique_ptr<ConnectivityMonitor> createPlatformConnectivityMonitor();

/// Keeps the kind of network this computer is on. It only reads; failures are logged under
/// "connectivity" and leave the last kind (`Unknown` until one is learned).
class ConnectivityWatcher
{
public:
    /// `monitor` is `createPlatformConnectivityMonitor()` in the product; without one the kind stays
    /// `Unknown`.
    explicit ConnectivityWatcher(std::unique_ptr<ConnectivityMonitor> monitor);
    // The monitor's callbacks hold this address.
    ConnectivityWatcher(const ConnectivityWatcher &) = delete;
    ConnectivityWatcher &operator=(const ConnectivityWatcher &) = delete;

    /// Subscribes to changes (once) and reads the current kind. Never fails; an answer that comes
    /// after the watcher was destroyed is dropped.
    QCoro::Task<> start();
    [[nodiscard]] NetworkKind kind() const { return m_kind; }
    /// The watcher is the log uploader's reader of the current kind.
    NetworkKind operator()() const { return m_kind; }

private:
    void onChange(const ConnectivityMonitor::Results &results);
    void onError(const ConnectivityFailure &failure, const QString &prefix);
    void noteMissingNetworkManager(const QString &text);

    std::unique_ptr<ConnectivityMonitor> m_monitor;
    NetworkKind m_kind = NetworkKind::Unknown;
    bool m_subscribed = false;
    bool m_changedSinceStart = false;
    bool m_notedNoNetworkManager = false;
    LifeToken m_life;
};
