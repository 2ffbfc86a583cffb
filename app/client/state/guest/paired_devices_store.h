#pragma once

#include "kit/clock.h"
#include "kit/json.h"
#include "models/failure_cause.h"
#include "state/host_scope.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

/// A malformed "get_paired_devices" reply.
class PairedDevicesWireException : public std::runtime_error
{
public:
    explicit PairedDevicesWireException(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString text() const { return QStringLiteral("PairedDevicesWireException: ") + m_message; }

private:
    QString m_message;
};

/// One device the engine remembers as paired with it.
struct PairedDevice
{
    QString pairingId;
    std::optional<QString> deviceGuid;
    std::optional<WallTime> created;
    std::optional<WallTime> lastSeen;
    /// Paired while this computer was signed in to another account.
    bool stale = false;

    /// Throws PairedDevicesWireException for an entry that is not a map, has no pairing id or no
    /// `stale` flag.
    [[nodiscard]] static PairedDevice fromWire(const json::value &entry);
    bool operator==(const PairedDevice &) const = default;
};

enum class PairedDevicesErrorKind { Engine, GuestForbidden, Unregistered, NoConnectionRegistry, Transport };

/// How the store reaches the engine: the two requests (10 s each), whether the link is connected, and
/// the cause of a failed request given that flag.
struct PairedDevicesCalls
{
    std::function<QCoro::Task<json::object>()> getPairedDevices;
    std::function<QCoro::Task<json::object>()> revokePairings;
    std::function<bool()> isConnected;
    std::function<FailureCause(const std::exception_ptr &failure, bool connected)> causeOf;
};

/// The devices paired with this host, and forgetting them all. One request at a time; answers for a
/// previous host are dropped. App lifetime; UI thread.
class PairedDevicesStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    PairedDevicesStore(HostScope &hostScope, PairedDevicesCalls calls, QObject *parent = nullptr);

    [[nodiscard]] std::vector<PairedDevice> devices() const { return m_devices; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] std::optional<PairedDevicesErrorKind> errorKind() const { return m_errorKind; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const QString &errorDetail() const { return m_errorDetail; }
    [[nodiscard]] bool forgetFailed() const { return m_forgetFailed; }
    [[nodiscard]] std::optional<std::int64_t> revoked() const { return m_revoked; }

    QCoro::Task<> refresh();
    /// True when the forget and the re-read both worked.
    QCoro::Task<bool> forgetAll();
    void resetForNewHost() override;

signals:
    void changed();

private:
    void begin();
    void end(const HostTicket &ticket);
    QCoro::Task<> read();
    void recordRefusal(const json::object &reply, const QString &action);
    void recordTransport(const std::exception_ptr &failure);

    HostScope &m_hostScope;
    PairedDevicesCalls m_calls;
    std::vector<PairedDevice> m_devices;
    bool m_loaded = false;
    bool m_busy = false;
    std::optional<PairedDevicesErrorKind> m_errorKind;
    std::optional<QString> m_error;
    QString m_errorDetail;
    bool m_forgetFailed = false;
    std::optional<std::int64_t> m_revoked;
};
