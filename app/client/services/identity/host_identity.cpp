/*
 * Keeps a small table from normalized host address to the install id last learned there, and picks
 * from it the host id for the current target. learn() updates the table and writes it to the
 * preferences; load() reads it back through adoptEncoded(), which checks each entry again.
 * pointAt() selects the address that hostIdFor() answers for, and noteAttemptFailed() and
 * noteJoining() change which source it uses. One non-recursive mutex guards the table and the
 * target state, so private helpers either expect it held or take it themselves.
 */
#include "services/identity/host_identity.h"

#include "services/identity/install_identity.h"
#include "kit/log/dev_console.h"
#include "kit/log/iso_time.h"
#include "kit/preferences.h"
#include "kit/json.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

HostIdentity *g_hostIdentity = nullptr;

QString describeJson(const json::value &value)
{
    return QString::fromUtf8(jsonTypeName(value));
}

} // namespace

HostIdentity::HostIdentity(Preferences &preferences, Clock &clock)
    : m_preferences(preferences)
    , m_clock(clock)
{}

HostIdentity *HostIdentity::instance()
{
    return g_hostIdentity;
}

void HostIdentity::setInstance(HostIdentity *identity)
{
    g_hostIdentity = identity;
}

QString HostIdentity::normalize(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.\\-]*://"));
    QString out = address.trimmed().toLower();
    if (const auto m = scheme.match(out); m.hasMatch())
        out.remove(0, m.capturedLength());
    if (out.startsWith(QStringLiteral("//")))
        out.remove(0, 2);
    const auto cut = std::find_if(out.cbegin(), out.cend(),
                                  [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; });
    out.truncate(cut - out.cbegin());
    return out.trimmed();
}

// Accepts a canonical UUID text or 32 lower-case hex digits. Sentinels are compared in lower case,
// so their spelling in capitals is refused too.
bool HostIdentity::isUsableHostId(const QString &id)
{
    // Anchored to the very end: "$" would also match before a trailing line feed.
    static const QRegularExpression legacy(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    if (id.isEmpty() || id == kUnavailable || isSentinelInstallId(id.toLower()))
        return false;
    return isCanonicalUuidText(id) || legacy.match(id).hasMatch();
}

QString HostIdentity::fallbackHostIdFor(const QString &installClass, const QString &installId, bool targetIsThisDevice)
{
    // The leading :: selects the free function; without it the call would find this member and
    // recurse without end.
    return ::fallbackHostIdFor(installClass, installId, targetIsThisDevice);
}

// The caller must hold m_mutex and use the pointer only while it does: it points into m_learned,
// and any insertion or removal there can invalidate it.
const HostIdentity::LearnedHost *HostIdentity::find(const QString &normalized) const
{
    const auto it = std::find_if(m_learned.begin(), m_learned.end(),
                                 [&](const Entry &e) { return e.first == normalized; });
    return it == m_learned.end() ? nullptr : &it->second;
}

// The limit is inclusive: an id learned exactly 14 days ago still counts, one microsecond more and
// it does not.
bool HostIdentity::withinTrust(const LearnedHost &host) const
{
    return m_clock.now() - host.at <= kTrustWindow;
}

// A missing or "unavailable" id says nothing new, so the remembered one stays. A usable id
// replaces the entry, restarts its trust window and clears the failed mark.
void HostIdentity::learn(const QString &address, const std::optional<QString> &id)
{
    const QString key = normalize(address);
    if (key.isEmpty() || !id || *id == kUnavailable)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!isUsableHostId(*id)) {
            // Each unusable answer is reported once per run, whichever address gave it, so a host
            // that repeats it does not flood the console. The old entry and its failed mark stay
            // as they were.
            if (m_reportedAnswers.insert(*id).second) {
                const LearnedHost *kept = find(key);
                DevConsole::print(QStringLiteral("HostIdentity: %1 answered \"%2\", which is not an id — keeping %3")
                                      .arg(key, *id, kept ? kept->id : QStringLiteral("nothing")));
            }
            return;
        }
        m_failed.erase(key);
        // Removing and appending, rather than updating in place, keeps the vector ordered by when
        // each host was last learned. The front is therefore the entry evictToBound() should drop.
        std::erase_if(m_learned, [&](const Entry &e) { return e.first == key; });
        m_learned.emplace_back(key, LearnedHost{*id, m_clock.now()});
        evictToBound();
    }
    // Called after the lock's scope ends, because persist() locks the same mutex and would
    // otherwise deadlock.
    persist();
}

