/*
 * Tracks which host the session talks to and empties per-host state when it changes. sessionDials
 * and hostStated compare what they are given with m_currentKey and call clear when the host
 * differs. clear resets the registered stores, raises the epoch so that earlier tickets go stale,
 * and starts waiting for an answer, which the next hostAnswered counts as one arrival. OncePerHost
 * uses the same current key to limit claims per host.
 */
#include "state/host_scope.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kHostScopeTag = QStringLiteral("host");

QString describeCurrent()
{
    return FatalHandler::describe(std::current_exception());
}

} // namespace

QString normaliseHostAddress(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.\\-]*://"));
    QString text = address.trimmed().toLower();
    const auto match = scheme.match(text);
    if (match.hasMatch())
        text.remove(0, match.capturedLength());
    static const QRegularExpression tail(QStringLiteral("[/?#]"));
    if (const qsizetype cut = text.indexOf(tail); cut >= 0)
        text.truncate(cut);
    return text;
}

// Two keys with ids "a" and "b" differ even at one address. If either side has no id yet, equal
// addresses are enough.
bool HostKey::sameHostAs(const HostKey &other) const
{
    if (hostInstallId && other.hostInstallId)
        return *hostInstallId == *other.hostInstallId;
    return address == other.address;
}

QString HostKey::toString() const
{
    return hostInstallId ? address + QStringLiteral(" (") + *hostInstallId + QLatin1Char(')') : address;
}

// A ticket taken at epoch 3 turns stale when one clear raises the epoch to 4. It points to its
// scope, which must outlive it.
bool HostTicket::valid() const
{
    return m_scope->epoch() == m_epoch;
}

namespace {
// Not owned: setInstance only stores the pointer and nothing here deletes it.
HostScope *g_hostScope = nullptr;
} // namespace

HostScope::HostScope(QObject *parent)
    : QObject(parent)
{}

HostScope *HostScope::instance()
{
    return g_hostScope;
}

void HostScope::setInstance(HostScope *scope)
{
    g_hostScope = scope;
}

void HostScope::addSource(const void *owner, Source source)
{
    m_sources.emplace_back(owner, std::move(source));
}

// Drops every source registered under this owner. The pointer is only compared, never
// dereferenced.
void HostScope::removeSource(const void *owner)
{
    std::erase_if(m_sources, [owner](const auto &entry) { return entry.first == owner; });
}

HostKey HostScope::keyFor(const QString &address) const
{
    HostKey key{normaliseHostAddress(address), std::nullopt};
    if (m_installIdLookup)
        key.hostInstallId = m_installIdLookup(key.address);
    return key;
}

// With no current key, as on a first dial or after sessionEnded, the key is just set and nothing
// is cleared.
void HostScope::sessionDials(const QString &address)
{
    HostKey next = keyFor(address);
    if (m_currentKey && !m_currentKey->sameHostAs(next)) {
        // The key is replaced only after the clear, so a store that reads currentKey() during its
        // reset still sees the host it is forgetting.
        clear(QStringLiteral("dialling ") + next.toString() + QStringLiteral(", and the state is ")
              + m_currentKey->toString() + QStringLiteral("'s"));
        m_currentKey = std::move(next);
        return;
    }
    // The same host: keep the id it already stated, else take the one learned for the address.
    if (m_currentKey && m_currentKey->hostInstallId)
        next.hostInstallId = m_currentKey->hostInstallId;
    m_currentKey = std::move(next);
}

void HostScope::hostStated(const QString &address, const QString &installId)
{
    if (!m_currentKey)
        return;
    const QString normalised = normaliseHostAddress(address);
    // Skips frames for an address other than the current one and repeats of the id already known,
    // so a host can state its id often without causing a clear.
    if (normalised != m_currentKey->address || m_currentKey->hostInstallId == installId)
        return;
    if (!m_currentKey->hostInstallId) {
        // The first id a host states only completes the key.
        m_currentKey = HostKey{normalised, installId};
        return;
    }
    const HostKey old = *m_currentKey;
    {
        // Lowers the flag on leaving the block, even by an exception, and before hostAnswered
        // emits, so arrivalsChanged listeners no longer see it raised.
        struct Reset
        {
            bool &flag;
            ~Reset() { flag = false; }
        } reset{m_clearingForNewInstall};
        m_clearingForNewInstall = true;
        clear(normalised + QStringLiteral(" is now ") + installId + QStringLiteral(", and the state is ")
              + old.toString() + QStringLiteral("'s"));
    }
    m_currentKey = HostKey{normalised, installId};
    hostAnswered(); // this host is already answering
}

