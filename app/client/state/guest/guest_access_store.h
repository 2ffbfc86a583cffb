#pragma once

#include "kit/json.h"
#include "models/failure_cause.h"
#include "state/host_scope.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

/// How the guest-access store reaches the engine: the link's general request (10 s), whether it is
/// connected, and the cause of a failed request given that flag.
struct GuestAccessCalls
{
    std::function<QCoro::Task<json::object>(json::object request)> request;
    std::function<bool()> isConnected;
    std::function<FailureCause(const std::exception_ptr &failure, bool connected)> causeOf;
};

/// On the host: whether guests may join, the join secret and install id behind the join link, and
/// how many guests the last switch-off or new code disconnected. One request at a time; answers for a
/// previous host are dropped. App lifetime; UI thread.
class GuestAccessStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    GuestAccessStore(HostScope &hostScope, GuestAccessCalls calls, QObject *parent = nullptr);

    [[nodiscard]] std::optional<bool> guestsAllowed() const { return m_guestsAllowed; }
    [[nodiscard]] const std::optional<QString> &joinSecret() const { return m_joinSecret; }
    [[nodiscard]] const std::optional<QString> &hostInstallId() const { return m_hostInstallId; }
    [[nodiscard]] std::optional<bool> allHost() const { return m_allHost; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const std::optional<QString> &errorDetail() const { return m_errorDetail; }
    [[nodiscard]] std::optional<std::int64_t> disconnectedGuests() const { return m_disconnectedGuests; }
    /// The join link of the host's secret and install id, when both are known.
    [[nodiscard]] std::optional<QString> joinPayload() const;

    QCoro::Task<> load();
    QCoro::Task<> setGuestsAllowed(bool allowed);
    QCoro::Task<> regenerate();
    void resetForNewHost() override;

signals:
    void changed();

private:
    QCoro::Task<> call(json::object request, bool takeDisconnected);
    void ingest(const json::object &reply, bool takeDisconnected);
    void recordRefusal(const json::object &reply, const QString &action);

    HostScope &m_hostScope;
    GuestAccessCalls m_calls;
    std::optional<bool> m_guestsAllowed;
    std::optional<QString> m_joinSecret;
    std::optional<QString> m_hostInstallId;
    std::optional<bool> m_allHost;
    bool m_loaded = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetail;
    std::optional<std::int64_t> m_disconnectedGuests;
};