// Ignores the failed mark, unlike hostIdFor(): after a failed attempt this still returns the id
// while it is within the trust window.
std::optional<QString> HostIdentity::lastLearnedIdFor(const QString &address) const
{
    std::lock_guard lock(m_mutex);
    const LearnedHost *host = find(normalize(address));
    if (!host || !withinTrust(*host))
        return std::nullopt;
    return host->id;
}

void HostIdentity::noteAttemptFailed(const QString &address)
{
    std::lock_guard lock(m_mutex);
    const QString key = normalize(address);
    // Only remembered hosts are marked. The id is kept, but hostIdFor() passes over it until
    // learn() accepts a usable id for the address again.
    if (find(key))
        m_failed.insert(key);
}

void HostIdentity::pointAt(const QString &address)
{
    std::lock_guard lock(m_mutex);
    const QString key = normalize(address);
    // An address that normalizes to nothing clears the target. The join target is left alone,
    // since it applies only while its address equals the target.
    m_target = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

void HostIdentity::clearTarget()
{
    std::lock_guard lock(m_mutex);
    m_target.reset();
    m_joinTarget.reset();
    m_targetIsThisDevice = false;
}

void HostIdentity::noteJoining(const QString &address, const std::optional<QString> &id)
{
    // Must come before the lock below, as learn() takes the mutex itself.
    learn(address, id);
    std::lock_guard lock(m_mutex);
    const QString key = normalize(address);
    if (id && isUsableHostId(*id) && !key.isEmpty())
        m_joinTarget = std::make_pair(key, *id);
    else
        m_joinTarget.reset();
}

// Tries the sources in order of confidence. The remembered id of the target wins if it is recent
// and no attempt has failed since; next comes the id given when joining that same address; last
// the fallback, which needs no table. For example, after a failed attempt at "box:8080", an id
// joined under "box:8080" is still returned, but one joined under "other:8080" is not.
QString HostIdentity::hostIdFor(const QString &installClass, const QString &installId) const
{
    bool thisDevice = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_target) {
            const LearnedHost *host = find(*m_target);
            if (host && !m_failed.contains(*m_target) && withinTrust(*host))
                return host->id;
            if (m_joinTarget && m_joinTarget->first == *m_target)
                return m_joinTarget->second;
        }
        thisDevice = m_targetIsThisDevice;
    }
    return fallbackHostIdFor(installClass, installId, thisDevice);
}

bool HostIdentity::targetIsThisDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_targetIsThisDevice;
}

void HostIdentity::setTargetIsThisDevice(bool thisDevice)
{
    std::lock_guard lock(m_mutex);
    m_targetIsThisDevice = thisDevice;
}

std::optional<QString> HostIdentity::target() const
{
    std::lock_guard lock(m_mutex);
    return m_target;
}

QStringList HostIdentity::rememberedAddresses() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const auto &entry : m_learned)
        out << entry.first;
    return out;
}

// The caller holds m_mutex. A ninth host pushes out the front entry, the one learned longest ago.
void HostIdentity::evictToBound()
{
    while (m_learned.size() > static_cast<std::size_t>(kMaxHosts)) {
        DevConsole::print(
            QStringLiteral("HostIdentity: remembering at most %1 hosts — forgetting %2 (its next cold reconnect "
                           "logs the sentinel until the first reply lands)")
                .arg(kMaxHosts)
                .arg(m_learned.front().first));
        m_learned.erase(m_learned.begin());
    }
}