// Counts only the first answer after a clear. Further handshakes, such as reconnects to the same
// host, find the flag down and emit nothing.
void HostScope::hostAnswered()
{
    if (!m_awaitingAnswer)
        return;
    m_awaitingAnswer = false;
    ++m_arrivals;
    emit arrivalsChanged(m_arrivals);
}

// Only the address goes back. The id stays and no clear runs, because the state still belongs to
// the same host.
void HostScope::sessionRolledBack(const QString &address)
{
    if (m_currentKey)
        m_currentKey = HostKey{normaliseHostAddress(address), m_currentKey->hostInstallId};
}

void HostScope::sessionEnded(const QString &reason, const std::vector<HostScopedStore *> &extra)
{
    // The key is dropped after this clear, so the next sessionDials finds none and does not clear
    // a second time.
    clear(reason, extra);
    m_currentKey.reset();
}

void HostScope::clear(const QString &reason, const std::vector<HostScopedStore *> &also)
{
    std::vector<HostScopedStore *> stores;
    auto add = [&stores](HostScopedStore *store) {
        // Drops nulls and repeats while keeping the order: with A in `also` and a source giving A
        // and B, each is reset once, A first.
        if (store && std::find(stores.begin(), stores.end(), store) == stores.end())
            stores.push_back(store);
    };
    for (HostScopedStore *store : also)
        add(store);
    const auto sources = m_sources; // a source may (un)register while we walk
    for (const auto &entry : sources) {
        try {
            for (HostScopedStore *store : entry.second())
                add(store);
        } catch (...) {
            // The other sources' stores must still forget the old host.
            AppLog::e(kHostScopeTag, QStringLiteral("a source of host-scoped stores failed; clearing the others"),
                      describeCurrent());
        }
    }

    AppLog::i(kHostScopeTag, QStringLiteral("the session's host changed: clearing what it said"),
              reason + QStringLiteral(" (") + QString::number(stores.size()) + QStringLiteral(" stores)"));

    for (HostScopedStore *store : stores) {
        try {
            store->resetForNewHost();
        } catch (...) {
            // One failing store must not leave the rest holding the old host's data, nor keep old
            // tickets valid: go on, and let the epoch rise below.
            AppLog::e(kHostScopeTag, QStringLiteral("a host-scoped store failed to reset; clearing the others"),
                      describeCurrent());
        }
    }

    m_awaitingAnswer = true;
    // Rises once per clear, after the resets, so epochChanged listeners run when the stores have
    // already been asked to forget.
    ++m_epoch;
    emit epochChanged(m_epoch);
}

// Forgets the key without resetting stores or raising the epoch, so existing tickets stay valid
// and the next answer is not counted as an arrival unless a clear comes first.
void HostScope::rootMounted()
{
    m_currentKey.reset();
    m_awaitingAnswer = false;
}

bool HostScope::dialChangesHost(const QString &address) const
{
    return m_currentKey && !m_currentKey->sameHostAs(keyFor(address));
}

bool HostScope::sameHost(const QString &a, const QString &b) const
{
    return keyFor(a).sameHostAs(keyFor(b));
}

// Without a current host this is an empty key. Such keys match one another by their empty address,
// so claims made then share one slot.
HostKey OncePerHost::host() const
{
    const auto &key = m_scope->currentKey();
    return key ? *key : HostKey{};
}

// Compares with sameHostAs, so a claim made before the id was known still holds once the same
// address has one, and a claim with an id follows the host to a new address.
bool OncePerHost::claim(const QString &key)
{
    const HostKey current = host();
    auto &hosts = m_claims[key];
    if (std::any_of(hosts.begin(), hosts.end(), [&](const HostKey &h) { return current.sameHostAs(h); }))
        return false;
    hosts.push_back(current);
    return true;
}

void OncePerHost::release(const QString &key)
{
    const auto it = m_claims.find(key);
    if (it == m_claims.end())
        return;
    const HostKey current = host();
    std::erase_if(it->second, [&](const HostKey &h) { return current.sameHostAs(h); });
}
