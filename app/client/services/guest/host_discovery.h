#pragma once

#include "services/guest/service_browser.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Timer;

/// The chosen address of an announced host and the announced addresses skipped as unusable.
struct HostAddressChoice
{
    std::optional<QString> address;
    QStringList skipped;
};

/// The first IPv4 address another device can reach, else the host name without trailing dots.
[[nodiscard]] HostAddressChoice chooseHostAddress(const QStringList &addresses, const std::optional<QString> &hostname);

/// One host of a browse.
struct DiscoveredHost
{
    QString instanceName;
    QString address;
    int port = 0;
    QString hostName;
    std::optional<QString> eventName;
    std::optional<QString> installId;

    [[nodiscard]] QString wsAddress() const { return address + u':' + QString::number(port); }
    /// The host name when an event name differs from it, else the address the link dials.
    [[nodiscard]] QString secondaryLabel() const;
    bool operator==(const DiscoveredHost &other) const { return instanceName == other.instanceName; }
};

/// The hosts this device can dial and the announced addresses it cannot.
struct HostPartition
{
    std::vector<DiscoveredHost> kept;
    QStringList dropped;
};
[[nodiscard]] HostPartition partitionDiscoveredHosts(const std::vector<DiscoveredHost> &hosts);

enum class DiscoveryFailureKind { NoEventStream, BrowseFailed };

struct DiscoveryFailure
{
    DiscoveryFailureKind kind;
    QString detail;
    [[nodiscard]] QString text() const;
    bool operator==(const DiscoveryFailure &) const = default;
};

struct DiscoveryOutcome
{
    std::vector<DiscoveredHost> hosts;
    QStringList unreachable;
    std::optional<DiscoveryFailure> failure;
};

/// The host a join dials.
struct DiscoveredJoinHost
{
    QString installId;
    QString address;
    int port = 0;
    QString instanceName;
    std::optional<QString> eventName;

    /// Equal on install id, address, port and instance name; the event name does not count.
    bool operator==(const DiscoveredJoinHost &other) const
    {
        return installId == other.installId && address == other.address && port == other.port
               && instanceName == other.instanceName;
    }
    [[nodiscard]] QString text() const;
};

/// One 3 s browse that lists every reachable host, for the host pickers.
class MdnsDiscoveryService
{
public:
    static constexpr std::chrono::milliseconds kBrowseWindow{3000};

    MdnsDiscoveryService(ServiceBrowserFactory browsers, Clock &clock);
    /// Never throws; a browse that cannot run is the outcome's failure.
    QCoro::Task<DiscoveryOutcome> discover();

private:
    ServiceBrowserFactory m_browsers;
    Clock &m_clock;
};

/// One join-time lookup: emits each matching host once, then `ended` when the window closes, the browse
/// cannot start or `cancel` is called. Nothing happens before `listen`.
class HostWatch : public QObject
{
    Q_OBJECT
public:
    HostWatch(ServiceBrowserFactory browsers, Clock &clock, std::optional<QString> installId,
              std::chrono::milliseconds window, QObject *parent = nullptr);
    ~HostWatch() override;

    void listen();
    void cancel() { shutDown(); }
    [[nodiscard]] bool isOpen() const { return m_open; }

signals:
    void found(const DiscoveredJoinHost &host);
    void ended();

private:
    void onEvent(const BrowseEvent &event);
    void shutDown();

    ServiceBrowserFactory m_browsers;
    Clock &m_clock;
    std::optional<QString> m_installId;
    std::chrono::milliseconds m_window;
    std::unique_ptr<ServiceBrowser> m_browser;
    std::unique_ptr<Timer> m_timer;
    QStringList m_seen;
    bool m_listened = false;
    bool m_open = false;
};

/// The join-time lookup of one host by its install id.
class HostDiscoveryService
{
public:
    static constexpr std::chrono::milliseconds kJoinWindow{6000};

    HostDiscoveryService(ServiceBrowserFactory browsers, Clock &clock);
    /// A cold watch; `installId` absent: every host that announces an install id.
    [[nodiscard]] std::unique_ptr<HostWatch> watch(std::optional<QString> installId = std::nullopt,
                                                   std::chrono::milliseconds timeout = kJoinWindow);
    /// The first host that carries exactly that install id, or none when the window ends first.
    QCoro::Task<std::optional<DiscoveredJoinHost>> findByInstallId(QString installId,
                                                                   std::chrono::milliseconds timeout = kJoinWindow);

private:
    ServiceBrowserFactory m_browsers;
    Clock &m_clock;
};

/// The address the one host carrying `installId` announces now (case and dashes ignored), or none.
QCoro::Task<std::optional<QString>> discoverSupersedingHostAddress(MdnsDiscoveryService &discovery, QString installId);
