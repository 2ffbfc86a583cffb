#pragma once

#include "kit/one_shot.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct HostAddress;

namespace engine_link {

struct LinkContext;

/// What rediscovery asks of the link.
struct RediscoveryActions
{
    /// Points the link at the address the LAN named.
    std::function<void(const HostAddress &address)> connectVia;
    /// Points the link back at an address it left, without dialling.
    std::function<void(const QString &url, const QString &address)> restoreAddress;
    /// A scheduled reconnect is dropped and the back-off starts over.
    std::function<void()> restartBackOff;
};

/// Works out why a host handshake timed out: probes how far TCP gets, writes the diagnosis, and asks
/// the LAN whether the host moved. A host found elsewhere supersedes the remembered address, which is
/// rolled back unless the new one completes its handshake.
class HostRediscovery : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTcpProbeLimit{2'000};
    static constexpr std::chrono::milliseconds kRediscoveryLimit{15'000};

    HostRediscovery(const LinkContext &context, RediscoveryActions actions);
    ~HostRediscovery() override;

    /// The handshake with `url` timed out (and the link has started its recovery).
    void diagnoseHandshakeTimeout(const QString &url);
    /// Settles a running TCP probe as abandoned.
    void abandonTcpProbe();
    /// A superseding address dropped before its handshake: back to the old one. False when there
    /// was nothing to roll back.
    bool rollBackUnconfirmedSupersede();
    /// The link completed a handshake: a superseding address it dialled is now the host's address.
    void confirmPendingSupersede();
    /// The link was pointed somewhere on purpose: no supersede waits any more.
    void forgetPendingSupersede() { m_pendingSupersede.reset(); }

private:
    struct PendingSupersede
    {
        QString oldUrl;
        QString oldAddress;
        QString newUrl;
        QString newAddress;
    };

    std::shared_ptr<OneShot<QString>> startTcpProbe(const QString &url);
    QCoro::Task<> runTcpProbe(std::shared_ptr<OneShot<QString>> probe, QString host, int port);
    QCoro::Task<> reportTcpPhase(QString url, std::shared_ptr<OneShot<QString>> probe);
    QCoro::Task<> raceRediscovery(QString url, std::shared_ptr<OneShot<QString>> probe);
    [[nodiscard]] bool closing() const;

    const LinkContext &m_context;
    RediscoveryActions m_actions;
    std::shared_ptr<OneShot<QString>> m_probe;
    bool m_rediscoveryInFlight = false;
    std::optional<PendingSupersede> m_pendingSupersede;
    bool m_closing = false;
};

} // namespace engine_link