void HostIdentity::persist()
{
    try {
        // The table is copied under the lock, and encoding and writing happen after it is
        // released, so readers on other threads do not wait for the store.
        json::object stored;
        {
            std::lock_guard lock(m_mutex);
            for (const auto &[address, host] : m_learned) {
                json::object entry;
                entry["id"] = host.id.toStdString();
                entry["at"] = formatIsoUtc(host.at).toStdString();
                stored[address.toStdString()] = std::move(entry);
            }
        }
        m_preferences.setString(kPreferenceKey, QString::fromStdString(encodeJson(stored)));
    } catch (const std::exception &e) {
        DevConsole::print(
            QStringLiteral("HostIdentity: could not persist the remembered host ids (%1) — this launch is "
                           "unaffected, the next one re-learns")
                .arg(QString::fromUtf8(e.what())));
    }
}

void HostIdentity::load()
{
    std::optional<QString> encoded;
    try {
        encoded = m_preferences.getString(kPreferenceKey);
    } catch (const std::exception &e) {
        DevConsole::print(
            QStringLiteral("HostIdentity: could not read the remembered host ids (%1) — starting empty; the "
                           "first reply from each host re-learns it")
                .arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!encoded || encoded->isEmpty())
        return;
    adoptEncoded(*encoded);
}

void HostIdentity::adoptEncoded(const QString &encoded)
{
    auto parsed = parseJson(encoded.toStdString());
    if (!parsed) {
        DevConsole::print(QStringLiteral("HostIdentity: the remembered host ids are not JSON (%1) — discarding them")
                              .arg(QString::fromStdString(parsed.error())));
        return;
    }
    if (!parsed->is_object()) {
        DevConsole::print(
            QStringLiteral("HostIdentity: the remembered host ids are a JSON %1, not an object — discarding them")
                .arg(describeJson(*parsed)));
        return;
    }
    // One time serves all entries that carry none of their own. The new table is built in a local,
    // so data that fails the checks above leaves m_learned untouched.
    const WallTime now = m_clock.now();
    std::vector<Entry> learned;
    for (const auto &member : parsed->get_object()) {
        const QString rawKey = toQString(member.key());
        const QString key = normalize(rawKey);
        if (key.isEmpty()) {
            DevConsole::print(
                QStringLiteral("HostIdentity: skipping a remembered host under a malformed address key (%1)")
                    .arg(rawKey));
            continue;
        }
        std::optional<LearnedHost> host;
        // A bare string is taken as the id itself and counts as learned now.
        if (member.value().is_string()) {
            host = LearnedHost{toQString(member.value().get_string()), now};
        } else if (member.value().is_object()) {
            const auto &obj = member.value().get_object();
            if (const auto id = jsonQString(obj, "id")) {
                const auto at = jsonQString(obj, "at");
                // A missing or unreadable time also counts as now, which gives the entry a full
                // trust window instead of losing it.
                const auto parsedAt = at ? parseIsoTime(*at) : std::nullopt;
                host = LearnedHost{*id, parsedAt.value_or(now)};
            }
        }
        if (!host) {
            DevConsole::print(
                QStringLiteral(
                    "HostIdentity: skipping the remembered host %1 — its entry is a JSON %2 without a text id")
                    .arg(rawKey, describeJson(member.value())));
            continue;
        }
        if (!isUsableHostId(host->id)) {
            DevConsole::print(
                QStringLiteral("HostIdentity: skipping the remembered host %1 — \"%2\" is not a usable id")
                    .arg(rawKey, host->id));
            continue;
        }
        const auto same = std::find_if(learned.begin(), learned.end(), [&](const Entry &e) { return e.first == key; });
        if (same != learned.end())
            same->second = *host;
        else
            learned.emplace_back(key, *host);
    }
    std::lock_guard lock(m_mutex);
    m_learned = std::move(learned);
    // The stored object may hold more hosts than the limit, so the bound is applied here as well.
    evictToBound();
}
