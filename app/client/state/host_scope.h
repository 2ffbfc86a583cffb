#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class HostScope;

/// An object that holds what one host said and forgets it when the client moves to another host.
class HostScopedStore
{
public:
    virtual ~HostScopedStore() = default;
    /// Empties the host state and notifies the object's own listeners.
    virtual void resetForNewHost() = 0;
};

/// Trimmed, lower case, without a leading scheme and without anything from the first "/", "?" or
/// "#" on. The port is kept as given.
[[nodiscard]] QString normaliseHostAddress(const QString &address);

/// Who the client talks to: the normalised address and, once known, the host's install id.
struct HostKey
{
    QString address;
    std::optional<QString> hostInstallId;

    /// With ids on both sides the ids decide (a host that moved is the same host); otherwise the
    /// addresses do.
    [[nodiscard]] bool sameHostAs(const HostKey &other) const;
    /// "192.168.1.5:6789", or "192.168.1.5:6789 (id)" with an id.
    [[nodiscard]] QString toString() const;
};

/// The epoch at which asynchronous work started; stale once the host changed.
class HostTicket
{
public:
    HostTicket(const HostScope &scope, std::int64_t epoch)
        : m_scope(&scope)
        , m_epoch(epoch)
    {}
    [[nodiscard]] std::int64_t epoch() const { return m_epoch; }
    [[nodiscard]] bool valid() const;

private:
    const HostScope *m_scope;
    std::int64_t m_epoch;
};

/// The one place where per-host state is emptied. Everything is synchronous and runs on the UI
/// thread: the resets happen inside the call that detected the change of host.
class HostScope : public QObject
{
    Q_OBJECT
public:
    using Source = std::function<std::vector<HostScopedStore *>()>;
    /// The install id last learned for a normalised address, if any; none until the start-up code
    /// hands the host identity's lookup.
    using InstallIdLookup = std::function<std::optional<QString>(const QString &normalisedAddress)>;

    explicit HostScope(QObject *parent = nullptr);
    /// The process-wide scope, or null until the start-up code sets it (once). The libraries never read
    /// it: they take the object in their constructors.
    [[nodiscard]] static HostScope *instance();
    static void setInstance(HostScope *scope);

    void setInstallIdLookup(InstallIdLookup lookup) { m_installIdLookup = std::move(lookup); }

    /// Sources are called in registration order at every clear; `owner` identifies one for removal.
    void addSource(const void *owner, Source source);
    void removeSource(const void *owner);

    /// The link is being pointed at an address (not called for reconnects to the same address).
    void sessionDials(const QString &address);
    /// A frame of the host carried its install id, and it was accepted for the link's address.
    void hostStated(const QString &address, const QString &installId);
    /// A host completed its handshake (or `hostStated` just cleared for a new install).
    void hostAnswered();
    /// An address that never answered was abandoned; back to `address` of the same host.
    void sessionRolledBack(const QString &address);
    /// The client ended the session itself (switch of host, end of a guest session).
    void sessionEnded(const QString &reason, const std::vector<HostScopedStore *> &extra = {});
    /// Resets `also` and every source's stores, each once, in that order, then raises the epoch.
    /// A store or source that throws is logged and skipped; the others are still reset.
    void clear(const QString &reason, const std::vector<HostScopedStore *> &also = {});
    void rootMounted();

    [[nodiscard]] bool dialChangesHost(const QString &address) const;
    [[nodiscard]] bool sameHost(const QString &a, const QString &b) const;
    [[nodiscard]] HostTicket ticket() const { return HostTicket(*this, m_epoch); }

    [[nodiscard]] std::int64_t epoch() const { return m_epoch; }
    [[nodiscard]] std::int64_t arrivals() const { return m_arrivals; }
    [[nodiscard]] bool awaitingAnswer() const { return m_awaitingAnswer; }
    [[nodiscard]] const std::optional<HostKey> &currentKey() const { return m_currentKey; }
    /// True only while a clear started by `hostStated` runs: the same address now reports another
    /// install. Stores read it during their reset.
    [[nodiscard]] bool clearingForNewInstall() const { return m_clearingForNewInstall; }

signals:
    void epochChanged(qint64 epoch);
    void arrivalsChanged(qint64 arrivals);

private:
    [[nodiscard]] HostKey keyFor(const QString &address) const;

    std::vector<std::pair<const void *, Source>> m_sources;
    InstallIdLookup m_installIdLookup;
    std::int64_t m_epoch = 0;
    std::int64_t m_arrivals = 0;
    bool m_awaitingAnswer = false;
    bool m_clearingForNewInstall = false;
    std::optional<HostKey> m_currentKey;
};

/// Claims a key at most once per host (a toast shown once per machine, not once per reconnect).
class OncePerHost
{
public:
    explicit OncePerHost(const HostScope &scope)
        : m_scope(&scope)
    {}
    /// True the first time `key` is claimed on the current host.
    [[nodiscard]] bool claim(const QString &key);
    /// Forgets the claim on the current host, so a later attempt can claim it again.
    void release(const QString &key);

private:
    [[nodiscard]] HostKey host() const;
    const HostScope *m_scope;
    std::map<QString, std::vector<HostKey>> m_claims;
};
