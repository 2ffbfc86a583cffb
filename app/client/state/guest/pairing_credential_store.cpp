/*
 * Keeps device pairings in two halves: ids, accounts and bindings go to the preferences, while
 * secrets go to the secure store under one name per host. readHosts joins the halves into a
 * HostMap and writeHosts splits them again, so save, refuse and attribute read the map, change one
 * entry and write the whole map back. load looks for a per-host entry first and falls back to the
 * single pairing that is tied to no host. adoptSealedPairing opens an envelope and passes the
 * result through save.
 */
#include "state/guest/pairing_credential_store.h"

#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "kit/secure_store.h"
#include "models/guest/pairing_envelope.h"

#include <stdexcept>
#include <utility>

namespace {

const QString kPairingCredentialStoreTag = QStringLiteral("pairing");

QString failureText(const SecureStore::Answer &answer)
{
    return answer.error.isEmpty() ? QStringLiteral("the secure store did not answer") : answer.error;
}

// A missing or null binding counts as Account, which is why writeHosts can leave the field out for
// account pairings. Any other text, or a value that is not a string, gives nullopt: readHosts then
// ignores the record and clear treats it as not local.
std::optional<PairingBinding> bindingOf(const json::object &record)
{
    const json::value *binding = jsonMember(record, "binding");
    if (!binding || binding->is_null())
        return PairingBinding::Account;
    if (!binding->is_string())
        return std::nullopt;
    if (binding->as_string() == "account")
        return PairingBinding::Account;
    if (binding->as_string() == "local")
        return PairingBinding::Local;
    return std::nullopt;
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

} // namespace

PreferencePairingCredentialStore::PreferencePairingCredentialStore(Preferences &preferences, SecureStore &secrets)
    : m_preferences(preferences)
    , m_secrets(secrets)
{}

// The prefix keeps per-host names apart from kUnattributedSecretName: install id "abc" becomes
// "host:abc", so even a host whose id is "unattributed" gets its own entry.
QString PreferencePairingCredentialStore::secretNameForHost(const QString &hostInstallId)
{
    return QStringLiteral("host:") + hostInstallId;
}

// Joins the stored JSON object with one secure store read per record. Text that cannot be parsed
// gives an empty map, not an error, and the stored text itself is left untouched here.
QCoro::Task<PreferencePairingCredentialStore::HostMap> PreferencePairingCredentialStore::readHosts()
{
    HostMap hosts;
    const std::optional<QString> stored = m_preferences.getString(kByHostKey);
    if (!stored)
        co_return hosts;
    const auto parsed = parseJson(toStd(*stored));
    if (!parsed || !parsed->is_object()) {
        AppLog::e(kPairingCredentialStoreTag, QStringLiteral("could not read the per-host pairings, so treating them as empty"),
                  parsed ? QString::fromLatin1(jsonTypeName(*parsed)) : QStringLiteral("FormatException"));
        co_return hosts;
    }
    int ignored = 0;
    for (const auto &member : parsed->as_object()) {
        const QString installId = toQString(member.key());
        const json::object *record = member.value().if_object();
        const auto pairingId = record ? jsonQString(*record, "pairing_id") : std::nullopt;
        const auto account = record ? jsonQString(*record, "account") : std::nullopt;
        const auto binding = record ? bindingOf(*record) : std::nullopt;
        const json::value *legacy = record ? jsonMember(*record, "pairing_secret") : nullptr;
        // When the member is not an object, pairingId is nullopt and the test stops there, so
        // binding and legacy matter only for real records. An old-style pairing_secret may be
        // absent, but if present it has to be a string.
        if (installId.isEmpty() || !pairingId || !account || !binding || (legacy && !legacy->is_string())) {
            // A skipped record never enters the map, and writeHosts rebuilds the stored value from
            // the map alone, so the next write leaves it out.
            ++ignored;
            continue;
        }
        HostEntry entry;
        entry.pairing = DevicePairing{*binding, installId, *pairingId, {}, *account};
        const SecureStore::Answer secret = co_await m_secrets.read(secretNameForHost(installId));
        if (secret.status == SecureStore::Status::Ok) {
            // The secure store wins over a pairing_secret still in the record. legacySecret stays
            // false, so the next writeHosts writes the record without that field.
            entry.pairing.pairingSecret = secret.value;
        } else if (secret.status == SecureStore::Status::Failed) {
            // A locked or absent keyring is not a missing secret: keep the record for a later read.
            AppLog::e(kPairingCredentialStoreTag,
                      QStringLiteral("could not read a pairing secret from the secure store, so that pairing "
                                     "is kept but not presented this time"),
                      failureText(secret));
            entry.withheld = true;
            // Keeps the record's own JSON, including any pairing_secret in it, so writeHosts can
            // put it back without knowing the secret.
            entry.storedText = toQString(encodeJson(member.value()));
        } else if (legacy) {
            // Reached when the store answered but had no usable secret. The flag makes the next
            // writeHosts try to move this copy into the secure store; reading alone moves nothing.
            entry.pairing.pairingSecret = toQString(legacy->as_string());
            entry.legacySecret = true;
        } else {
            ++ignored;
            continue;
        }
        hosts.emplace(installId, std::move(entry));
    }
    if (ignored > 0)
        AppLog::e(kPairingCredentialStoreTag, QStringLiteral("ignored %1 per-host pairing entries with missing or malformed fields; the "
                                       "next save drops them")
                            .arg(ignored));
    co_return hosts;
}

// Replaces the whole per-host value with the given map. Preferences are touched only after the
// loop, so a throw for a refused secret leaves the stored records as they were.
QCoro::Task<> PreferencePairingCredentialStore::writeHosts(HostMap hosts)
{
    json::object out;
    for (auto &[installId, entry] : hosts) {
        if (entry.withheld) {
            // The entry's pairing has no secret at this point, so the record is restored from its
            // stored text instead of being rebuilt from the fields.
            const auto parsed = parseJson(toStd(entry.storedText));
            if (parsed)
                out[toStd(installId)] = *parsed;
            continue;
        }
        bool keepLegacy = false;
        // Secrets that were read from the secure store and not replaced set neither flag, so an
        // update to one host does not rewrite the secrets of the others.
        if (entry.secretChanged || entry.legacySecret) {
            const SecureStore::Answer written = co_await m_secrets.write(secretNameForHost(installId),
                                                                         entry.pairing.pairingSecret);
            if (written.status != SecureStore::Status::Ok) {
                // A newly given secret exists nowhere else, so its record must not be written
                // without it. A legacy secret still has its copy in the preferences, so that
                // failure is only logged and the move is tried again at the next write.
                if (entry.secretChanged && !entry.legacySecret)
                    throw std::runtime_error(
                        ("the secure store refused the pairing secret: " + failureText(written)).toStdString());
                // The older record stays as it was until the store takes its secret.
                AppLog::e(kPairingCredentialStoreTag, QStringLiteral("could not move an older pairing secret into the secure store"),
                          failureText(written));
                keepLegacy = true;
            }
        }
        json::object record;
        record["pairing_id"] = toStd(entry.pairing.pairingId);
        record["account"] = toStd(entry.pairing.account);
        if (entry.pairing.binding == PairingBinding::Local)
            record["binding"] = "local";
        // Without this field the record would lose its only copy of the secret when the move into
        // the secure store failed.
        if (keepLegacy)
            record["pairing_secret"] = toStd(entry.pairing.pairingSecret);
        out[toStd(installId)] = std::move(record);
    }
    // An empty map removes the key rather than storing an empty object, so readHosts takes its
    // early return next time.
    if (out.empty())
        m_preferences.remove(kByHostKey);
    else
        m_preferences.setString(kByHostKey, toQString(encodeJson(out)));
}

// Builds the pairing from its separate preference values and one secret. It has no hostInstallId,
// and that is how refuse later recognises it.
QCoro::Task<std::optional<PreferencePairingCredentialStore::Unattributed>>
PreferencePairingCredentialStore::readUnattributed()
{
    const auto pairingId = m_preferences.getString(kUnattributedIdKey);
    const auto account = m_preferences.getString(kUnattributedAccountKey);
    // Both values are needed. With either one missing the pairing counts as absent and the secure
    // store is not asked.
    if (!pairingId || !account)
        co_return std::nullopt;
    const SecureStore::Answer secret = co_await m_secrets.read(kUnattributedSecretName);
    Unattributed found{DevicePairing{PairingBinding::Account, std::nullopt, *pairingId, {}, *account}, false};
    if (secret.status == SecureStore::Status::Ok) {
        found.pairing.pairingSecret = secret.value;
        co_return found;
    }
    if (secret.status == SecureStore::Status::Failed) {
        AppLog::e(kPairingCredentialStoreTag,
                  QStringLiteral("could not read the older pairing's secret from the secure store, so it is "
                                 "kept but not presented this time"),
                  failureText(secret));
        // Returns before the preference copy is looked at: a store that failed may still hold a
        // secret, so the older copy is not used in its place.
        co_return std::nullopt;
    }
    const auto legacy = m_preferences.getString(kLegacyUnattributedSecretKey);
    if (!legacy)
        co_return std::nullopt;
    found.pairing.pairingSecret = *legacy;
    found.legacySecret = true;
    co_return found;
}

// The id and account go first. Once they are gone readUnattributed finds nothing, so a secret that
// could not be removed is logged but no longer leads to a pairing.
QCoro::Task<> PreferencePairingCredentialStore::removeUnattributed()
{
    m_preferences.remove(kUnattributedIdKey);
    m_preferences.remove(kUnattributedAccountKey);
    m_preferences.remove(kLegacyUnattributedSecretKey);
    const SecureStore::Answer removed = co_await m_secrets.remove(kUnattributedSecretName);
    if (removed.status == SecureStore::Status::Failed)
        AppLog::e(kPairingCredentialStoreTag, QStringLiteral("could not remove the older pairing's secret from the secure store"),
                  failureText(removed));
}

// Returns the install ids to which the unattributed pairing is no longer presented, oldest first.
// Unreadable text gives an empty list, and items that are not strings are skipped.
QStringList PreferencePairingCredentialStore::readOffered() const
{
    const std::optional<QString> stored = m_preferences.getString(kOfferedHostsKey);
    QStringList out;
    if (!stored)
        return out;
    const auto parsed = parseJson(toStd(*stored));
    if (!parsed || !parsed->is_array()) {
        AppLog::e(kPairingCredentialStoreTag,
                  QStringLiteral("could not read the hosts offered the older pairing, so treating the list as "
                                 "empty"),
                  parsed ? QString::fromLatin1(jsonTypeName(*parsed)) : QStringLiteral("FormatException"));
        return out;
    }
    for (const json::value &item : parsed->as_array())
        if (item.is_string())
            out.append(toQString(item.as_string()));
    return out;
}

void PreferencePairingCredentialStore::writeOffered(const QStringList &hosts)
{
    if (hosts.isEmpty()) {
        m_preferences.remove(kOfferedHostsKey);
        return;
    }
    json::array out;
    for (const QString &host : hosts)
        out.emplace_back(toStd(host));
    m_preferences.setString(kOfferedHostsKey, toQString(encodeJson(out)));
}

// Only reads: nothing is stored or removed when a pairing is held back. An empty host id gives
// none, since neither the map lookup nor the offered list could tell such a host apart.
QCoro::Task<std::optional<DevicePairing>> PreferencePairingCredentialStore::load(std::optional<QString> account,
                                                                                 QString hostInstallId)
{
    if (hostInstallId.isEmpty())
        co_return std::nullopt;
    const auto withheldForAccount = [] {
        AppLog::i(kPairingCredentialStoreTag, QStringLiteral("the stored pairing belongs to another account, so it is not presented (it is "
                                       "kept: signing back in revives it)"));
    };
    HostMap hosts = co_await readHosts();
    // An entry for this host settles the result, even when it is withheld or belongs to another
    // account. The unattributed pairing is tried only when the map has no entry at all.
    if (const auto it = hosts.find(hostInstallId); it != hosts.end()) {
        const HostEntry &entry = it->second;
        if (entry.withheld)
            co_return std::nullopt;
        // A local pairing is returned before the account is compared, so it also works when no
        // account is given.
        if (entry.pairing.binding == PairingBinding::Local)
            co_return entry.pairing;
        if (account && *account == entry.pairing.account)
            co_return entry.pairing;
        withheldForAccount();
        co_return std::nullopt;
    }
    const std::optional<Unattributed> unattributed = co_await readUnattributed();
    if (!unattributed)
        co_return std::nullopt;
    if (account && *account == unattributed->pairing.account) {
        // This host has already been marked, normally by refuse, so the same unattributed pairing
        // is not presented to it again.
        if (readOffered().contains(hostInstallId))
            co_return std::nullopt;
        co_return unattributed->pairing;
    }
    withheldForAccount();
    co_return std::nullopt;
}

// Stores the pairing under its host, replacing an existing entry even if that one was withheld. A
// missing or empty host id makes it the unattributed pairing, of which there is one at a time.
QCoro::Task<> PreferencePairingCredentialStore::save(DevicePairing pairing)
{
    if (pairing.hostInstallId && !pairing.hostInstallId->isEmpty()) {
        HostMap hosts = co_await readHosts();
        HostEntry entry;
        entry.pairing = pairing;
        entry.secretChanged = true;
        hosts[*pairing.hostInstallId] = std::move(entry);
        co_await writeHosts(std::move(hosts));
    } else {
        // The secret goes first: if the store refuses it, the throw comes before the id and
        // account of the previous pairing are overwritten.
        const SecureStore::Answer written = co_await m_secrets.write(kUnattributedSecretName, pairing.pairingSecret);
        if (written.status != SecureStore::Status::Ok)
            throw std::runtime_error(
                ("the secure store refused the pairing secret: " + failureText(written)).toStdString());
        m_preferences.setString(kUnattributedIdKey, pairing.pairingId);
        m_preferences.setString(kUnattributedAccountKey, pairing.account);
        // The plain copy belongs to the pairing just replaced, and readUnattributed would fall
        // back to it if the secure store had no secret.
        m_preferences.remove(kLegacyUnattributedSecretKey);
        // The list describes refusals of the previous pairing. The new one has been offered to
        // nobody, so it starts without the list.
        m_preferences.remove(kOfferedHostsKey);
    }
    AppLog::i(kPairingCredentialStoreTag,
              QStringLiteral("this device is now paired with the host — it will re-enter as HOST with no internet "
                             "on either side"));
}

// Handles the two kinds differently. An unattributed pairing may still belong to another host, so
// this host is only marked; a pairing tied to a host is deleted together with its secret.
QCoro::Task<> PreferencePairingCredentialStore::refuse(DevicePairing pairing, QString hostInstallId)
{
    if (!pairing.hostInstallId) {
        markOffered(hostInstallId);
        co_return;
    }
    HostMap hosts = co_await readHosts();
    const auto it = hosts.find(*pairing.hostInstallId);
    // The id check protects a newer pairing: if "p1" was presented and "p2" has been saved for the
    // host since, the refusal of "p1" removes nothing. A withheld entry is left alone too.
    if (it == hosts.end() || it->second.withheld || it->second.pairing.pairingId != pairing.pairingId)
        co_return;
    hosts.erase(it);
    const SecureStore::Answer removed = co_await m_secrets.remove(secretNameForHost(*pairing.hostInstallId));
    if (removed.status == SecureStore::Status::Failed)
        AppLog::e(kPairingCredentialStoreTag, QStringLiteral("could not remove a refused pairing's secret from the secure store"),
                  failureText(removed));
    // Runs even when the secret could not be removed, so the refused record disappears from the
    // preferences either way.
    co_await writeHosts(std::move(hosts));
}

// Turns the unattributed pairing into a per-host one. It does nothing when the stored pairing has
// another id than the accepted one, or when its secret cannot be read now.
QCoro::Task<> PreferencePairingCredentialStore::attribute(DevicePairing pairing, QString hostInstallId)
{
    if (hostInstallId.isEmpty())
        co_return;
    const std::optional<Unattributed> unattributed = co_await readUnattributed();
    if (!unattributed || unattributed->pairing.pairingId != pairing.pairingId)
        co_return;
    // The per-host entry is written first, so a failure on the way never loses the pairing.
    HostMap hosts = co_await readHosts();
    HostEntry entry;
    // Takes the stored pairing, not the argument, so the secret moved is the one just read.
    entry.pairing = unattributed->pairing;
    entry.pairing.binding = PairingBinding::Account;
    entry.pairing.hostInstallId = hostInstallId;
    // Forces a write under the host's own name. legacySecret stays false even if the secret came
    // from the preferences, so a refusal throws before removeUnattributed is reached.
    entry.secretChanged = true;
    hosts[hostInstallId] = std::move(entry);
    co_await writeHosts(std::move(hosts));
    co_await removeUnattributed();
    m_preferences.remove(kOfferedHostsKey);
    AppLog::i(kPairingCredentialStoreTag, QStringLiteral("a pairing from an older version is now tied to the host that accepted it"));
}

// Keeps the list free of duplicates and ordered by the latest mark. With 16 hosts stored, a 17th
// pushes out the first, and that host can then be offered the pairing again.
void PreferencePairingCredentialStore::markOffered(const QString &hostInstallId)
{
    if (hostInstallId.isEmpty())
        return;
    QStringList hosts = readOffered();
    hosts.removeAll(hostInstallId);
    hosts.append(hostInstallId);
    while (hosts.size() > kMaxOfferedHosts)
        hosts.removeFirst();
    writeOffered(hosts);
}

void PreferencePairingCredentialStore::unmarkOffered(const QString &hostInstallId)
{
    if (hostInstallId.isEmpty())
        return;
    QStringList hosts = readOffered();
    // Returning when nothing was removed avoids rewriting an unchanged list.
    if (!hosts.removeOne(hostInstallId))
        return;
    writeOffered(hosts);
}

// Works on the stored JSON rather than on readHosts, which would skip malformed records and need
// each secret to be read.
QCoro::Task<> PreferencePairingCredentialStore::clear()
{
    co_await removeUnattributed();
    m_preferences.remove(kOfferedHostsKey);
    // Account-bound entries go whatever state their secret is in; local ones stay as stored.
    const std::optional<QString> stored = m_preferences.getString(kByHostKey);
    if (!stored)
        co_return;
    const auto parsed = parseJson(toStd(*stored));
    if (!parsed || !parsed->is_object()) {
        m_preferences.remove(kByHostKey);
        co_return;
    }
    json::object kept;
    for (const auto &member : parsed->as_object()) {
        const json::object *record = member.value().if_object();
        // A record with an unknown binding yields nullopt, which does not equal Local, so it is
        // dropped with the account-bound ones.
        if (record && bindingOf(*record) == PairingBinding::Local) {
            // Copied as stored, so a pairing_secret still inside a local record survives.
            kept[member.key()] = member.value();
            continue;
        }
        const SecureStore::Answer removed = co_await m_secrets.remove(secretNameForHost(toQString(member.key())));
        if (removed.status == SecureStore::Status::Failed)
            AppLog::e(kPairingCredentialStoreTag, QStringLiteral("could not remove a pairing secret from the secure store"),
                      failureText(removed));
    }
    if (kept.empty())
        m_preferences.remove(kByHostKey);
    else
        m_preferences.setString(kByHostKey, toQString(encodeJson(kept)));
}

// Opens the envelope, checks its fields and saves the result before returning it, so a caller
// never receives a pairing that failed to be stored. The store is held by reference and must
// outlive the task.
QCoro::Task<std::optional<DevicePairing>> adoptSealedPairing(PreferencePairingCredentialStore &store, QString account,
                                                             QString hostInstallId, const PairingKeyPair &keys,
                                                             std::optional<json::object> envelope)
{
    if (!envelope)
        co_return std::nullopt;
    const json::object opened = keys.open(*envelope);
    // Missing and null fields become empty text, which the id/secret check below rejects. A value
    // of another type, such as a number, throws here with the field's name.
    const auto textOf = [&opened](std::string_view key) -> QString {
        const json::value *value = jsonMember(opened, key);
        if (value && !value->is_string() && !value->is_null())
            throw PairingSealError(QStringLiteral("the opened pairing's ") + toQString(key)
                                   + QStringLiteral(" is not a text"));
        return value && value->is_string() ? toQString(value->as_string()) : QString();
    };
    const QString pairingId = textOf("pairing_id");
    const QString pairingSecret = textOf("pairing_secret");
    if (pairingId.isEmpty() || pairingSecret.isEmpty())
        throw PairingSealError(QStringLiteral("the opened pairing carried no id/secret pair"));
    DevicePairing pairing{PairingBinding::Account,
                          hostInstallId.isEmpty() ? std::nullopt : std::optional<QString>(hostInstallId), pairingId,
                          pairingSecret, account};
    co_await store.save(pairing);
    co_return pairing;
}
