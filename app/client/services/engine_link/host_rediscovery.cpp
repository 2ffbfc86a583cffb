/*
 * When a WebSocket handshake times out, this code probes the host's TCP port and asks the LAN for
 * the host's present address at the same time. Both questions end in one-shot values that
 * coroutines await; the TCP probe is shared, since its diagnosis is logged and can also veto a
 * move. A differing LAN answer moves the link at once, but provisionally: the old and new
 * addresses are kept until the new one proves itself. The link must then either confirm the move
 * after a completed handshake or roll it back after a failed one.
 */
#include "services/engine_link/host_rediscovery.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"

#include <QPointer>
#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace engine_link {

namespace {

// Settles a probe nobody will finish, so that coroutines awaiting it wake up instead of staying
// suspended.
const QString kTcpAbandoned = QStringLiteral("tcp=unknown (probe abandoned)");

/// The type of an error, for the "tcp=unknown (…)" diagnosis.
QString errorTypeName(const std::exception_ptr &error)
{
    // An exception_ptr reveals its dynamic type only by being rethrown; anything not derived from
    // std::exception ends as "unknown".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        // The demangled name is malloc'ed and must be freed here. On failure the pointer is null,
        // the raw type name is used instead, and free(nullptr) does nothing.
        char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
        std::free(demangled);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

// The context is held by reference and must outlive this object.
HostRediscovery::HostRediscovery(const LinkContext &context, RediscoveryActions actions)
    : m_context(context)
    , m_actions(std::move(actions))
{}

HostRediscovery::~HostRediscovery()
{
    // Set before the probe is settled: a QPointer is cleared only in the QObject base destructor,
    // so a coroutine waking now would still find a non-null `self` and must be stopped by
    // closing().
    m_closing = true;
    abandonTcpProbe();
}

bool HostRediscovery::closing() const
{
    return m_closing || m_context.dying;
}

void HostRediscovery::diagnoseHandshakeTimeout(const QString &url)
{
    auto probe = startTcpProbe(url);
    // The report waits first, so the diagnosis of this address is written before a LAN answer can
    // move the link elsewhere, however soon the answer comes.
    fireAndForget(reportTcpPhase(url, probe), QStringLiteral("TCP phase report"));
    fireAndForget(raceRediscovery(url, probe), QStringLiteral("LAN rediscovery"));
}

std::shared_ptr<OneShot<QString>> HostRediscovery::startTcpProbe(const QString &url)
{
    auto probe = std::make_shared<OneShot<QString>>();
    const QUrl parsed(url);
    // The probe comes back already settled, so callers can await it as usual; an earlier probe in
    // m_probe is left alone.
    if (parsed.host().isEmpty()) {
        probe->settle(QStringLiteral("tcp=unprobed (no host in ") + url + QStringLiteral(")"));
        return probe;
    }
    // QUrl::port() gives -1 for a URL without a port, so such a URL is probed on
    // kDefaultEnginePort.
    const int port = parsed.port() > 0 ? parsed.port() : kDefaultEnginePort;
    abandonTcpProbe();
    m_probe = probe;
    // Armed whether or not a prober hook exists, so the waiters are released even when nothing
    // else answers.
    probe->settleAfter(m_context.clock, kTcpProbeLimit, TcpPhase::kUnreachable);
    if (m_context.hooks.rediscovery.tcpProbe)
        fireAndForget(runTcpProbe(probe, parsed.host(), port), QStringLiteral("TCP phase probe"));
    return probe;
}

QCoro::Task<> HostRediscovery::runTcpProbe(std::shared_ptr<OneShot<QString>> probe, QString host, int port)
{
    // The hook is copied and the arguments are values, so after the co_await nothing of this
    // object is touched and no QPointer check is needed.
    auto prober = m_context.hooks.rediscovery.tcpProbe;
    QString diagnosis;
    try {
        diagnosis = co_await prober(host, port);
    } catch (...) {
        diagnosis = tcpPhaseUnknown(errorTypeName(std::current_exception()));
    }
    probe->settle(diagnosis);
}

void HostRediscovery::abandonTcpProbe()
{
    // m_probe is emptied before settling, so a waiter that runs at once cannot find the abandoned
    // probe there.
    if (auto probe = std::exchange(m_probe, nullptr))
        probe->settle(kTcpAbandoned);
}

QCoro::Task<> HostRediscovery::reportTcpPhase(QString url, std::shared_ptr<OneShot<QString>> probe)
{
    QPointer<HostRediscovery> self(this);
    const QString diagnosis = co_await *probe;
    // `self` is tested first because closing() reads members.
    if (!self || closing())
        co_return;
    // A newer timeout may have put its own probe here during the wait; that one must stay.
    if (m_probe == probe)
        m_probe.reset();
    if (m_context.url == url)
        joinLine(QStringLiteral("ws handshake TIMEOUT diagnosis url=") + url + QStringLiteral(" — ") + diagnosis, true);
}

QCoro::Task<> HostRediscovery::raceRediscovery(QString url, std::shared_ptr<OneShot<QString>> probe)
{
    QPointer<HostRediscovery> self(this);
    const LinkHooks::Rediscovery &hooks = m_context.hooks.rediscovery;
    // One LAN lookup runs at a time; a second timeout during it still gets its TCP report.
    if (!hooks.rediscoverHostAddress || m_context.guestSession || m_rediscoveryInFlight)
        co_return;
    if (addressIsLoopbackHost(m_context.address))
        co_return;
    HostIdentity *identity = m_context.wiring.hostIdentity;
    const std::optional<QString> installId = identity ? identity->lastLearnedIdFor(url) : std::nullopt;
    if (!installId) {
        linkLog(LogLevel::Info, "join",
                QStringLiteral("no install id is known for %1 — a LAN answer could not be told apart from someone "
                               "else's host, so the LAN is not asked; staying on %1")
                    .arg(url));
        co_return;
    }
    struct Lookup
    {
        enum class Kind { Answer, Failed, TimedOut } kind = Kind::Answer;
        std::optional<QString> answer;
        QString error;
    };
    // Raised only after the early exits above and lowered right after the await, so the later
    // returns need not reset it.
    m_rediscoveryInFlight = true;
    auto lookup = std::make_shared<OneShot<Lookup>>();
    lookup->settleAfter(m_context.clock, kRediscoveryLimit, Lookup{Lookup::Kind::TimedOut, std::nullopt, {}});
    // The lambda captures nothing: parameters are copied into the coroutine frame, whereas
    // captures would die with the temporary lambda at the end of this statement.
    fireAndForget(
        [](auto hook, QString id, std::shared_ptr<OneShot<Lookup>> out) -> QCoro::Task<> {
            try {
                auto answer = co_await hook(id);
                out->settle(Lookup{Lookup::Kind::Answer, std::move(answer), {}});
            } catch (...) {
                out->settle(
                    Lookup{Lookup::Kind::Failed, std::nullopt, FatalHandler::describe(std::current_exception())});
            }
        }(hooks.rediscoverHostAddress, *installId, lookup),
        QStringLiteral("LAN rediscovery"));
    const Lookup outcome = co_await *lookup;
    if (!self || closing())
        co_return;
    m_rediscoveryInFlight = false;
    if (outcome.kind == Lookup::Kind::TimedOut) {
        linkLog(LogLevel::Warn, "join",
                QStringLiteral("LAN re-browse did not answer within %1s — abandoning it and staying on %2")
                    .arg(kRediscoveryLimit.count() / 1000)
                    .arg(url),
                json::string(
                    QStringLiteral("TimeoutException after %1s").arg(kRediscoveryLimit.count() / 1000).toStdString()));
        co_return;
    }
    if (outcome.kind == Lookup::Kind::Failed) {
        linkLog(LogLevel::Warn, "join",
                QStringLiteral("LAN re-browse after a handshake timeout failed — staying on ") + url,
                json::string(outcome.error.toStdString()));
        co_return;
    }
    // No answer, or a blank one, leaves the link where it is without a log line.
    if (!outcome.answer || outcome.answer->trimmed().isEmpty())
        co_return;
    const QString answer = *outcome.answer;
    // The answer is compared and used in its normalised form, so an IPv6 host in brackets or not
    // names the same address.
    const HostAddressResult parsed = parseHostAddress(answer);
    if (parsed.address && linkUrlFor(*parsed.address) == url) {
        linkLog(
            LogLevel::Info, "join",
            QStringLiteral("the LAN still says %1 — the remembered address is current, the host is just not answering")
                .arg(answer));
        co_return;
    }
    if (!parsed.address) {
        linkLog(LogLevel::Warn, "join", QStringLiteral("LAN re-browse answered with an address this app cannot dial"),
                json::string(answer.toStdString()));
        co_return;
    }
    // The LAN may answer before the probe does, so the decision waits for the diagnosis; the link
    // can close meanwhile, hence the repeated check.
    const QString diagnosis = co_await *probe;
    if (!self || closing())
        co_return;
    if (m_context.closeRequested || m_context.url != url) {
        linkLog(LogLevel::Info, "join",
                QStringLiteral("dropping a late LAN answer (%1): this connection is no longer the one that asked")
                    .arg(answer));
        co_return;
    }
    // Only an established connect blocks the move; an unreachable, unknown or abandoned result
    // lets it go on.
    if (diagnosis == TcpPhase::kEstablished) {
        joinLine(QStringLiteral("NOT superseding %1 with %2: its TCP connect is ESTABLISHED — the host is there, only "
                                "the upgrade is slow")
                     .arg(url, answer));
        co_return;
    }
    const QString newAddress = parsed.address->normalized();
    // Copied now, because connectVia() moves the context to the new address.
    const QString oldAddress = m_context.address;
    linkLog(LogLevel::Warn, "join",
            QStringLiteral(
                "remembered address %1 never completed a handshake; the LAN says the host is at %2 — superseding")
                .arg(url, answer));
    DevConsole::print(QStringLiteral("[join] superseding stale address %1 with discovered %2").arg(url, answer));
    m_actions.restartBackOff();
    if (hooks.onAddressAdopted)
        runGuarded([&] { hooks.onAddressAdopted(newAddress); }, "onAddressAdopted");
    if (identity)
        identity->learn(newAddress, *installId);
    m_actions.connectVia(*parsed.address);
    // Recorded after connectVia(), so m_context.url is already the new URL. Moving from A to B
    // stores A's URL and address, then B's URL and address.
    m_pendingSupersede = PendingSupersede{url, oldAddress, m_context.url, newAddress};
}

// Returns true when the link was put back on the old address, false when there was nothing to undo
// or the link has since gone to another URL.
bool HostRediscovery::rollBackUnconfirmedSupersede()
{
    if (!m_pendingSupersede || m_context.closeRequested || m_context.url != m_pendingSupersede->newUrl)
        return false;
    // Taken out before any callback runs, so one move is rolled back at most once.
    const PendingSupersede s = *std::exchange(m_pendingSupersede, std::nullopt);
    joinLine(QStringLiteral("superseding address ") + s.newAddress
                 + QStringLiteral(" never completed a handshake — rolling back to ") + s.oldAddress
                 + QStringLiteral(" (it was never persisted)"),
             true);
    m_actions.restoreAddress(s.oldUrl, s.oldAddress);
    if (HostScope *scope = m_context.wiring.hostScope)
        scope->sessionRolledBack(s.oldAddress);
    if (HostIdentity *identity = m_context.wiring.hostIdentity)
        identity->pointAt(s.oldAddress);
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->setWsServerAddress(s.oldAddress);
    // The hook that was told of the new address now hears the old one, which undoes the adoption
    // for its listener.
    if (const auto &adopted = m_context.hooks.rediscovery.onAddressAdopted)
        runGuarded([&] { adopted(s.oldAddress); }, "onAddressAdopted");
    return true;
}

void HostRediscovery::confirmPendingSupersede()
{
    // A handshake on some other URL proves nothing about the pending address, so the record is
    // kept.
    if (!m_pendingSupersede || m_pendingSupersede->newUrl != m_context.url)
        return;
    const PendingSupersede s = *std::exchange(m_pendingSupersede, std::nullopt);
    joinLine(QStringLiteral("superseding address ") + s.newAddress
             + QStringLiteral(" completed its handshake — remembering it in place of ") + s.oldAddress);
    // Adoption was announced before dialling; this separate hook fires only once the handshake has
    // completed.
    if (const auto &confirmed = m_context.hooks.rediscovery.onAddressConfirmed)
        runGuarded([&] { confirmed(s.newAddress); }, "onAddressConfirmed");
}

} // namespace engine_link
